#include "platform/pollwaiter.h"

#include <climits>

#include "platform/signals.h"

namespace vellumet {

// Sleeps in the kernel until input of a wanted kind, a signal, or the deadline.
void PollWaiter::waitUntil(int64_t deadlineMillis, unsigned what) {
    int64_t left = deadlineMillis - clock_->monotonicMillis();
    if (left <= 0) return;

    pollfd fds[8];
    nfds_t n = watch_ ? watch_(what, fds, 7) : 0;
    if (signals::wakeFd() >= 0) fds[n++] = pollfd{signals::wakeFd(), POLLIN, 0};

    // poll() never ends before its timeout; an interrupted poll (EINTR) simply returns and
    // the caller's loop looks again. A signal's byte may already be in the pipe even when
    // poll reported EINTR, so any early return drains it, else the next wait would not block.
    int timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    if (::poll(fds, n, timeout) != 0) signals::drainWakeFd();
}

}  // namespace vellumet
