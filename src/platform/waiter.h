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

class Waiter {
public:
    virtual ~Waiter() = default;
    // Returns when input of a kind in `what` may be ready, when a signal arrived,
    // or when the monotonic clock reaches `deadlineMillis`, whichever comes first.
    virtual void waitUntil(int64_t deadlineMillis, unsigned what) { waitUntilReady(deadlineMillis, what, nullptr, 0); }
    // The same, also returning when one of `also` (a child's pipes, its end) is ready; their
    // revents say which.
    virtual void waitUntilReady(int64_t deadlineMillis, unsigned what, pollfd* also, size_t alsoCount) = 0;
};

}  // namespace vellumet
