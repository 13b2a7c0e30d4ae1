// namecas2: capitalising names, each word a capital and lower case, a generation suffix kept.
#include "screen/namecas2.h"

#include "platform/textutil.h"

namespace vellumet {

namespace {
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

// Gives each run of letters a capital first letter and lower-case rest.
void properCase(Text& text) {
    bool inWord = false;
    for (char& c : text) {
        if (!isAsciiLetter(c)) {
            inWord = false;
            continue;
        }
        c = inWord ? lowerAscii(c) : upperAscii(c);
        inWord = true;
    }
}

// Capitalises a name the way a caller's texts are stored, keeping a generation suffix in capitals.
Text nameCase(const Text& text) {
    Text copy = text;
    properCase(copy);
    bool suffix = endsWith(copy, " Ii") || endsWith(copy, " Iii") || endsWith(copy, " Iv");
    size_t spaces = 0;
    for (char c : copy) spaces += c == ' ';
    if (suffix && spaces >= 2)
        for (size_t i = copy.rfind(' ') + 1; i < copy.size(); ++i) copy[i] = upperAscii(copy[i]);
    return copy;
}

}  // namespace vellumet
