// Start-up's choice of the caller's line.
#include <cstdio>
#include <cstdlib>

#include "frame/frameutil.h"
#include "frame/hgrove.h"
#include "line/linechoice.h"
#include "platform/platform.h"
#include "screen/scrsave.h"

namespace vellumet {

namespace {

// The exit status that tells a BBS the caller's line could not be opened.
constexpr int lineUnavailableExit = 4;

bool endsWith(const Text& text, const Text& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What start-up knows about the line, from the command line, the drop file, the BBS's
// environment and the local console.
LineFacts lineFacts() {
    const DoorSession& s = session();
    return LineFacts{.stdioSwitch = commandLineHas("/STDIO"),
                     .rawSwitch = commandLineHas("/RAW"),
                     .bbsRelays = std::getenv("SBBSNODE") != nullptr,
                     .door32 = endsWith(upperCased(s.dropFilePath), "DOOR32.SYS"),
                     .commType = s.door32CommType,
                     .descriptor = s.door32Descriptor,
                     .consoleOnStdio = platform().console->terminalFd() >= 0};
}

// A BBS set up wrongly: the sysop reads why on the local screen, the BBS's log gets it from
// standard error, and the exit status tells the BBS the line could not be opened.
[[noreturn]] void refuseLine(const Text& why) {
    localClear();
    localPrint("", 15, 0, true);
    localPrint("The caller's line cannot be used: " + why + ".", 12, 0, true);
    std::fprintf(stderr, "vellumet: the caller's line cannot be used: %s.\n", why.c_str());
    platform().console->present();
    waitSeconds(3);
    throw DoorExit{lineUnavailableExit};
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
    s.callerLine = choice.spec;
    s.callerLine.port = s.comPort;
    s.callerLine.fossil = frame().useFossil == 1;
    // A caller on a handed-over line is remote whatever the drop file's port or rate says.
    if (choice.spec.kind != LineKind::serial || choice.spec.descriptor >= 0) s.localMode = 0;
}

}  // namespace vellumet
