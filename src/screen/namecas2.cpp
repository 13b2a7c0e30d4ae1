// namecas2: capitalising names, each word a capital and lower case, a generation suffix kept.
#include "screen/namecas2.h"

#include "platform/cp437.h"
#include "platform/textutil.h"

namespace vellumet {

// Gives each run of letters a capital first letter and lower-case rest. CP437's accented
// letters are letters too: counted as word ends they made "Müller" "MüLler". A letter whose
// other case CP437 lacks stays as typed.
void properCase(Text& text) {
    bool inWord = false;
    for (char& c : text) {
        auto code = static_cast<uint8_t>(c);
        if (!cp437::isLetter(code)) {
            inWord = false;
            continue;
        }
        c = static_cast<char>(inWord ? cp437::lowerCase(code) : cp437::upperCase(code));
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
