#include <algorithm>
#include <cmath>

#include "console/console.h"
#include "dropfiles/putsys.h"
#include "frame/hgrove.h"
#include "platform/openfiles.h"
#include "platform/platform.h"
#include "platform/textutil.h"
#include "screen/display.h"
#include "screen/localscreen.h"
#include "screen/scrsave.h"
#include "serial/serial.h"

namespace vellumet {

namespace {

// The blanks that centre a line on a terminal without cursor control: half of what the
// line leaves of 80 columns, a half going to the even neighbour. `measured` is the text
// whose length counts, cut to 78.
Text centringBlanks(const Text& measured) {
    double length = static_cast<double>(std::min<size_t>(measured.size(), 78));
    return Text(static_cast<size_t>(std::nearbyint((80.0 - length) / 2.0)), ' ');
}

// One farewell line: centred by display on an ANSI terminal, preceded by blanks otherwise.
void farewellLine(const Text& text, const Text& measured, Int16 fg, Int16 lineBreakAfter) {
    bool ansi = session().ansiOn == flagOn;
    display(ansi ? text : centringBlanks(measured) + text,
            {.fg = fg, .lineBreak = lineBreakAfter != 0, .centre = ansi, .colorCodes = true});
}

// Thanks the caller and says the BBS is coming back.
void farewell() {
    const DoorSession& s = session();
    Text bbs = trimmed(s.bbsName);
    lineBreak(1);
    farewellLine("Thank you for using ^" + s.programName + "^", "Thank YOU FOR USING " + s.programName, 14, 1);
    lineBreak(1);
    farewellLine("Please wait while |" + bbs + "| reloads.", "PLEASE WAIT WHILE " + bbs + " RELOADS.", 11, 0);
    display(" ", {.fg = colour::white, .lineBreak = true});
}

// Tells the sysop that no drop file could be written because none of a known kind was read.
void systemFileError() {
    showErrorBanner();
    localPrintAt("Error writing System File!!", {.row = errorTextRow, .col = errorTextCol});
    waitSeconds(4);
}

}  // namespace

void endAtOnce(int status, const Text& failure) {
    noteFailure(status, failure);
    closeAllFiles();
    platform().console->present();
    throw DoorExit{status};
}

// Ends the session in order: farewell when asked, write-back unless local, port released.
void endDoor(const Text& reason) {
    FrameFields& f = frame();
    DoorSession& s = session();
    f.ending = true;
    carrierLostEvent(nullptr);
    closeAllFiles();
    if (frame().commandLine.local) {
        localPrint("", colour::white, colour::black, true);
        localPrint("Returning you to DOS", colour::white, colour::black, true);
    } else {
        if (upperCased(reason) == "Y") farewell();
        if (knownDropFileType(s.dropFileType))
            writeBackDropFile();
        else
            systemFileError();
    }
    if (s.localMode == 0) serialClose();
    closeAllFiles();
    platform().console->present();
    throw DoorExit{f.exitStatus};
}

}  // namespace vellumet
