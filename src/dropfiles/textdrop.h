// The rules every text drop file shares. Each format is one table of its lines, {line,
// how it is read into the session, how it is written back}, and the same table drives both
// its reader and its writer.
#pragma once
#include <span>
#include <type_traits>

#include "dropfiles/session.h"
#include "platform/textutil.h"

namespace vellumet {

// How one line is taken into the session and what is written back into it.
struct LineCodec {
    void (*read)(DoorSession& s, const Text& line);
    Text (*write)(const DoorSession& s);
};

constexpr bool keepBlanks = false, trimFirst = true;

struct LineRule {
    int line;
    LineCodec codec;
    bool trim = false;  // blanks removed first even where the format keeps them
};

struct TextFormat {
    Int16 type;  // its row in the drop-file kinds, which gives its error-log places
    int lineCount;              // the lines the reader takes
    // The line by which the caller's name and time left have both been given. A BBS may
    // write fewer lines than lineCount, but a file that ends before this one names no caller.
    int callerLines;
    bool trimLines;             // leading and trailing blanks removed from every line
    std::span<const LineRule> rules;  // in line order
    void (*before)(DoorSession& s) = nullptr;  // steps before the lines are taken
    void (*after)(DoorSession& s) = nullptr;   // steps after the lines are taken
    int (*linesWritten)(const DoorSession& s) = nullptr;  // when not lineCount
};

// Reads the drop file of the session in `format`: checkDropFile, then the lines into the
// session in line order, then dropFileType, dropFileDiskPath and the format's own steps.
// A number that does not fit its field is error 6 at the reader's place; a file that ends
// before `callerLines` is error 62 there, the file named.
void readTextDropFile(const TextFormat& format);
// Writes the session back into the file that was read, by the same table. Lines the table
// does not name (lines a BBS wrote past the format's last one) are written as they were.
// A failure leaves the old file whole and ends at the writer's place.
void writeTextDropFile(const TextFormat& format);
// The bytes writeTextDropFile writes, given the lines the file holds now.
Text textDropFileBytes(const TextFormat& format, const std::vector<Text>& oldLines);

// The text formats, each with its table.
extern const TextFormat doorSysFormat, callInfoFormat, userInfoFormat, dorInfoFormat, sfDoorsFormat,
    triBbsFormat, gtUserFormat, door32SysFormat;

// The port-text rule: the number after the first three characters of a text like "COM2:".
Int16 portNumberOf(const Text& portText);
// A port outside 1 to 15 is no port at all: the session becomes local.
void applyPortRange(DoorSession& s);
// The current time of day as HH:MM, and the logon fields set from it.
Text clockTextNow();
void logonNow(DoorSession& s);

// Codecs built from session fields.
namespace codec {

template <auto F>
void readText(DoorSession& s, const Text& line) {
    s.*F = line;
}
template <auto F>
Text writeText(const DoorSession& s) {
    return s.*F;
}
// A number line: numberOf, rounded into the field's width.
template <auto F>
void readNumber(DoorSession& s, const Text& line) {
    using Field = std::remove_reference_t<decltype(s.*F)>;
    if constexpr (sizeof(Field) == sizeof(Int16))
        s.*F = int16Of(line);
    else
        s.*F = int32Of(line);
}
template <auto F>
Text writeNumber(const DoorSession& s) {
    return plainNumberText(s.*F);
}
template <auto F>
Text writePaddedNumber(const DoorSession& s) {
    return paddedNumberText(s.*F);
}
template <auto F>
void readFlagY(DoorSession& s, const Text& line) {
    s.*F = line == "Y" ? flagOn : flagOff;
}
template <auto F>
Text writeFlagY(const DoorSession& s) {
    return s.*F == flagOn ? "Y" : "N";
}
template <auto F>
void readTextIfPresent(DoorSession& s, const Text& line) {
    if (!line.empty()) s.*F = line;
}

template <auto F>
constexpr LineCodec text{readText<F>, writeText<F>};
template <auto F>
constexpr LineCodec number{readNumber<F>, writeNumber<F>};
template <auto F>
constexpr LineCodec flagY{readFlagY<F>, writeFlagY<F>};
template <auto F>
constexpr LineCodec textIfPresent{readTextIfPresent<F>, writeText<F>};
// Read into one field, written back from another (the minutes left at entry and now).
template <auto From, auto To>
constexpr LineCodec numberInOut{readNumber<From>, writeNumber<To>};

}  // namespace codec

}  // namespace vellumet
