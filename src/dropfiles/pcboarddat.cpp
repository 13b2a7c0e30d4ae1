#include <cstdlib>
#include <vector>

#include "dropfiles/binarykinds.h"
#include "dropfiles/getsys.h"
#include "platform/platform.h"
#include "platform/textfile.h"
#include "platform/textutil.h"

namespace vellumet {

namespace {

constexpr size_t pcboardDatLines = 119;
constexpr size_t usersFileLine = 29, sysopNextLine = 78;

// The first `count` lines of a text file by the common reading rules; error 62 when the
// file has fewer lines.
std::vector<Text> firstLines(const Text& path, size_t count) {
    std::vector<Text> lines;
    if (int err = readTextLines(path, count, lines)) throw DoorError{.code = errorCodeOfErrno(err), .file = path};
    if (lines.size() < count) throw DoorError{errors::inputPastEnd};
    return lines;
}

// PCBOARD.DAT beside the drop file: PCBOARD.SYS with its ending changed, or beside USERS.SYS.
Text pcboardDatBesideDropFile() {
    const DoorSession& s = session();
    if (s.dropFileType == dropTypes::usersSys) return besideUsersSys("PCBOARD.DAT");
    const Text& sys = s.dropFileDiskPath;
    return resolvePath(sys.substr(0, sys.size() >= 3 ? sys.size() - 3 : 0) + "DAT");
}

}  // namespace

// Finds the users file in the BBS's configuration, and whether the sysop wants to be next.
void readPcboardDat() {
    DoorSession& s = session();
    const char* fromEnvironment = std::getenv("PCBDAT");
    s.pcboardDatPath = fromEnvironment ? fromEnvironment : "";
    if (s.pcboardDatPath.empty()) s.pcboardDatPath = pcboardDatBesideDropFile();
    std::vector<Text> lines = firstLines(resolvePath(s.pcboardDatPath), pcboardDatLines);
    s.usersFilePath = trimmed(lines[usersFileLine - 1]);
    if (trimmed(s.sysopNextFlag).empty() && numberOf(lines[sysopNextLine - 1]) == -1)
        s.sysopNextFlag = "X";
}

}  // namespace vellumet
