// A real download over a telnet socket: lrzsz's sender runs relayed through the door's
// telnet line, and its receiver behind a telnet client built here on libtelnet. The client
// sends as a plain network terminal (CR NUL, IAC doubled), so both directions of the
// relay's escaping are exercised; it either takes the door's binary mode or refuses it and
// then drops the NUL after each CR it receives, as a network terminal does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libtelnet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "line/socketline.h"
#include "platform/posixprocesses.h"
#include "support/workdir.h"

namespace vellumet {
namespace {

namespace fs = std::filesystem;

// One megabyte holding every byte value, runs of 0xFF, CR NUL and CR LF pairs and bare CRs,
// and pseudo-random bytes between them.
std::string awkwardFile() {
    std::string s;
    uint32_t seed = 12345;
    while (s.size() < (1u << 20)) {
        for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
        s += std::string(300, '\xff');
        for (int i = 0; i < 100; ++i) s += std::string("\r\0", 2);
        s += "\r\n\r\r\xff\r\0\xff";
        for (int i = 0; i < 3000; ++i) {
            seed = seed * 1103515245u + 12345u;
            s += static_cast<char>(seed >> 24);
        }
    }
    s.resize(1u << 20);
    return s;
}

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The caller's side: a telnet client with rz behind it, pumped until rz has finished.
struct TelnetCaller {
    int sock = -1;
    bool refusesBinary = false;
    std::vector<std::string> receiver;  // the receiver's command line
    bool afterCr = false;
    int rzIn = -1, rzOut = -1;
    pid_t rz = -1;
    std::string toRz, toSocket;
    telnet_t* telnet = nullptr;

    static void onEvent(telnet_t*, telnet_event_t* ev, void* self) {
        auto* c = static_cast<TelnetCaller*>(self);
        if (ev->type == TELNET_EV_DATA) c->received(std::string_view(ev->data.buffer, ev->data.size));
        if (ev->type == TELNET_EV_SEND) c->toSocket.append(ev->data.buffer, ev->data.size);
    }

    // Outside binary mode CR NUL stands for CR: the NUL is not passed on.
    void received(std::string_view bytes) {
        for (char c : bytes) {
            bool dropped = refusesBinary && afterCr && c == '\0';
            afterCr = c == '\r';
            if (!dropped) toRz += c;
        }
    }

