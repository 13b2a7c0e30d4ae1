// namecas2: capitalising names.
#pragma once
#include "platform/vocabulary.h"

namespace vellumet {

// Each run of letters starts with a capital; every other letter is lower case.
void properCase(Text& text);
// properCase, and a final II, III or IV of a name of three or more words in capitals.
Text nameCase(const Text& text);

}  // namespace vellumet
