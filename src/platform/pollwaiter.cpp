#include "platform/pollwaiter.h"

#include <climits>

#include "platform/signals.h"

namespace vellumet {

// Sleeps in the kernel until input of a wanted kind, a signal, or the deadline.
void PollWaiter::waitUntil(int64_t deadlineMillis, unsigned what) {
    last_ = WaitReport{};
    int64_t left = deadlineMillis - clock_->monotonicMillis();
    if (left <= 0) return;

    pollfd* fds = last_.fds;
    nfds_t n = watch_ ? watch_(what, fds, WaitReport::room - 1) : 0;
    if (n == inputAlreadyWaiting) return;
    if (signals::wakeFd() >= 0) fds[n++] = pollfd{signals::wakeFd(), POLLIN, 0};

    // poll() never ends before its timeout; an interrupted poll (EINTR) simply returns and
    // the caller's loop looks again. A signal's byte may already be in the pipe even when
    // poll reported EINTR, so that return drains it, else the next wait would not block; a
    // byte that comes after poll reported other input ends the next wait, which drains it.
    int timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    int ready = ::poll(fds, n, timeout);
    bool woken = signals::wakeFd() >= 0 && fds[n - 1].revents != 0;
    if (ready < 0 || woken) signals::drainWakeFd();
    last_.count = n;
    last_.known = ready >= 0;
}

}  // namespace vellumet
