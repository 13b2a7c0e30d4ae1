#include <fcntl.h>

#include <cstdlib>
#include <vector>

#include "dropfiles/binarykinds.h"
#include "dropfiles/getsys.h"

namespace vellumet {

namespace {

constexpr size_t pcboardDatLines = 119;
constexpr size_t usersFileLine = 29, sysopNextLine = 78;

// The first `count` lines of a text file, ended by CR LF or LF alone, no CR kept; a last
// line without an end counts. Error 62 when the file has fewer lines.
std::vector<Text> firstLines(const Text& path, size_t count) {
    OpenFile file(path, O_RDONLY);
    std::vector<Text> lines(1);
    char buf[4096];
    off_t at = 0;
    while (lines.size() <= count) {
        size_t n = file.readAt(buf, sizeof buf, at);
        if (n == 0) break;
        at += static_cast<off_t>(n);
        for (size_t i = 0; i < n && lines.size() <= count; ++i) {
            if (buf[i] == '\n')
                lines.emplace_back();
            else if (buf[i] != '\r')
                lines.back() += buf[i];
        }
    }
    // What follows the last line end is a line only when it holds something.
    if (lines.back().empty()) lines.pop_back();
    if (lines.size() < count) throw DoorError{errors::inputPastEnd};
    lines.resize(count);
    return lines;
}

// PCBOARD.DAT beside the drop file: PCBOARD.SYS with its ending changed, or beside USERS.SYS.
Text pcboardDatBesideDropFile() {
    const DoorSession& s = session();
    if (s.dropFileType == 2) return besideUsersSys("PCBOARD.DAT");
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
    s.usersFilePath = withoutBlanksAround(lines[usersFileLine - 1]);
    if (withoutBlanksAround(s.sysopNextFlag).empty() && numberOf(lines[sysopNextLine - 1]) == -1)
        s.sysopNextFlag = "X";
}

}  // namespace vellumet
