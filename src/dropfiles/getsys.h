// getsys: reading the BBS drop files into the session record. Each reader takes its path from
// session().dropFilePath (and opens the file found for it on disk), fills the session and
// sets dropFileType; a missing or bad file ends the door from inside the reader.
#pragma once
#include "dropfiles/dropkinds.h"
#include "dropfiles/session.h"
#include "platform/errors.h"

namespace vellumet {

// Readers never draw: a drop file they cannot read is raised as one of these, and start-up
// shows the sysop what it means before the door ends.
// The drop file is not there: "Error reading System File!!", then the error trap with `error`.
struct MissingDropFile {
    DoorError error;
};
// The drop file leaves the door no caller to serve: the door ends at once with status 1,
// without the error trap and without any write-back. `shown`, when not empty, is told the
// sysop first (a missing or short PCBOARD.SYS beside USERS.SYS); `failure` is repeated on
// standard error.
struct NothingToServe {
    Text failure;
    Text shown{};
};

// Returns when the drop file at `path` can be opened for reading; otherwise raises
// MissingDropFile (53, `placeCode`).
void checkDropFile(const Text& path, int placeCode);

// The binary kinds (types 1 and 2), with PCBOARD.DAT and the caller's users-file record.
void readPcboardSys();
void readUsersSys();
void readPcboardDat();

// The text kinds.
void readDoorSys();    // type 3
void readCallInfo();   // type 4
void readDorInfo();    // type 6
void readSfDoors();    // type 7
void readUserInfo();   // type 8 (start-up reads the DOOR.SYS beside it first)
void readGtUser();     // type 9 (start-up reads configuration lines 5 and 6 first)
void readTriBbs();     // type 10
void readDoor32Sys();  // type 11, never written back

}  // namespace vellumet
