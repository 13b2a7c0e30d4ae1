#include "platform/pollwaiter.h"

#include <climits>

#include "platform/signals.h"

namespace vellumet {

// Sleeps in the kernel until input of a wanted kind, one of `also`, a signal, or the deadline.
void PollWaiter::waitUntilReady(int64_t deadlineMillis, unsigned what, pollfd* also, size_t alsoCount) {
    last_ = WaitReport{};
    for (size_t i = 0; i < alsoCount; ++i) also[i].revents = 0;
    int64_t left = deadlineMillis - clock_->monotonicMillis();
    if (left <= 0) return;

    // The report holds every descriptor polled: a child's first, then the watch list's, then
    // the signal pipe's.
    constexpr size_t mostAlso = 8;
    pollfd* fds = last_.fds;
    if (alsoCount > mostAlso) alsoCount = mostAlso;
    nfds_t n = 0;
    for (size_t i = 0; i < alsoCount; ++i) fds[n++] = also[i];
    size_t watched = watch_ ? watch_(what, fds + n, WaitReport::room - 1 - n) : 0;
    if (watched == inputAlreadyWaiting) return;
    n += watched;
    if (signals::wakeFd() >= 0) fds[n++] = pollfd{signals::wakeFd(), POLLIN, 0};

    // poll() never ends before its timeout; an interrupted poll (EINTR) simply returns and
    // the caller's loop looks again. A signal's byte may already be in the pipe even when
    // poll reported EINTR, so that return drains it, else the next wait would not block; a
    // byte that comes after poll reported other input ends the next wait, which drains it.
    int timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    int ready = ::poll(fds, n, timeout);
    bool woken = signals::wakeFd() >= 0 && fds[n - 1].revents != 0;
    if (ready < 0 || woken) signals::drainWakeFd();
    for (size_t i = 0; i < alsoCount; ++i) also[i].revents = fds[i].revents;
    last_.count = n;
    last_.known = ready >= 0;
}

}  // namespace vellumet
