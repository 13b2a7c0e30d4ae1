// Start-up's choice of the caller's line.
#include <cstdlib>

#include "console/console.h"
#include "frame/hgrove.h"
#include "line/linechoice.h"
#include "platform/commandline.h"
#include "platform/openfiles.h"
#include "platform/platform.h"
#include "screen/localscreen.h"
#include "screen/scrsave.h"
#include "serial/serial.h"

namespace vellumet {

namespace {

bool endsWith(const Text& text, const Text& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What start-up knows about the line, from the command line, the drop file, the BBS's
// environment and the local console.
LineFacts lineFacts() {
    const DoorSession& s = session();
    return LineFacts{.stdioSwitch = frame().commandLine.stdio,
                     .rawSwitch = frame().commandLine.raw,
                     .bbsRelays = std::getenv("SBBSNODE") != nullptr,
                     .door32 = endsWith(upperAscii(s.dropFilePath), "DOOR32.SYS"),
                     .commType = s.door32CommType,
                     .descriptor = s.door32Descriptor,
                     .consoleOnStdio = platform().console->terminalFd() >= 0};
}

// A BBS set up wrongly: the sysop reads why on the local screen, the BBS's log gets it on
// standard error once the terminal is back, and the exit status tells the BBS the line could
// not be opened.
[[noreturn]] void refuseLine(const Text& why) {
    const Text message = "The caller's line cannot be used: " + why + ".";
    localClear();
    localPrint("", colour::white, colour::black, true);
    localPrint(message, colour::lightRed, colour::black, true);
    waitSeconds(3);
    endAtOnce(exitStatus::callersLine, message);
}

}  // namespace

void chooseCallerLine() {
    DoorSession& s = session();
    LineChoice choice = decideCallerLine(lineFacts());
    if (!choice.refusal.empty()) refuseLine(choice.refusal);
    if (choice.local) {
        s.localMode = 1;
        return;
    }
    lineState().callerLine = choice.lineDescription;
    lineState().callerLine.port = s.comPort;
    lineState().callerLine.fossil = frame().useFossil == 1;
    // A caller on a handed-over line is remote whatever the drop file's port or rate says.
    if (choice.lineDescription.kind != LineKind::serial || choice.lineDescription.descriptor >= 0) s.localMode = 0;
}

}  // namespace vellumet
