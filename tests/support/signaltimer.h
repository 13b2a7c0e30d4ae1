// A signal that reaches this process once, a given time from now: how the tests stand in
// for a BBS that sends SIGHUP (or another signal) while the door is busy.
#pragma once
#include <signal.h>
#include <time.h>

#include <cstdint>

namespace vellumet::test {

class SignalTimer {
public:
    // Raises `signo` after `millis` milliseconds; ok() is false when the timer could not be set.
    SignalTimer(int signo, int64_t millis) {
        sigevent ev{};
        ev.sigev_notify = SIGEV_SIGNAL;
        ev.sigev_signo = signo;
        if (timer_create(CLOCK_MONOTONIC, &ev, &timer_) != 0) return;
        armed_ = true;
        itimerspec at{};
        at.it_value.tv_sec = millis / 1000;
        at.it_value.tv_nsec = millis % 1000 * 1'000'000;
        ok_ = timer_settime(timer_, 0, &at, nullptr) == 0;
    }
    ~SignalTimer() {
        if (armed_) timer_delete(timer_);
    }
    SignalTimer(const SignalTimer&) = delete;
    SignalTimer& operator=(const SignalTimer&) = delete;

    bool ok() const { return ok_; }

private:
    timer_t timer_{};
    bool armed_ = false, ok_ = false;
};

}  // namespace vellumet::test
