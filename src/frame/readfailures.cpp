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
        localPrintAt(19, 20, "Error reading System File!!", 12, 0, false);
        waitSeconds(4);
        throw missing.error;
    } catch (const MissingPcboardSys&) {
        localBell();
        localPrint("Error reading PCBOARD.SYS", 15, 0, true);
        waitSeconds(4);
        endWhileReading("Error reading PCBOARD.SYS");
    }
}

}  // namespace vellumet
