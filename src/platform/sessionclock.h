// The session clock: the one reading of the time of day every time rule takes, and the
// arithmetic of times of day that wrap at midnight.
#pragma once
#include <cstdint>

#include "platform/vocabulary.h"

namespace vellumet {

// The session clock's state: its reading (ms past midnight) at a monotonic moment; -1 until
// start-up starts it.
struct SessionClock {
    int64_t sessionClockStartOfDayMillis = -1;
    int64_t sessionClockStartMonotonic = 0;
};

SessionClock& sessionClock();
// Puts the session clock back to not started (resetSession calls it).
void resetSessionClock();

// Starts the session clock at the wall-clock time of now. Every time rule (inactivity,
// prompt time-outs, minutes in the door) reads the session clock, which then advances with
// the monotonic clock, so a step of the wall clock (NTP, the change to or from summer
// time) neither ends a session nor takes minutes; what is shown or written back reads the
// wall clock. Until it is started the session clock reads the wall clock.
void startSessionClock();
// Milliseconds past midnight on the session clock.
int64_t sessionMillisOfDay();
// Minutes past midnight now, on the session clock.
Int16 clockMinutesNow();
// Seconds past midnight now (hours x 3600 + minutes x 60 + seconds), on the session clock.
Int32 secondsOfDay();

// Times of day wrap at midnight; a difference that would go negative counts on into the
// next day.
constexpr Int32 secondsPerDay = 86400;
constexpr int minutesPerDay = 1440;
// Seconds from `start` to `now`, both seconds past midnight.
Int32 secondsSince(Int32 start, Int32 now);
// Minutes from `start` to `now`, both minutes past midnight.
int minutesSince(int start, int now);
// The second of the day `seconds` after the second of the day `start`.
Int32 secondOfDayAfter(Int32 start, Int32 seconds);

}  // namespace vellumet
