#include "dropfiles/binarykinds.h"
#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "platform/files.h"

namespace vellumet {

namespace {

// Both binary writers: the caller's users-file record, PCBOARD.SYS, and for type 2 USERS.SYS,
// each updated in place. Every record is made up before the first is written, so a value
// that cannot be stored (a security level above 255) leaves all three files as they were.
void writeBinaryDropFiles(uint8_t kind) {
    DoorSession& s = session();
    writeFields(usersFileFields, s.usersFileRecord, kind);
    writeFields(pcboardSysFields, s.pcboardSysRecord, kind);
    if (kind == usersSysKind) writeFields(usersSysFields, s.usersSysRecord, kind);
    writeRecord(resolvePath(s.usersFilePath), s.usersFileRecord, s.userRecordNumber);
    writeRecord(pcboardSysPath(kind), s.pcboardSysRecord, 1);
    if (kind == usersSysKind) writeRecord(s.dropFileDiskPath, s.usersSysRecord, 1);
}

}  // namespace

void writePcboardSys() {
    atPlace(writePlaceOf(dropTypes::pcboardSys), [] { writeBinaryDropFiles(pcboardSysKind); });
}

void writeUsersSys() {
    atPlace(writePlaceOf(dropTypes::usersSys), [] { writeBinaryDropFiles(usersSysKind); });
}

}  // namespace vellumet
