// The kinds of drop file the door reads, one row each: the only place that knows what a
// kind is. Start-up chooses the row by the drop file's name, the readers and writers take
// their error-log places from it, the write-back its writer, and the status line and the
// sysop keys what the kind carries.
#pragma once
#include <span>
#include <vector>

#include "dropfiles/session.h"

namespace vellumet {

// The door's configuration file: its first six lines, trimmed of blanks; a missing line is
// empty. Two readers need more than the drop file says (GTUSER.BBS takes its port and
// node from lines 5 and 6).
struct ConfigLines {
    std::vector<Text> lines;
    Text line(size_t n) const { return n <= lines.size() ? lines[n - 1] : Text{}; }
    bool has(size_t n) const { return n <= lines.size(); }
};

// The values of dropFileType: which kind the session was read from.
namespace dropTypes {
constexpr Int16 pcboardSys = 1, usersSys = 2, doorSys = 3, callInfo = 4, dorInfo = 6, sfDoors = 7;
constexpr Int16 userInfo = 8, gtUser = 9, triBbs = 10, door32Sys = 11;
}  // namespace dropTypes

struct DropFileKind {
    Int16 type;        // the session's dropFileType
    const char* name;  // chooses the kind when it stands within the path's last `within` characters
    size_t within;
    int readPlace;   // where the reader's failures are logged
    int writePlace;  // where the writer's are; 0 for a kind never written back
    void (*read)(const ConfigLines& config);
    void (*write)();  // null for a kind never written back
    bool carriesNextFlag = false;  // the sysop's "next" flag (Alt+N), shown on the status line
    bool namesCallersLine = false;  // the file names the descriptor the caller is on
};

// Every kind, in the order their names are tried (DOOR32.SYS last, after every older kind).
std::span<const DropFileKind> dropFileKinds();
// The kind a drop-file path (upper case) names, or null when it names none the door reads.
const DropFileKind* dropFileKindFor(const Text& upperPath);
// True when the kind a drop-file path (upper case) names tells which descriptor the
// caller is on.
bool namesCallersLine(const Text& upperPath);
// The kind a reader set as dropFileType, or null for a type no reader sets.
const DropFileKind* dropFileKindOfType(Int16 type);
// True when the session's kind carries the sysop's "next" flag.
bool carriesNextFlag(const DoorSession& s);
// The error-log places of the kind of `type`; 0 when there is none.
int readPlaceOf(Int16 type);
int writePlaceOf(Int16 type);

}  // namespace vellumet
