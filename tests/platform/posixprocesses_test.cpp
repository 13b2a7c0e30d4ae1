#include <cstdio>
#include "platform/posixprocesses.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/signals.h"
#include "support/signaltimer.h"

using namespace vellumet;

TEST(PosixProcessRunner, ExitStatusOfTheProgram) {
    struct Case {
        std::vector<std::string> argv;
        int expected;
    } cases[] = {
        {{"true"}, 0},
        {{"/bin/false"}, 1},
        {{"sh", "-c", "exit 127"}, 127},
        {{"vellumet-no-such-program"}, -1},  // not started is told apart from status 127
        {{"/nonexistent/program"}, -1},
    };
    PosixProcessRunner runner;
    for (const Case& c : cases) EXPECT_EQ(runner.run(c.argv, -1), c.expected) << c.argv[0];
    EXPECT_EQ(runner.run({}, -1), -1);
}

TEST(PosixProcessRunner, ChildUsesTheGivenDescriptorAsItsStdio) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    PosixProcessRunner runner;
    EXPECT_EQ(runner.run({"echo", "hi", "there"}, fds[1]), 0);
    EXPECT_NE(fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0) << "the door's mode is given back";
    ::close(fds[1]);
    char buf[64];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "hi there\n");
}

TEST(PosixProcessRunner, OnPathFindsExecutables) {
    struct Case {
        std::string name;
        bool expected;
    } cases[] = {
        {"sh", true},
        {"/bin/sh", true},
        {"vellumet-no-such-program", false},
        {"/etc/passwd", false},
        {"", false},
    };
    PosixProcessRunner runner;
    for (const Case& c : cases) EXPECT_EQ(runner.onPath(c.name), c.expected) << c.name;
}

// The sysop's shell and the transfer program start clean: no descriptor of the door's
// beyond their standard three, no signal ignored or blocked.
TEST(PosixProcessRunner, ChildInheritsNoDescriptorAndDefaultSignals) {
    int leak = ::open("/dev/null", O_RDONLY);  // as the card file or a socket would be, no CLOEXEC
    ASSERT_GE(leak, 3);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    struct sigaction ignore{}, oldPipe{}, oldUsr{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe);
    sigaction(SIGUSR1, &ignore, &oldUsr);
    sigset_t blocked, oldMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigprocmask(SIG_BLOCK, &blocked, &oldMask);
    PosixProcessRunner runner;
    std::string script = "test -e /proc/self/fd/" + std::to_string(leak) +
                         " && echo open || echo closed; grep -E '^Sig(Ign|Blk)' /proc/self/status";
    EXPECT_EQ(runner.run({"sh", "-c", script}, fds[1]), 0);
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    sigaction(SIGUSR1, &oldUsr, nullptr);
    ::close(fds[1]);
    ::close(leak);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    ::close(fds[0]);
    // Signals 32 and 33 belong to the C library, which refuses to change them; whether they
    // are ignored depends on whoever started the test run, so only the others are compared.
    const unsigned long long libraryOwned = 3ull << 31;
    unsigned long long blockedMask = 0, ignoredMask = 0;
    char state[8] = {};
    ASSERT_EQ(std::sscanf(out.c_str(), "%7s\nSigBlk:\t%llx\nSigIgn:\t%llx", state, &blockedMask, &ignoredMask), 3)
        << out;
    EXPECT_STREQ(state, "closed");
    EXPECT_EQ(blockedMask & ~libraryOwned, 0u) << out;
    EXPECT_EQ(ignoredMask & ~libraryOwned, 0u) << out;
}

// A transfer program that ends on SIGHUP, and one that ignores it and is killed.
struct HangupCase {
    const char* what;
    std::vector<std::string> argv;
    int expected;
};
const HangupCase childrenAtAHangup[] = {
    {"ends on SIGHUP", {"sleep", "30"}, 128 + SIGHUP},
    {"ignores SIGHUP", {"sh", "-c", "trap '' HUP; exec sleep 30"}, 128 + SIGKILL},
};

