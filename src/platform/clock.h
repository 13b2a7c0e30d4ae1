// Time of day and the monotonic clock behind the 18.2 Hz tick count.
#pragma once
#include <cstdint>

namespace vellumet {

struct LocalTime {
    int year = 1980, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    int millisecond = 0;  // into the current second, so a wait can end as the next one begins
};

class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time in the local time zone.
    virtual LocalTime localTime() = 0;
    // Milliseconds from an arbitrary fixed origin; never goes backwards.
    virtual int64_t monotonicMillis() = 0;
};

// The PC timer ran at 1193182 / 65536 Hz; derive its tick count from milliseconds.
inline int64_t ticksOf(int64_t millis) { return millis * 1193182 / 65536 / 1000; }
// First millisecond at which the tick count has reached `ticks`.
inline int64_t millisOfTicks(int64_t ticks) { return (ticks * 65536 * 1000 + 1193181) / 1193182; }

}  // namespace vellumet
