// DORINFOx.DEF, SFDOORS.DAT, TRIBBS.SYS and GTUSER.BBS: their line tables (which write back
// too, but for GTUSER.BBS, which is only read) and readers.
#include <algorithm>

#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "dropfiles/textdrop.h"
#include "platform/platform.h"
#include "platform/sessionclock.h"

namespace vellumet {

namespace {

using S = DoorSession;
using namespace codec;

// Without a blank, find gives npos and the whole text is returned; a text that starts with a blank
// gives an empty one.
Text textBeforeFirstBlank(const Text& text) { return text.substr(0, text.find(' ')); }

// The fields a file without a logon date or a call count leaves: this call, now.
void firstCallNow(S& s) {
    logonNow(s);
    s.timesOn = 1;
    s.lastCallDate = "01-01-80";
}

// ---- DORINFOx.DEF

Text writeTrimmedBbsName(const S& s) { return trimmed(s.dropBbsName); }

void readDorInfoPort(S& s, const Text& line) {
    s.comPortName = line;
    s.comPort = portNumberOf(line);
}

// A local session writes "COM0" whatever port name was read.
Text writeDorInfoPort(const S& s) { return s.localMode ? "COM0" : s.comPortName; }

// "38400 BAUD,N,8,1": the rate is what stands before the first blank.
void readDorInfoRate(S& s, const Text& line) {
    // The full line is kept for the write-back. Without a blank in it, callerBaud keeps the value
    // it had.
    s.dorInfoRateLine = line;
    if (line.find(' ') != Text::npos) s.callerBaud = textBeforeFirstBlank(line);
}

void readDorInfoLastName(S& s, const Text& line) {
    s.lastName = line;
    s.userName = s.firstName + " " + s.lastName;
}

// Only "0" turns colour off, after leading blanks are dropped for the test. An empty line
// therefore turns it on.
void readDorInfoGraphics(S& s, const Text& line) {
    s.graphicsMode = line;
    s.colorOn = leftTrimmed(line) == "0" ? flagOff : flagOn;
}

// The node is the x of DORINFOx.DEF, read as a number: DORINFO0.DEF and DORINFOA.DEF are
// node 1 like DORINFO.DEF.
Int16 dorInfoNodeOf(const Text& path) {
    // "DORINFO3.DEF" has 12 characters, so in the tail the x is at index 7 and gives node 3.
    // "DORINFO.DEF" is one shorter: index 7 then holds a letter or the dot, which reads as 0 and
    // is raised to 1. One character is read, so the highest node is 9.
    Text tail = path.size() > 12 ? path.substr(path.size() - 12) : path;
    Int16 node = tail.size() >= 8 ? int16Of(tail.substr(7, 1)) : Int16{0};
    return std::max<Int16>(node, 1);
}

void dorInfoAfter(S& s) {
    s.nodeNumber = dorInfoNodeOf(s.dropFilePath);
    s.localDisplayOn = flagOn;
    applyPortRange(s);
    s.portBaud = s.callerBaud;
    firstCallNow(s);
}

int dorInfoLinesWritten(const S& s) { return s.dorInfoLine13.empty() ? 12 : 13; }

constexpr LineRule dorInfoLines[] = {
    {1, {readText<&S::dropBbsName>, writeTrimmedBbsName}},
    {2, text<&S::dropSysopFirst>},
    {3, text<&S::dropSysopLast>},
    {4, {readDorInfoPort, writeDorInfoPort}},
    {5, {readDorInfoRate, writeText<&S::dorInfoRateLine>}},
    {6, text<&S::doorSysLine40>},
    {7, text<&S::firstName>},
    {8, {readDorInfoLastName, writeText<&S::lastName>}},
    {9, text<&S::userCity>},
    {10, {readDorInfoGraphics, writeText<&S::graphicsMode>}},
    {11, {readNumber<&S::securityLevel>, writePaddedNumber<&S::securityLevel>}},
    {12, {readNumber<&S::minutesLeftAtEntry>, writePaddedNumber<&S::minutesLeft>}},
    {13, text<&S::dorInfoLine13>},
};

// ---- SFDOORS.DAT

void sfDoorsBefore(S& s) {
    LocalTime t = platform().clock->localTime();
    s.localDisplayOn = flagOn;
    s.lastCallDate = twoDigits(t.month) + "-" + twoDigits(t.day) + "-" + twoDigits(t.year);
    logonNow(s);
    s.timesOn = 1;
}

// The test is on the number, so "0" and "00" both mean a local caller. writeSfRate turns LOCAL
// back into "0".
void readSfRate(S& s, const Text& line) { s.callerBaud = numberOf(line) == 0 ? Text{"LOCAL"} : line; }

Text writeLocalAsZero(const Text& rate) { return rate == "LOCAL" ? Text{"0"} : rate; }

Text writeSfRate(const S& s) { return writeLocalAsZero(s.callerBaud); }

// Only TRUE, in any case, has an effect; other text leaves both flags as they were. The line
// itself is kept and written back.
void readSfAnsi(S& s, const Text& line) {
    s.sfLine10 = line;
    if (upperCased(line) == "TRUE") s.ansiOn = s.colorOn = flagOn;
}

// Seconds past midnight as H:M without leading zeros; the logon minute stays at the
// moment the file was read, so the door counts the caller's minutes from its own start.
void readSfLogon(S& s, const Text& line) {
    // 32700 seconds give 32700 / 3600 = 9 and a rest of 300, so 5 minutes: "9:5". A day has 86400
    // seconds, more than 16 bits hold, hence the 32-bit field, which is also what goes back to the
    // file.
    s.sfLine15 = int32Of(line);
    s.logonTime = plainNumberText(s.sfLine15 / 3600) + ":" + plainNumberText(s.sfLine15 % 3600 / 60);
}

// Unlike the ANSI line, this one sets the flag either way: text other than TRUE turns it off.
void readSfErrorCorrecting(S& s, const Text& line) {
    s.errorCorrecting = upperCased(line) == "TRUE" ? flagOn : flagOff;
}

Text writeSfErrorCorrecting(const S& s) { return s.errorCorrecting == flagOn ? "TRUE" : "FALSE"; }

int sfDoorsLinesWritten(const S& s) { return s.dorInfoLine13.empty() ? 32 : 33; }

constexpr LineRule sfDoorsLines[] = {
    {1, number<&S::userRecordNumber>},
    {2, text<&S::userName>},
    {3, text<&S::userPassword>},
    {4, text<&S::firstName>},
    {5, {readSfRate, writeSfRate}},
    {6, number<&S::comPort>},
    {7, numberInOut<&S::minutesLeftAtEntry, &S::minutesLeft>},
    {8, number<&S::sfLine8>},
    {9, text<&S::sfLine9>},
    {10, {readSfAnsi, writeText<&S::sfLine10>}},
    {11, number<&S::securityLevel>},
    {12, number<&S::uploadCount>},
    {13, number<&S::downloadCount>},
    {14, number<&S::minutesAllowed>},
    {15, {readSfLogon, writeNumber<&S::sfLine15>}},
    {16, number<&S::sfLine16>},
    {17, text<&S::sfLine17>},
    {18, text<&S::sfLine18>},
    {19, text<&S::sfLine19>},
    {20, text<&S::sfLine20>},
    {21, {readSfErrorCorrecting, writeSfErrorCorrecting}},
    {22, text<&S::sfLine22>},
    {23, text<&S::sfLine23>},
    {24, number<&S::nodeNumber>},
    {25, number<&S::sfLine25>},
    {26, number<&S::filesToday>},
    {27, number<&S::dailyDownloadLimitK>},
    {28, number<&S::downloadKToday>},
    {29, number<&S::totalKUploaded>},
    {30, number<&S::totalKDownloaded>},
    {31, text<&S::homePhone>},
    {32, text<&S::userCity>},
    {33, textIfPresent<&S::dorInfoLine13>},
};

// ---- TRIBBS.SYS, whose lines keep their blanks

void readTriBbsName(S& s, const Text& line) {
    // A name of one word leaves firstName as it was.
    s.userName = line;
    if (line.find(' ') != Text::npos) s.firstName = textBeforeFirstBlank(line);
}

// A rate of exactly "0" is a local caller; the line keeps its blanks, so " 0" is a rate as read.
void readTriBbsCallerRate(S& s, const Text& line) { s.callerBaud = line == "0" ? Text{"LOCAL"} : line; }

void readTriBbsPortRate(S& s, const Text& line) { s.portBaud = line == "0" ? s.callerBaud : line; }

Text writeTriBbsCallerRate(const S& s) { return writeLocalAsZero(s.callerBaud); }

Text writeTriBbsPortRate(const S& s) { return writeLocalAsZero(s.portBaud); }

// Splits at the first blank only: "FIRST MIDDLE LAST" gives "FIRST" and "MIDDLE LAST". A single
// word sets the full name and leaves the two parts alone.
void readTriBbsSysop(S& s, const Text& line) {
    s.sysopFullName = line;
    size_t blank = line.find(' ');
    if (blank == Text::npos) return;
    s.sysopFirst = line.substr(0, blank);
    s.sysopLast = line.substr(blank + 1);
}

void triBbsAfter(S& s) {
    s.localDisplayOn = flagOn;
    firstCallNow(s);
}

constexpr LineRule triBbsLines[] = {
    {1, number<&S::userRecordNumber>},
    {2, {readTriBbsName, writeText<&S::userName>}},
    {3, text<&S::userPassword>},
    {4, number<&S::securityLevel>},
    {5, text<&S::expertMode>, trimFirst},
    {6, flagY<&S::ansiOn>, trimFirst},
    {7, numberInOut<&S::minutesLeftAtEntry, &S::minutesLeft>},
    {8, text<&S::homePhone>},
    {9, text<&S::userCity>},
    {10, text<&S::birthDate>},
    {11, number<&S::nodeNumber>},
    {12, number<&S::comPort>},
    {13, {readTriBbsCallerRate, writeTriBbsCallerRate}},
    {14, {readTriBbsPortRate, writeTriBbsPortRate}},
    {15, text<&S::triBbsLine15>},
    {16, flagY<&S::errorCorrecting>, trimFirst},
    {17, text<&S::dropBbsName>},
    {18, {readTriBbsSysop, writeText<&S::sysopFullName>}, trimFirst},
};

// ---- GTUSER.BBS: one line of fields between blanks

// The level letter: a..z give 26..1, A..Z 52..27, 0..9 62..53, anything else 63.
Int32 gtUserLevelOf(unsigned char c) {
    // Worked on character codes: 'a' is 97, so 123 - 97 = 26, and 'A' is 65, so 117 - 65 = 52.
    if (c >= 'a' && c <= 'z') return 123 - c;
    if (c >= 'A' && c <= 'Z') return 117 - c;
    if (c >= '0' && c <= '9') return 110 - c;
    return 63;
}

// The text between the blanks at `from` and `to`, trimmed; empty when either is missing.
Text fieldBetween(const Text& line, size_t from, size_t to) {
    // Both positions are those of the blanks and are left out of the result: in "X 12 " the blanks
    // at 1 and 4 give "12". Two blanks side by side give an empty field.
    if (from == Text::npos || to == Text::npos || to <= from) return {};
    return trimmed(line.substr(from + 1, to - from - 1));
}

// npos must be tested first, because npos + 1 wraps to 0 and the search would start over at the
// front. Passing npos on means that once one blank is missing, the later ones are missing too.
size_t blankAfter(const Text& line, size_t at) {
    return at == Text::npos || at + 1 > line.size() ? Text::npos : line.find(' ', at + 1);
}

// "38400,9600" gives port rate 38400 and caller rate 9600; without a comma only the caller's rate
// is set. LOCAL is tested last so that it overrides the caller's rate from either branch; the port
// rate stays.
void readGtUserRate(S& s, const Text& field) {
    size_t comma = field.find(',');
    if (comma != Text::npos) {
        s.portBaud = leftTrimmed(field.substr(0, comma));
        Text after = field.substr(comma + 1);
        s.callerBaud = after.substr(0, after.find_last_not_of(' ') + 1);
    } else {
        s.callerBaud = field;
    }
    if (field.find("LOCAL") != Text::npos) s.callerBaud = "LOCAL";
}

// Minutes left: the smaller allowance less the minutes since the logon, across midnight.
Int16 gtUserMinutesLeft(const Text& minutesA, const Text& minutesB, Int16 logonMinute) {
    // With allowances of 60 and 45, a logon at 23:50 and the time now 00:10, 20 minutes have
    // passed and 45 - 20 = 25 are left. The sum is done in a wider type and narrowed at the end.
    long long elapsed = minutesSince(logonMinute, clockMinutesNow());
    return fit16(std::min<long long>(int16Of(minutesA), int16Of(minutesB)) - elapsed);
}

void readGtUserLine(S& s, const Text& line) {
    // Index 0 is unused, so that blank[n] is the position of the nth blank.
    size_t blank[10];
    blank[1] = line.find(' ');
    for (int i = 2; i <= 6; ++i) blank[i] = blankAfter(line, blank[i - 1]);
    // This search starts two characters on instead of one, so a blank right after the sixth counts
    // as part of the date field and is trimmed off later. If the sixth is at 40, the search starts
    // at 42. The size test covers a line that ends there.
    blank[7] = blank[6] == Text::npos || blank[6] + 2 > line.size() ? Text::npos : line.find(' ', blank[6] + 2);
    blank[8] = blankAfter(line, blank[7]);
    blank[9] = blankAfter(line, blank[8]);
    s.securityLevel = line.empty() ? 63 : gtUserLevelOf(static_cast<unsigned char>(line[0]));
    s.firstName = fieldBetween(line, blank[1], blank[2]);
    s.lastName = fieldBetween(line, blank[2], blank[3]);
    // A lone ";" in the last-name field is stored as one blank. This must come before userName is
    // built, or the semicolon would show in the caller's name.
    if (s.lastName == ";") s.lastName = " ";
    readGtUserRate(s, fieldBetween(line, blank[4], blank[5]));
    if (fieldBetween(line, blank[5], blank[6]) == "ANSI") s.colorOn = flagOn;
    s.lastCallDate = fieldBetween(line, blank[6], blank[7]);
    // The time is taken from the end of the line, not between blanks, which works because this
    // format trims the line first. The logon minute must be set before the minutes left are worked
    // out from it.
    s.logonTime = line.size() > 5 ? line.substr(line.size() - 5) : line;
    s.logonMinute = clockMinutesOf(s.logonTime);
    s.minutesLeftAtEntry =
        gtUserMinutesLeft(fieldBetween(line, blank[7], blank[8]), fieldBetween(line, blank[8], blank[9]), s.logonMinute);
    s.userName = s.firstName + " " + s.lastName;
    s.localDisplayOn = flagOn;
}

// GTUSER.BBS is never written back.
Text writeNothing(const S&) { return {}; }

// The whole file is one line, so a single reader fills all the fields.
constexpr LineRule gtUserLines[] = {{1, {readGtUserLine, writeNothing}}};

}  // namespace

const TextFormat dorInfoFormat{
    .type = dropTypes::dorInfo,
    .lineCount = 13, .callerLines = 12, .trimLines = true, .rules = dorInfoLines, .after = dorInfoAfter,
    .linesWritten = dorInfoLinesWritten};
const TextFormat sfDoorsFormat{
    .type = dropTypes::sfDoors,
    .lineCount = 33, .callerLines = 7, .trimLines = true, .rules = sfDoorsLines, .before = sfDoorsBefore,
    .linesWritten = sfDoorsLinesWritten};
// keepBlanks is why the rate readers' exact test for "0" sees the line as it stands in the file.
const TextFormat triBbsFormat{
    .type = dropTypes::triBbs,
    .lineCount = 18, .callerLines = 7, .trimLines = keepBlanks, .rules = triBbsLines, .after = triBbsAfter};
const TextFormat gtUserFormat{
    .type = dropTypes::gtUser,
    .lineCount = 1, .callerLines = 1, .trimLines = true, .rules = gtUserLines};

// readGtUser does not set the port or the node; the row in the table of kinds sets them from the
// configuration before it calls this reader.
void readDorInfo() { readTextDropFile(dorInfoFormat); }
void readSfDoors() { readTextDropFile(sfDoorsFormat); }
void readTriBbs() { readTextDropFile(triBbsFormat); }
void readGtUser() { readTextDropFile(gtUserFormat); }

}  // namespace vellumet
