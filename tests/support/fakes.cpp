/*
 * Simulates time, the caller's line, the keyboard, child programs and an attached console, so that
 * a test can script a session and inspect it afterwards. One FakeClock is shared: scripted keys
 * and bytes carry a due time on its monotonic reading, and reads hand them over once that time has
 * come. The waiter asks the line and the keyboard for their next due time and moves the clock
 * there, which is what makes the next read succeed. A FakePlatform must exist before the code
 * under test uses the platform, since its constructor installs the fakes globally.
 */
#include "support/fakes.h"

#include <poll.h>

#include <ctime>

#include "console/console.h"
#include "console/screenmodel.h"
#include "dropfiles/session.h"
#include "frame/hgrove.h"
#include "line/line.h"
#include "line/charset.h"
#include "platform/lockwait.h"

namespace vellumet {

// Whole days past `startDay` go into the day of the month and timegm carries them over: 900,000 s
// is 10 days and 36,000 s, so 22 December becomes 1 January, 10:00:00.
LocalTime FakeClock::localTime() {
    int64_t ms = wallAtZeroMillis + nowMillis;
    for (const WallStep& step : wallSteps)
        if (nowMillis >= step.atMillis) ms += step.byMillis;
    int64_t secs = ms / 1000;
    int64_t days = secs / 86400;
    int64_t ofDay = secs % 86400;
    std::tm tm{};
    tm.tm_year = startDay.year - 1900;
    tm.tm_mon = startDay.month - 1;
    tm.tm_mday = startDay.day + static_cast<int>(days);
    tm.tm_hour = 12;
    timegm(&tm);  // normalises the date
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, static_cast<int>(ofDay / 3600),
                     static_cast<int>(ofDay / 60 % 60), static_cast<int>(ofDay % 60), static_cast<int>(ms % 1000)};
}

// Moves only the wall clock, within its current day; the monotonic reading stays, so due times
// already scripted keep their meaning. With `nowMillis` 1,000,000, setting 10:00:00 makes
// `wallAtZeroMillis` 35,000,000.
void FakeClock::set(int hour, int minute, int second) {
    int64_t ms = wallAtZeroMillis + nowMillis;
    int64_t dayStart = ms / 86400000 * 86400000;
    wallAtZeroMillis = dayStart + (hour * 3600LL + minute * 60 + second) * 1000 - nowMillis;
}

void FakeKeyboard::key(std::string k, int64_t afterMillis) {
    // A delay counts from the later of the last key and now: with a key queued for 1500 and the
    // clock at 1000, a delay of 200 gives 1700. The queue thus stays in time order, and readKey
    // need look only at its front.
    int64_t base = keys.empty() ? clock_.nowMillis : std::max(keys.back().atMillis, clock_.nowMillis);
    keys.push_back({base + afterMillis, std::move(k)});
}

std::string FakeKeyboard::readKey() {
    if (keys.empty() || keys.front().atMillis > clock_.nowMillis) return {};
    std::string k = std::move(keys.front().bytes);
    keys.pop_front();
    return k;
}

bool FakeLine::open() {
    ++opens;
    open_ = canOpen;
    return open_;
}

Line* FakeLineMaker::make(const LineDescription& lineDescription) {
    made.push_back(lineDescription);
    return lineDescription.kind == LineKind::none ? nullptr : &line_;
}

// A closed line swallows the bytes and still answers true; false means the carrier has gone.
bool FakeLine::send(std::string_view bytes) {
    if (!open_) return true;
    if (carrierLost()) return false;
    // While older bytes are held, new ones queue behind them even if the caller takes output
    // again, or they would overtake them.
    if (takesNoOutput || !held.empty())
        held.append(bytes);
    else
        sent.append(bytes);
    return true;
}

int64_t FakeLine::nextTakesAt() const {
    if (held.empty()) return INT64_MAX;
    if (!takesNoOutput) return clock_.nowMillis;
    if (tricklesEveryMillis <= 0) return INT64_MAX;
    // `lastTrickle_` starts at 0, so the first held byte is usually due at once.
    return std::max(lastTrickle_ + tricklesEveryMillis, clock_.nowMillis);
}

bool FakeLine::pushOutput() {
    if (!open_) return true;
    if (carrierLost()) return false;
    if (!takesNoOutput) {
        sent += held;
        held.clear();
    } else if (!held.empty() && tricklesEveryMillis > 0 && clock_.nowMillis >= nextTakesAt()) {
        sent += held[0];
        held.erase(0, 1);
        lastTrickle_ = clock_.nowMillis;
    }
    return true;
}

bool FakeLine::refreshSettings() {
    refreshedAt.push_back(clock_.nowMillis);
    return open_ && canRefresh;
}

int FakeLine::readByte() {
    ++reads;
    if (!open_) return -1;
    auto arrived = [this] { return !incoming.empty() && incoming.front().atMillis <= clock_.nowMillis; };
    if (readsAhead && unread.empty())
        for (; arrived(); incoming.pop_front()) unread += incoming.front().bytes;
    if (!unread.empty()) {
        // Through unsigned char, so that byte 0xFF reads as 255 and not as the -1 that means no
        // input.
        int b = static_cast<unsigned char>(unread[0]);
        unread.erase(0, 1);
        return b;
    }
    if (!arrived()) return -1;
    int b = static_cast<unsigned char>(incoming.front().bytes[0]);
    incoming.pop_front();
    return b;
}

