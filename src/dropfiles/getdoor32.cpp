// DOOR32.SYS: the drop file of today's BBSes that hand the door an open descriptor. It is
// only read: no BBS reads it back.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "dropfiles/getsys.h"
#include "dropfiles/textdrop.h"

namespace vellumet {

namespace {

using S = DoorSession;
using namespace codec;

// The fields a BBS fills from its own records can be larger than the door's 16-bit fields
// (a user number above 32767); they matter to no part of the door, so they are cut to fit
// rather than refusing the caller.
Int16 clamped16(double v) {
    if (std::isnan(v)) return 0;
    v = std::clamp(v, static_cast<double>(std::numeric_limits<Int16>::min()),
                   static_cast<double>(std::numeric_limits<Int16>::max()));
    return static_cast<Int16>(v);
}

Int16 clamped16(const Text& line) { return clamped16(numberOf(line)); }

void readCommType(S& s, const Text& line) { s.door32CommType = clamped16(line); }

void readDescriptor(S& s, const Text& line) {
    double v = numberOf(line);
    s.door32Descriptor = v >= 0 && v <= std::numeric_limits<Int32>::max() ? static_cast<Int32>(v) : -1;
}

void readRate(S& s, const Text& line) {
    s.callerBaud = line;
    s.portBaud = line;
}

void readRecordNumber(S& s, const Text& line) { s.userRecordNumber = clamped16(line); }

// One package writes the time left in seconds; it names itself on line 4 and in its
// environment.
bool timeLeftInSeconds(const S& s) {
    return upperCased(s.dropBbsName).rfind("WWIV", 0) == 0 || std::getenv("WWIV_INSTANCE") != nullptr;
}

void readTimeLeft(S& s, const Text& line) {
    double left = numberOf(line);
    s.minutesLeftAtEntry = clamped16(timeLeftInSeconds(s) ? std::trunc(left / 60) : left);
}

// 0 is plain text; every other emulation draws ANSI in colour.
void readEmulation(S& s, const Text& line) {
    bool ansi = !line.empty() && numberOf(line) >= 1;
    s.ansiOn = s.colorOn = ansi ? flagOn : flagOff;
    s.graphicsMode = ansi ? "GR" : "";
}

void readNode(S& s, const Text& line) { s.nodeNumber = std::max<Int16>(clamped16(line), 1); }

void door32After(S& s) {
    s.localDisplayOn = flagOn;
    logonNow(s);
    s.timesOn = 1;
    s.lastCallDate = "01-01-80";
}

Text writeNothing(const S&) { return {}; }

constexpr LineRule door32Lines[] = {
    {1, {readCommType, writeNothing}},
    {2, {readDescriptor, writeNothing}},
    {3, {readRate, writeNothing}},
    {4, {readText<&S::dropBbsName>, writeNothing}},
    {5, {readRecordNumber, writeNothing}},
    {6, {readText<&S::userName>, writeNothing}},
    {7, {readText<&S::userAlias>, writeNothing}},
    {8, {readNumber<&S::securityLevel>, writeNothing}},
    {9, {readTimeLeft, writeNothing}},
    {10, {readEmulation, writeNothing}},
    {11, {readNode, writeNothing}},
};

}  // namespace

const TextFormat door32SysFormat{
    .type = dropTypes::door32Sys,
    .lineCount = 11, .callerLines = 9, .trimLines = true, .rules = door32Lines, .after = door32After};

void readDoor32Sys() { readTextDropFile(door32SysFormat); }

}  // namespace vellumet
