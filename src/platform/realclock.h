// The host's clocks: local wall time and the monotonic clock behind the tick count.
#pragma once
#include "platform/clock.h"

namespace vellumet {

class RealClock : public Clock {
public:
    LocalTime localTime() override;
    int64_t monotonicMillis() override;
};

}  // namespace vellumet
