/*
 * Runs the given reader and holds back two of its failures long enough for the sysop to read a
 * message; other exceptions pass straight through to the caller.
 */
#include "dropfiles/getsys.h"
#include "frame/hgrove.h"
#include "screen/localscreen.h"
#include "screen/scrsave.h"

namespace vellumet {

void readShowingFailures(const std::function<void()>& read) {
    try {
        read();
    } catch (const MissingDropFile& missing) {
        localClear();
        localBell();
        localPrintAt("Error reading System File!!", {.row = 19, .col = 20, .fg = colour::lightRed});
        waitSeconds(4);
        throw missing.error;
    } catch (const NothingToServe& nothing) {
        if (!nothing.shown.empty()) {
            localBell();
            localPrint(nothing.shown, colour::white, colour::black, true);
            waitSeconds(4);
        }
        // Leaves by throwing DoorExit, which runDoor turns into the exit code; an empty shown text
        // skips only the bell, message and wait.
        endAtOnce(exitStatus::errorTrap, nothing.failure);
    }
}

}  // namespace vellumet
