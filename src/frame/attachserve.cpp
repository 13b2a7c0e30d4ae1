#include "console/attach.h"
#include "console/console.h"
#include "frame/hgrove.h"
#include "platform/platform.h"
#include "serial/serial.h"

namespace vellumet {

namespace {

// What a list of the running nodes shows of this one.
NodeSummary summaryNow() {
    Int32 idle = secondsSince(frame().lastKeyTime, secondsOfDay());
    return NodeSummary{.nodeNumber = session().nodeNumber,
                       .userName = session().userName,
                       .minutesLeft = session().minutesLeft, .idleSeconds = idle,
                       .charset = charsetName(lineState().callerCharset)};
}

}  // namespace

// Called around every wait of the input loop: new connections and keys are taken where
// `wait` found them, and what changed on the local screen goes to the attached console.
void serveAttachedConsole(const WaitReport& wait) {
    Platform& p = platform();
    if (p.attach == nullptr) return;
    p.attach->service(summaryNow(), wait);
    p.attach->publish(p.console->screen());
}

}  // namespace vellumet
