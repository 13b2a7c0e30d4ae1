/*
 * Raises only a to z, by subtracting 32, whatever the locale.
 */
#include "door/prompts.h"

namespace vellumet {

Text upperAnswer(const Text& answer) {
    Text t = answer;
    for (char& c : t)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return t;
}

}  // namespace vellumet
