// The small text routines every layer shares. Case changes touch the ASCII letters only:
// the door's texts are CP437 bytes, which no locale's case table describes.
#pragma once
#include <string>

namespace vellumet {

char upperAscii(char c);
char lowerAscii(char c);
std::string upperCased(const std::string& text);
std::string lowerCased(const std::string& text);

// Without leading and trailing blanks (spaces; other bytes are text).
std::string trimmed(const std::string& text);
std::string leftTrimmed(const std::string& text);

// The last two decimal digits of a number that is not negative, with a leading zero.
std::string twoDigits(int n);
// A time of day as HH:MM.
std::string clockText(int hour, int minute);

bool endsWith(const std::string& text, const std::string& tail);
bool endsWithIgnoringCase(const std::string& text, const std::string& tail);

}  // namespace vellumet
