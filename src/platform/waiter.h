// Blocking until the caller's line or the local keyboard has input, or a deadline passes.
#pragma once
#include <poll.h>

#include <cstddef>
#include <cstdint>

namespace vellumet {

// waitLineHangup wakes only when the caller's line hangs up, not for its input;
// waitLineOutput when the line has room for output (or hangs up).
enum WaitFor : unsigned { waitNothing = 0, waitLine = 1, waitKeyboard = 2, waitLineHangup = 4, waitLineOutput = 8 };

// Output to the caller, or a transfer, that moves no byte for this long: the caller is gone.
constexpr int64_t stallMillis = 60'000;

// What a wait found on the descriptors it watched. A waiter that cannot tell (a fake, a
// wait that returned without polling, one a signal cut short) leaves `known` false, and
// then anything may be ready. Once known, a descriptor is ready only when the wait watched
// it and poll reported something on it: what poll was not asked about stays where it is
// (input waits in the kernel) and wakes a later wait that watches it.
struct WaitReport {
    static constexpr size_t room = 16;
    bool known = false;
    size_t count = 0;
    pollfd fds[room]{};

    bool mayBeReady(int fd) const {
        if (!known) return true;
        for (size_t i = 0; i < count; ++i)
            if (fds[i].fd == fd) return fds[i].revents != 0;
        return false;
    }
    // A report that nothing is ready: for looking at what is queued without reading.
    static WaitReport nothingReady() { return WaitReport{.known = true}; }
};

class Waiter {
public:
    virtual ~Waiter() = default;
    // Returns when input of a kind in `what` may be ready, when a signal arrived,
    // or when the monotonic clock reaches `deadlineMillis`, whichever comes first.
    void waitUntil(int64_t deadlineMillis, unsigned what) { waitUntilReady(deadlineMillis, what, nullptr, 0); }
    // The same, also returning when one of `also` (a child's pipes, its end) is ready; their
    // revents say which.
    virtual void waitUntilReady(int64_t deadlineMillis, unsigned what, pollfd* also, size_t alsoCount) = 0;
    // What the last wait found, so that nothing is read or accepted that poll said is not
    // there: each such try is a system call, and an idle node would make them at every wake.
    const WaitReport& lastWait() const { return last_; }

protected:
    WaitReport last_;
};

}  // namespace vellumet
