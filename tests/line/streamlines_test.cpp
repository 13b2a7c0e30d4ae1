// The stdio and socket lines on real descriptors: a cooked pty with echo on and pipes, as
// BBS packages hand them over, and a socketpair standing for an inherited TCP socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "line/socketline.h"
#include "line/stdioline.h"
#include "platform/posixprocesses.h"
#include "platform/signals.h"
#include "serial/serial.h"
#include "support/headlessplatform.h"
#include "support/linereading.h"

namespace vellumet {
namespace {

// Everything that arrives on `fd` until `n` bytes have come or `quietMillis` pass quietly.
std::string receive(int fd, size_t n, int quietMillis = 2000) {
    // Returns what it has on a timeout, end of file or error, so missing bytes show up as a failed
    // comparison in the test. The last read may bring more than `n` bytes, and these are kept, so
    // surplus output fails the comparison too.
    std::string got;
    char buf[65536];
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, quietMillis) <= 0) break;
        ssize_t k = ::read(fd, buf, sizeof buf);
        if (k <= 0) break;
        got.append(buf, static_cast<size_t>(k));
    }
    return got;
}

// One write has to take everything, so this suits payloads that fit the descriptor's buffer. A
// failed ASSERT leaves this helper but not the test that called it.
void put(int fd, const std::string& bytes) { ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

using test::readFrom;

// CR and LF show up terminal translation, and 0xFF shows up a line that doubles it for telnet when
// it should not.
const std::string eightBit = std::string("A\r\n\x80\xff\x1b[0m*\x7f", 10);

// A cooked pty with echo on, as most packages hand it over.
struct CookedPty {
    CookedPty() {
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t{};
        tcgetattr(slave, &t);
        t.c_lflag |= ICANON | ECHO | ISIG;
        t.c_iflag |= ICRNL;
        t.c_oflag |= OPOST | ONLCR;
        tcsetattr(slave, TCSANOW, &t);
        // Read back from the terminal instead of copied from `t`, so `before` holds the flags
        // actually in force when the line takes over.
        tcgetattr(slave, &before);
    }
    ~CookedPty() {
        // A test that hangs up closes the master itself and stores -1; closing the old number
        // again could hit a descriptor opened since.
        if (master >= 0) ::close(master);
        ::close(slave);
    }
    int master = -1, slave = -1;
    termios before{};
};

TEST(StdioLine, RawOnACookedPtyAndGivenBackAsItWas) {
    CookedPty pty;
    {
        StdioLine line(pty.slave, pty.slave);
        ASSERT_TRUE(line.open());
        termios during{};
        tcgetattr(pty.slave, &during);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u);
        EXPECT_EQ(during.c_oflag & OPOST, 0u);

        ASSERT_TRUE(test::sendNow(line, eightBit));
        EXPECT_EQ(receive(pty.master, eightBit.size()), eightBit) << "no LF turned into CR LF";
        put(pty.master, eightBit);
        EXPECT_EQ(readFrom(line, eightBit.size()), eightBit) << "no CR turned into LF, nothing echoed";
        EXPECT_EQ(receive(pty.master, 1, 200), "") << "the pty echoed the caller's typing";
        EXPECT_FALSE(line.carrierLost());
        line.close();
        termios after{};
        tcgetattr(pty.slave, &after);
        EXPECT_EQ(after.c_lflag, pty.before.c_lflag);
        EXPECT_EQ(after.c_iflag, pty.before.c_iflag);
        EXPECT_EQ(after.c_oflag, pty.before.c_oflag);
        ASSERT_TRUE(line.open());
    }
    termios afterDestruction{};
    tcgetattr(pty.slave, &afterDestruction);
    EXPECT_EQ(afterDestruction.c_lflag, pty.before.c_lflag) << "the destructor gives the mode back too";
}

TEST(StdioLine, ThePtyClosedIsCarrierLostAndStopsBeingPolled) {
    CookedPty pty;
    StdioLine line(pty.slave, pty.slave);
    ASSERT_TRUE(line.open());
    put(pty.master, "Q");
    EXPECT_EQ(readFrom(line, 1), "Q");
    ::close(pty.master);  // a hang-up discards what the caller typed last, so it is read first
    pty.master = -1;
    EXPECT_EQ(line.readByte(), -1);
    EXPECT_TRUE(line.carrierLost());
    EXPECT_EQ(line.pollFd(), -1);
    EXPECT_FALSE(test::sendNow(line, "x"));
}