// A hang-up the BBS signals while a transfer runs: the child is sent SIGHUP, and SIGKILL when
// it ignores that for two seconds, instead of the door waiting for it to give up by itself.
TEST(PosixProcessRunner, AHangupWhileTheChildRunsEndsTheChild) {
    signals::install();
    PosixProcessRunner runner;
    for (const HangupCase& c : childrenAtAHangup) {
        signals::setHangup(false);
        // A one-shot timer sends the door SIGHUP 200 ms into the run.
        auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::duration took;
        {
            test::SignalTimer in200ms(SIGHUP, 200);
            ASSERT_TRUE(in200ms.ok());
            EXPECT_EQ(runner.run(c.argv, -1), c.expected) << c.what;
            took = std::chrono::steady_clock::now() - start;
        }
        EXPECT_TRUE(signals::hangupPending()) << c.what;
        // Far below the child's own 30 seconds: the door did not wait for it.
        EXPECT_LT(took, std::chrono::seconds(10)) << c.what;
    }
    signals::setHangup(false);
}

// The caller hangs up while a transfer program has the line: no signal comes (the line is not
// the door's controlling terminal), yet the child is ended as on SIGHUP instead of the door
// waiting for the program's own time-outs.
TEST(PosixProcessRunner, ACallerWhoHangsUpWhileTheChildHasTheLineEndsTheChild) {
    PosixProcessRunner runner;
    for (const HangupCase& c : childrenAtAHangup) {
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);  // the caller's end belongs to nobody but the caller
        std::thread caller([master] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::close(master);
        });
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(runner.run(c.argv, slave), c.expected) << c.what;
        auto took = std::chrono::steady_clock::now() - start;
        caller.join();
        ::close(slave);
        EXPECT_LT(took, std::chrono::seconds(5)) << c.what;
    }
}

#include "support/fakes.h"

namespace {

FakeClock* watchClock = nullptr;
int64_t stopAtMillis = INT64_MAX;
bool stopAtTheMark() { return watchClock->nowMillis >= stopAtMillis; }

}  // namespace

// A transfer program given the line itself (a pipe here): its own reads and writes are its
// progress. One that moves nothing for a minute is ended then (SIGHUP); one that keeps
// writing is not, and ends only when the door's own rule says so. Where its progress cannot
// be read, no stall can be told from a transfer, and the door's rules alone end it. On the
// fake clock: each fake second costs moments.
TEST(PosixProcessRunner, AChildGivenTheLineIsEndedAfterAMinuteWithoutProgress) {
    struct Case {
        const char* what;
        const char* script;
        int64_t stopAtMillis, atLeastMillis, atMostMillis;
        bool progressUnknown = false;  // /proc/PID/io cannot be read (no I/O accounting)
    } cases[] = {
        {"silent", "exec sleep 600", INT64_MAX, stallMillis, stallMillis + 1000},
        {"writing", "while :; do echo x; sleep 0.005; done", 180'000, 180'000, 182'000},
        {"progress unknown", "exec sleep 600", 180'000, 180'000, 182'000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform fake;
        watchClock = &fake.clock;
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        ASSERT_EQ(fcntl(fds[1], F_SETPIPE_SZ, 1 << 20) > 0, true);
        int64_t start = fake.clock.nowMillis;
        stopAtMillis = c.stopAtMillis == INT64_MAX ? INT64_MAX : start + c.stopAtMillis;
        ChildStdio line(fds[1]);
        line.in = -1;  // the test's end of the pipe reads nothing back
        line.endsWhenStalled = true;
        line.mustStop = stopAtTheMark;
        PosixProcessRunner runner;
        if (c.progressUnknown) runner.bytesMovedBy = [](pid_t) -> int64_t { return -1; };
        EXPECT_EQ(runner.run({"sh", "-c", c.script}, line), 128 + SIGHUP);
        EXPECT_GE(fake.clock.nowMillis - start, c.atLeastMillis);
        EXPECT_LE(fake.clock.nowMillis - start, c.atMostMillis);
        ::close(fds[0]);
        ::close(fds[1]);
    }
}
