// The frame's fields, the reset of every floor's session state, and the failure record.
#include "console/terminalconsole.h"
#include "frame/hgrove.h"
#include "line/line.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "serial/serial.h"

namespace vellumet {

namespace {
// One object holds this state; a reset assigns over it in place, so references taken through
// frame() stay valid.
FrameFields theFrame;
}  // namespace

FrameFields& frame() { return theFrame; }

// This clears the command line fields too, so they must be filled in after a reset.
void resetFrameFields() { theFrame = FrameFields{}; }

void resetSession() {
    resetDoorSession();
    resetSessionClock();
    resetConsoleState();
    resetLineState();
    resetScreenState();
    resetFrameFields();
}

void noteFailure(int status, const Text& text) {
    frame().exitStatus = status;
    // The text is dropped when descriptor 2 leads to the caller; the exit status is kept either
    // way.
    frame().failureLine = stderrIsCallersLine() ? Text{} : "vellumet: " + text;
}

bool stderrIsCallersLine() {
    Line* line = platform().line;
    if (line != nullptr && line->isOpen() && line->childFd() >= 0 && sameOpenFile(2, line->childFd())) return true;
    // Even with no line open, the stdio switch makes a descriptor 2 shared with 0 or 1 count as
    // the caller's.
    return frame().commandLine.stdio && (sameOpenFile(2, 0) || sameOpenFile(2, 1));
}

}  // namespace vellumet
