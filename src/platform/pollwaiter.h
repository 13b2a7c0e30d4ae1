// Waiting in poll() on the caller's line, the local keyboard and the signal self-pipe. The
// line is the one open at the moment of each wait (platform().line), since the idle
// refresh and start-up replace it.
#pragma once
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/waiter.h"

namespace vellumet {

class PollWaiter : public Waiter {
public:
    PollWaiter(Clock* clock, Keyboard* keyboard) : clock_(clock), keyboard_(keyboard) {}
    void waitUntil(int64_t deadlineMillis, unsigned what) override;

private:
    Clock* clock_;
    Keyboard* keyboard_;
};

}  // namespace vellumet
