/*
 * Reads PCBOARD.SYS into the session through a table that ties byte positions to session fields.
 * The raw record is kept in the session as well, because bytes without a row must go back
 * unchanged. For type 1 the steps build on each other: the path on disk leads to the record and to
 * PCBOARD.DAT, which names the users file holding the caller's record. The `kind` argument lets a
 * PCBOARD.SYS beside USERS.SYS use the same table with fewer rows applied.
 */
#include "dropfiles/binarykinds.h"
#include "dropfiles/getsys.h"
#include "platform/files.h"

namespace vellumet {

namespace {

using S = DoorSession;
using namespace encodings;

// PCBOARD.SYS record 1. Bytes no row names are kept as read and written back unchanged.
const BinaryField pcboardSysTable[] = {
    {.offset = 0, .width = 2, .encoding = &flagText, .field = &S::localDisplayOn},
    {.offset = 2, .width = 2, .encoding = &flagText, .field = &S::printerOn},
    {.offset = 4, .width = 2, .encoding = &flagText, .field = &S::pageBell},
    {.offset = 6, .width = 2, .encoding = &flagText, .field = &S::callerAlarm},
    {.offset = 8, .width = 1, .encoding = &trimmedText, .field = &S::sysopNextFlag},
    {.offset = 9, .width = 2, .encoding = &flagText, .field = &S::errorCorrecting, .writtenBy = noKind},
    {.offset = 11, .width = 1, .encoding = &yesFlag, .field = &S::colorOn, .writtenBy = noKind},
    {.offset = 11, .width = 1, .encoding = &yesNoLetter, .field = &S::graphicsMode},
    {.offset = 12, .width = 1, .encoding = &text, .field = &S::nodeChatStatus},
    {.offset = 13, .width = 5, .encoding = &trimmedText, .field = &S::portBaud, .writtenBy = noKind},
    {.offset = 18, .width = 5, .encoding = &upperText, .field = &S::callerBaud, .writtenBy = noKind},
    {.offset = 23, .width = 2, .encoding = &int16, .field = &S::userRecordNumber, .writtenBy = noKind},
    {.offset = 25, .width = 15, .encoding = &trimmedText, .field = &S::firstName, .writtenBy = noKind},
    {.offset = 40, .width = 12, .encoding = &trimmedText, .field = &S::userPassword, .readBy = pcboardSysKind,
     .writtenBy = noKind},
    {.offset = 52, .width = 2, .encoding = &int16, .field = &S::logonMinute, .writtenBy = noKind},
    {.offset = 54, .width = 2, .encoding = &int16, .field = &S::minutesUsed, .readBy = pcboardSysKind},
    {.offset = 56, .width = 5, .encoding = &text, .field = &S::logonTime, .writtenBy = noKind},
    {.offset = 61, .width = 2, .encoding = &int16, .field = &S::minutesAllowed, .writtenBy = noKind},
    {.offset = 63, .width = 2, .encoding = &kilobytes, .field = &S::downloadBytesAllowed},
    {.offset = 65, .width = 1, .encoding = &text, .field = &S::conferenceNumber, .writtenBy = noKind},
    {.offset = 80, .width = 4, .encoding = &trimmedText, .field = &S::languageExt, .readBy = pcboardSysKind,
     .writtenBy = pcboardSysKind},
    {.offset = 84, .width = 25, .encoding = &trimmedText, .field = &S::userName, .readBy = pcboardSysKind,
     .writtenBy = noKind},
    {.offset = 109, .width = 2, .encoding = &int16, .field = &S::minutesLeftAtEntry, .writtenFrom = &S::minutesLeft},
    {.offset = 111, .width = 1, .encoding = &byteValue, .field = &S::nodeNumber, .writtenBy = noKind},
    {.offset = 125, .width = 1, .encoding = &digit, .field = &S::comPort, .writtenBy = noKind},
};

}  // namespace

// Byte 11 has two rows: both are read, as a colour flag and as a letter, but only the letter may
// be written. Two rows writing one byte would overwrite each other. The row at offset 109 is read
// into minutesLeftAtEntry and written from minutesLeft.
const FieldTable pcboardSysFields{pcboardSysTable};

Text dropFileOnDisk() { return resolvePath(session().dropFileOpenPath); }

// For any kind but usersSysKind this is the path of the file already opened, so dropFileDiskPath
// must be set before the call.
Text pcboardSysPath(uint8_t kind) {
    return kind == usersSysKind ? besideUsersSys("PCBOARD.SYS") : session().dropFileDiskPath;
}

void takePcboardSysRecord(const Text& path, uint8_t kind) {
    DoorSession& s = session();
    s.pcboardSysRecord = readSoleRecord(path, pcboardSysLength);
    readFields(pcboardSysFields, s.pcboardSysRecord, kind);
    // Without a connect rate there is no caller to serve: the door ends at once, silently on
    // the screens, but with a failing exit status so that the BBS can tell.
    if (s.callerBaud.empty()) throw NothingToServe{.failure = "PCBOARD.SYS gives no connect rate"};
}

// Type 1: PCBOARD.SYS, then PCBOARD.DAT for the users file, then the caller's record in it.
void readPcboardSys() {
    atPlace(readPlaceOf(dropTypes::pcboardSys), [] {
        DoorSession& s = session();
        // The type is set first because readPcboardDat consults it to decide where PCBOARD.DAT
        // lies.
        s.dropFileType = dropTypes::pcboardSys;
        checkDropFile(s.dropFileOpenPath, readPlaceOf(dropTypes::pcboardSys));
        // This must precede readPcboardDat, which may form its own path by replacing the last
        // three characters of this one with "DAT".
        s.dropFileDiskPath = dropFileOnDisk();
        takePcboardSysRecord(s.dropFileDiskPath, pcboardSysKind);
        // This fills usersFilePath, so it has to run before the users-file record is read.
        readPcboardDat();
        readUsersFileRecord(pcboardSysKind);
    });
}

}  // namespace vellumet
