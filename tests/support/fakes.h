// Fakes of the platform interfaces for tests: a clock that moves only when the door
// waits, a scripted caller line and keyboard, and a recording process runner.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/attach.h"
#include "console/console.h"
#include "console/keyboard.h"
#include "console/screenmodel.h"
#include "line/callerline.h"
#include "line/line.h"
#include "platform/platform.h"
#include "support/failingfiles.h"

namespace vellumet {

class FakeClock : public Clock {
public:
    // Starts at 2026-12-22 10:00:00 unless set otherwise.
    LocalTime localTime() override;
    int64_t monotonicMillis() override { return nowMillis; }
    void set(int hour, int minute, int second);

    int64_t nowMillis = 1'000'000;     // monotonic reading
    int64_t wallAtZeroMillis = 0;      // wall time, in ms since local midnight of `startDay`, at nowMillis == 0
    LocalTime startDay{2026, 12, 22, 0, 0, 0};
    // Steps of the wall clock alone (NTP, summer time): from `atMillis` of the monotonic
    // clock on, the wall clock reads `byMillis` more.
    struct WallStep {
        int64_t atMillis, byMillis;
    };
    std::vector<WallStep> wallSteps;
};

// Something that happens at a given time of the fake clock.
struct Scripted {
    int64_t atMillis;
    std::string bytes;
};

class FakeKeyboard : public Keyboard {
public:
    explicit FakeKeyboard(FakeClock& clock) : clock_(clock) {}
    // Queues one key `afterMillis` after the last queued one (or after now).
    void key(std::string key, int64_t afterMillis = 0);
    void extended(int code, int64_t afterMillis = 0) { key(std::string{'\0', char(code >> 8)}, afterMillis); }
    std::string readKey() override;
    int pollFd() const override { return -1; }
    int64_t nextAt() const { return keys.empty() ? INT64_MAX : keys.front().atMillis; }

    std::deque<Scripted> keys;

private:
    FakeClock& clock_;
};

class FakeLine : public Line {
public:
    explicit FakeLine(FakeClock& clock) : clock_(clock) {}
    bool open() override;
    void close() override {
        if (open_) closedAt.push_back(clock_.nowMillis);
        open_ = false;
    }
    bool isOpen() const override { return open_; }
    bool send(std::string_view bytes) override;
    bool pushOutput() override;
    size_t pendingOutput() const override { return held.size(); }
    int outputFd() const override { return -1; }
    bool refreshSettings() override;
    int readByte() override;
    bool carrierLost() override;
    int pollFd() const override { return descriptor; }
    bool hangUpShowsInPoll() const override { return hangUpShows; }
    int childFd() const override { return childDescriptor; }
    // When the caller next takes output: now, or never (INT64_MAX).
    int64_t nextTakesAt() const;
    bool hasUnread() const override { return !unread.empty(); }
    // Queues bytes from the caller, all arriving `afterMillis` after the last queued ones.
    void type(std::string bytes, int64_t afterMillis = 0);
    int64_t nextAt() const { return incoming.empty() ? INT64_MAX : incoming.front().atMillis; }

