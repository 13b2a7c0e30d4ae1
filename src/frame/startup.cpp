#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console/console.h"
#include "console/screenmodel.h"
#include "dropfiles/dropkinds.h"
#include "dropfiles/getsys.h"
#include "frame/hgrove.h"
#include "platform/lockwait.h"
#include "platform/openfiles.h"
#include "platform/platform.h"
#include "platform/textfile.h"
#include "platform/textutil.h"
#include "screen/display.h"
#include "screen/localscreen.h"
#include "screen/scrsave.h"
#include "screen/statusline.h"

namespace vellumet {

namespace {

// The location number the error log gives a configuration file that cannot be read.
constexpr int configFilePlace = 10;
// Lines of the configuration file the door knows; the rest is never read.
constexpr size_t configLineCount = 6;

constexpr const char* noConfigText = "No Configuration file has been specified!";
constexpr const char* unknownDropFileText[] = {
    "Configuration error!  You must specify the path to one of the following:",
    "USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT,",
    "DORINFOx.DEF, SFDOORS.DAT, GTUSER.BBS or TRIBBS.SYS",
};

// Refuses to run on an operating system older than version 3.
void checkDosVersion() {
    Int16 major = 0, minor = 0;
    dosVersion(major, minor);
    if (major >= 3) return;
    localBell();
    localClear();
    localPrint("", colour::white, colour::black, true);
    localPrint("This program requires the use of DOS 3.x and above!!", colour::white, colour::black, true);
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
    screenState().cursorRow = 1;
    screenState().cursorCol = 1;
}

// "/FD" selects the FOSSIL behaviour; the interrupt number follows the slash of the first
// switch that starts with one, or comes from the environment when "%IRQ%" is given. Only
// the words after the configuration path count: the path's own slashes are no switches.
void readSwitches(const CommandLine& command) {
    FrameFields& f = frame();
    if (command.fossil) f.useFossil = 1;
    const std::string* slashWord = nullptr;
    bool star = false, irqFromEnvironment = false;
    for (const std::string& word : command.switches) {
        if (slashWord == nullptr && !word.empty() && word[0] == '/') slashWord = &word;
        star = star || word.find('*') != std::string::npos;
        irqFromEnvironment = irqFromEnvironment || word.find("%IRQ%") != std::string::npos;
    }
    if (slashWord == nullptr && !star) return;
    // A "*" with no slash has no slash to read after, so the number is taken from the first
    // two characters of the line; "*" has no other meaning for the door.
    f.irqNumber = int16Of(slashWord != nullptr ? slashWord->substr(1, 2) : command.upperTail.substr(0, 2));
    if (irqFromEnvironment) {
        const char* irq = std::getenv("IRQ");
        f.irqNumber = int16Of(irq != nullptr ? irq : "");
    }
}

// The command line named no configuration file.
[[noreturn]] void noConfigurationFile() {
    showErrorBanner();
    localPrintAt(noConfigText, {.row = errorTextRow, .col = errorTextCol});
    waitSeconds(3);
    endAtOnce(exitStatus::configuration, noConfigText);
}

// Line 1 of the configuration file names no drop file the door can read.
[[noreturn]] void unknownDropFile() {
    localBell();
    localPrint("", colour::white, colour::black, true);
    Text oneLine;
    for (const char* text : unknownDropFileText) {
        localPrint(text, colour::white, colour::black, true);
        oneLine += (oneLine.empty() ? "" : " ") + Text(text);
    }
    waitSeconds(3);
    endAtOnce(exitStatus::configuration, oneLine);
}

// Opens the configuration file and reads its lines 1 to 6 by the common text-file rules.
// The file stays open, and is closed with every other tracked file once start-up has
// returned; a file that cannot be opened or read goes to the error trap.
ConfigLines readConfigFile(const Text& typedPath) {
    Files& files = *platform().files;
    int fd = openPlainFile(files, resolvePath(typedPath), O_RDONLY, sessionFileLimit);
    if (fd < 0) throw DoorError{errorCodeOfErrno(errno), configFilePlace};
    trackFile(fd);
    ConfigLines config;
    if (int err = readTextLinesOf(files, fd, configLineCount, config.lines))
        throw DoorError{errorCodeOfErrno(err), configFilePlace};
    for (Text& line : config.lines) line = trimmed(line);
    return config;
}

// Replaces the first "%NAME%" of each placeholder, in this order, by the value of the
// environment variable NAME (empty when unset). `upper` is what readers match on and
// `typed` the same text with its case kept; both hold the same value in the same place.
void expandPlaceholders(Text& upper, Text& typed) {
    for (const char* name : {"PCBDRIVE", "PCBDIR", "PCBNODE", "WCNODEID"}) {
        Text mark = "%" + Text(name) + "%";
        size_t at = upper.find(mark);
        if (at == Text::npos) continue;
        const char* value = std::getenv(name);
        Text text = value != nullptr ? value : "";
        upper.replace(at, mark.size(), text);
        typed.replace(at, mark.size(), text);
    }
}

// The configuration fields of the session, from lines 1 to 4.
void takeConfiguration(const ConfigLines& config) {
    DoorSession& s = session();
    Text typed = config.line(1);
    Text upper = upperAscii(typed);
    expandPlaceholders(upper, typed);
    // A NUL would end the path at the system call while the reader choice sees all of it,
    // so the file opened would not be the file named: no file has such a name.
    if (typed.find('\0') != Text::npos) throw DoorError{errors::badFileName, configFilePlace};
    s.dropFilePath = upper;
    s.dropFileOpenPath = typed;
    s.bbsName = config.line(2);
    s.sysopFirst = config.line(3);
    s.sysopLast = config.line(4);
    s.sysopFullName = s.sysopFirst + " " + s.sysopLast;
}

}  // namespace

const char* dropFileKind(const Text& upperPath) {
    const DropFileKind* kind = dropFileKindFor(upperPath);
    return kind != nullptr ? kind->name : nullptr;
}

namespace {

// A caller's session: the configuration file, then the drop file it names.
void readRemoteSession() {
    const Text& path = frame().commandLine.configPath;
    if (path.empty()) noConfigurationFile();
    ConfigLines config = readConfigFile(path);
    takeConfiguration(config);
    const DropFileKind* kind = dropFileKindFor(session().dropFilePath);
    if (kind == nullptr) unknownDropFile();
    kind->read(config);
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
    s.logonTime = clockText(t.hour, t.minute);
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

// Start-up: the checks and fields every session needs, the session itself (the sysop's
// test values, or the configuration and drop file), the status line, then the caller's line.
void startDoor() {
    checkDosVersion();
    setStartFields();
    readSwitches(frame().commandLine);
    if (frame().commandLine.local)
        fillLocalSession();
    else
        readRemoteSession();
    // What the BBS left open stays the BBS's: no transfer program or shell the door runs
    // gets its sockets or files. The caller's socket DOOR32.SYS names is the door's to use.
    closeOnExecInherited(session().dropFileType == dropTypes::door32Sys ? session().door32Descriptor : -1);
    fillFirstName();
    // From here on there is a session to end in order: before, a stop signal only shortens
    // a lock wait, which then fails with nothing half read written back.
    whileLocksWait(watchWhileLockWaits);
    DoorSession& s = session();
    s.localMode = s.callerBaud == "LOCAL" ? 1 : 0;
    if (!frame().commandLine.local) chooseCallerLine();
    statusLine();
    const ScreenModel& screen = platform().console->screen();
    screenState().cursorRow = static_cast<Int16>(screen.cursorRow);
    screenState().cursorCol = static_cast<Int16>(screen.cursorCol);
    if (s.localMode == 0) openCallerLine();
}

}  // namespace vellumet
