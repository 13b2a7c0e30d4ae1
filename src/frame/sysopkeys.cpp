#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "console/attach.h"
#include "console/console.h"
#include "console/keyboard.h"
#include "console/screenmodel.h"
#include "dropfiles/dropkinds.h"
#include "frame/hgrove.h"
#include "platform/platform.h"
#include "screen/display.h"
#include "screen/scrsave.h"
#include "screen/statusline.h"
#include "serial/serial.h"

namespace vellumet {

namespace {

// One sysop key: its PC key code and what it does.
struct SysopKey {
    int code;
    SysopKeyEffect (*action)();
};

Int16 toggled(Int16 flag) { return flag == flagOn ? flagOff : flagOn; }

SysopKeyEffect adjustTime(int minutes) {
    session().sysopTimeAdjust = fit16(static_cast<long long>(session().sysopTimeAdjust) + minutes);
    statusLine();
    return SysopKeyEffect::carryOn;
}

SysopKeyEffect adjustLevel(int step) {
    session().securityLevel = fit32(static_cast<long long>(session().securityLevel) + step);
    statusLine();
    return SysopKeyEffect::carryOn;
}

// A flag that goes back to the BBS, shown afterwards on the key-help page.
SysopKeyEffect toggleShownFlag(Int16& flag) {
    flag = toggled(flag);
    screenState().statusPage = 0;
    statusHelp();
    return SysopKeyEffect::carryOn;
}

// The PCBoard-style "next" flag: only those two drop files carry it.
SysopKeyEffect toggleNextFlag(const char* letter) {
    DoorSession& s = session();
    if (carriesNextFlag(s)) s.sysopNextFlag = s.sysopNextFlag == letter ? " " : letter;
    if (s.localDisplayOn == flagOn) statusLine();
    return SysopKeyEffect::carryOn;
}

// The session as it stood when a shell or a chat began, put back when it ends.
struct Interrupted {
    SavedScreen screen;
    Int16 row, col;
    Text inputResult;
};

Interrupted interrupt() {
    Interrupted saved{};
    screenSave(saved.screen, 0, 0);
    saved.row = screenState().cursorRow;
    saved.col = screenState().cursorCol;
    saved.inputResult = screenState().inputResult;
    return saved;
}

void resume(const Interrupted& saved) {
    ScreenState& f = screenState();
    restoreScreen(saved.screen);
    f.cursorRow = saved.row;
    f.cursorCol = saved.col;
    display("", {.fg = colour::white, .row = f.cursorRow, .col = f.cursorCol});
    f.inputResult = saved.inputResult;
}

// The local screen as a plain 25-row page in white on black.
void blankLocalScreen() {
    ScreenModel& s = platform().console->screen();
    s.scrollTop = 1;
    s.scrollBottom = 25;
    s.textAttr = 0x07;
    s.clearRows(1, 25, 0x07);
    s.moveCursor(1, 1);
}

// Rows 24 and 25 belong to the status lines again: text scrolls within rows 1 to 23.
void reserveStatusRows() {
    ScreenModel& s = platform().console->screen();
    s.scrollTop = 1;
    s.scrollBottom = 23;
}

std::string currentDirectory() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

// Runs the sysop's shell on the terminal the F5 came from and waits for it. A shell that
// cannot be started is a failure for the error trap.
void runSysopShell() {
    Platform& p = platform();
    serialFlush();
    p.console->present();
    if (frame().lastKeyFromAttached && p.attach && p.attach->attached()) {
        if (!p.attach->runShell(currentDirectory())) throw DoorError{errors::fileNotFound, 0};
        return;
    }
    const char* env = std::getenv("SHELL");
    std::string shell = env != nullptr && *env != '\0' ? env : "/bin/sh";
    ChildStdio terminal(p.console->terminalFd());
    terminal.interruptsForChild = true;
    p.console->suspend();
    int status = p.processes->run({shell}, terminal);
    p.console->resume();
    if (status < 0) throw DoorError{errors::fileNotFound, 0};
}

// F5: out to the sysop's shell and back, the caller told to wait; the interrupted input
// carries on as it was.
SysopKeyEffect dosShell() {
    FrameFields& f = frame();
    Interrupted saved = interrupt();
    lineBreak(1);
    display("Sysop has exited to DOS ...", {.fg = colour::lightRed, .lineBreak = true});
    lineBreak(1);
    Int16 displayWas = session().localDisplayOn;
    if (displayWas == flagOn) blankLocalScreen();
    runSysopShell();
    if (displayWas == flagOn) {
        blankLocalScreen();
        reserveStatusRows();
    }
    // The caller may have hung up or the door been told to stop while the shell ran.
    serviceSignals();
    if (session().localMode == 0 && serialCarrierLost() != 0) onCarrierLost();
    f.lastKeyTime = secondsOfDay();
    clearScreen(colour::black);
    lineBreak(2);
    display("I'm back. Thanks for waiting!", {.fg = colour::lightCyan, .lineBreak = true, .centre = true});
    pressEnter();
    resume(saved);
    return SysopKeyEffect::carryOn;
}

// F9: the local screen shows the session, or stays blank; the caller sees no change.
SysopKeyEffect toggleLocalDisplay() {
    DoorSession& d = session();
    ScreenModel& s = platform().console->screen();
    if (d.localDisplayOn == flagOff) {
        d.localDisplayOn = flagOn;
        s.clearRows(24, 25, 0x70);
        s.textAttr = 0x07;
        reserveStatusRows();
        s.moveCursor(1, 1);
        s.cursorVisible = true;
        statusLine();
    } else {
        d.localDisplayOn = flagOff;
        blankLocalScreen();
        s.cursorVisible = false;
    }
    return SysopKeyEffect::carryOn;
}

Text clockHoursMinutes() {
    LocalTime t = platform().clock->localTime();
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", t.hour % 100, t.minute % 100);
    return buf;
}

int minuteOfDay() {
    LocalTime t = platform().clock->localTime();
    return t.hour * 60 + t.minute;
}

// F10: the sysop and the caller type into the same line until the sysop's ESC; the
// minutes spent are given back to the caller.
SysopKeyEffect sysopChat() {
    ScreenState& f = screenState();
    DoorSession& d = session();
    if (frame().inChat == 1) return SysopKeyEffect::carryOn;
    Int16 displayWas = d.localDisplayOn;
    d.localDisplayOn = flagOn;
    Interrupted saved = interrupt();
    clearScreen(colour::black);
    display("Sysop CHAT active at " + clockHoursMinutes(), {.fg = colour::white, .lineBreak = true});
    int startMinute = minuteOfDay();
    frame().inChat = 1;
    f.cursorRow = 3;
    f.cursorCol = 1;
    for (;;) {
        setLocalCursor(f.cursorRow, f.cursorCol);
        if (f.inputResult == "\x1b") break;
        getInput({.echoFg = colour::lightGreen, .autoReturn = true, .promptFg = colour::lightCyan});
    }
    f.inputResult.clear();
    lineBreak(2);
    display("Sysop CHAT ended at " + clockHoursMinutes(), {.fg = colour::white, .lineBreak = true});
    // A chat that runs past midnight still gives back the minutes it lasted.
    int spent = minutesSince(startMinute, minuteOfDay());
    d.sysopTimeAdjust = fit16(static_cast<long long>(d.sysopTimeAdjust) - spent);
    statusLine();
    frame().inChat = 0;
    d.localDisplayOn = displayWas;
    if (d.localDisplayOn == flagOff) blankLocalScreen();
    pressEnter();
    resume(saved);
    return SysopKeyEffect::carryOn;
}

// ESC ends the line of a chat at once; at any other time it does nothing.
SysopKeyEffect escapeKey() {
    if (frame().inChat != 1) return SysopKeyEffect::carryOn;
    screenState().inputResult = "\x1b";
    return SysopKeyEffect::endInput;
}

// The sysop's keys, looked up by code.
constexpr SysopKey sysopKeys[] = {
    {keys::up, [] { return adjustTime(-5); }},
    {keys::down, [] { return adjustTime(5); }},
    {keys::right, [] { return adjustLevel(1); }},
    {keys::left, [] { return adjustLevel(-1); }},
    {keys::home, [] { statusHelp(); return SysopKeyEffect::carryOn; }},
    {keys::f3, [] { return toggleShownFlag(session().printerOn); }},
    {keys::f4, [] { return toggleShownFlag(session().pageBell); }},
    {keys::f7, [] { return toggleShownFlag(session().callerAlarm); }},
    {keys::f5, dosShell},
    {keys::f8, []() -> SysopKeyEffect { endDoor("Y"); }},
    {keys::f9, toggleLocalDisplay},
    {keys::f10, sysopChat},
    {keys::escape, escapeKey},
    {keys::altX, [] { return toggleNextFlag("X"); }},
    {keys::altN, [] { return toggleNextFlag("N"); }},
};

}  // namespace

// The sysop's next key: the local keyboard first, then an attached console.
Text readSysopKey(bool keyboardQuiet) {
    Platform& p = platform();
    Text key = keyboardQuiet ? Text() : p.keyboard->readKey();
    frame().lastKeyFromAttached = false;
    if (key.empty() && p.attach) {
        key = p.attach->readKey();
        frame().lastKeyFromAttached = !key.empty();
    }
    return key;
}

// Runs the action of a local key; a key that is not the sysop's does nothing.
SysopKeyEffect dispatchSysopKey(int code) {
    for (const SysopKey& key : sysopKeys)
        if (key.code == code) return key.action();
    return SysopKeyEffect::carryOn;
}

}  // namespace vellumet
