// A download relayed over the telnet line against the same transfer with no door between:
// lrzsz's sz sends a file to rz, once on the two ends of a socketpair, once through the
// door's telnet socket line and relay with rz behind a libtelnet client, and once through a
// minimal relay of the same hops (a byte loop that doubles and undoubles IAC, nothing else).
// Two files: random bytes, and bytes rich in 0xFF (every other byte), where escaping costs
// most. Prints the throughput of each (median of RUNS), the ratios, and the CPU the door's
// own process spent relaying (user + system, sz and rz not counted).
//
// usage: telnetrelay DIR [MEGABYTES] [RUNS]
#include <fcntl.h>
#include <libtelnet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "line/socketline.h"
#include "platform/posixprocesses.h"

using namespace vellumet;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Starts a program with standard input and output on `in` and `out`, in `dir`.
pid_t spawn(const std::vector<const char*>& argv, int in, int out, const fs::path& dir) {
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const char* a : argv) args.push_back(const_cast<char*>(a));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// sz straight to rz on a socketpair.
double directRun(const fs::path& file, const fs::path& into) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    auto start = Clock::now();
    pid_t sz = spawn({"sz", "-q", file.c_str()}, sv[0], sv[0], file.parent_path());
    pid_t rz = spawn({"rz", "-q", "-y"}, sv[1], sv[1], into);
    close(sv[0]);
    close(sv[1]);
    waitFor(sz);
    waitFor(rz);
    return seconds(Clock::now() - start);
}

