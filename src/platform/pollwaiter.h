// Waiting in poll() on the caller's line, the local keyboard and the signal self-pipe.
#pragma once
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/line.h"
#include "platform/waiter.h"

namespace vellumet {

class PollWaiter : public Waiter {
public:
    PollWaiter(Clock* clock, Line* line, Keyboard* keyboard)
        : clock_(clock), line_(line), keyboard_(keyboard) {}
    void waitUntil(int64_t deadlineMillis, unsigned what) override;

private:
    Clock* clock_;
    Line* line_;
    Keyboard* keyboard_;
};

}  // namespace vellumet
