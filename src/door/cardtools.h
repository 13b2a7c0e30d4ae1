// The sysop's card commands, `vellumet --cards [--file PATH] COMMAND`: list, show, remove,
// check and export the card file, safely while doors on other nodes save cards into it.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace vellumet {

// Where a card command reads its answer and writes its output, and whether text is shown
// as UTF-8 (else as ASCII stand-ins for the PC characters).
struct CardToolStreams {
    FILE* in = stdin;
    FILE* out = stdout;
    FILE* err = stderr;
    bool utf8 = true;
};

// Runs the card command in `words` (the words after "--cards"). Returns 0 on success, 1 on
// a failure (told in one line on `err`), 2 on a usage error.
int runCardTool(const std::vector<std::string>& words, const CardToolStreams& streams);
// The same on the standard streams, in the character set of the sysop's locale.
int runCardTool(const std::vector<std::string>& words);

}  // namespace vellumet
