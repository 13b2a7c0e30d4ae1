// Waiting for an fcntl record lock that another process may hold (another node, a BBS
// utility, any user who can read a world-readable file). The wait is bounded and the door
// stays awake through it: the lock is tried again every lockRetryMillis, in between the door
// sleeps in its waiter, where its stop signals and its caller's line wake it.
#pragma once
#include <sys/types.h>

#include <cstdint>

#include "platform/files.h"

namespace vellumet {

// A lock not had within this is a failure, never a wait for ever.
constexpr int64_t lockWaitLimitMillis = 30'000;
// Once a stop signal has come, a lock is waited for this much longer at the most: the BBS
// wants its node back within a second or two, whatever holds a lock.
constexpr int64_t lockWaitAfterStopMillis = 1'000;
// How long the door sleeps between two tries.
constexpr int64_t lockRetryMillis = 100;

// What a lock wait runs each time it wakes: the frame ends the session there on a stop
// signal or a lost line, as it would at a prompt (and does not return). It answers what the
// next sleep wakes for besides the clock (a WaitFor mask). Null: nothing is watched.
using LockWaitWatch = unsigned (*)();
void whileLocksWait(LockWaitWatch watch);

// Takes the lock with files.tryLockRange, waiting as above. Returns 0, or -1 with errno when
// the call itself failed. A lock another process keeps past the limit (or a second past a
// stop signal) is raised as a DoorError: 70, "Permission denied", with the file named.
int waitForLock(Files& files, int fd, short type, off_t start, off_t length);

}  // namespace vellumet
