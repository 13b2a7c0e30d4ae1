// What the input loop's waits watch, for the poll waiter.
#pragma once
#include <poll.h>

#include <cstddef>

namespace vellumet {

// The caller's line open at this moment (for its input, or only for its hang-up), the local
// keyboard and an attached console, as `what` (a WaitFor mask) asks; returns how many
// descriptors it put in `fds`, at most `room`.
size_t watchLineAndSysop(unsigned what, pollfd* fds, size_t room);

}  // namespace vellumet
