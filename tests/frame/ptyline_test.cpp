// The caller's line over a real pty pair standing for the serial port, as a BBS with a
// null-modem or a pty bridge runs the door: the idle refresh closes and reopens the real
// device, a caller who hangs up ends the session, and the BBS's SIGHUP and SIGTERM end it
// within a second, also while a transfer program runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "frame/framefixture.h"
#include "frame/hgrove.h"
#include "platform/posixprocesses.h"
#include "platform/sessionclock.h"
#include "platform/signals.h"
#include "screen/display.h"
#include "serial/serial.h"
#include "support/childwait.h"
#include "support/headlessplatform.h"
#include "support/ptyport.h"
#include "support/workdir.h"

namespace vellumet::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A remote ANSI caller on the real device of COM `port` at `baud`, the line opened as
// start-up opens it.
void remoteCallerOnRealPort(CallerLineMaker& lines, Int16 port, const char* baud) {
    platform().lineMaker = &lines;
    DoorSession& s = session();
    s.localMode = 0;
    s.callerBaud = baud;
    s.comPort = port;
    s.ansiOn = s.colorOn = s.localDisplayOn = flagOn;
    lineState().callerLine = LineDescription{.kind = LineKind::serial, .port = port};
    openCallerLine();
}

// The frame on the fake clock, with the caller's line on the real pty of COM2.
class PtyLineTest : public FrameTest {
protected:
    PtyPort pty{2};
    CallerLineMaker realLines;

    void SetUp() override {
        FrameTest::SetUp();
        termios modes{};
        ASSERT_EQ(tcgetattr(pty.slave, &modes), 0);
        cfsetspeed(&modes, B2400);
        modes.c_cflag |= HUPCL;
        ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &modes), 0);
        remoteCallerOnRealPort(realLines, 2, "2400");
    }
    void TearDown() override { serialClose(); }

    // The prompt waits without a time-out of its own for `millis` of fake time.
    void idleAtAPrompt(int64_t millis) {
        fake.waiter.limitMillis = fake.clock.nowMillis + millis;
        EXPECT_THROW(ask(0, 0), FakeTimeLimitReached);
        fake.waiter.limitMillis = INT64_MAX;
    }
};