struct Pipes {
    Pipes() {
        EXPECT_EQ(pipe2(toDoor, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(fromDoor, O_CLOEXEC), 0);
    }
    ~Pipes() {
        for (int fd : {toDoor[0], toDoor[1], fromDoor[0], fromDoor[1]})
            if (fd >= 0) ::close(fd);
    }
    // Takes the array element by reference, so the -1 lands in the struct and the destructor does
    // not close that end twice.
    void closeEnd(int& fd) {
        ::close(fd);
        fd = -1;
    }
    int toDoor[2], fromDoor[2];
};

TEST(StdioLine, PipesCarryEveryByteAndEndOfFileIsCarrierLost) {
    Pipes p;
    StdioLine line(p.toDoor[0], p.fromDoor[1]);
    ASSERT_TRUE(line.open());
    ASSERT_TRUE(test::sendNow(line, eightBit));
    EXPECT_EQ(receive(p.fromDoor[0], eightBit.size()), eightBit);
    put(p.toDoor[1], eightBit);
    EXPECT_EQ(readFrom(line, eightBit.size()), eightBit);
    EXPECT_FALSE(line.carrierLost());
    p.closeEnd(p.toDoor[1]);
    EXPECT_TRUE(line.carrierLost());
    EXPECT_EQ(line.pollFd(), -1) << "end of file would keep poll returning at once";
}

TEST(StdioLine, AReaderThatHasGoneIsCarrierLost) {
    Pipes p;
    StdioLine line(p.toDoor[0], p.fromDoor[1]);
    ASSERT_TRUE(line.open());
    p.closeEnd(p.fromDoor[0]);
    EXPECT_TRUE(line.carrierLost());
    EXPECT_FALSE(test::sendNow(line, "x")) << "EPIPE, not SIGPIPE";
}

// </dev/null, or a regular file: poll calls it readable for ever and only a read shows its
// end, so a line that first read it at the input loop's first pass would wait out that
// pass (up to 30 s) before it noticed. It is carrier lost from the open on; bytes a file
// does hold are still handed out first.
TEST(StdioLine, StandardInputAtItsEndFromTheStartIsCarrierLostAtOnce) {
    // Opened for reading and writing because the same descriptor is passed as the line's input and
    // output.
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    {
        StdioLine line(devNull, devNull);
        ASSERT_TRUE(line.open());
        EXPECT_TRUE(line.carrierLost());
        EXPECT_EQ(line.pollFd(), -1);
    }
    char name[] = "/tmp/vellumet-stdin-XXXXXX";
    // The descriptor keeps the file alive after its name is unlinked, so nothing is left behind in
    // /tmp even if an assertion ends the test early.
    int file = ::mkstemp(name);
    ASSERT_GE(file, 0);
    ::unlink(name);
    // Writing leaves the file offset behind "ab"; without the seek back to 0 the line would start
    // at the end of the file.
    put(file, "ab");
    ::lseek(file, 0, SEEK_SET);
    {
        StdioLine line(file, devNull);
        ASSERT_TRUE(line.open());
        // Two bytes are still to be had, so the look ahead made at open must neither report a loss
        // nor swallow the 'a'.
        EXPECT_FALSE(line.carrierLost());
        EXPECT_EQ(line.readByte(), 'a');
        EXPECT_EQ(line.readByte(), 'b');
        EXPECT_EQ(line.readByte(), -1);
        EXPECT_TRUE(line.carrierLost());
    }
    ::close(file);
    ::close(devNull);
}

struct SocketPair {
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0); }
    ~SocketPair() {
        for (int fd : sv)
            if (fd >= 0) ::close(fd);
    }
    // Both accessors return references, so a test can close an end and store -1 in its place for
    // the destructor to skip.
    int& door() { return sv[0]; }
    int& caller() { return sv[1]; }
    int sv[2];
};

constexpr char IAC = '\xff';

