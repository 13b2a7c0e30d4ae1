#include "platform/pollwaiter.h"

#include <climits>

#include "platform/signals.h"

namespace vellumet {

// Sleeps in the kernel until input of a wanted kind, one of `also`, a signal, or the deadline.
void PollWaiter::waitUntilReady(int64_t deadlineMillis, unsigned what, pollfd* also, size_t alsoCount) {
    for (size_t i = 0; i < alsoCount; ++i) also[i].revents = 0;
    int64_t left = deadlineMillis - clock_->monotonicMillis();
    if (left <= 0) return;

    constexpr size_t mostAlso = 8;
    pollfd fds[8 + mostAlso];
    nfds_t n = 0;
    if (alsoCount > mostAlso) alsoCount = mostAlso;
    for (size_t i = 0; i < alsoCount; ++i) fds[n++] = also[i];
    size_t watched = watch_ ? watch_(what, fds + n, 7) : 0;
    if (watched == inputAlreadyWaiting) return;
    n += watched;
    if (signals::wakeFd() >= 0) fds[n++] = pollfd{signals::wakeFd(), POLLIN, 0};

    // poll() never ends before its timeout; an interrupted poll (EINTR) simply returns and
    // the caller's loop looks again. A signal's byte may already be in the pipe even when
    // poll reported EINTR, so any early return drains it, else the next wait would not block.
    int timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    if (::poll(fds, n, timeout) != 0) signals::drainWakeFd();
    for (size_t i = 0; i < alsoCount; ++i) also[i].revents = fds[i].revents;
}

}  // namespace vellumet
