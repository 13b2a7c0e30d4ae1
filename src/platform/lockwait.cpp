#include "platform/lockwait.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/signals.h"

namespace vellumet {

namespace {

LockWaitWatch lockWatch = nullptr;

// F_SETLK answers either when another process holds a lock in the way.
bool heldByAnother(int err) { return err == EAGAIN || err == EACCES; }

unsigned watchNow() { return lockWatch != nullptr ? lockWatch() : waitNothing; }

// The file open on `fd`, for the sysop's message: the lock routine is given no name.
std::string pathOf(int fd) {
    char buf[4096];
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

[[noreturn]] void lockNotHad(int fd, bool stopped) {
    throw DoorError{.code = errors::permissionDenied,
                    .file = pathOf(fd),
                    .reason = stopped ? "locked by another program when the door was told to stop"
                                      : "still locked by another program after 30 seconds"};
}

}  // namespace

void whileLocksWait(LockWaitWatch watch) { lockWatch = watch; }

int waitForLock(Files& files, int fd, short type, off_t start, off_t length) {
    if (files.tryLockRange(fd, type, start, length) == 0) return 0;
    if (type == F_UNLCK || !heldByAnother(errno)) return -1;
    // The card tools run without the door's platform clock and waiter: real ones then.
    Timing t = timing();
    Clock& clock = t.clock;
    int64_t giveUpAt = clock.monotonicMillis() + lockWaitLimitMillis;
    int64_t nextTry = clock.monotonicMillis() + lockRetryMillis;
    bool stopped = false;
    unsigned what = watchNow();
    for (;;) {
        int64_t now = clock.monotonicMillis();
        if (!stopped && signals::stopPending()) {
            stopped = true;
            giveUpAt = std::min(giveUpAt, now + lockWaitAfterStopMillis);
        }
        if (now >= giveUpAt) lockNotHad(fd, stopped);
        t.waiter.waitUntil(std::min(nextTry, giveUpAt), what);
        unsigned asked = watchNow();
        if (clock.monotonicMillis() < nextTry) {
            // Woken early (a signal, the line) and still here: the rest of the step is slept
            // without the line, so that one that stays ready cannot keep the door spinning.
            what = waitNothing;
            continue;
        }
        if (files.tryLockRange(fd, type, start, length) == 0) return 0;
        if (!heldByAnother(errno)) return -1;
        nextTry = clock.monotonicMillis() + lockRetryMillis;
        what = asked;
    }
}

}  // namespace vellumet