// A caller bridged to the pty (socat, a terminal server): only the door holds the slave.
// Through both idle windows the bridge never sees a hang-up, the line is the same open
// device, and the modes a driver disturbed meanwhile are back: raw, RTS/CTS, no HUPCL, the
// BBS's speed. Bytes still pass both ways.
TEST_F(PtyLineTest, TheRefreshPutsTheSettingsBackWithoutHangingUpABridgedCaller) {
    Line* before = platform().line;
    ASSERT_NE(before, nullptr);
    termios disturbed{};
    ASSERT_EQ(tcgetattr(pty.slave, &disturbed), 0);
    disturbed.c_lflag |= ICANON | ECHO | ISIG;
    disturbed.c_cflag |= HUPCL;
    disturbed.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &disturbed), 0);
    pty.closeSlave();
    bool hungUp = false;
    fake.waiter.watch = [&](unsigned, bool) {
        pollfd p{pty.master, 0, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) hungUp = true;
    };
    idleAtAPrompt(118'500);
    fake.waiter.watch = nullptr;
    EXPECT_FALSE(hungUp) << "the bridge saw the slave closed";
    EXPECT_EQ(platform().line, before);
    int look = ::open(pty.name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(look, 0);
    expectDoorsLineModes(look);
    ::close(look);

    pty.receive(SIZE_MAX, 50);  // what the prompt sent before
    display("after the refresh", {});
    serialFlush();
    EXPECT_NE(pty.receive(17).find("after the refresh"), std::string::npos);
    pty.type("ok\r");
    ask(10);
    EXPECT_EQ(screenState().inputResult, "ok");
    EXPECT_EQ(lineState().carrierLostReport, &onCarrierLost);
}

// What a screen sends collects in the line's buffer: nothing reaches the caller while the
// door is still drawing, and all of it, byte for byte, arrives once the door waits for the
// answer. More than the buffer holds goes out before the screen is done.
TEST_F(PtyLineTest, AScreenGoesOutWhenTheDoorWaitsNotPieceByPiece) {
    pty.receive(SIZE_MAX, 50);
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        std::string piece = "line " + std::to_string(i) + "\r\n\x1b[0m";
        sendToCaller(piece);
        expected += piece;
    }
    pollfd p{pty.master, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "bytes went out before the screen was done";
    idleAtAPrompt(1000);
    std::string got = pty.receive(expected.size(), 200);
    EXPECT_EQ(got.substr(0, expected.size()), expected);

    sendToCaller(std::string(40'000, 'x'));
    EXPECT_EQ(::poll(&p, 1, 0), 1) << "a full buffer waits for nothing";
    serialFlush();
}

// A caller who takes nothing: the pty's buffers fill and stay full. 60 s later (on the
// fake clock) the session ends as a lost carrier; the real device is never waited on for
// longer than a second at a time.
TEST_F(PtyLineTest, OutputTheCallerNeverTakesEndsTheSessionAfterSixtySeconds) {
    int64_t start = fake.clock.nowMillis;
    auto wall = SteadyClock::now();
    expectEnd([&] {
        display(std::string(256 * 1024, 'x'), {});
        ask(0, 0);
    });
    // At least the 60 s after the last progress. How much later is the kernel's to say: it
    // moves what the pty took on to the master's side in its own time, and each wait moves
    // the fake clock a second on while only moments pass for the kernel. The exact rule is
    // the fake line's test (StalledOutputTest); here the real device shows the door gives
    // up at all, and never really waits the minute.
    EXPECT_GE(elapsedSince(start), outputStallMillis);
    EXPECT_LT(SteadyClock::now() - wall, std::chrono::seconds(30));
    EXPECT_TRUE(shownLocally("Carrier lost ... Loading Test BBS", 20));
    EXPECT_EQ(platform().line, nullptr);
}

// A sender that ends as lrzsz's do writes its last bytes, drains its line and flushes both
// of the line's queues. On a pty the drain can return before the caller's side has taken
// the bytes in, and the flush then throws them away: now and then a Zmodem sender's
// closing "OO", and the caller's receiver waits out its repeats (20 s) before it ends.
// So a transfer program is never given a pty: its pipes are relayed, and only the door,
// which flushes nothing, writes the line. Its bytes still reach the caller, and the
// caller's reach it.
TEST_F(PtyLineTest, ATransferProgramGetsPipesNotThePtyAndItsBytesPassBothWays) {
    PosixProcessRunner processes;
    platform().processes = &processes;
    pty.type("hello\n");
    const char* child = "read line; if [ -t 0 ] || [ -t 1 ]; then printf 'pty:'; fi; printf '%s OO' \"$line\"";
    EXPECT_EQ(processes.run({"sh", "-c", child}, platform().line->childStdio()), 0);
    EXPECT_EQ(pty.receive(8, 2000), "hello OO");
}

// The caller's side hangs up (the master is closed): the next pass ends the session as a
// lost carrier, without the farewell, and the line is given back.
TEST_F(PtyLineTest, ACallerWhoHangsUpEndsTheSession) {
    pty.closeMaster();
    expectEnd([&] { ask(0, 0); });
    EXPECT_TRUE(shownLocally("Carrier lost ... Loading Test BBS", 20));
    EXPECT_EQ(platform().line, nullptr);
}

// A caller bridged to the door by socat, as a terminal server or a telnet-to-pty gateway
// does: socat hands the door one pty and stops holding its slave once the door has opened
// it (wait-slave), so a close of the door's descriptor hangs the bridge up. Through both
// idle windows, on the fake clock, the bridge stays and bytes keep passing both ways.
class SocatBridgeTest : public FrameTest {
protected:
    pid_t socat = -1;
    int callerFd = -1;
    CallerLineMaker realLines;

    static bool appears(const std::string& path) {
        for (int i = 0; i < 500; ++i) {
            if (::access(path.c_str(), F_OK) == 0) return true;
            ::usleep(10'000);
        }
        return false;
    }

    void SetUp() override {
        FrameTest::SetUp();
        std::string door = dir.path() + "/door-tty", caller = dir.path() + "/caller-tty";
        socat = ::fork();
        ASSERT_GE(socat, 0);
        if (socat == 0) {
            std::string a = "PTY,link=" + door + ",rawer,wait-slave", b = "PTY,link=" + caller + ",rawer";
            ::execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_TRUE(appears(door)) << "socat did not start";
        ::setenv("VELLUMET_COM4", door.c_str(), 1);
        remoteCallerOnRealPort(realLines, 4, "38400");
        ASSERT_TRUE(appears(caller));
        callerFd = ::open(caller.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(callerFd, 0);
    }
    void TearDown() override {
        serialClose();
        if (callerFd >= 0) ::close(callerFd);
        if (socat > 0) {
            ::kill(socat, SIGTERM);
            waitForExit(socat, 5000);
        }
        ::unsetenv("VELLUMET_COM4");
    }
    bool bridgeAlive() const {
        int status = 0;
        return ::waitpid(socat, &status, WNOHANG) == 0;
    }
    std::string callerReceives(size_t n) {
        std::string got;
        char buf[4096];
        while (got.size() < n) {
            pollfd p{callerFd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) break;
            ssize_t k = ::read(callerFd, buf, sizeof buf);
            if (k <= 0) break;
            got.append(buf, static_cast<size_t>(k));
        }
        return got;
    }
};

TEST_F(SocatBridgeTest, AnIdleBridgedCallerIsNotHungUpByTheRefresh) {
    bool droppedAt = false;
    fake.waiter.watch = [&](unsigned, bool) {
        // The bridge needs a moment of real time to notice a closed slave.
        ::usleep(20'000);
        if (!bridgeAlive()) droppedAt = true;
    };
    fake.waiter.limitMillis = fake.clock.nowMillis + 118'500;
    EXPECT_THROW(getInput(InputRequest{}), FakeTimeLimitReached);
    fake.waiter.limitMillis = INT64_MAX;
    fake.waiter.watch = nullptr;
    ::usleep(100'000);
    EXPECT_FALSE(droppedAt) << "socat went away during the idle windows";
    ASSERT_TRUE(bridgeAlive());

    callerReceives(SIZE_MAX);
    display("still here", {});
    serialFlush();
    EXPECT_NE(callerReceives(10).find("still here"), std::string::npos);
    ASSERT_EQ(::write(callerFd, "ok\r", 3), 3);
    fake.waiter.limitMillis = INT64_MAX;
    for (int i = 0; i < 100 && screenState().inputResult != "ok"; ++i) {
        ::usleep(20'000);
        getInput(InputRequest{.maxLength = 10, .timeoutSecs = 1});
    }
    EXPECT_EQ(screenState().inputResult, "ok");
}

// A port that cannot be opened at start-up: named by $VELLUMET_COM3 and missing, or the
// /dev/ttyS device of a port without one. Driven directly it is error 68 through the error
// trap; with "/FD" it is the FOSSIL notice and the farewell. Neither is a crash, and both
// tell the BBS with the status of a line that cannot be opened.
TEST(PtyLineOpen, AMissingDeviceEndsInOrder) {
    struct Case {
        const char* what;
        Int16 port;
        const char* device;  // null: $VELLUMET_COM<port> unset
        bool fossil;
        const char* shown;
        int shownRow, shownCol;
    } cases[] = {
        {"named and missing", 3, "/nonexistent/vellumet-tty", false, "Device unavailable  Aborting", 20, 20},
        {"no /dev/ttyS14", 15, nullptr, false, "Device unavailable  Aborting", 20, 20},
        {"named and missing, /FD", 3, "/nonexistent/vellumet-tty", true, "Fossil driver not initialized!", 10, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkDir dir("vellumet-missingport");
        FakePlatform fake;
        CallerLineMaker lines;
        platform().lineMaker = &lines;
        std::string var = "VELLUMET_COM" + std::to_string(c.port);
        if (c.device)
            ::setenv(var.c_str(), c.device, 1);
        else
            ::unsetenv(var.c_str());
        DoorSession& s = session();
        s.comPort = c.port;
        s.callerBaud = "9600";
        s.bbsName = "Test BBS";
        s.dropFileType = 3;
        s.dropFileDiskPath = "DOOR.SYS";
        if (std::FILE* f = std::fopen("DOOR.SYS", "wb")) std::fclose(f);
        s.localDisplayOn = s.ansiOn = flagOn;
        lineState().callerLine = LineDescription{.kind = LineKind::serial, .port = c.port, .fossil = c.fossil};
        frame().useFossil = c.fossil ? 1 : 0;
        static bool opened;
        opened = false;
        int status = runDoor([] {
            openCallerLine();
            opened = true;
        });
        EXPECT_EQ(status, exitStatus::callersLine);
        ::unsetenv(var.c_str());
        EXPECT_FALSE(opened);
        EXPECT_EQ(platform().line, nullptr);
        std::string shown = fake.console.screen().rowText(c.shownRow).substr(c.shownCol - 1, std::string(c.shown).size());
        EXPECT_EQ(shown, c.shown);
        std::ifstream log("HGROVE.ERR");
        std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_EQ(logged.find("ERROR #  68 ") != std::string::npos, !c.fossil) << logged;
    }
}

// What the door does in its own process: a remote session on the pty of COM1 waiting at a
// prompt, or in a transfer when `transfer` is set, until a signal ends it.
[[noreturn]] void runDoorProcess(bool transfer, int readyFd) {
    PosixProcessRunner processes;
    test::HeadlessPlatform layers(processes);
    static int ready;
    static bool inTransfer;
    ready = readyFd;
    inTransfer = transfer;
    int code = runDoor([] {
        resetSession();
        DoorSession& s = session();
        s.programName = "VELLUMET";
        s.bbsName = "Pty BBS";
        s.dropFileType = 3;
        s.dropFileDiskPath = "DOOR.SYS";
        if (std::FILE* f = std::fopen("DOOR.SYS", "wb")) std::fclose(f);
        s.callerBaud = "38400";
        s.comPort = 1;
        s.minutesLeftAtEntry = 60;
        s.localDisplayOn = flagOn;
        lineState().callerLine = LineDescription{.kind = LineKind::serial, .port = 1};
        startSessionClock();
        s.doorStartMinute = clockMinutesNow();
        accountTime();
        openCallerLine();
        if (::write(ready, "r", 1) != 1) ::_exit(9);
        if (inTransfer) {
            // The transfer program ignores the hang-up, as a sender stuck in a retry would.
            platform().processes->run({"sh", "-c", "echo $$ > child.pid; trap '' HUP; exec sleep 30"},
                                      platform().line->childFd());
        }
        getInput(InputRequest{});
    });
    std::string row;
    for (int r = 1; r <= 25; ++r) row += layers.console.screen().rowText(r) + "\n";
    if (::write(ready, row.data(), row.size()) < 0) ::_exit(8);
    ::_exit(code);
}

// The BBS hangs up with SIGHUP, or asks for the node back with SIGTERM: the door process
// ends with status 0 at once, the carrier notice on its screen; during a transfer whose
// program ignores SIGHUP, the program is killed two seconds later and the door ends the
// same way, leaving no process behind. The bounds leave room for a loaded machine: what
// they catch is a door that waits for a time-out (the prompt's, or the sender's 30 s).
TEST(PtyLineSignals, TheBbsSignalEndsTheDoorAsALostCarrier) {
    struct Case {
        const char* what;
        int signal;
        bool transfer;
        int withinMillis;
    } cases[] = {
        {"SIGHUP at a prompt", SIGHUP, false, 2500},
        {"SIGTERM at a prompt", SIGTERM, false, 2500},
        {"SIGTERM during a transfer", SIGTERM, true, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkDir dir("vellumet-ptysignal");
        PtyPort pty(1);
        int report[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        pid_t door = ::fork();
        ASSERT_GE(door, 0);
        if (door == 0) {
            ::close(report[0]);
            runDoorProcess(c.transfer, report[1]);
        }
        ::close(report[1]);
        char ready = 0;
        ASSERT_EQ(::read(report[0], &ready, 1), 1);
        pid_t child = 0;
        if (c.transfer) {
            for (int i = 0; i < 200 && child == 0; ++i) {
                std::ifstream("child.pid") >> child;
                if (child == 0) ::usleep(10'000);
            }
            ASSERT_GT(child, 0);
        }
        auto start = SteadyClock::now();
        ::kill(door, c.signal);
        int status = waitForExit(door, 10'000);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_LT(took, c.withinMillis);
        std::string row(80 * 26, ' ');
        ssize_t n = ::read(report[0], row.data(), row.size());
        EXPECT_EQ(row.substr(9 * 81 + 19, 32), "Carrier lost ... Loading Pty BBS") << row.substr(0, n > 0 ? n : 0);
        ::close(report[0]);
        if (child > 0) {
            EXPECT_NE(::kill(child, 0), 0) << "the transfer program is still there";
        }
    }
}

}  // namespace
}  // namespace vellumet::test
