/*
 * Keeps one constant table of drop-file kinds and answers questions about a kind by a linear
 * search of it, either by the name at the end of a path or by the type number held in the session.
 * Name lookups return the first row that matches, so the order of the rows matters. Most rows wrap
 * a reader that needs no configuration; USERINFO.DAT and GTUSER.BBS have their own functions,
 * which prepare the session before the plain reader runs. The lookups built on the two searches
 * turn a missing row into false or 0, so their callers need no null test.
 */
#include "dropfiles/dropkinds.h"

#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"

namespace vellumet {

namespace {

// Gives a reader without parameters the signature the table needs. The reader is a template
// argument, so each use is an ordinary function whose address can stand in a constexpr row.
template <void (*read)()>
void readOnly(const ConfigLines&) {
    read();
}

// A number from a configuration line, raised to 1 when it is missing, 0 or below.
Int16 atLeastOne(const Text& line) {
    Int16 n = int16Of(line);
    return n < 1 ? Int16{1} : n;
}

// USERINFO.DAT says little of the caller: the DOOR.SYS beside it is read first.
void readUserInfoBesideDoorSys(const ConfigLines&) {
    DoorSession& s = session();
    // The reader takes its path from the session, so both spellings are saved and pointed at
    // DOOR.SYS for the first read. 12 is the length of "USERINFO.DAT": "C:\BBS\USERINFO.DAT"
    // becomes "C:\BBS\DOOR.SYS".
    Text upper = s.dropFilePath, typed = s.dropFileOpenPath;
    s.dropFilePath = upper.substr(0, upper.size() - 12) + "DOOR.SYS";
    s.dropFileOpenPath = typed.substr(0, typed.size() - 12) + "DOOR.SYS";
    readDoorSys();
    // The paths must be back before readUserInfo, or it would read DOOR.SYS again. Clearing
    // dropFileDiskPath keeps the first file's value from carrying over into the second read.
    s.dropFilePath = upper;
    s.dropFileOpenPath = typed;
    s.dropFileDiskPath.clear();
    readUserInfo();
}

// GTUSER.BBS names neither port nor node: configuration lines 5 and 6 do.
void readGtUserWithPort(const ConfigLines& config) {
    DoorSession& s = session();
    if (config.has(5)) s.comPortName = config.line(5);
    s.comPort = atLeastOne(config.line(5));
    s.nodeNumber = atLeastOne(config.line(6));
    readGtUser();
}

// The writers' places are one above their readers'; USERS.SYS has no existence check of
// its own, and reads at 55.
constexpr DropFileKind kinds[] = {
    {.type = dropTypes::pcboardSys, .name = "PCBOARD.SYS", .within = 11, .readPlace = 50, .writePlace = 51,
     .read = readOnly<readPcboardSys>, .write = writePcboardSys, .carriesNextFlag = true},
    {.type = dropTypes::usersSys, .name = "USERS.SYS", .within = 9, .readPlace = 55, .writePlace = 56,
     .read = readOnly<readUsersSys>, .write = writeUsersSys, .carriesNextFlag = true},
    {.type = dropTypes::doorSys, .name = "DOOR.SYS", .within = 8, .readPlace = 30, .writePlace = 31,
     .read = readOnly<readDoorSys>, .write = writeDoorSys},
    {.type = dropTypes::callInfo, .name = "CALLINFO.BBS", .within = 12, .readPlace = 20, .writePlace = 21,
     .read = readOnly<readCallInfo>, .write = writeCallInfo},
    {.type = dropTypes::dorInfo, .name = "DORINFO", .within = 12, .readPlace = 40, .writePlace = 41,
     .read = readOnly<readDorInfo>, .write = writeDorInfo},
    {.type = dropTypes::sfDoors, .name = "SFDOORS.DAT", .within = 11, .readPlace = 120, .writePlace = 121,
     .read = readOnly<readSfDoors>, .write = writeSfDoors},
    {.type = dropTypes::userInfo, .name = "USERINFO.DAT", .within = 12, .readPlace = 75, .writePlace = 76,
     .read = readUserInfoBesideDoorSys, .write = writeUserInfo},
    {.type = dropTypes::gtUser, .name = "GTUSER.BBS", .within = 10, .readPlace = 45, .writePlace = 0,
     .read = readGtUserWithPort, .write = nullptr},
    {.type = dropTypes::triBbs, .name = "TRIBBS.SYS", .within = 10, .readPlace = 73, .writePlace = 74,
     .read = readOnly<readTriBbs>, .write = writeTriBbs},
    {.type = dropTypes::door32Sys, .name = "DOOR32.SYS", .within = 10, .readPlace = 32, .writePlace = 0,
     .read = readOnly<readDoor32Sys>, .write = nullptr, .namesCallersLine = true},
};

}  // namespace

std::span<const DropFileKind> dropFileKinds() { return kinds; }

const DropFileKind* dropFileKindFor(const Text& upperPath) {
    for (const DropFileKind& kind : kinds) {
        // The test keeps the unsigned subtraction from wrapping on a short path. DORINFO has 7
        // letters but a window of 12, which leaves room for "1.DEF" after it.
        size_t from = upperPath.size() > kind.within ? upperPath.size() - kind.within : 0;
        if (upperPath.find(kind.name, from) != Text::npos) return &kind;
    }
    return nullptr;
}

bool namesCallersLine(const Text& upperPath) {
    const DropFileKind* kind = dropFileKindFor(upperPath);
    return kind != nullptr && kind->namesCallersLine;
}

const DropFileKind* dropFileKindOfType(Int16 type) {
    for (const DropFileKind& kind : kinds)
        if (kind.type == type) return &kind;
    return nullptr;
}

bool carriesNextFlag(const DoorSession& s) {
    const DropFileKind* kind = dropFileKindOfType(s.dropFileType);
    return kind != nullptr && kind->carriesNextFlag;
}

// atPlace takes 0 as no location, so an unknown type leaves a failure without a place.
int readPlaceOf(Int16 type) {
    const DropFileKind* kind = dropFileKindOfType(type);
    return kind != nullptr ? kind->readPlace : 0;
}

int writePlaceOf(Int16 type) {
    const DropFileKind* kind = dropFileKindOfType(type);
    return kind != nullptr ? kind->writePlace : 0;
}

}  // namespace vellumet
