#include <cstdio>
#include <cstdlib>

#include "frame/frameutil.h"
#include "frame/hgrove.h"
#include "platform/platform.h"
#include "screen/scrsave.h"
#include "screen/statusline.h"

namespace vellumet {

namespace {

// Refuses to run on an operating system older than version 3.
void checkDosVersion() {
    Int16 major = 0, minor = 0;
    dosVersion(major, minor);
    if (major >= 3) return;
    localBell();
    localClear();
    localPrint("", 15, 0, true);
    localPrint("This program requires the use of DOS 3.x and above!!", 15, 0, true);
    localBell();
    waitSeconds(3);
    endDoor("N");
}

// The fields every session starts with, whatever else start-up reads.
void setStartFields() {
    startSessionClock();
    session().sysopTimeAdjust = 0;
    session().doorStartMinute = clockMinutesNow();
    frame().lastKeyTime = secondsOfDay();
    frame().cursorRow = 1;
    frame().cursorCol = 1;
}

// "/FD" selects the FOSSIL behaviour; the interrupt number follows the first slash, or
// comes from the environment when "%IRQ%" is given.
void readSwitches(const Text& upper) {
    FrameFields& f = frame();
    if (upper.find("/FD") != Text::npos) f.useFossil = 1;
    size_t slash = upper.find('/');
    if (slash == Text::npos && upper.find('*') == Text::npos) return;
    // A "*" with no slash has no slash to read after, so the number is taken from the first
    // two characters of the line; "*" has no other meaning for the door.
    f.irqNumber = int16Of(upper.substr(slash == Text::npos ? 0 : slash + 1, 2));
    if (upper.find("%IRQ%") != Text::npos) {
        const char* irq = std::getenv("IRQ");
        f.irqNumber = int16Of(irq != nullptr ? irq : "");
    }
}

// Ends a session that has a caller: the configuration and drop-file readers it needs are
// not part of this build yet, so only local test sessions run.
[[noreturn]] void startRemoteSession() {
    localClear();
    localPrint("Only local test sessions are available in this build: start the door with LOCAL.", 15, 0,
               true);
    waitSeconds(3);
    throw DoorExit{0};
}

Text twoDigits(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", n % 100);
    return buf;
}

}  // namespace

// The sysop's own test session: no caller, no files, plenty of time.
void fillLocalSession() {
    DoorSession& s = session();
    LocalTime t = platform().clock->localTime();
    s.userName = "SysOp";
    s.firstName = "SysOp";
    s.minutesLeftAtEntry = 999;
    s.timesOn = 1;
    s.bbsName = "Local";
    s.comPort = 1;
    s.localMode = 1;
    s.nodeNumber = 1;
    s.localDisplayOn = flagOn;
    s.logonTime = twoDigits(t.hour) + ":" + twoDigits(t.minute);
    s.logonMinute = static_cast<Int16>(t.hour * 60 + t.minute);
    s.lastCallDate = twoDigits(t.month) + twoDigits(t.day) + twoDigits(t.year);
    s.callerBaud = "LOCAL";
    s.portBaud = "LOCAL";
    s.ansiOn = flagOn;
    s.colorOn = flagOn;
}

// A drop file that gave no first name: the user name up to its first space, when it has one.
void fillFirstName() {
    DoorSession& s = session();
    size_t space = s.userName.find(' ');
    if (s.firstName.empty() && space != Text::npos) s.firstName = s.userName.substr(0, space);
}

// Start-up: the checks and fields every session needs, then the session itself.
void startDoor() {
    checkDosVersion();
    setStartFields();
    Text upper = upperCased(frame().commandLine);
    readSwitches(upper);
    if (upper.find("LOCAL") == Text::npos)
        startRemoteSession();
    else
        fillLocalSession();
    fillFirstName();
    DoorSession& s = session();
    s.localMode = s.callerBaud == "LOCAL" ? 1 : 0;
    if (upper.find("LOCAL") == Text::npos) chooseCallerLine();
    statusLine();
    const ScreenModel& screen = platform().console->screen();
    frame().cursorRow = static_cast<Int16>(screen.cursorRow);
    frame().cursorCol = static_cast<Int16>(screen.cursorCol);
    if (s.localMode == 0) openCallerLine();
}

}  // namespace vellumet
