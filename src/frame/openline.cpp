// Start-up's choice of the caller's line, and its opening.
#include <cerrno>
#include <cstdlib>

#include "console/console.h"
#include "dropfiles/dropkinds.h"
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

// What start-up knows about the line, from the command line, the drop file, the BBS's
// environment and the local console. A BBS that has the door connect to it ("/CONNECT=")
// is connected to here, once for the session.
LineFacts lineFacts() {
    const DoorSession& s = session();
    const int port = frame().commandLine.connectPort;
    const int connection = port > 0 ? connectToLocalPort(port) : -1;
    const int connectErrno = errno;
    return LineFacts{.stdioSwitch = frame().commandLine.stdio,
                     .rawSwitch = frame().commandLine.raw,
                     .bbsRelays = std::getenv("SBBSNODE") != nullptr,
                     .door32 = namesCallersLine(upperAscii(s.dropFilePath)),
                     .commType = s.door32CommType,
                     .descriptor = s.door32Descriptor,
                     .consoleOnStdio = platform().console->terminalFd() >= 0,
                     .connectPort = port,
                     .connection = connection,
                     .connectErrno = connection < 0 ? connectErrno : 0};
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

// There is no FOSSIL driver to answer: the door says so and ends with the farewell.
void fossilFailure() {
    clearScreen(colour::black);
    display("Fossil driver not initialized!",
            {.fg = colour::lightRed, .blink = true, .row = 10, .lineBreak = true, .centre = true});
    waitSeconds(5);
    noteFailure(exitStatus::callersLine, "Fossil driver not initialized!");
    endDoor("Y");
}

// Opens the caller's line that start-up chose and arms the carrier-loss report. The status
// word is a local one: the port number and the interrupt number stay as they were, so a
// refresh opens the line exactly as start-up did.
void openCallerLine() {
    const DoorSession& s = session();
    bool fossil = frame().useFossil == 1;
    Int16 status = 0;
    serialInit({.comPort = s.comPort, .backEnd = Int16(fossil ? 1 : 0)}, status);
    if (fossil && status != fossilSignature) fossilFailure();
    carrierLostEvent(onCarrierLost);
    whileOutputWaits(watchWhileOutputWaits);
}

}  // namespace vellumet
