#include "platform/pollwaiter.h"

#include <poll.h>

#include <climits>

#include "platform/platform.h"
#include "platform/signals.h"

namespace vellumet {

// Sleeps in the kernel until input of a wanted kind, a signal, or the deadline.
void PollWaiter::waitUntil(int64_t deadlineMillis, unsigned what) {
    int64_t left = deadlineMillis - clock_->monotonicMillis();
    if (left <= 0) return;

    // Bytes the line has already read are input that poll cannot see.
    const Line* line = platform().line;
    if ((what & waitLine) && line && line->isOpen() && line->hasUnread()) return;

    pollfd fds[8];
    nfds_t n = 0;
    if ((what & (waitLine | waitLineHangup)) && line && line->isOpen() && line->pollFd() >= 0)
        fds[n++] = pollfd{line->pollFd(), static_cast<short>(what & waitLine ? POLLIN : 0), 0};
    if ((what & waitKeyboard) && keyboard_ && keyboard_->pollFd() >= 0)
        fds[n++] = pollfd{keyboard_->pollFd(), POLLIN, 0};
    // An attached console is the sysop's keyboard too; its socket wakes only for its own
    // input, or for room to write when its output had backed up.
    if ((what & waitKeyboard) && platform().attach) n += platform().attach->pollFds(fds + n, 4);
    if (signals::wakeFd() >= 0) fds[n++] = pollfd{signals::wakeFd(), POLLIN, 0};

    // poll() never ends before its timeout; an interrupted poll (EINTR) simply returns and
    // the caller's loop looks again. A signal's byte may already be in the pipe even when
    // poll reported EINTR, so any early return drains it, else the next wait would not block.
    int timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    if (::poll(fds, n, timeout) != 0) signals::drainWakeFd();
}

}  // namespace vellumet
