/*
 * Pairs one wall-clock reading with a monotonic one at the start, then derives the time of day
 * from the monotonic time elapsed since, wrapped at midnight.
 */
#include "platform/sessionclock.h"

#include "platform/platform.h"

namespace vellumet {

namespace {
SessionClock theSessionClock;

constexpr int64_t millisPerDay = 86'400'000;

int64_t wallMillisOfDay() {
    LocalTime t = platform().clock->localTime();
    return ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000 + t.millisecond;
}
}  // namespace

SessionClock& sessionClock() { return theSessionClock; }

void resetSessionClock() { theSessionClock = SessionClock{}; }

void startSessionClock() {
    SessionClock& c = sessionClock();
    c.sessionClockStartMonotonic = platform().clock->monotonicMillis();
    c.sessionClockStartOfDayMillis = wallMillisOfDay();
}

int64_t sessionMillisOfDay() {
    const SessionClock& c = sessionClock();
    if (c.sessionClockStartOfDayMillis < 0) return wallMillisOfDay();
    int64_t elapsed = platform().clock->monotonicMillis() - c.sessionClockStartMonotonic;
    // Started at 86,390,000, a reading 20,000 ms later sums to 86,410,000 and wraps to 10,000.
    return (c.sessionClockStartOfDayMillis + elapsed) % millisPerDay;
}

Int16 clockMinutesNow() { return static_cast<Int16>(sessionMillisOfDay() / 60'000); }

Int32 secondsOfDay() { return static_cast<Int32>(sessionMillisOfDay() / 1000); }

Int32 secondsSince(Int32 start, Int32 now) {
    Int32 d = now - start;
    // Only one day is added back, so a span of 24 hours or more loses its whole days.
    return d < 0 ? d + secondsPerDay : d;
}

int minutesSince(int start, int now) {
    int d = now - start;
    // From 1430 to 5 the difference is -1425, and adding 1440 gives 15.
    return d < 0 ? d + minutesPerDay : d;
}

Int32 secondOfDayAfter(Int32 start, Int32 seconds) { return (start + seconds) % secondsPerDay; }

}  // namespace vellumet
