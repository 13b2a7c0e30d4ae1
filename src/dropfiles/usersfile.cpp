/*
 * Maps byte ranges of the caller's users-file record to session fields and loads that record into
 * the session. The raw record is stored first and then decoded through the table, with the kind
 * passed in choosing which rows are read. The session's users-file path and record number must be
 * set before the load.
 */
#include "dropfiles/binarykinds.h"
#include "platform/files.h"

namespace vellumet {

namespace {

using S = DoorSession;
using namespace encodings;

// The caller's 400-byte record in the BBS users file. A USERS.SYS session reads only the
// dates here (the rest comes from USERS.SYS), but both kinds write every row back.
const BinaryField usersFileTable[] = {
    {.offset = 25, .width = 24, .encoding = &trimmedText, .field = &S::userCity, .readBy = pcboardSysKind},
    {.offset = 61, .width = 13, .encoding = &trimmedText, .field = &S::dataPhone, .readBy = pcboardSysKind},
    {.offset = 74, .width = 13, .encoding = &trimmedText, .field = &S::homePhone, .readBy = pcboardSysKind},
    {.offset = 87, .width = 6, .encoding = &dateYymmdd, .field = &S::lastCallDate},
    {.offset = 98, .width = 1, .encoding = &text, .field = &S::expertMode, .readBy = pcboardSysKind},
    {.offset = 99, .width = 1, .encoding = &text, .field = &S::defaultProtocol, .readBy = pcboardSysKind},
    {.offset = 101, .width = 6, .encoding = &text, .field = &S::lastScanDate},
    {.offset = 107, .width = 1, .encoding = &byteValue, .field = &S::securityLevel, .readBy = pcboardSysKind},
    {.offset = 108, .width = 2, .encoding = &int16, .field = &S::timesOn, .readBy = pcboardSysKind},
    {.offset = 110, .width = 1, .encoding = &byteValue, .field = &S::pageLength, .readBy = pcboardSysKind},
    {.offset = 111, .width = 2, .encoding = &int16, .field = &S::uploadCount, .readBy = pcboardSysKind},
    {.offset = 113, .width = 2, .encoding = &int16, .field = &S::downloadCount, .readBy = pcboardSysKind},
    {.offset = 123, .width = 30, .encoding = &trimmedText, .field = &S::userComment, .readBy = pcboardSysKind},
    {.offset = 185, .width = 6, .encoding = &text, .field = &S::expirationDate},
};

}  // namespace

// The last row ends at byte 185 + 6 = 191 of the 400, so no row here names the bytes after it.
const FieldTable usersFileFields{usersFileTable};

void readUsersFileRecord(uint8_t kind) {
    DoorSession& s = session();
    // The whole record stays in the session, including bytes no row decodes, and the next step
    // decodes from this stored copy.
    s.usersFileRecord = readRecord(resolvePath(s.usersFilePath), usersFileRecordLength, s.userRecordNumber);
    readFields(usersFileFields, s.usersFileRecord, kind);
}

}  // namespace vellumet
