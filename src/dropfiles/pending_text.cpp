// Placeholders until the text drop-file kinds are read and written.
#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"

namespace vellumet {
void readDoorSys() {}
void readCallInfo() {}
void readDorInfo() {}
void readSfDoors() {}
void readUserInfo() {}
void readGtUser() {}
void readTriBbs() {}
void writeDoorSys() {}
void writeCallInfo() {}
void writeDorInfo() {}
void writeSfDoors() {}
void writeUserInfo() {}
void writeTriBbs() {}
}  // namespace vellumet
