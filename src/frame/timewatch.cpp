#include <algorithm>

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

// The idle stretches, in seconds, in which a remote session closes and reopens its line.
struct IdleWindow {
    Int32 from, to;
};
constexpr IdleWindow portRefreshWindows[] = {{.from = 50, .to = 55}, {.from = 110, .to = 115}};

// A session with a caller on the line; a local test session has no port to refresh.
bool hasCallerLine() {
    const DoorSession& s = session();
    return s.localMode == 0 || s.callerBaud != "LOCAL";
}

// Seconds of idleness at `now` since the last keystroke; a key before midnight counts on.
Int32 idleSeconds(Int32 lastKeyTime, Int32 now) {
    Int32 idle = now - lastKeyTime;
    return idle < 0 ? idle + 86400 : idle;
}

// The inactivity limit in seconds: below 60 it is the door's own 300.
Int16 inactivityLimit() {
    FrameFields& f = frame();
    if (f.keyboardTimeoutSecs < 60) f.keyboardTimeoutSecs = 300;
    return f.keyboardTimeoutSecs;
}

}  // namespace

// The rules of checkTimeouts read forwards: how many seconds after `now` the first second
// comes in which it would act (0: in this one). Every pass before then finds nothing to do,
// so the input loop may sleep through them. The time limit needs no deadline of its own:
// minutesLeft changes only when the status line is drawn, which has one.
Int32 secondsUntilTimeoutCheck(Int32 lastKeyTime, Int32 now) {
    if (session().minutesLeft < 2) return 0;
    // A key time of 0 (a key at midnight) becomes the time of the next pass, which must run.
    if (lastKeyTime < 1) return 0;
    Int32 idle = idleSeconds(lastKeyTime, now);
    Int32 next = inactivityLimit() + 1 - idle;
    if (hasCallerLine()) {
        for (const IdleWindow& w : portRefreshWindows)
            if (idle <= w.to) next = std::min(next, w.from - idle);
    }
    return std::max<Int32>(next, 0);
}

// The per-pass watch of getInput: inactivity, the caller's time limit, the local cursor.
void checkTimeouts(Int32& lastKeyTime) {
    FrameFields& f = frame();
    if (lastKeyTime < 1) lastKeyTime = secondsOfDay();
    Int32 idle = idleSeconds(lastKeyTime, secondsOfDay());
    if (idle > inactivityLimit()) {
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
