#include "dropfiles/getsys.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "screen/localscreen.h"
#include "screen/scrsave.h"

namespace vellumet {

// A reader's first step: the drop file must be there before anything is taken from it.
void checkDropFile(const Text& path, int placeCode) {
    if (fileExists(resolvePath(path)) == flagOn) return;
    localClear();
    localBell();
    localPrintAt(19, 20, "Error reading System File!!", 12, 0, false);
    waitSeconds(4);
    throw DoorError{.code = errors::fileNotFound, .location = placeCode, .file = resolvePath(path)};
}

}  // namespace vellumet
