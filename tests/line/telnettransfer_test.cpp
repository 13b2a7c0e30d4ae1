// A real download over a telnet socket: lrzsz's sender runs relayed through the door's
// telnet line, and its receiver behind a telnet client built here on libtelnet. The client
// either takes the door's binary mode for what the door sends and sends itself as a plain
// network terminal (CR NUL, IAC doubled), or refuses binary and then drops the NUL after
// each CR it receives, as a network terminal does; or it agreed binary both ways with the
// BBS before the door started and so answers none of the door's offers (a request for a
// mode in effect is not answered); or it answers no negotiation at all.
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

// How the caller's telnet client treats binary.
enum class Client { takesDoorsBinary, refusesBinary, agreedBefore, answersNothing };

// The caller's side: a telnet client with rz behind it, pumped until rz has finished.
struct TelnetCaller {
    int sock = -1;
    Client client = Client::takesDoorsBinary;
    std::vector<std::string> receiver;  // the receiver's command line
    bool afterCr = false;
    int rzIn = -1, rzOut = -1;
    pid_t rz = -1;
    std::string toRz, toSocket;
    telnet_t* telnet = nullptr;

    static void onEvent(telnet_t*, telnet_event_t* ev, void* self) {
        auto* c = static_cast<TelnetCaller*>(self);
        if (ev->type == TELNET_EV_DATA) c->received(std::string_view(ev->data.buffer, ev->data.size));
        if (ev->type == TELNET_EV_SEND && !c->negotiating) c->toSocket.append(ev->data.buffer, ev->data.size);
    }

    // Negotiation that goes unanswered: every answer of a client that answers nothing, and
    // the BBS's agreement before the door started.
    bool negotiating = false;

    // Binary both ways, echo and go-ahead suppression, as the BBS agreed them with this
    // client; its answers went to the BBS, not to the door.
    void agreeWithTheBbs() {
        const char bbs[] = {'\xff', '\xfb', '\x00', '\xff', '\xfd', '\x00', '\xff', '\xfb', '\x01', '\xff', '\xfb', '\x03'};
        negotiating = true;
        telnet_recv(telnet, bbs, sizeof bbs);
        negotiating = false;
    }

    // Outside binary mode CR NUL stands for CR: the NUL is not passed on.
    void received(std::string_view bytes) {
        for (char c : bytes) {
            bool dropped = client == Client::refusesBinary && afterCr && c == '\0';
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
        static const telnet_telopt_t binaryBothWays[] = {{TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                                         {TELNET_TELOPT_SGA, TELNET_WONT, TELNET_DO},
                                                         {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                                         {-1, 0, 0}};
        static const telnet_telopt_t none[] = {{-1, 0, 0}};
        const telnet_telopt_t* table = client == Client::refusesBinary ? refusing
                                       : client == Client::agreedBefore ? binaryBothWays
                                       : client == Client::answersNothing ? none
                                                                          : options;
        telnet = telnet_init(table, onEvent, 0, this);
        if (client == Client::agreedBefore) agreeWithTheBbs();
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
                negotiating = client == Client::answersNothing;
                telnet_recv(telnet, buf, static_cast<size_t>(n));
                negotiating = false;
            }
            if (fds[1].revents) {
                ssize_t n = ::read(rzOut, buf, sizeof buf);
                if (n <= 0) {
                    rzDone = true;
                } else {
                    bool networkTerminal = client == Client::takesDoorsBinary || client == Client::refusesBinary;
                    for (ssize_t i = 0; i < n; ++i) {
                        telnet_send(telnet, &buf[i], 1);
                        if (networkTerminal && buf[i] == '\r') telnet_send(telnet, "\0", 1);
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
    const std::vector<std::string> sz = {"sz", "-q"}, rz = {"rz", "-q", "-y"}, sb = {"sb", "-q"},
                                   rb = {"rb", "-q", "-y"}, sx = {"sx", "-q"}, rx = {"rx", "-q", "VELLUMET.DAT"};
    struct Case {
        const char* what;
        std::vector<std::string> sender, receiver;
        Client client;
        size_t bytes;
    } cases[] = {
        {"Zmodem, binary", sz, rz, Client::takesDoorsBinary, 1u << 20},
        {"Zmodem, binary refused", sz, rz, Client::refusesBinary, 1u << 20},
        {"Ymodem, binary refused", sb, rb, Client::refusesBinary, 256u << 10},
        {"Xmodem, binary refused", sx, rx, Client::refusesBinary, 64u << 10},
        {"Zmodem, binary agreed with the BBS", sz, rz, Client::agreedBefore, 1u << 20},
        {"Ymodem, binary agreed with the BBS", sb, rb, Client::agreedBefore, 256u << 10},
        {"Xmodem, binary agreed with the BBS", sx, rx, Client::agreedBefore, 64u << 10},
        {"Zmodem, a client that answers nothing", sz, rz, Client::answersNothing, 1u << 20},
        {"Ymodem, a client that answers nothing", sb, rb, Client::answersNothing, 256u << 10},
        {"Xmodem, a client that answers nothing", sx, rx, Client::answersNothing, 64u << 10},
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
        caller.client = c.client;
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
