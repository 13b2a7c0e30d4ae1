/*
 * Checks how the door settles on its caller's line, first as a pure decision and then against the
 * kernel. The decision gets a set of facts and a function that classifies descriptors, so a table
 * can cover sockets, terminals and closed descriptors without opening one. The later tests use
 * real descriptors and loopback connections to check the classification and the connect that
 * supply such facts. The connect tests share a helper that leaves the choice of port to the
 * kernel, and the last one depends on a strict order of filling the queue, blocking the signal,
 * starting a thread and unblocking.
 */
#include "line/linechoice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "support/signaltimer.h"

namespace vellumet {
namespace {

// Descriptors 5 (a socket), 6 (a terminal), 7 (a regular file) are open; others are not.
DescriptorKind scripted(int fd) {
    switch (fd) {
        // Descriptor 0 counts as a terminal here, for the rows where standard input is the
        // caller's line or the console's own.
        case 0: return DescriptorKind::terminal;
        case 5: return DescriptorKind::socket;
        case 6: return DescriptorKind::terminal;
        case 7: return DescriptorKind::other;
        default: return DescriptorKind::notOpen;
    }
}

struct Case {
    const char* name;
    LineFacts facts;
    LineKind kind;
    // The defaults fit a row that ends with no descriptor, no telnet and no local session, so a
    // row spells out only what differs. A null refusalHas demands an empty refusal, not merely an
    // unchecked one.
    int descriptor = -1;
    bool telnet = false;
    bool local = false;
    const char* refusalHas = nullptr;
};

TEST(LineChoice, FromTheCommandLineAndTheDescriptorNotLineOne) {
    // Each facts entry names only what matters to its row. Rows that differ in one fact show which
    // one decides: descriptor 5 gives telnet by default, but not with rawSwitch or bbsRelays, and
    // descriptor 9 means a local session with commType 0 but a refusal with commType 2.
    const Case cases[] = {
        {"no DOOR32.SYS: the COM port", {}, LineKind::serial},
        {"/STDIO", {.stdioSwitch = true}, LineKind::stdio},
        {"/STDIO wins over a DOOR32.SYS socket",
         {.stdioSwitch = true, .door32 = true, .commType = 2, .descriptor = 5}, LineKind::stdio},
        {"/STDIO wins over DOOR32.SYS 2 / -1", {.stdioSwitch = true, .door32 = true, .commType = 2},
         LineKind::stdio},
        {"socket, telnet by default", {.door32 = true, .commType = 2, .descriptor = 5}, LineKind::socket, 5, true},
        {"socket with line 1 saying 0", {.door32 = true, .commType = 0, .descriptor = 5}, LineKind::socket, 5,
         true},
        {"/RAW", {.rawSwitch = true, .door32 = true, .commType = 2, .descriptor = 5}, LineKind::socket, 5, false},
        {"a BBS that relays", {.bbsRelays = true, .door32 = true, .commType = 2, .descriptor = 5},
         LineKind::socket, 5, false},
        {"a terminal is driven like a serial port", {.door32 = true, .commType = 1, .descriptor = 6},
         LineKind::serial, 6},
        {"standard input as a terminal, headless console", {.door32 = true, .commType = 2, .descriptor = 0},
         LineKind::serial, 0},
        {"line 1 0, no descriptor: local", {.door32 = true, .commType = 0, .descriptor = -1}, LineKind::none, -1,
         false, true},
        {"line 1 0, descriptor not open: local", {.door32 = true, .commType = 0, .descriptor = 9}, LineKind::none,
         -1, false, true},
        {"descriptor not open", {.door32 = true, .commType = 2, .descriptor = 9}, LineKind::none, -1, false, false,
         "descriptor 9, which is not open"},
        {"no descriptor for a telnet caller", {.door32 = true, .commType = 2, .descriptor = -1}, LineKind::none,
         -1, false, false, "/STDIO"},
        {"a regular file", {.door32 = true, .commType = 2, .descriptor = 7}, LineKind::none, -1, false, false,
         "neither a socket nor a terminal"},
        {"/CONNECT: the connection made, raw, over a DOOR32.SYS socket",
         {.door32 = true, .commType = 2, .descriptor = 5, .connectPort = 2300, .connection = 8}, LineKind::socket,
         8, false},
        {"/CONNECT that could not connect", {.connectPort = 2300, .connectErrno = ECONNREFUSED}, LineKind::none, -1,
         false, false, "no connection to 127.0.0.1:2300 (Connection refused)"},
        {"/CONNECT= with no port", {.connectPort = 0}, LineKind::none, -1, false, false, "names no port"},
        {"/CONNECT with /STDIO", {.stdioSwitch = true, .connectPort = 2300, .connection = 8}, LineKind::none, -1,
         false, false, "name two different lines"},
        {"the console's own terminal",
         {.door32 = true, .commType = 2, .descriptor = 0, .consoleOnStdio = true}, LineKind::none, -1, false,
         false, "/STDIO"},
    };
    for (const Case& c : cases) {
        LineChoice got = decideCallerLine(c.facts, scripted);
        EXPECT_EQ(got.lineDescription.kind, c.kind) << c.name;
        EXPECT_EQ(got.lineDescription.descriptor, c.descriptor) << c.name;
        EXPECT_EQ(got.lineDescription.telnet, c.telnet) << c.name;
        EXPECT_EQ(got.local, c.local) << c.name;
        // A refusal is matched by a fragment, which leaves its wording free as long as it names
        // the cause.
        if (c.refusalHas)
            EXPECT_NE(got.refusal.find(c.refusalHas), std::string::npos) << c.name << ": " << got.refusal;
        else
            EXPECT_EQ(got.refusal, "") << c.name;
    }
}

TEST(LineChoice, DescriptorKindOfRealDescriptors) {
    int sv[2], master, slave, pipeFds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(pipe(pipeFds), 0);
    EXPECT_EQ(descriptorKind(sv[0]), DescriptorKind::socket);
    EXPECT_EQ(descriptorKind(slave), DescriptorKind::terminal);
    EXPECT_EQ(descriptorKind(pipeFds[0]), DescriptorKind::other);
    EXPECT_EQ(descriptorKind(-1), DescriptorKind::notOpen);
    // A duplicate closed at once gives a number that was valid a moment ago and is now free.
    // Nothing may open a descriptor before the check, or the number could be in use again.
    int closed = dup(sv[1]);
    ::close(closed);
    EXPECT_EQ(descriptorKind(closed), DescriptorKind::notOpen);
    for (int fd : {sv[0], sv[1], master, slave, pipeFds[0], pipeFds[1]}) ::close(fd);
}

// A socket listening on a free port of the loopback address, which `at` is set to; -1 when
// it cannot be had.
int loopbackListener(int backlog, sockaddr_in& at, int flags = 0) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    // The port stays 0, which lets the kernel pick a free one; getsockname then writes the chosen
    // port into `at`, in network byte order.
    at = sockaddr_in{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    // The steps stop at the first failure, so nothing is bound or listened on without a socket,
    // and -1 is returned after closing whatever was opened.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener, backlog) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        if (listener >= 0) ::close(listener);
        return -1;
    }
    return listener;
}

// The door connects to the port on the loopback address only, and gets a socket.
TEST(LineChoice, ConnectReachesAPortOnTheLoopbackAddress) {
    sockaddr_in at{};
    int listener = loopbackListener(1, at);
    ASSERT_GE(listener, 0);
    int port = ntohs(at.sin_port);
    int fd = connectToLocalPort(port);
    // Nobody calls accept here: the kernel completes the handshake and keeps the connection in the
    // listener's queue.
    ASSERT_GE(fd, 0);
    EXPECT_EQ(descriptorKind(fd), DescriptorKind::socket);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "no child of the door inherits it by accident";
    ::close(fd);
    ::close(listener);
    EXPECT_EQ(connectToLocalPort(port), -1) << "nobody listens there any more";
    EXPECT_EQ(errno, ECONNREFUSED);
}

// A signal that comes while the connect waits (the listener's queue is full, so the kernel
// sends the handshake again a second later) does not lose the connection: the connect goes
// on in the kernel and is waited for, not started again.
TEST(LineChoice, ASignalDuringTheConnectDoesNotLoseTheConnection) {
    sockaddr_in at{};
    int listener = loopbackListener(0, at, SOCK_NONBLOCK);
    ASSERT_GE(listener, 0);
    // Callers the listener has not accepted, until one more would have to wait.
    std::vector<int> queued;
    // Each connect is non-blocking and gets 100 ms to finish. The first one still unfinished shows
    // that the queue is full and ends the loop; its socket is in the vector already, so it is
    // closed with the others.
    for (int i = 0; i < 8; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        queued.push_back(fd);
        int r = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        pollfd p{fd, POLLOUT, 0};
        if (r != 0 && ::poll(&p, 1, 100) == 0) break;
    }
    struct sigaction interrupting{}, before{};
    // An empty handler is needed: the default action of SIGALRM would end the process, and an
    // ignored signal would not interrupt the connect.
    interrupting.sa_handler = [](int) {};
    sigemptyset(&interrupting.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &interrupting, &before), 0);  // no SA_RESTART
    // The alarm is the connecting thread's alone: the acceptor starts with it blocked.
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    // A new thread inherits the signal mask of its creator, so the block must come before the
    // acceptor starts and be lifted only afterwards, in this thread alone.
    pthread_sigmask(SIG_BLOCK, &alarmOnly, nullptr);
    std::thread acceptor([listener] {
        // The queue stays full for these 300 ms, which leaves time for the signal to arrive while
        // the connect is still waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pollfd p{listener, POLLIN, 0};
        // The loop goes on accepting so that the resent handshake finds room. It ends when 3 s
        // pass without a connection or when accept4 fails, as it does once the listener is shut
        // down.
        while (::poll(&p, 1, 3000) > 0) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) break;
            ::close(fd);
        }
    });
    pthread_sigmask(SIG_UNBLOCK, &alarmOnly, nullptr);
    int fd = -1;
    {
        test::SignalTimer alarm(SIGALRM, 100);
        ASSERT_TRUE(alarm.ok());
        fd = connectToLocalPort(ntohs(at.sin_port));
    }
    // Copied now because shutdown, join and sigaction may each overwrite errno before the message
    // is built.
    int err = errno;
    ::shutdown(listener, SHUT_RDWR);
    acceptor.join();
    // The old handler returns only after the block above has destroyed the timer, so a late alarm
    // cannot meet the default action.
    sigaction(SIGALRM, &before, nullptr);
    EXPECT_GE(fd, 0) << std::strerror(err);
    if (fd >= 0) ::close(fd);
    for (int q : queued) ::close(q);
    ::close(listener);
}

}  // namespace
}  // namespace vellumet
