// The three card screens behind the main menu.
#pragma once
#include <string>

#include "platform/vocabulary.h"

namespace vellumet {

void cardEntry();
void cardBrowse();
void cardDownload();

// The transfer command for a protocol's letters (" sx ", " sb ", " sz ").
Text downloadCommand(const Text& protocolLetters);

}  // namespace vellumet
