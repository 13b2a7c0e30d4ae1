// The session's rules while a transfer program runs: lrzsz's real sender, relayed through
// the fake line, on the fake clock. The caller's receiver is the fake line's script; each
// fake second costs the test only moments, so the minute of a stall is never really waited.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "console/keyboard.h"
#include "door/cardfile.h"
#include "door/cardscreens.h"
#include "frame/framefixture.h"
#include "line/callerline.h"
#include "line/stdioline.h"
#include "platform/posixprocesses.h"
#include "support/ptyport.h"

namespace vellumet::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Zmodem's ZRINIT as rz sends it when it starts: the receiver is there.
const std::string receiverStarts = "**\x18" "B0100000023be50\r\x8a\x11";

class TransferWatchTest : public FrameTest {
protected:
    PosixProcessRunner processes;
    SteadyClock::time_point wallStart = SteadyClock::now();
    int64_t start = 0;

    void SetUp() override {
        FrameTest::SetUp();
        platform().processes = &processes;
        std::ofstream(cardFileName, std::ios::binary) << std::string(4000, 'c');
        remoteAnsiCaller();
        start = fake.clock.nowMillis;
    }

    // The caller chooses Zmodem and starts the transfer; rz answers once at its start.
    void chooseZmodem() {
        fake.line.type("3\r");
        fake.line.type(receiverStarts, 100);
    }
    // The receiver sends a byte every `everyMillis` from now on, for `forMillis`.
    void answersEvery(int64_t everyMillis, int64_t forMillis) {
        for (int64_t t = everyMillis; t <= forMillis; t += everyMillis) fake.line.type("x", everyMillis);
    }

    int64_t wallSeconds() const {
        return std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - wallStart).count();
    }
};

