// Waiting in poll() on what the door watches (the caller's line, the local keyboard, an
// attached console) and the signal self-pipe. What to watch is asked afresh at each wait,
// since the idle refresh and start-up replace the line.
#pragma once
#include <poll.h>

#include <cstddef>
#include <functional>

#include "platform/clock.h"
#include "platform/waiter.h"

namespace vellumet {

// Fills `fds` with the descriptors to watch for the kinds of input in `what` (a WaitFor
// mask); returns how many it filled, at most `room`.
using WatchList = std::function<size_t(unsigned what, pollfd* fds, size_t room)>;

class PollWaiter : public Waiter {
public:
    PollWaiter(Clock* clock, WatchList watch) : clock_(clock), watch_(std::move(watch)) {}
    void waitUntil(int64_t deadlineMillis, unsigned what) override;

private:
    Clock* clock_;
    WatchList watch_;
};

}  // namespace vellumet
