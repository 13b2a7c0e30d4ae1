/*
 * Checks that PollWaiter sleeps until its deadline unless input it was asked about, or a signal,
 * arrives first. Pipes stand in for the descriptors of the line and the keyboard, and PipeLine and
 * PipeKeyboard expose them through the platform, where the watch function can find them. Times
 * come from the real clock, so the limits are loose upward but strict downward: a wait may end
 * late, but must not end early without cause.
 */
#include "platform/pollwaiter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "console/keyboard.h"
#include "frame/watchlist.h"
#include "line/line.h"
#include "platform/platform.h"
#include "platform/realclock.h"
#include "platform/signals.h"
#include "support/signaltimer.h"

using namespace vellumet;

namespace {

// A pipe whose read end stands for the line's or the keyboard's descriptor.
struct Pipe {
    Pipe() { EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    // The byte is never read back, so the read end stays readable for the rest of the case.
    void put() { EXPECT_EQ(::write(fds[1], "x", 1), 1); }
    int fds[2];
};

// Only the descriptor matters: readByte() reports nothing and leaves the pipe alone, so the waiter
// has to judge by polling.
class PipeLine : public Line {
public:
    explicit PipeLine(int fd) : fd_(fd) {}
    bool open() override { return true; }
    void close() override {}
    bool isOpen() const override { return true; }
    bool send(std::string_view) override { return true; }
    int readByte() override { return -1; }
    bool carrierLost() override { return false; }
    int pollFd() const override { return fd_; }
    int childFd() const override { return fd_; }

private:
    int fd_;
};

// Like PipeLine, it has a descriptor to poll but never delivers a key.
class PipeKeyboard : public Keyboard {
public:
    explicit PipeKeyboard(int fd) : fd_(fd) {}
    std::string readKey() override { return {}; }
    int pollFd() const override { return fd_; }

private:
    int fd_;
};

}  // namespace

// Wake-ups left by earlier signals are drained first, because one of them would end the first wait
// early. Rows with returnsAtOnce have either wanted input ready or a deadline already past (-5).
// The others must last their full 50 ms, even with unwanted input waiting.
TEST(PollWaiter, BlocksUntilWantedInputOrTheDeadline) {
    signals::install();
    signals::drainWakeFd();
    struct Case {
        int64_t deadlineIn;
        unsigned what;
        bool lineData, keyData;
        bool returnsAtOnce;
    } cases[] = {
        {50, waitLine | waitKeyboard, false, false, false},
        {50, waitKeyboard, true, false, false},  // line input nobody asked for
        {50, waitLine, false, true, false},
        {10'000, waitLine, true, false, true},
        {10'000, waitKeyboard, false, true, true},
        {-5, waitLine | waitKeyboard, false, false, true},
    };
    RealClock clock;
    for (const Case& c : cases) {
        Pipe linePipe, keyPipe;
        PipeLine line(linePipe.fds[0]);
        PipeKeyboard keyboard(keyPipe.fds[0]);
        setPlatform(Platform{.keyboard = &keyboard, .line = &line});
        PollWaiter waiter(&clock, watchLineAndSysop);
        if (c.lineData) linePipe.put();
        if (c.keyData) keyPipe.put();

        int64_t start = clock.monotonicMillis();
        int64_t deadline = start + c.deadlineIn;
        int passes = 0;
        // A single early return is tolerated, so the wait is repeated until the deadline. The
        // limit of two passes below then catches a waiter that spins on input nobody asked for:
        // the unread byte would wake it again and again.
        do {
            waiter.waitUntil(deadline, c.what);
            ++passes;
        } while (!c.returnsAtOnce && clock.monotonicMillis() < deadline);
        int64_t took = clock.monotonicMillis() - start;
        if (c.returnsAtOnce) {
            EXPECT_LT(took, 1000) << c.deadlineIn << " " << c.what;
        } else {
            EXPECT_GE(took, c.deadlineIn) << c.what;
            EXPECT_LE(passes, 2) << "woke without cause: " << c.what;
        }
    }
    // The platform still points at the line and keyboard of the last case, which no longer exist.
    setPlatform(Platform{});
}

TEST(PollWaiter, ASignalWakesABlockedWait) {
    signals::install();
    signals::drainWakeFd();
    signals::takeResize();
    RealClock clock;
    // With neither line nor keyboard in the platform, the signal is the only thing that can end
    // the long wait early.
    setPlatform(Platform{});
    PollWaiter waiter(&clock, watchLineAndSysop);

    // A one-shot timer raises SIGWINCH 20 ms into a wait of ten seconds.
    int64_t start = clock.monotonicMillis();
    int64_t took;
    {
        test::SignalTimer in20ms(SIGWINCH, 20);
        ASSERT_TRUE(in20ms.ok());
        waiter.waitUntil(start + 10'000, waitLine | waitKeyboard);
        took = clock.monotonicMillis() - start;
    }
    // Half the ten-second deadline leaves plenty of room for a slow machine, yet still proves that
    // the signal ended the wait.
    EXPECT_LT(took, 5000);
    EXPECT_TRUE(signals::takeResize());

    // The wake-up was drained: the next wait blocks for its whole time.
    start = clock.monotonicMillis();
    waiter.waitUntil(start + 30, waitLine);
    EXPECT_GE(clock.monotonicMillis() - start, 30);
}
