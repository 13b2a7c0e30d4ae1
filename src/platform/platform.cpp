/*
 * Keeps the one Platform, copied in by setPlatform and handed out by reference.
 */
#include "platform/platform.h"

#include "platform/pollwaiter.h"
#include "platform/realclock.h"

namespace vellumet {

namespace {
Platform current;
}

Platform& platform() { return current; }

void setPlatform(const Platform& p) { current = p; }

Timing timing() {
    static RealClock realClock;
    static PollWaiter realWaiter(&realClock, nullptr);
    // Both or neither: a clock set without a waiter gives the real pair.
    if (current.clock != nullptr && current.waiter != nullptr) return {*current.clock, *current.waiter};
    return {realClock, realWaiter};
}

}  // namespace vellumet
