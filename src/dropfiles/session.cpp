/*
 * Holds the program's single session record and converts between drop-file text and numbers. Text
 * goes through numberOf, which accepts whatever it is given, and is then rounded and range-checked
 * for its field; computed values skip the parsing and are only range-checked. A value that does
 * not fit raises overflow with location 0, which readTextDropFile replaces with its reader's own
 * place.
 */
#include "dropfiles/session.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "platform/errors.h"

namespace vellumet {

namespace {
DoorSession theSession;
}  // namespace

DoorSession& session() { return theSession; }

// Assigns into the same object, so references already taken from session() stay valid and see the
// initial values.
void resetDoorSession() { theSession = DoorSession{}; }

// Reads like BASIC's VAL: blanks anywhere are skipped, an optional sign, digits, one
// decimal point and an exponent; anything else ends the number.
double numberOf(const Text& text) {
    std::string compact;
    for (char c : text)
        if (c != ' ' && c != '\t') compact += c;
    size_t i = 0;
    bool negative = false;
    if (i < compact.size() && (compact[i] == '-' || compact[i] == '+')) negative = compact[i++] == '-';
    double value = 0;
    bool point = false;
    double scale = 1;
    for (; i < compact.size(); ++i) {
        char c = compact[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            if (point) {
                // For "2.75" the scale goes 0.1, then 0.01, adding 0.7 and 0.05 to 2.
                scale /= 10;
                value += (c - '0') * scale;
            } else {
                value = value * 10 + (c - '0');
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (i < compact.size() && (compact[i] == 'E' || compact[i] == 'e' || compact[i] == 'D' || compact[i] == 'd')) {
        size_t j = i + 1;
        bool expNegative = false;
        if (j < compact.size() && (compact[j] == '-' || compact[j] == '+')) expNegative = compact[j++] == '-';
        int exponent = 0;
        bool any = false;
        // The bound keeps the exponent from overflowing int: "1E99999" stops at 999, already past
        // what a double holds.
        for (; j < compact.size() && std::isdigit(static_cast<unsigned char>(compact[j])) && exponent < 400; ++j) {
            exponent = exponent * 10 + (compact[j] - '0');
            any = true;
        }
        // A letter with no digits after it changes nothing: "5E" stays 5.
        if (any) value *= std::pow(10.0, expNegative ? -exponent : exponent);
    }
    return negative ? -value : value;
}

namespace {
// Rounds half to even, as the PC's integer conversion did.
long long roundedOrOverflow(double v, long long lo, long long hi) {
    double r = std::nearbyint(v);
    // Negated so that NaN is refused too: "0E999" multiplies 0 by infinity, and every comparison
    // with the result is false.
    if (!(r >= static_cast<double>(lo) && r <= static_cast<double>(hi))) throw DoorError{errors::overflow, 0};
    return static_cast<long long>(r);
}
}  // namespace

Int16 int16Of(const Text& text) {
    return static_cast<Int16>(roundedOrOverflow(numberOf(text), std::numeric_limits<Int16>::min(),
                                                std::numeric_limits<Int16>::max()));
}

Int32 int32Of(const Text& text) {
    return static_cast<Int32>(roundedOrOverflow(numberOf(text), std::numeric_limits<Int32>::min(),
                                                std::numeric_limits<Int32>::max()));
}

Int16 fit16(long long value) {
    // Checked while still wide, because the cast alone would turn 40000 into -25536.
    if (value < std::numeric_limits<Int16>::min() || value > std::numeric_limits<Int16>::max())
        throw DoorError{errors::overflow, 0};
    return static_cast<Int16>(value);
}

Int32 fit32(long long value) {
    if (value < std::numeric_limits<Int32>::min() || value > std::numeric_limits<Int32>::max())
        throw DoorError{errors::overflow, 0};
    return static_cast<Int32>(value);
}

// "9:05" gives hours "9:", read as 9 because numberOf stops at the colon, and minutes "05": 545.
// Empty text gives 0.
Int16 clockMinutesOf(const Text& hhmm) {
    Text hours = hhmm.substr(0, 2);
    Text minutes = hhmm.size() >= 2 ? hhmm.substr(hhmm.size() - 2) : hhmm;
    return fit16(static_cast<long long>(int16Of(hours)) * 60 + int16Of(minutes));
}

Text plainNumberText(long long n) { return std::to_string(n); }

Text paddedNumberText(long long n) { return n < 0 ? std::to_string(n) : " " + std::to_string(n); }

}  // namespace vellumet