    void startRz(const fs::path& dir) {
        int in[2], out[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        rz = fork();
        if (rz == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            if (chdir(dir.c_str()) != 0) _exit(126);
            std::vector<char*> argv;
            for (std::string& a : receiver) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        rzIn = in[1];
        rzOut = out[0];
    }

    // The door's binary offer is taken for what it sends; the client's own direction stays a
    // network virtual terminal, so each CR it sends goes as CR NUL.
    void run(const fs::path& dir) {
        static const telnet_telopt_t options[] = {{TELNET_TELOPT_BINARY, TELNET_WONT, TELNET_DO},
                                                  {TELNET_TELOPT_SGA, TELNET_WONT, TELNET_DO},
                                                  {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                                  {-1, 0, 0}};
        static const telnet_telopt_t refusing[] = {{TELNET_TELOPT_BINARY, TELNET_WONT, TELNET_DONT},
                                                   {TELNET_TELOPT_SGA, TELNET_WONT, TELNET_DO},
                                                   {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                                   {-1, 0, 0}};
        telnet = telnet_init(refusesBinary ? refusing : options, onEvent, 0, this);
        startRz(dir);
        char buf[65536];
        bool rzDone = false;
        // A transfer that does not finish in this time has gone wrong; the caller hangs up.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!rzDone && std::chrono::steady_clock::now() < deadline) {
            pollfd fds[3] = {{sock, static_cast<short>(POLLIN | (toSocket.empty() ? 0 : POLLOUT)), 0},
                             {rzOut, POLLIN, 0},
                             {rzIn, static_cast<short>(toRz.empty() ? 0 : POLLOUT), 0}};
            if (poll(fds, 3, 1000) < 0) break;
            if (fds[0].revents & POLLIN) {
                ssize_t n = ::read(sock, buf, sizeof buf);
                if (n <= 0) break;
                telnet_recv(telnet, buf, static_cast<size_t>(n));
            }
            if (fds[1].revents) {
                ssize_t n = ::read(rzOut, buf, sizeof buf);
                if (n <= 0) {
                    rzDone = true;
                } else {
                    for (ssize_t i = 0; i < n; ++i) {
                        telnet_send(telnet, &buf[i], 1);
                        if (buf[i] == '\r') telnet_send(telnet, "\0", 1);
                    }
                }
            }
            if (!toRz.empty()) {
                ssize_t n = ::write(rzIn, toRz.data(), toRz.size());
                if (n > 0) toRz.erase(0, static_cast<size_t>(n));
            }
            while (!toSocket.empty()) {
                ssize_t n = ::write(sock, toSocket.data(), toSocket.size());
                if (n <= 0) break;
                toSocket.erase(0, static_cast<size_t>(n));
            }
        }
        // A caller stays on the line for a moment after its receiver is done, as the sender's
        // last bytes ("OO") may still be on their way; hanging up at once can cut them off.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
             rzDone && std::chrono::steady_clock::now() < until;) {
            pollfd p{sock, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && ::read(sock, buf, sizeof buf) <= 0) break;
        }
        ::shutdown(sock, SHUT_RDWR);
        if (!rzDone) kill(rz, SIGKILL);
        ::close(rzIn);
        ::close(rzOut);
        int status = 0;
        waitpid(rz, &status, 0);
        rzStatus = status;
        telnet_free(telnet);
    }
    int rzStatus = -1;
};

// Each protocol, toward a client that takes binary and toward one that refuses it.
TEST(TelnetTransfer, TheReceiverBehindATelnetClientGetsTheFileWhole) {
    struct Case {
        const char* what;
        std::vector<std::string> sender, receiver;
        bool refusesBinary;
        size_t bytes;
    } cases[] = {
        {"Zmodem, binary", {"sz", "-q"}, {"rz", "-q", "-y"}, false, 1u << 20},
        {"Zmodem, binary refused", {"sz", "-q"}, {"rz", "-q", "-y"}, true, 1u << 20},
        {"Ymodem, binary refused", {"sb", "-q"}, {"rb", "-q", "-y"}, true, 256u << 10},
        {"Xmodem, binary refused", {"sx", "-q"}, {"rx", "-q", "VELLUMET.DAT"}, true, 64u << 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WorkDir work("vellumet-telnet-transfer");
        fs::path sent = fs::path(work.path()) / "send", received = fs::path(work.path()) / "received";
        fs::create_directories(sent);
        fs::create_directories(received);
        const std::string file = awkwardFile().substr(0, c.bytes);
        std::ofstream(sent / "VELLUMET.DAT", std::ios::binary) << file;

        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        TelnetCaller caller;
        caller.sock = sv[1];
        caller.refusesBinary = c.refusesBinary;
        caller.receiver = c.receiver;
        std::thread callerSide([&] { caller.run(received); });

        SocketLine line(sv[0], true);
        ASSERT_TRUE(line.open());
        PosixProcessRunner runner;
        std::vector<std::string> argv = c.sender;
        argv.push_back((sent / "VELLUMET.DAT").string());
        int senderStatus = runner.run(argv, ChildStdio::relayed(&line));
        callerSide.join();
        ::close(sv[0]);
        ::close(sv[1]);

        EXPECT_EQ(senderStatus, 0);
        ASSERT_TRUE(WIFEXITED(caller.rzStatus) && WEXITSTATUS(caller.rzStatus) == 0) << caller.rzStatus;
        std::string got = contents(received / "VELLUMET.DAT");
        // Xmodem pads its last block with ^Z to 128 bytes; the file is a whole number of blocks.
        ASSERT_EQ(got.size(), file.size());
        EXPECT_TRUE(got == file) << "the received file differs from the one sent";
    }
}

}  // namespace
}  // namespace vellumet
