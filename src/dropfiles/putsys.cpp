// putsys: writing the drop file back, by the writer the kinds table names for the kind read.
#include "dropfiles/putsys.h"

#include "dropfiles/dropkinds.h"

namespace vellumet {

bool knownDropFileType(int16_t type) { return dropFileKindOfType(type) != nullptr; }

// Hands the session to the writer of the kind that was read; some kinds write nothing.
void writeBackDropFile() {
    const DropFileKind* kind = dropFileKindOfType(session().dropFileType);
    if (kind != nullptr && kind->write != nullptr) kind->write();
}

}  // namespace vellumet
