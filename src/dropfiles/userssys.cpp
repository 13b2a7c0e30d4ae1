/*
 * Loads a session from USERS.SYS and the files that go with it, and maps the USERS.SYS record to
 * session fields. The sources are taken in a fixed order, with USERS.SYS last, so where two
 * sources fill the same field its value stands. The raw record is kept in the session beside the
 * decoded fields.
 */
#include "dropfiles/binarykinds.h"
#include "dropfiles/getsys.h"
#include "platform/files.h"

namespace vellumet {

namespace {

using S = DoorSession;
using namespace encodings;

// USERS.SYS record 1: 258 bytes, or 285 from version 1500 on, when the alias follows.
const BinaryField usersSysTable[] = {
    {.offset = 0, .width = 2, .encoding = &int16, .field = &S::usersSysVersion, .writtenBy = noKind},
    {.offset = 39, .width = 1, .encoding = &byteOne},
    {.offset = 40, .width = 26, .encoding = &nulPaddedText, .field = &S::userName, .writtenBy = noKind},
    {.offset = 66, .width = 25, .encoding = &nulPaddedText, .field = &S::userCity, .writtenBy = noKind},
    {.offset = 91, .width = 13, .encoding = &nulPaddedText, .field = &S::userPassword, .writtenBy = noKind},
    {.offset = 104, .width = 14, .encoding = &trimmedText, .field = &S::dataPhone, .writtenBy = noKind},
    {.offset = 118, .width = 14, .encoding = &trimmedText, .field = &S::homePhone, .writtenBy = noKind},
    {.offset = 134, .width = 6, .encoding = &timeNow},
    {.offset = 140, .width = 1, .encoding = &expertByte, .field = &S::expertMode, .writtenBy = noKind},
    {.offset = 141, .width = 1, .encoding = &text, .field = &S::defaultProtocol},
    {.offset = 145, .width = 2, .encoding = &int16, .field = &S::securityLevel},
    {.offset = 147, .width = 2, .encoding = &int16, .field = &S::timesOn, .writtenBy = noKind},
    {.offset = 149, .width = 1, .encoding = &byteValue, .field = &S::pageLength},
    {.offset = 150, .width = 2, .encoding = &int16, .field = &S::uploadCount},
    {.offset = 152, .width = 2, .encoding = &int16, .field = &S::downloadCount},
    {.offset = 158, .width = 31, .encoding = &nulPaddedText, .field = &S::userComment, .writtenBy = noKind},
    {.offset = 220, .width = 2, .encoding = &elapsedMinutes, .field = &S::elapsedToday},
    {.offset = 222, .width = 2, .encoding = &dayNumber, .field = &S::expirationDate},
    {.offset = 259, .width = 26, .encoding = &aliasText, .field = &S::userAlias},
};

}  // namespace

// Rows marked noKind are read but not written back, the version word among them. The rows at 39
// and 134 name no session field.
const FieldTable usersSysFields{usersSysTable};

// Swaps the nine characters of "USERS.SYS" at the end of the disk path for another name:
// "/bbs/USERS.SYS" keeps "/bbs/". A path shorter than nine leaves just the name to resolve.
// dropFileDiskPath must already be set.
Text besideUsersSys(const Text& name) {
    const Text& usersSys = session().dropFileDiskPath;
    return resolvePath(usersSys.substr(0, usersSys.size() >= 9 ? usersSys.size() - 9 : 0) + name);
}

// Type 2: the PCBOARD.SYS beside it, PCBOARD.DAT, the dates of the users-file record, then
// USERS.SYS itself, whose version word says how long its record is.
void readUsersSys() {
    atPlace(readPlaceOf(dropTypes::usersSys), [] {
        DoorSession& s = session();
        s.dropFileType = dropTypes::usersSys;
        s.dropFileDiskPath = dropFileOnDisk();
        Text pcboardSys = pcboardSysPath(usersSysKind);
        // A short PCBOARD.SYS stops the reader here, before any session field is filled from a
        // record.
        if (fileSizeAt(pcboardSys) < static_cast<off_t>(pcboardSysLength)) throw NothingToServe{.failure = "Error reading PCBOARD.SYS", .shown = "Error reading PCBOARD.SYS"};
        takePcboardSysRecord(pcboardSys, usersSysKind);
        readPcboardDat();
        // Last call and last scan dates have no row in the USERS.SYS table, so they come from
        // here; the expiration date is read again below.
        readUsersFileRecord(usersSysKind);
        Record record = readSoleRecord(s.dropFileDiskPath, usersSysLength);
        // The version word sits in the first 258 bytes, so the short read comes first. Version
        // 1499 keeps it; 1500 reads again at 285, which is where the alias ends (259 + 26).
        if (int16At(record, 0) >= usersSysAliasVersion) record = readSoleRecord(s.dropFileDiskPath, usersSysAliasLength);
        // The local record is moved from here, so decoding must use the session's copy.
        s.usersSysRecord = std::move(record);
        readFields(usersSysFields, s.usersSysRecord, usersSysKind);
    });
}

}  // namespace vellumet
