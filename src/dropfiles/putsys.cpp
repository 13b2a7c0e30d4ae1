#include "dropfiles/putsys.h"

#include "dropfiles/session.h"

namespace vellumet {

namespace {

struct Writer {
    Int16 type;
    void (*write)();
};

// GTUSER.BBS (9) and type 5 are read but never written back.
constexpr Writer writers[] = {
    {1, writePcboardSys}, {2, writeUsersSys}, {3, writeDoorSys}, {4, writeCallInfo},
    {6, writeDorInfo},    {7, writeSfDoors},  {8, writeUserInfo}, {10, writeTriBbs},
};

}  // namespace

bool knownDropFileType(int16_t type) { return type >= 1 && type <= 11; }

// Hands the session to the writer of the kind that was read.
void writeBackDropFile() {
    for (const Writer& w : writers)
        if (w.type == session().dropFileType) return w.write();
}

}  // namespace vellumet
