/*
 * Byte-wise text helpers. The string case routines run the single-character ones over a copy, so
 * length and non-letter bytes stay as they were, and clockText joins two twoDigits results.
 */
#include "platform/textutil.h"

namespace vellumet {

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string upperCased(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = upperAscii(c);
    return out;
}

std::string lowerCased(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = lowerAscii(c);
    return out;
}

std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    // The return above rules out all-blank text, so the last search finds a byte too.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string leftTrimmed(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string{} : text.substr(first);
}

std::string twoDigits(int n) {
    // The second modulo folds negatives into 0..99: -5 becomes 95, and 123 becomes 23.
    n = (n % 100 + 100) % 100;
    return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

std::string clockText(int hour, int minute) { return twoDigits(hour) + ":" + twoDigits(minute); }

bool endsWith(const std::string& text, const std::string& tail) {
    // The size test comes first because the unsigned subtraction would wrap for a longer tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool endsWithIgnoringCase(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && upperCased(text.substr(text.size() - tail.size())) == upperCased(tail);
}

}  // namespace vellumet
