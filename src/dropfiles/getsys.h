// Reading the BBS drop files into the session record. Each reader takes its path from
// session().dropFilePath (and opens the file found for it on disk), fills the session and
// sets dropFileType; a missing or bad file ends the door from inside the reader.
#pragma once
#include "dropfiles/session.h"
#include "platform/errors.h"

namespace vellumet {

// The values of dropFileType: which kind of drop file the session was read from.
namespace dropTypes {
constexpr int pcboardSys = 1, usersSys = 2, doorSys = 3, callInfo = 4, dorInfo = 6, sfDoors = 7;
constexpr int userInfo = 8, gtUser = 9, triBbs = 10, door32Sys = 11;
}  // namespace dropTypes

// Where each reader reports a missing drop file in the error log.
namespace placeCodes {
constexpr int callInfo = 20, doorSys = 30, dorInfo = 40, gtUser = 45, pcboardSys = 50;
constexpr int triBbs = 73, userInfo = 75, sfDoors = 120;
// USERS.SYS, which has no existence check of its own, and the binary writers.
constexpr int usersSys = 55, writePcboardSys = 51, writeUsersSys = 56;
// DOOR32.SYS, and the writers of the text kinds: one above the place of their reader.
constexpr int door32Sys = 32;
constexpr int writeCallInfo = 21, writeDoorSys = 31, writeDorInfo = 41, writeTriBbs = 74;
constexpr int writeUserInfo = 76, writeSfDoors = 121;
}  // namespace placeCodes

// Readers never draw: a drop file they cannot read is raised as one of these, and start-up
// shows the sysop what it means before the door ends.
// The drop file is not there: "Error reading System File!!", then the error trap with `error`.
struct MissingDropFile {
    DoorError error;
};
// The PCBOARD.SYS beside USERS.SYS is missing or short: "Error reading PCBOARD.SYS", then
// the door ends with status 1 and without the error trap or any write-back.
struct MissingPcboardSys {};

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
