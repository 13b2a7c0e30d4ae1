// Writing the caller's data back into the drop file the session was read from.
#pragma once

namespace vellumet {

// Chooses the writer by dropFileType; types 5 and 9 write nothing.
void writeBackDropFile();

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
