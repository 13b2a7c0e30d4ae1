#include "frame/frameutil.h"
#include "frame/hgrove.h"
#include "platform/platform.h"
#include "platform/signals.h"
#include "screen/display.h"
#include "screen/scrsave.h"
#include "serial/serial.h"

namespace vellumet {

namespace {

// Closes and reopens the caller's line during idle periods; the idle refresh comes with
// the full start-up.
void refreshIdlePort([[maybe_unused]] Int32 idle) {}

// The inactivity notice, built from the limit: whole minutes, then hundredths of a minute.
Text keyboardTimeoutText(Int16 limitSecs) {
    return "Keyboard timeout after" + paddedNumberText(limitSecs / 60) + "." +
           plainNumberText((limitSecs % 60) * 100 / 60) + " minutes . . .";
}

}  // namespace

// The per-pass watch of getInput: inactivity, the caller's time limit, the local cursor.
void checkTimeouts(Int32& lastKeyTime) {
    FrameFields& f = frame();
    if (lastKeyTime < 1) lastKeyTime = secondsOfDay();
    Int32 idle = secondsOfDay() - lastKeyTime;
    if (idle < 0) idle += 86400;  // the last key came before midnight
    if (f.keyboardTimeoutSecs < 60) f.keyboardTimeoutSecs = 300;
    if (idle > f.keyboardTimeoutSecs) {
        lineBreak(2);
        display(keyboardTimeoutText(f.keyboardTimeoutSecs),
                {.fg = colour::lightRed, .bell = true, .lineBreak = true, .centre = true});
        waitSeconds(3);
        endDoor("Y");
    }
    if (session().minutesLeft < 2) {
        lineBreak(1);
        display("Sorry, but your time has expired!",
                {.fg = colour::lightRed, .bell = true, .lineBreak = true, .centre = true});
        endDoor("Y");
    }
    platform().console->screen().returnCursor(f.cursorRow, f.cursorCol);
    refreshIdlePort(idle);
}

// Tells the sysop the caller is gone and ends without farewell, the drop file written back.
void onCarrierLost() {
    // This is the report: a send that fails while it is shown must not raise it again.
    carrierLostEvent(nullptr);
    const DoorSession& s = session();
    if (s.localDisplayOn == flagOn) {
        clearScreen(0);
        localPrintAt(10, 20, "Carrier lost ...", 12, 0, false);
        localPrint(" Loading " + s.bbsName, 11, 0, true);
    }
    endDoor("N");
}

// A hang-up signal ends the session as a lost carrier does; a request to stop ends it
// with the drop file written back and no farewell.
void serviceSignals() {
    if (frame().ending) return;
    if (signals::hangupPending()) onCarrierLost();
    if (signals::terminatePending()) endDoor("N");
}

}  // namespace vellumet