// A receiver that starts and then never answers again: a minute after the last byte moved
// the sender is ended, and the caller is back at the download menu as after a failed
// transfer (the "q" there, sent long after, leaves it).
TEST_F(TransferWatchTest, ATransferThatMovesNoByteForAMinuteIsEndedAndTheMenuReturns) {
    chooseZmodem();
    // Read by the menu only if the transfer has ended by then; else it goes to the sender
    // and the menu would wait past the test's limit.
    fake.line.type("q", 63'000);
    fake.waiter.limitMillis = start + 70'000;
    cardDownload();
    size_t prompts = 0;
    for (size_t at = fake.line.sent.find("To Proceed With Download"); at != std::string::npos;
         at = fake.line.sent.find("To Proceed With Download", at + 1))
        ++prompts;
    EXPECT_EQ(prompts, 2u) << "the menu again after the transfer";
    EXPECT_LT(wallSeconds(), 30) << "the minute was really waited";
}

// The receiver's closing frames and a cancel, however late they come after the transfer
// (rz repeats its ZFIN seconds apart when it missed the sender's "OO"), are no answers:
// no "Invalid Input!", no transfer the caller did not choose; the "q" after them is.
TEST_F(TransferWatchTest, TheReceiversLateClosingFramesNeverActAsKeys) {
    const std::string zfin = "**\x18" "B0800000000022d\r\x8a";
    chooseZmodem();
    fake.line.type(zfin, 70'000);
    fake.line.type(zfin, 10'000);
    fake.line.type(std::string(8, '\x18') + std::string(8, '\b'), 10'000);
    fake.line.type(zfin, 10'000);
    fake.line.type("q", 10'000);
    fake.waiter.limitMillis = start + 200'000;
    cardDownload();
    EXPECT_FALSE(sent("Invalid Input!"));
    EXPECT_EQ(fake.line.sent.find("Preparing To Send"), fake.line.sent.rfind("Preparing To Send"));
}

// Each of the session's rules ends a transfer whose bytes keep moving (the receiver answers
// once every 20 s for ever) or do not, at its own bound, and the door ends as that rule
// always ends it.
TEST_F(TransferWatchTest, TimeCarrierAndTheSysopsF8EndATransferAndTheDoor) {
    struct Case {
        const char* what;
        Int16 minutesLeft;
        int64_t carrierDropsAtMillis, f8AtMillis;
        bool answers;
        const char* shown;
        int64_t withinMillis;
        bool f8OnAttachedConsole = false;
    } cases[] = {
        {"time runs out while the receiver answers every 20 s", 3, INT64_MAX, INT64_MAX, true,
         "Sorry, but your time has expired!", 181'000},
        {"one minute left and a receiver that stalls", 2, INT64_MAX, INT64_MAX, false,
         "Sorry, but your time has expired!", 61'000},
        {"carrier lost", 999, 30'000, INT64_MAX, true, "Carrier lost ...", 33'000},
        {"the sysop's F8", 999, INT64_MAX, 25'000, true, "Thank you for using", 27'000},
        {"the sysop's F8 on an attached console", 999, INT64_MAX, INT64_MAX, true, "Thank you for using", 5'000,
         true},
    };
    FakeAttachPoint console;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.line.incoming.clear();
        fake.line.sent.clear();
        fake.line.carrierDropsAt = INT64_MAX;
        fake.keyboard.keys.clear();
        resetSession();
        SetUp();
        giveMinutes(c.minutesLeft);
        chooseZmodem();
        if (c.answers) answersEvery(20'000, 3'600'000);
        fake.line.carrierDropsAt = c.carrierDropsAtMillis == INT64_MAX ? INT64_MAX : start + c.carrierDropsAtMillis;
        if (c.f8AtMillis != INT64_MAX) fake.keyboard.extended(keys::f8, c.f8AtMillis);
        // The console's key arrives two seconds into the transfer.
        platform().attach = c.f8OnAttachedConsole ? &console : nullptr;
        bool pressed = !c.f8OnAttachedConsole;
        fake.waiter.watch = [&](unsigned, bool ended) {
            if (pressed || !ended || fake.clock.nowMillis < start + 2'000) return;
            console.arriving.push_back(std::string{'\0', char(keys::f8 >> 8)});
            pressed = true;
        };
        expectEnd([] { cardDownload(); });
        fake.waiter.watch = nullptr;
        EXPECT_TRUE(sent("**\x18" "B00")) << "the sender never started";
        EXPECT_LE(elapsedSince(start), c.withinMillis);
        EXPECT_TRUE(sent(c.shown) || shownLocally(c.shown, 20)) << fake.line.sent.substr(fake.line.sent.size() - 300);
        serialClose();
    }
}

// The /STDIO line on a pty's slave, as a BBS hands it over, made from descriptors of the
// test's own instead of standard input and output.
struct StdioOnPty : LineMaker {
    int fd = -1;
    std::unique_ptr<Line> line;
    Line* make(const LineDescription&) override {
        line = std::make_unique<StdioLine>(fd, fd);
        return line.get();
    }
};

// The same on real lines (the serial pty, the /STDIO pty, a telnet socket), the sender
// lrzsz's, the fake clock driving the minute: a receiver that starts and then never answers
// again holds the node no longer than the minute, and the caller's side sees the download
// menu again.
TEST_F(TransferWatchTest, OnARealLineAStalledTransferEndsAfterAMinute) {
    struct Case {
        const char* what;
        LineKind kind;
    } cases[] = {{"serial pty", LineKind::serial}, {"stdio pty", LineKind::stdio}, {"telnet socket", LineKind::socket}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyPort pty(3);
        int pair[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        CallerLineMaker realLines;
        StdioOnPty stdioLine;
        stdioLine.fd = pty.slave;
        platform().lineMaker = c.kind == LineKind::stdio ? static_cast<LineMaker*>(&stdioLine) : &realLines;
        session().comPort = 3;
        lineState().callerLine = c.kind == LineKind::socket
                                     ? LineDescription{.kind = LineKind::socket, .descriptor = pair[0], .telnet = true}
                                     : LineDescription{.kind = c.kind, .port = 3};
        openCallerLine();
        int callerFd = c.kind == LineKind::socket ? pair[1] : pty.master;
        std::string typed = "3\r" + receiverStarts;
        ASSERT_EQ(::write(callerFd, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        start = fake.clock.nowMillis;
        // The menu after the transfer waits for an answer that never comes.
        fake.waiter.limitMillis = start + 66'000;
        EXPECT_THROW(cardDownload(), FakeTimeLimitReached);
        std::string got;
        char buf[4096];
        for (pollfd p{callerFd, POLLIN, 0}; ::poll(&p, 1, 200) > 0;) {
            ssize_t n = ::read(callerFd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        size_t transfer = got.find("**\x18" "B00");
        ASSERT_NE(transfer, std::string::npos) << "the sender never started";
        EXPECT_NE(got.find("To Proceed With Download", transfer), std::string::npos) << "no menu after the transfer";
        EXPECT_LT(wallSeconds(), 30);
        serialClose();
        ::close(pair[0]);
        ::close(pair[1]);
        fake.waiter.limitMillis = INT64_MAX;
    }
}

}  // namespace
}  // namespace vellumet::test