bool FakeLine::carrierLost() {
    ++carrierAsks;
    return open_ && clock_.nowMillis >= carrierDropsAt;
}

void FakeLine::type(std::string bytes, int64_t afterMillis) {
    int64_t at = (incoming.empty() ? clock_.nowMillis : std::max(incoming.back().atMillis, clock_.nowMillis)) +
                 afterMillis;
    for (char c : bytes) incoming.push_back({at, std::string(1, c)});
}

void FakeWaiter::waitUntilReady(int64_t deadlineMillis, unsigned what, pollfd* also, size_t alsoCount) {
    ++waits;
    last_ = WaitReport{};
    if (watch) watch(what, false);
    // A child that is ready ends the wait with the fake clock unmoved and an empty report.
    if (alsoCount > 0 && ::poll(also, alsoCount, childSliceMillis) > 0) {
        if (watch) watch(what, true);
        return;
    }
    int64_t next = deadlineMillis;
    if (wakeEverySecond) {
        int64_t wall = clock_.wallAtZeroMillis + clock_.nowMillis;
        // At a wall time ending in 250 ms this is 750 ms ahead; exactly on a second it is a full
        // 1000, so the clock still advances. The double remainder keeps the result right for a
        // negative wall time.
        next = std::min(next, clock_.nowMillis + 1000 - (wall % 1000 + 1000) % 1000);
    }
    // The door may be reading the fake line through the translation for a UTF-8 caller.
    auto* translated = dynamic_cast<CharsetLine*>(platform().line);
    bool current = platform().line == line_ || (translated != nullptr && translated->beneath() == line_);
    if ((what & waitLine) && line_ && current && line_->isOpen()) {
        // Bytes the line has read already are input a wait on its descriptor cannot see.
        if (platform().line->hasUnread()) next = clock_.nowMillis;
        next = std::min(next, line_->nextAt());
        next = std::min(next, line_->carrierDropsAt);
    }
    if ((what & waitLineHangup) && line_ && current && line_->isOpen())
        next = std::min(next, line_->carrierDropsAt);
    if ((what & waitLineOutput) && line_ && platform().line == line_ && line_->isOpen()) {
        next = std::min(next, line_->nextTakesAt());
        next = std::min(next, line_->carrierDropsAt);
    }
    if ((what & waitKeyboard) && keyboard_) next = std::min(next, keyboard_->nextAt());
    // Forward only: a deadline already past leaves the clock where it is.
    if (next > clock_.nowMillis) clock_.nowMillis = next;
    // The limit is compared with the clock's reading, not with the length of this wait.
    if (clock_.nowMillis > limitMillis) throw FakeTimeLimitReached{};
    last_ = WaitReport{};
    if (reports && line_ && (what & waitLine)) {
        // A lost carrier shows as readable too. Bytes already in `unread` do not, so a wait they
        // cut short can report a quiet descriptor.
        bool stirred = line_->nextAt() <= clock_.nowMillis || line_->carrierDropsAt <= clock_.nowMillis;
        last_ = WaitReport{.known = true, .count = 1, .fds = {pollfd{line_->descriptor, POLLIN, 0}}};
        if (stirred) last_.fds[0].revents = POLLIN;
    }
    if (watch) watch(what, true);
}

void FakeAttachPoint::service(const NodeSummary& now, const WaitReport&) {
    lastSummary = now;
    while (!arriving.empty()) {
        keys.push_back(std::move(arriving.front()));
        arriving.pop_front();
    }
}

std::string FakeAttachPoint::readKey() {
    if (keys.empty()) return {};
    std::string k = std::move(keys.front());
    keys.pop_front();
    return k;
}

void FakeAttachPoint::publish(const ScreenModel& screen) {
    if (screen == shown && screen.cells == shown.cells) return;
    shown = screen;
    ++pictures;
}

bool FakeAttachPoint::runShell(const std::string& workingDir) {
    shells.push_back(workingDir);
    return shellStarts;
}

int FakeProcessRunner::run(const std::vector<std::string>& argv, const ChildStdio& stdio) {
    // Recorded before `onRun` is called, so that the callback finds its own run as the last entry.
    runs.push_back(argv);
    stdios.push_back(stdio);
    return onRun ? onRun(argv) : result;
}

bool FakeProcessRunner::onPath(const std::string& name) {
    for (const auto& n : installed)
        if (n == name) return true;
    return false;
}

FakePlatform::FakePlatform() {
    resetSession();
    whileLocksWait(nullptr);  // armed only by a start-up the test runs
    setPlatform(Platform{.clock = &clock,
                         .console = &console,
                         .keyboard = &keyboard,
                         .lineMaker = &lineMaker,
                         .processes = &processes,
                         .files = &files,
                         .waiter = &waiter});
    clock.set(10, 0, 0);
}

FakePlatform::~FakePlatform() {
    // The platform holds pointers to this object's members, so they are withdrawn before the
    // members are destroyed.
    setPlatform(Platform{});
    resetSession();
}

}  // namespace vellumet
