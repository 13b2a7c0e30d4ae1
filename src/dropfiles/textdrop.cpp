#include "dropfiles/textdrop.h"

#include <algorithm>

#include "dropfiles/getsys.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/textfile.h"

namespace vellumet {

namespace {

// Lines a BBS writes past a format's last one are kept on write-back, up to this many.
constexpr size_t keptExtraLines = 200;

// The path a reader looks up on disk: as typed, else the matching form.
Text typedDropFilePath() {
    const DoorSession& s = session();
    return s.dropFileOpenPath.empty() ? s.dropFilePath : s.dropFileOpenPath;
}

const LineRule* ruleFor(const TextFormat& format, int line) {
    for (const LineRule& r : format.rules)
        if (r.line == line) return &r;
    return nullptr;
}

}  // namespace

void readTextDropFile(const TextFormat& format) {
    DoorSession& s = session();
    s.dropFileType = format.type;
    Text typed = typedDropFilePath();
    checkDropFile(typed, readPlaceOf(format.type));
    Text disk = resolvePath(typed);
    std::vector<Text> lines;
    if (int err = readTextLines(disk, static_cast<size_t>(format.lineCount), lines))
        throw DoorError{.code = errorCodeOfErrno(err), .location = readPlaceOf(format.type), .file = disk};
    // Served, such a file would give a session for nobody, and its write-back would replace
    // the BBS's file with one of blanks and zeros.
    if (lines.size() < static_cast<size_t>(format.callerLines))
        throw DoorError{.code = errors::inputPastEnd, .location = readPlaceOf(format.type), .file = disk};
    s.dropFileDiskPath = disk;
    removeLeftoverTemporaries(disk);
    try {
        if (format.before) format.before(s);
        for (const LineRule& r : format.rules) {
            Text line = static_cast<size_t>(r.line) <= lines.size() ? lines[static_cast<size_t>(r.line) - 1] : Text{};
            if (format.trimLines || r.trim) line = trimmed(line);
            r.codec.read(s, line);
        }
        if (format.after) format.after(s);
    } catch (DoorError& e) {
        if (e.location == 0) e.location = readPlaceOf(format.type);
        throw;
    }
}

Text textDropFileBytes(const TextFormat& format, const std::vector<Text>& oldLines) {
    const DoorSession& s = session();
    size_t count = static_cast<size_t>(format.linesWritten ? format.linesWritten(s) : format.lineCount);
    std::vector<Text> lines(std::max(count, oldLines.size()));
    for (size_t n = 1; n <= lines.size(); ++n) {
        const LineRule* r = ruleFor(format, static_cast<int>(n));
        if (r)
            lines[n - 1] = r->codec.write(s);
        else if (n <= oldLines.size())
            lines[n - 1] = oldLines[n - 1];
    }
    // The format's own end rules never drop what the file held after that end: a file
    // with anything to write past it keeps all its lines.
    for (size_t n = count; n < lines.size(); ++n)
        if (!lines[n].empty()) {
            count = lines.size();
            break;
        }
    Text bytes;
    for (size_t n = 0; n < count; ++n) bytes += lines[n] + "\r\n";
    return bytes;
}

void writeTextDropFile(const TextFormat& format) {
    const DoorSession& s = session();
    Text path = s.dropFileDiskPath.empty() ? resolvePath(typedDropFilePath()) : s.dropFileDiskPath;
    std::vector<Text> oldLines;
    // A file that can no longer be read has no lines of its own left to keep.
    (void)readTextLines(path, static_cast<size_t>(format.lineCount) + keptExtraLines, oldLines);
    Text bytes = textDropFileBytes(format, oldLines);
    if (int err = replaceFileWhole(path, bytes)) throw DoorError{errorCodeOfErrno(err), writePlaceOf(format.type)};
}

Int16 portNumberOf(const Text& portText) { return portText.size() <= 3 ? 0 : int16Of(portText.substr(3)); }

void applyPortRange(DoorSession& s) {
    if (s.comPort >= 1 && s.comPort <= 15) return;
    s.comPort = 0;
    s.callerBaud = "LOCAL";
}

Text clockTextNow() {
    LocalTime t = platform().clock->localTime();
    return clockText(t.hour, t.minute);
}

void logonNow(DoorSession& s) {
    s.logonTime = clockTextNow();
    s.logonMinute = clockMinutesOf(s.logonTime);
}

}  // namespace vellumet
