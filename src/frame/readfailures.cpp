#include "dropfiles/binaryrecord.h"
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
    } catch (const MissingPcboardSys&) {
        localBell();
        localPrint("Error reading PCBOARD.SYS", colour::white, colour::black, true);
        waitSeconds(4);
        endWhileReading("Error reading PCBOARD.SYS");
    }
}

}  // namespace vellumet