// A telnet line on a socket that takes little of the door's output at a time, open, its
// offers read by the caller.
struct NarrowTelnetLine {
    SocketPair s;
    SocketLine line{s.door(), true};
    NarrowTelnetLine() {
        int small = 4096;
        setsockopt(s.door(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        EXPECT_TRUE(line.open());
        receive(s.caller(), 15);
    }
};

TEST(SocketLine, TelnetOffersAtOpenAndEscapesBothWays) {
    SocketPair s;
    SocketLine line(s.door(), true);
    ASSERT_TRUE(line.open());
    std::string offers = receive(s.caller(), 15);
    EXPECT_EQ(offers, std::string("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00\xff\xfd\x1f", 15));
    ASSERT_TRUE(test::sendNow(line, "a\xff" "b"));
    EXPECT_EQ(receive(s.caller(), 4), "a\xff\xff" "b");
    // Agreements, a refusal to send binary, a command, a doubled IAC and CR NUL, then a
    // window-size report split in two.
    put(s.caller(), std::string("\xff\xfd\x01\xff\xfb\x1f\xff\xfc\x00x\xff\xf1\xff\xff\r\0y\xff\xfa\x1f\x00", 21));
    EXPECT_EQ(readFrom(line, 4), "x\xff\ry");
    put(s.caller(), std::string("\x50\x00\x18\xff\xf0z", 6));
    EXPECT_EQ(readFrom(line, 1), "z");
    EXPECT_EQ(line.telnet()->windowSize().columns, 80);
    EXPECT_EQ(line.telnet()->windowSize().rows, 24);
    EXPECT_EQ(line.childFd(), -1) << "a transfer must be relayed";
    line.close();
    ASSERT_TRUE(line.open());
    EXPECT_EQ(receive(s.caller(), 1, 200), "") << "a reopen (the idle refresh) does not offer again";
}

// A caller that turns an option off and on for ever and never reads its answers cannot pile
// them up in the door: one read of the line takes in a bounded stretch of negotiation, and
// the door's wait for the caller to take its output (the 60 s rule) comes before the next.
TEST(SocketLine, ANegotiationFloodIsTakenInABoundedStretch) {
    NarrowTelnetLine narrow;
    SocketPair& s = narrow.s;
    SocketLine& line = narrow.line;
    const std::string toggle("\xff\xfe\x01\xff\xfd\x01", 6);  // DONT ECHO, DO ECHO: each is answered
    std::string flood;
    while (flood.size() < (1u << 20)) flood += toggle;
    ::fcntl(s.caller(), F_SETFL, O_NONBLOCK);
    size_t queued = 0;
    for (ssize_t n; (n = ::send(s.caller(), flood.data(), flood.size() - queued, 0)) > 0;) queued += n;
    ASSERT_GT(queued, 128u << 10) << "the test needs more requests waiting than one stretch takes";
    EXPECT_EQ(line.readByte(), -1);
    EXPECT_LE(line.pendingOutput(), 64u << 10);
}

TEST(SocketLine, RawPassesEveryByteAndHandsTheSocketToAChild) {
    SocketPair s;
    SocketLine line(s.door(), false);
    ASSERT_TRUE(line.open());
    ASSERT_TRUE(test::sendNow(line, eightBit));
    EXPECT_EQ(receive(s.caller(), eightBit.size()), eightBit);
    put(s.caller(), eightBit);
    EXPECT_EQ(readFrom(line, eightBit.size()), eightBit);
    EXPECT_EQ(line.childFd(), s.door());
}

TEST(SocketLine, OpenRefusesWhatIsNotASocket) {
    Pipes p;
    // A pipe end is a valid, readable descriptor, so open() has to ask whether it is a socket and
    // not merely whether it is open.
    SocketLine line(p.toDoor[0], true);
    EXPECT_FALSE(line.open());
    SocketLine none(-1, true);
    EXPECT_FALSE(none.open());
}

TEST(SocketLine, ThePeerGoneIsCarrierLostAfterItsLastBytes) {
    SocketPair s;
    SocketLine line(s.door(), false);
    ASSERT_TRUE(line.open());
    put(s.caller(), "Q");
    ::close(s.caller());
    s.caller() = -1;
    EXPECT_FALSE(line.carrierLost()) << "the caller's last key is still to be read";
    EXPECT_EQ(line.readByte(), 'Q');
    EXPECT_EQ(line.readByte(), -1);
    EXPECT_TRUE(line.carrierLost());
    EXPECT_EQ(line.pollFd(), -1);
    EXPECT_FALSE(test::sendNow(line, "x"));
}

// The serial layer on the real platform's clock and poll, with `line` as the caller's line.
struct RealSerialLayer {
    PosixProcessRunner processes;
    test::HeadlessPlatform layers{processes};
    explicit RealSerialLayer(Line& line) { platform().line = &line; }
    ~RealSerialLayer() { setPlatform(Platform{}); }
};

// More than the socket buffers hold, to a caller that reads slowly: nothing is dropped,
// and the door waits in poll meanwhile.
TEST(SocketLine, AFullSocketWaitsAndDropsNothing) {
    NarrowTelnetLine narrow;
    SocketPair& s = narrow.s;
    SocketLine& line = narrow.line;
    RealSerialLayer serial(line);
    put(s.caller(), std::string("\xff\xfe\x00", 3));
    pollfd refusal{s.door(), POLLIN, 0};
    ASSERT_EQ(poll(&refusal, 1, 2000), 1);
    EXPECT_EQ(line.readByte(), -1) << "a refusal carries no data";
    std::string big;
    for (int i = 0; i < 1 << 20; ++i) big += static_cast<char>(i % 251 == 0 ? 0xff : i % 13 == 0 ? '\r' : i);
    // Outside binary mode (the caller refused it) every bare CR goes as CR NUL.
    std::string expected;
    for (size_t i = 0; i < big.size(); ++i) {
        expected += big[i];
        if (big[i] == IAC) expected += IAC;
        if (big[i] == '\r' && (i + 1 == big.size() || big[i + 1] != '\n')) expected += '\0';
    }
    std::string got;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        got = receive(s.caller(), expected.size());
    });
    auto cpuBefore = std::clock();
    serialSendText(big);
    serialFlush();
    auto cpu = double(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    reader.join();
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_FALSE(line.carrierLost());
    EXPECT_LT(cpu, 0.09) << "the 100 ms the caller did not read were spent in poll";
}

// A stop signal ends a wait for room at once; what was left is dropped with the line.
TEST(SocketLine, AStopSignalEndsAWaitForAFullSocket) {
    SocketPair s;
    SocketLine line(s.door(), false);
    ASSERT_TRUE(line.open());
    RealSerialLayer serial(line);
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        signals::setTerminate(true);
        ::kill(::getpid(), SIGWINCH);  // wakes the poll through the self-pipe
    });
    auto start = std::chrono::steady_clock::now();
    serialSendText(std::string(8 << 20, 'x'));
    serialFlush();
    auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    signals::setTerminate(false);
    signals::takeResize();
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_FALSE(line.carrierLost()) << "a stop is not a hang-up";
}

