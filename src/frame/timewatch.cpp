// The time watch: the time limit, inactivity, the idle port refresh, and the ends a lost
// carrier or a stop signal lead to.
#include <algorithm>
#include <utility>

#include "console/console.h"
#include "console/keyboard.h"
#include "frame/hgrove.h"
#include "platform/platform.h"
#include "platform/signals.h"
#include "screen/display.h"
#include "screen/localscreen.h"
#include "screen/scrsave.h"
#include "screen/statusline.h"
#include "serial/serial.h"

namespace vellumet {

namespace {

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

// The window that `idle` falls in, or -1.
int refreshWindowOf(Int32 idle) {
    for (size_t i = 0; i < std::size(portRefreshWindows); ++i)
        if (idle >= portRefreshWindows[i].from && idle <= portRefreshWindows[i].to) return static_cast<int>(i);
    return -1;
}

// Whether window `window` of the idle stretch that began at `lastKeyTime` has had its refresh.
bool refreshedAlready(Int32 lastKeyTime, int window) {
    const FrameFields& f = frame();
    return f.portRefreshedAfterKey == lastKeyTime && f.portRefreshedWindow == window;
}

// Puts the caller's line's settings back while the caller is idle, so that a port the modem
// or a driver left in a bad state gets them again; once in each window. Departure: the line
// is not closed and reopened (on Linux closing a pty slave hangs up a caller bridged to it,
// and the close bought nothing the settings do not), so there is no 2-second wait and the
// carrier report stays armed; the device is opened again by its path only when its open
// descriptor has failed.
void refreshIdlePort(Int32 lastKeyTime, Int32 idle) {
    int window = refreshWindowOf(idle);
    if (!hasCallerLine() || window < 0 || refreshedAlready(lastKeyTime, window)) return;
    FrameFields& f = frame();
    f.portRefreshedAfterKey = lastKeyTime;
    f.portRefreshedWindow = window;
    if (serialRefresh() == 0) {
        if (f.useFossil == 1) fossilFailure();
        // A port that opened at start-up and cannot be brought back has taken the caller
        // with it: the session ends as on a lost carrier, with the drop file written back.
        onCarrierLost();
    }
    if (serialCarrierLost() != 0) onCarrierLost();
    session().localMode = 0;
}

// The inactivity notice, built from the limit: whole minutes, then hundredths of a minute.
Text keyboardTimeoutText(Int16 limitSecs) {
    return "Keyboard timeout after" + paddedNumberText(limitSecs / 60) + "." +
           plainNumberText((limitSecs % 60) * 100 / 60) + " minutes . . .";
}

// Seconds of idleness at `now` since the last keystroke; a key before midnight counts on.
Int32 idleSeconds(Int32 lastKeyTime, Int32 now) { return secondsSince(lastKeyTime, now); }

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
        for (size_t i = 0; i < std::size(portRefreshWindows); ++i) {
            const IdleWindow& w = portRefreshWindows[i];
            if (idle <= w.to && !refreshedAlready(lastKeyTime, static_cast<int>(i)))
                next = std::min(next, w.from - idle);
        }
    }
    return std::max<Int32>(next, 0);
}

namespace {

[[noreturn]] void timeExpired() {
    lineBreak(1);
    display("Sorry, but your time has expired!",
            {.fg = colour::lightRed, .bell = true, .lineBreak = true, .centre = true});
    endDoor("Y");
}

// Inactivity and the caller's time limit, which end the door; the idle seconds at `now`.
Int32 checkTimeLimits(Int32& lastKeyTime) {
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
    if (session().minutesLeft < 2) timeExpired();
    return idle;
}

}  // namespace

// While the caller takes no output the door is still watched: a signal, the inactivity
// limit and the time limit end it as they would at a prompt.
void watchWhileOutputWaits() {
    serviceSignals();
    if (!frame().ending) checkTimeLimits(frame().lastKeyTime);
}

// A transfer is no keystroke, so inactivity does not end it; the caller's time and the
// sysop's F8 do. Other sysop keys are dropped: a shell or a chat in the middle of a
// transfer would take the caller's line from it.
bool transferMustStop() {
    accountTime();
    if (session().minutesLeft < 2) {
        frame().transferStop = TransferStop::timeUp;
        return true;
    }
    // In a local session the sysop's terminal is the transfer's: its keys are not the door's.
    if (session().localMode != 0) return false;
    serveAttachedConsole(platform().waiter->lastWait());
    for (Text key = readSysopKey(); !key.empty(); key = readSysopKey())
        if (keyCodeOf(key) == keys::f8) {
            frame().transferStop = TransferStop::sysop;
            return true;
        }
    return false;
}

void endIfTransferStopped() {
    TransferStop why = std::exchange(frame().transferStop, TransferStop::none);
    if (why == TransferStop::timeUp) timeExpired();
    if (why == TransferStop::sysop) endDoor("Y");
}

// The per-pass watch of getInput: inactivity, the caller's time limit, the local cursor.
void checkTimeouts(Int32& lastKeyTime) {
    ScreenState& f = screenState();
    Int32 idle = checkTimeLimits(lastKeyTime);
    platform().console->returnCursor(f.cursorRow, f.cursorCol);
    refreshIdlePort(lastKeyTime, idle);
}

// Tells the sysop the caller is gone and ends without farewell, the drop file written back.
void onCarrierLost() {
    // This is the report: a send that fails while it is shown must not raise it again.
    carrierLostEvent(nullptr);
    const DoorSession& s = session();
    if (s.localDisplayOn == flagOn) {
        clearScreen(colour::black);
        localPrintAt("Carrier lost ...", {.row = 10, .col = 20, .fg = colour::lightRed});
        localPrint(" Loading " + s.bbsName, colour::lightCyan, colour::black, true);
    }
    endDoor("N");
}

// A hang-up (SIGHUP), or the BBS asking for the node back (SIGTERM, which comes before it
// kills the door), ends the session as a lost carrier does: the drop file written back and
// the line released, without a farewell nobody would read. A stop (SIGTSTP) gives the
// sysop's terminal back until the door is continued.
void serviceSignals() {
    if (signals::takeJobStop()) {
        if (Console* console = platform().console)
            console->stopForJobControl();
        else
            signals::stopForJobControl();
    }
    if (frame().ending) return;
    if (signals::stopPending()) onCarrierLost();
}

// Once the session ends (the write-back's own locks) there is nothing left to end: the wait
// is then bounded by its limits alone, and a line that has hung up must not wake it.
unsigned watchWhileLockWaits() {
    if (frame().ending) return waitNothing;
    serviceSignals();
    if (serialCarrierLost() != 0) onCarrierLost();
    return waitLineHangup;
}

}  // namespace vellumet