// The caller: rz behind a libtelnet client that takes binary both ways.
struct Caller {
    int sock;
    std::string toRz, toSocket;
    static void onEvent(telnet_t*, telnet_event_t* ev, void* self) {
        auto* c = static_cast<Caller*>(self);
        if (ev->type == TELNET_EV_DATA) c->toRz.append(ev->data.buffer, ev->data.size);
        if (ev->type == TELNET_EV_SEND) c->toSocket.append(ev->data.buffer, ev->data.size);
    }
    void run(const fs::path& into) {
        static const telnet_telopt_t options[] = {{TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                                  {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                                  {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                                  {-1, 0, 0}};
        telnet_t* t = telnet_init(options, onEvent, 0, this);
        int in[2], out[2];
        pipe2(in, O_CLOEXEC);
        pipe2(out, O_CLOEXEC);
        pid_t rz = spawn({"rz", "-q", "-y"}, in[0], out[1], into);
        close(in[0]);
        close(out[1]);
        fcntl(in[1], F_SETFL, O_NONBLOCK);
        std::vector<char> buf(1 << 16);
        for (bool done = false; !done;) {
            pollfd fds[3] = {{sock, static_cast<short>(POLLIN | (toSocket.empty() ? 0 : POLLOUT)), 0},
                             {out[0], POLLIN, 0},
                             {in[1], static_cast<short>(toRz.empty() ? 0 : POLLOUT), 0}};
            if (poll(fds, 3, 30000) <= 0) break;
            if (fds[0].revents & POLLIN) {
                ssize_t n = read(sock, buf.data(), buf.size());
                if (n <= 0) break;
                telnet_recv(t, buf.data(), static_cast<size_t>(n));
            }
            if (fds[1].revents) {
                ssize_t n = read(out[0], buf.data(), buf.size());
                if (n <= 0) done = true;
                else telnet_send(t, buf.data(), static_cast<size_t>(n));
            }
            while (!toRz.empty()) {
                ssize_t n = write(in[1], toRz.data(), toRz.size());
                if (n <= 0) break;
                toRz.erase(0, static_cast<size_t>(n));
            }
            while (!toSocket.empty()) {
                ssize_t n = write(sock, toSocket.data(), toSocket.size());
                if (n <= 0) break;
                toSocket.erase(0, static_cast<size_t>(n));
            }
        }
        close(in[1]);
        close(out[0]);
        waitFor(rz);
        telnet_free(t);
    }
};

struct RelayFigures {
    double seconds, doorCpu;
};

double cpuOfSelf() {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    return double(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
           double(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
}

void writeWhole(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// The reference: sz on pipes, pumped to the socket by the plainest loop that speaks enough
// telnet for a binary transfer: IAC doubled going out, IAC IAC read as one coming in.
void minimalRelay(int sock, const fs::path& file) {
    int in[2], out[2];
    pipe2(in, O_CLOEXEC);
    pipe2(out, O_CLOEXEC);
    pid_t sz = spawn({"sz", "-q", file.c_str()}, in[0], out[1], file.parent_path());
    close(in[0]);
    close(out[1]);
    std::vector<char> buf(1 << 16), wire;
    bool afterIac = false;
    for (;;) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {sock, POLLIN, 0}};
        if (poll(fds, 2, 30000) <= 0) break;
        if (fds[0].revents) {
            ssize_t n = read(out[0], buf.data(), buf.size());
            if (n <= 0) break;
            wire.clear();
            for (ssize_t i = 0; i < n; ++i) {
                wire.push_back(buf[i]);
                if (buf[i] == '\xff') wire.push_back(buf[i]);
            }
            writeWhole(sock, wire.data(), wire.size());
        }
        if (fds[1].revents) {
            ssize_t n = read(sock, buf.data(), buf.size());
            if (n <= 0) break;
            wire.clear();
            for (ssize_t i = 0; i < n; ++i) {
                if (afterIac) {
                    afterIac = false;
                    if (buf[i] == '\xff') wire.push_back(buf[i]);
                } else if (buf[i] == '\xff') {
                    afterIac = true;
                } else {
                    wire.push_back(buf[i]);
                }
            }
            writeWhole(in[1], wire.data(), wire.size());
        }
    }
    close(in[1]);
    close(out[0]);
    waitFor(sz);
}

// sz relayed by the door's telnet line (or by the minimal relay) in a process of its own,
// which reports its own CPU.
RelayFigures relayedRun(const fs::path& file, const fs::path& into, bool minimal) {
    int sv[2], report[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    pipe2(report, O_CLOEXEC);
    auto start = Clock::now();
    pid_t door = fork();
    if (door == 0) {
        close(sv[1]);
        if (minimal) {
            minimalRelay(sv[0], file);
        } else {
            SocketLine line(sv[0], true);
            line.open();
            PosixProcessRunner runner;
            runner.run({"sz", "-q", file.string()}, ChildStdio::relayed(&line));
        }
        double cpu = cpuOfSelf();
        if (write(report[1], &cpu, sizeof cpu) != sizeof cpu) _exit(1);
        _exit(0);
    }
    close(sv[0]);
    close(report[1]);
    Caller caller{sv[1], {}, {}};
    caller.run(into);
    close(sv[1]);
    double cpu = -1;
    if (read(report[0], &cpu, sizeof cpu) != sizeof cpu) cpu = -1;
    close(report[0]);
    waitFor(door);
    return {seconds(Clock::now() - start), cpu};
}

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: telnetrelay DIR [MEGABYTES] [RUNS]\n");
        return 2;
    }
    fs::path dir = argv[1];
    int megabytes = argc > 2 ? std::atoi(argv[2]) : 20;
    int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    fs::create_directories(dir / "send");
    fs::create_directories(dir / "received");
    fs::path file = dir / "send" / "VELLUMET.DAT";
    for (bool rich : {false, true}) {
        std::string bytes(static_cast<size_t>(megabytes) << 20, '\0');
        std::mt19937 random(20261223);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = rich && i % 2 == 0 ? '\xff' : static_cast<char>(random());
        std::ofstream(file, std::ios::binary) << bytes;

        std::vector<double> direct, relayed, minimal, cpu, minimalCpu;
        for (int i = 0; i < runs; ++i) {
            fs::path got = dir / "received" / "VELLUMET.DAT";
            fs::remove(got);
            direct.push_back(directRun(file, dir / "received"));
            if (contents(got) != bytes) std::fprintf(stderr, "direct run %d: file differs\n", i);
            for (bool bare : {false, true}) {
                fs::remove(got);
                RelayFigures r = relayedRun(file, dir / "received", bare);
                if (contents(got) != bytes) {
                    std::fprintf(stderr, "%s run %d: file differs\n", bare ? "minimal relay" : "relayed", i);
                    return 1;
                }
                (bare ? minimal : relayed).push_back(r.seconds);
                (bare ? minimalCpu : cpu).push_back(r.doorCpu);
            }
        }
        double mb = megabytes, d = median(direct), r = median(relayed), m = median(minimal), c = median(cpu);
        std::printf("telnet relay %s: %d MB, median of %d: direct %.1f MB/s, relayed %.1f MB/s, ratio %.3f, "
                    "minimal relay %.1f MB/s, to minimal %.3f, door cpu %.3f s (%.1f %% of the relayed run, "
                    "%.2f ms per MB; minimal relay %.2f ms per MB)\n",
                    rich ? "0xFF-rich" : "random", megabytes, runs, mb / d, mb / r, d / r, mb / m, m / r, c,
                    100.0 * c / r, 1000.0 * c / mb, 1000.0 * median(minimalCpu) / mb);
    }
    return 0;
}
