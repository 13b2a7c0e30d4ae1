// Waiting in poll() on what the door watches (the caller's line, the local keyboard, an
// attached console) and the signal self-pipe. What to watch is asked afresh at each wait,
// since the idle refresh and start-up replace the line.
#pragma once
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/clock.h"
#include "platform/waiter.h"

namespace vellumet {

// Fills `fds` with the descriptors to watch for the kinds of input in `what` (a WaitFor
// mask); returns how many it filled, at most `room`.
using WatchList = std::function<size_t(unsigned what, pollfd* fds, size_t room)>;
// What a watch list answers instead when input of a wanted kind already waits where poll
// cannot see it (bytes a line has read and not handed out): the wait returns at once.
constexpr size_t inputAlreadyWaiting = SIZE_MAX;

class PollWaiter : public Waiter {
public:
    PollWaiter(Clock* clock, WatchList watch) : clock_(clock), watch_(std::move(watch)) {}
    void waitUntilReady(int64_t deadlineMillis, unsigned what, pollfd* also, size_t alsoCount) override;

private:
    Clock* clock_;
    WatchList watch_;
};

}  // namespace vellumet
