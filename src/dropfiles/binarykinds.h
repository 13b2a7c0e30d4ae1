// The records of the two binary drop-file kinds, PCBOARD.SYS (type 1) and USERS.SYS
// (type 2, with a PCBOARD.SYS beside it), and the steps their readers and writers share.
#pragma once
#include "dropfiles/binaryrecord.h"

namespace vellumet {

constexpr size_t pcboardSysLength = 128, usersFileRecordLength = 400;
constexpr size_t usersSysLength = 258, usersSysAliasLength = 285;
constexpr Int16 usersSysAliasVersion = 1500;  // from this version on USERS.SYS carries the alias

extern const FieldTable pcboardSysFields, usersFileFields, usersSysFields;

// The drop file named by the configuration, as found on disk.
Text dropFileOnDisk();
// The file `name` in the directory of the USERS.SYS that was read.
Text besideUsersSys(const Text& name);
// The PCBOARD.SYS of a session of `kind`: the drop file itself, or the one beside USERS.SYS.
Text pcboardSysPath(uint8_t kind);
// Takes PCBOARD.SYS record 1 into the session; an empty connect rate ends the door at once.
void takePcboardSysRecord(const Text& path, uint8_t kind);
// Reads the caller's users-file record (record userRecordNumber) and its fields for `kind`.
void readUsersFileRecord(uint8_t kind);

}  // namespace vellumet
