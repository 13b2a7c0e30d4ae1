// The small system routines of the scrsave unit: the timed wait, the file check and the DOS
// version.
#include "console/console.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/signals.h"
#include "screen/scrsave.h"
#include "serial/serial.h"

namespace vellumet {

// Waits n periods of 18 ticks of the 18.2 Hz timer, asleep between them.
void waitSeconds(Int16 n) {
    if (n <= 0) return;
    Clock& clock = *platform().clock;
    int64_t target = ticksOf(clock.monotonicMillis()) + 18LL * n;
    int64_t deadline = millisOfTicks(target);
    serialFlush();
    deliverCarrierLostEvent();
    platform().console->present();
    // A hang-up, a stop request or a caller who has hung up (no signal comes for a line
    // that is not the door's controlling terminal) cuts the pause short, so the next step
    // can end the door within a second of the cut.
    while (clock.monotonicMillis() < deadline && !signals::stopPending() && serialCarrierLost() == 0)
        platform().waiter->waitUntil(deadline, waitLineHangup);
}

// The name ends at its first NUL, as the C call that opens it would end it. It is not cut to
// the 79 characters of a DOS path: a Linux node directory can lie deeper than that, and a
// cut name would report a drop file that is there as missing.
Int16 fileExists(const Text& name) { return canOpenToRead(name) ? -1 : 0; }

void dosVersion(Int16& major, Int16& minor) {
    major = static_cast<Int16>(platform().dosMajor == 0 ? 1 : platform().dosMajor);
    minor = static_cast<Int16>(platform().dosMinor);
}

}  // namespace vellumet
