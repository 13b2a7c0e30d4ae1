// The text kinds' writers: each rewrites its file from the table it was read with.
#include "dropfiles/putsys.h"
#include "dropfiles/textdrop.h"

namespace vellumet {

void writeDoorSys() { writeTextDropFile(doorSysFormat); }
void writeCallInfo() { writeTextDropFile(callInfoFormat); }
void writeUserInfo() { writeTextDropFile(userInfoFormat); }
void writeDorInfo() { writeTextDropFile(dorInfoFormat); }
void writeSfDoors() { writeTextDropFile(sfDoorsFormat); }
void writeTriBbs() { writeTextDropFile(triBbsFormat); }

}  // namespace vellumet
