// Placeholders until the binary drop-file kinds are read and written.
#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"

namespace vellumet {
void readPcboardSys() {}
void readUsersSys() {}
void readPcboardDat() {}
void writePcboardSys() {}
void writeUsersSys() {}
}  // namespace vellumet
