#include "dropfiles/getsys.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace vellumet {

// A reader's first step: the drop file must be there before anything is taken from it.
void checkDropFile(const Text& path, int placeCode) {
    if (canOpenToRead(resolvePath(path))) return;
    throw MissingDropFile{DoorError{.code = errors::fileNotFound, .location = placeCode, .file = resolvePath(path)}};
}

}  // namespace vellumet
