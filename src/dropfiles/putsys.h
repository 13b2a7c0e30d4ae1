// putsys: writing the caller's data back into the drop file the session was read from.
#pragma once
#include <cstdint>

namespace vellumet {

// Chooses the writer by dropFileType; GTUSER.BBS and DOOR32.SYS write nothing.
void writeBackDropFile();
// True for every dropFileType a reader sets, written back or not.
bool knownDropFileType(int16_t type);

// The binary kinds: the caller's users-file record, then PCBOARD.SYS (and USERS.SYS).
void writePcboardSys();
void writeUsersSys();

// The text kinds, each rewritten from the table it was read with.
void writeDoorSys();
void writeCallInfo();
void writeDorInfo();
void writeSfDoors();
void writeUserInfo();
void writeTriBbs();

}  // namespace vellumet
