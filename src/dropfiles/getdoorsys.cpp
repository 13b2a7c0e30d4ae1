// DOOR.SYS, CALLINFO.BBS and USERINFO.DAT: their line tables (which write back too) and readers.
#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "dropfiles/textdrop.h"

namespace vellumet {

namespace {

using S = DoorSession;
using namespace codec;

// DOOR.SYS line 1: "LOCAL" in any case stands for port 0.
void readDoorSysPort(S& s, const Text& line) {
    // The replaced name is what the session keeps, so a LOCAL line goes back as "COM0:". The
    // number is taken from the stored name, which keeps the two in step.
    s.comPortName = upperCased(line) == "LOCAL" ? "COM0:" : line;
    s.comPort = portNumberOf(s.comPortName);
}

// The line is stored twice: the writer returns doorSysLine2, so a later change to callerBaud does
// not reach the file.
void readDoorSysRate(S& s, const Text& line) {
    s.doorSysLine2 = line;
    s.callerBaud = line;
}

// MM/DD/YY and MM-DD-YYYY both become MM-DD-YY, by character positions alone.
void readDoorSysLastCall(S& s, const Text& line) {
    // "03/15/1995" gives "03", "15" and the last two characters "95", so "03-15-95". The size test
    // before substr(3, 2) matters because a start past the end of the text throws; an empty line
    // gives "--".
    Text lastTwo = line.size() >= 2 ? line.substr(line.size() - 2) : line;
    s.lastCallDate = line.substr(0, 2) + "-" + (line.size() > 3 ? line.substr(3, 2) : Text{}) + "-" + lastTwo;
}

void readDoorSysGraphics(S& s, const Text& line) {
    s.graphicsMode = upperCased(line);
    s.colorOn = (s.graphicsMode == "GR" || s.graphicsMode == "RIP") ? flagOn : flagOff;
}

Text writeConferenceNumber(const S& s) { return leftTrimmed(s.conferenceNumber); }

// The text and its minute count are set together, because the text goes back to the file while the
// minute is kept for reckoning time.
void readDoorSysLogon(S& s, const Text& line) {
    s.logonTime = line;
    s.logonMinute = clockMinutesOf(line);
}

// The logon lines of CALLINFO.BBS and USERINFO.DAT: HH:MM in the first five characters.
void readLogonTimeText(S& s, const Text& line) {
    // The whole line is kept for the write-back, and only the copy is cut and stripped: " 9:05 PM"
    // gives the logon time "9:05".
    s.logonTimeText = line;
    Text time;
    for (char c : line.substr(0, 5))
        if (c != ' ') time += c;
    s.logonTime = time;
    s.logonMinute = clockMinutesOf(time);
}

void doorSysAfter(S& s) {
    if (s.logonTime.empty()) logonNow(s);
    applyPortRange(s);
}

// A DOOR.SYS of 32 or 33 lines goes back with as many: the paths end it when empty.
int doorSysLinesWritten(const S& s) {
    if (s.mainDirPath.empty()) return 32;
    if (s.genDirPath.empty()) return 33;
    return 52;
}

constexpr LineRule doorSysLines[] = {
    {1, {readDoorSysPort, writeText<&S::comPortName>}},
    {2, {readDoorSysRate, writeText<&S::doorSysLine2>}},
    {3, number<&S::dataBits>},
    {4, number<&S::nodeNumber>},
    {5, text<&S::portBaud>},
    {6, flagY<&S::localDisplayOn>},
    {7, flagY<&S::printerOn>},
    {8, flagY<&S::pageBell>},
    {9, flagY<&S::callerAlarm>},
    {10, text<&S::userName>},
    {11, text<&S::userCity>},
    {12, text<&S::homePhone>},
    {13, text<&S::dataPhone>},
    {14, text<&S::userPassword>},
    {15, number<&S::securityLevel>},
    {16, number<&S::timesOn>},
    {17, {readDoorSysLastCall, writeText<&S::lastCallDate>}},
    {18, text<&S::secondsLeftText>},
    {19, numberInOut<&S::minutesLeftAtEntry, &S::minutesLeft>},
    {20, {readDoorSysGraphics, writeText<&S::graphicsMode>}},
    {21, number<&S::pageLength>},
    {22, text<&S::expertMode>},
    {23, text<&S::conferencesJoined>},
    {24, {readText<&S::conferenceNumber>, writeConferenceNumber}},
    {25, text<&S::expirationDate>},
    {26, number<&S::userRecordNumber>},
    {27, text<&S::defaultProtocol>},
    {28, number<&S::uploadCount>},
    {29, number<&S::downloadCount>},
    {30, number<&S::downloadKToday>},
    {31, number<&S::dailyDownloadLimitK>},
    {32, text<&S::birthDate>},
    {33, text<&S::mainDirPath>},
    {34, text<&S::genDirPath>},
    {35, text<&S::dropSysopName>},
    {36, text<&S::userAlias>},
    {37, text<&S::eventTime>},
    {38, flagY<&S::errorCorrecting>},
    {39, text<&S::ansiInNonGraphics>},
    {40, text<&S::doorSysLine40>},
    {41, number<&S::defaultColor>},
    {42, number<&S::timeCredits>},
    {43, text<&S::lastScanDate>},
    {44, {readDoorSysLogon, writeText<&S::logonTime>}},
    {45, text<&S::lastCallTime>},
    {46, number<&S::dailyFileLimit>},
    {47, number<&S::filesToday>},
    {48, number<&S::totalKUploaded>},
    {49, number<&S::totalKDownloaded>},
    {50, text<&S::userComment>},
    {51, number<&S::doorsOpened>},
    {52, number<&S::messagesLeft>},
};

// CALLINFO.BBS line 2 holds a code for the connect rate.
struct RateCode {
    const char* code;
    const char* rate;
};
// Read from left to right on input and from right to left on output, so both codes and rates must
// stay unique for a line to come back as it was.
constexpr RateCode rateCodes[] = {{"0", "2400"}, {"1", "300"},   {"2", "1200"},
                                  {"3", "9600"}, {"4", "19200"}, {"5", "LOCAL"}};

// The line is stored first and replaced only when it matches a code: "3" becomes "9600", while
// "14400" matches none and stays as it is.
void readCallInfoRate(S& s, const Text& line) {
    s.callerBaud = line;
    for (const RateCode& r : rateCodes)
        if (line == r.code) s.callerBaud = r.rate;
}

// The reverse of readCallInfoRate: "9600" goes back as "3" and "LOCAL" as "5". A rate without a
// code is written as its own text.
Text writeCallInfoRate(const S& s) {
    for (const RateCode& r : rateCodes)
        if (s.callerBaud == r.rate) return r.code;
    return s.callerBaud;
}

// The comparison is exact, so "color" in lower case leaves colour off. The text is kept unchanged
// for the write-back.
void readCallInfoGraphics(S& s, const Text& line) {
    s.graphicsMode = line;
    s.colorOn = line == "COLOR" ? flagOn : flagOff;
}

void readMinutesUsed(S& s, const Text& line) { s.minutesUsed = int16Of(line); }

// The line is kept as read for the writer; the session's date is a copy of its first eight
// characters with hyphens, so "03/15/95" becomes "03-15-95".
void readCallInfoDate(S& s, const Text& line) {
    s.callInfoDateText = line;
    s.lastCallDate = line.substr(0, 8);
    for (char& c : s.lastCallDate)
        if (c == '/') c = '-';
}

void readCallInfoLine28(S& s, const Text& line) {
    s.callInfoLine28 = line;
    if (upperCased(line) == "LOCAL") s.callerBaud = "LOCAL";
}

void readCallInfoPort(S& s, const Text& line) {
    s.comPortName = line;
    s.comPort = portNumberOf(line);
}

// An empty line leaves both fields alone. MNP anywhere in the text turns error correction on, but
// its absence does not turn it off.
void readCallInfoConnect(S& s, const Text& line) {
    if (line.empty()) return;
    s.connectType = line;
    if (line.find("MNP") != Text::npos) s.errorCorrecting = flagOn;
}

// Node 1 unless the file names a node of its own.
void readCallInfoNode(S& s, const Text& line) {
    // The maximum also covers a line that reads as 0 or below, so the node is at least 1.
    s.nodeNumber = 1;
    if (!line.empty()) s.nodeNumber = std::max<Int16>(int16Of(line), 1);
}

void callInfoAfter(S& s) {
    s.localDisplayOn = flagOn;
    applyPortRange(s);
}

constexpr LineRule callInfoLines[] = {
    {1, text<&S::userName>},
    {2, {readCallInfoRate, writeCallInfoRate}},
    {3, text<&S::userCity>},
    {4, number<&S::securityLevel>},
    {5, numberInOut<&S::minutesLeftAtEntry, &S::minutesLeft>},
    {6, {readCallInfoGraphics, writeText<&S::graphicsMode>}},
    {7, text<&S::userPassword>},
    {8, number<&S::userRecordNumber>},
    {9, {readMinutesUsed, writeNumber<&S::minutesUsed>}},
    {10, text<&S::callInfoLine10>},
    {11, {readLogonTimeText, writeText<&S::logonTimeText>}},
    {12, text<&S::conferencesJoined>},
    {13, number<&S::filesToday>},
    {14, number<&S::dailyDownloadLimitK>},
    {15, number<&S::downloadKToday>},
    {16, number<&S::callInfoLine16>},
    {17, text<&S::homePhone>},
    {18, {readCallInfoDate, writeText<&S::callInfoDateText>}},
    {19, text<&S::expertMode>},
    {20, text<&S::defaultProtocol>},
    {21, text<&S::lastScanDate>},
    {22, number<&S::timesOn>},
    {23, number<&S::pageLength>},
    {24, text<&S::callInfoLine24>},
    {25, number<&S::uploadCount>},
    {26, number<&S::downloadCount>},
    {27, text<&S::callInfoLine27>},
    {28, {readCallInfoLine28, writeText<&S::callInfoLine28>}},
    {29, {readCallInfoPort, writeText<&S::comPortName>}},
    {30, text<&S::birthDate>},
    {31, textIfPresent<&S::portBaud>},
    {32, textIfPresent<&S::callInfoLine32>},
    {33, {readCallInfoConnect, writeText<&S::connectType>}},
    {34, textIfPresent<&S::callInfoLine34>},
    {35, {readCallInfoNode, writeNumber<&S::nodeNumber>}},
    {36, textIfPresent<&S::callInfoLine36>},
};

// Blanks are removed only on the way out; the session keeps the field as it was read.
Text writeTrimmedLastScan(const S& s) { return trimmed(s.lastScanDate); }

constexpr LineRule userInfoLines[] = {
    {1, text<&S::userName>},
    {2, text<&S::callerBaud>},
    {3, text<&S::callInfoLine27>},
    {4, text<&S::ansiInNonGraphics>},
    {5, flagY<&S::errorCorrecting>},
    {6, {readLogonTimeText, writeText<&S::logonTimeText>}},
    {7, text<&S::callInfoLine10>},
    {8, numberInOut<&S::minutesLeftAtEntry, &S::minutesLeft>},
    {9, text<&S::userInfoLine9>},
    {10, number<&S::userInfoLine10>},
    {11, number<&S::userInfoLine11>},
    {12, text<&S::userInfoLine12>},
    {13, number<&S::userInfoLine13>},
    {14, text<&S::callInfoLine36>},
    {15, text<&S::userAlias>},
    {16, text<&S::userInfoLine16>},
    {17, number<&S::userInfoLine17>},
    {18, number<&S::userInfoLine18>},
    {19, {readText<&S::lastScanDate>, writeTrimmedLastScan}},
};

}  // namespace

// In these formats callerLines is the number of the line that holds the minutes left: 19 here, 5
// for CALLINFO.BBS and 8 for USERINFO.DAT. The two must move together if a table changes.
const TextFormat doorSysFormat{
    .type = dropTypes::doorSys,
    .lineCount = 52, .callerLines = 19, .trimLines = true, .rules = doorSysLines, .after = doorSysAfter,
    .linesWritten = doorSysLinesWritten};
const TextFormat callInfoFormat{
    .type = dropTypes::callInfo,
    .lineCount = 36, .callerLines = 5, .trimLines = true, .rules = callInfoLines, .after = callInfoAfter};
// There is no after step, because the DOOR.SYS read that comes first has already applied the port
// range and settled the logon time.
const TextFormat userInfoFormat{
    .type = dropTypes::userInfo,
    .lineCount = 19, .callerLines = 8, .trimLines = true, .rules = userInfoLines};

// The readers differ only in the format they hand over; the file's path is not passed but comes
// from the session.
void readDoorSys() { readTextDropFile(doorSysFormat); }
void readCallInfo() { readTextDropFile(callInfoFormat); }
void readUserInfo() { readTextDropFile(userInfoFormat); }

}  // namespace vellumet