    std::deque<Scripted> incoming;  // one byte per entry
    // Read as a descriptor is: the first read takes in every byte that has arrived, and
    // they wait in `unread`, where a wait on the descriptor no longer sees them.
    bool readsAhead = false;
    std::string unread;
    std::string sent;               // everything the door sent to the caller
    int64_t carrierDropsAt = INT64_MAX;
    bool canOpen = true;
    int childDescriptor = -1;  // what a child program would be given; -1 as for a telnet line
    int opens = 0;
    int reads = 0, carrierAsks = 0;  // readByte and carrierLost calls
    // A descriptor number for waits that report what they saw on it (never a real one).
    int descriptor = -1;
    bool hangUpShows = false;
    std::vector<int64_t> closedAt;  // the fake time of each close of an open line
    std::vector<int64_t> refreshedAt;  // the fake time of each idle refresh of its settings
    bool canRefresh = true;
    // A caller who takes no output: what the door sends waits in `held`. With
    // `tricklesEveryMillis` it takes one byte that often, else nothing at all.
    bool takesNoOutput = false;
    int64_t tricklesEveryMillis = 0;
    std::string held;

private:
    FakeClock& clock_;
    bool open_ = false;
    int64_t lastTrickle_ = 0;
};

// Hands out the one fake line for every description that names a line, and keeps the descriptions asked for.
class FakeLineMaker : public LineMaker {
public:
    explicit FakeLineMaker(FakeLine& line) : line_(line) {}
    Line* make(const LineDescription& lineDescription) override;
    std::vector<LineDescription> made;

private:
    FakeLine& line_;
};

// Thrown by the fake waiter when a test's door would wait past its time limit; not a
// std::exception, so no door code mistakes it for a failure of its own.
struct FakeTimeLimitReached {};

// Waiting moves the fake clock to the next scripted input or the deadline; the fake line
// counts only while it is the platform's current line. A test whose door would wait past
// `limitMillis` of fake time is stopped with FakeTimeLimitReached.
class FakeWaiter : public Waiter {
public:
    FakeWaiter(FakeClock& clock, FakeLine* line, FakeKeyboard* keyboard)
        : clock_(clock), line_(line), keyboard_(keyboard) {}
    // Descriptors of real children (`also`) are really polled, for `childSliceMillis` at
    // the most, before the fake clock moves on: a real program gets real time to answer,
    // and a silent one costs the test only moments per fake second.
    void waitUntilReady(int64_t deadlineMillis, unsigned what, pollfd* also, size_t alsoCount) override;
    int waits = 0;
    int childSliceMillis = 20;
    int64_t limitMillis = 3LL * 24 * 3600 * 1000;
    // Ends every wait by the start of the next second of the wall clock at the latest, as
    // a loop that wakes once a second does: the reference the door's own deadlines meet.
    bool wakeEverySecond = false;
    // Reports what each wait saw on the line's descriptor, as poll does; else nothing is
    // known and anything may be ready.
    bool reports = false;
    // Runs as each wait begins (false) and as it ends (true), with what the wait was for.
    std::function<void(unsigned what, bool ended)> watch;

private:
    FakeClock& clock_;
    FakeLine* line_;
    FakeKeyboard* keyboard_;
};

class FakeProcessRunner : public ProcessRunner {
public:
    int run(const std::vector<std::string>& argv, const ChildStdio& stdio) override;
    bool onPath(const std::string& name) override;
    std::vector<std::vector<std::string>> runs;
    std::vector<ChildStdio> stdios;       // how each run's standard I/O was connected
    std::vector<std::string> installed;   // names onPath() finds
    std::function<int(const std::vector<std::string>&)> onRun;  // optional behaviour
    int result = 0;
};

// An attached console that hands over scripted keys and counts what it is given.
class FakeAttachPoint : public AttachPoint {
public:
    size_t pollFds(pollfd*, size_t) const override { return 0; }
    // Keys that come off the console's socket only when the node services it.
    void service(const NodeSummary& now, const WaitReport& wait) override;
    std::string readKey() override;
    bool hasKey() const override { return !keys.empty(); }
    void publish(const ScreenModel& screen) override;
    bool attached() const override { return isAttached; }
    bool runShell(const std::string& workingDir) override;
    void extended(int code) { keys.push_back(std::string{'\0', char(code >> 8)}); }

    std::deque<std::string> keys;  // read at once, one per readKey
    std::deque<std::string> arriving;  // taken into keys at the next service
    bool isAttached = true;
    bool shellStarts = true;
    std::vector<std::string> shells;  // the working directory of each shell run
    int pictures = 0;                 // publish calls that found the screen changed
    ScreenModel shown;
    NodeSummary lastSummary;
};

// A complete fake platform, installed by the constructor.
struct FakePlatform {
    FakePlatform();
    ~FakePlatform();
    FakeClock clock;
    FakeKeyboard keyboard{clock};
    FakeLine line{clock};
    FakeLineMaker lineMaker{line};
    FakeWaiter waiter{clock, &line, &keyboard};
    FakeProcessRunner processes;
    HeadlessConsole console;
    FailingFiles files;
};

}  // namespace vellumet