// A child's output reaches a telnet caller escaped (this caller refused binary both ways,
// so the child's bare CR goes as CR NUL), and the caller's bytes reach the child with telnet
// removed and CR NUL undone.
TEST(Relay, PumpsAChildThroughATelnetLine) {
    SocketPair s;
    SocketLine line(s.door(), true);
    ASSERT_TRUE(line.open());
    receive(s.caller(), 15);
    put(s.caller(), std::string("\xff\xfe\x00\xff\xfc\x00" "a\xff\xf1\r\0b\xff\xff", 14));
    PosixProcessRunner runner;
    int status = runner.run({"sh", "-c", "printf '\\377x\\n'; head -c 4"}, ChildStdio::relayed(&line));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(receive(s.caller(), 10), std::string("\xff\xffx\na\r\0b\xff\xff", 10));
}

TEST(Relay, ACallerWhoHangsUpEndsTheChildAtOnce) {
    SocketPair s;
    SocketLine line(s.door(), true);
    ASSERT_TRUE(line.open());
    std::thread hangUp([&] {
        // shutdown ends the connection but leaves the descriptor open, so the SocketPair
        // destructor can still close it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::shutdown(s.caller(), SHUT_RDWR);
    });
    auto start = std::chrono::steady_clock::now();
    PosixProcessRunner runner;
    int status = runner.run({"sleep", "30"}, ChildStdio::relayed(&line));
    auto took = std::chrono::steady_clock::now() - start;
    hangUp.join();
    // A child ended by a signal is reported as 128 plus the signal number, as a shell does, so
    // SIGHUP gives 129.
    EXPECT_EQ(status, 128 + SIGHUP);
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_TRUE(line.carrierLost());
}

}  // namespace
}  // namespace vellumet
