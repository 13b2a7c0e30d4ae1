#include "door/prompts.h"

namespace vellumet {

Text upperAnswer() {
    Text t = frame().inputResult;
    for (char& c : t)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return t;
}

}  // namespace vellumet
