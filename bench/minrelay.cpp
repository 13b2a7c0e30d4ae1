/* The least a door can do to relay a download over a telnet socket, for the benchmark to
 * measure the door against: it starts `sz FILE` on pipes (as the door does, its standard
 * error the relay's own), writes what sz sends to the
 * socket it inherited as descriptor FD with every 0xFF doubled, and gives sz what comes
 * from the socket with doubled 0xFF made single. Written as plain C: no telnet beyond that,
 * no watching of anything, blocking writes.
 *
 * usage: minrelay FD FILE */
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

static void writeWhole(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= (size_t)n;
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: minrelay FD FILE\n");
        return 2;
    }
    int sock = atoi(argv[1]);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return 1;
    pid_t sz = fork();
    if (sz == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        close(sock);
        execlp("sz", "sz", argv[2], (char*)NULL); /* as the door runs it */
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    static char buf[65536], wire[2 * 65536];
    int afterIac = 0;
    /* Once sz is done the relay stays until the caller hangs up, as a door does. */
    for (int sending = 1;;) {
        struct pollfd fds[2] = {{sock, POLLIN, 0}, {out[0], POLLIN, 0}};
        if (poll(fds, sending ? 2 : 1, 30000) <= 0) break;
        if (sending && fds[1].revents) {
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) {
                sending = 0;
                continue;
            }
            size_t w = 0;
            for (ssize_t i = 0; i < n; ++i) {
                wire[w++] = buf[i];
                if (buf[i] == (char)0xFF) wire[w++] = buf[i];
            }
            writeWhole(sock, wire, w);
        }
        if (fds[0].revents) {
            ssize_t n = read(sock, buf, sizeof buf);
            if (n <= 0) break;
            size_t w = 0;
            for (ssize_t i = 0; i < n; ++i) {
                if (afterIac) {
                    afterIac = 0;
                    if (buf[i] == (char)0xFF) wire[w++] = buf[i];
                } else if (buf[i] == (char)0xFF) {
                    afterIac = 1;
                } else {
                    wire[w++] = buf[i];
                }
            }
            writeWhole(in[1], wire, w);
        }
    }
    close(in[1]);
    close(out[0]);
    int status = 0;
    waitpid(sz, &status, 0);
    return 0;
}
