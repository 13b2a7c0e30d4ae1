// Colour-coded output: the one way text reaches the caller and the local screen.
#pragma once
#include <string>

#include "dropfiles/session.h"

namespace vellumet {

void display(Text& text, Int16 fg, Int16 bg, Int16 blink, Int16 bell, Int16 row, Int16 col,
             Int16 lineBreakAfter, Int16 centre, Int16 caseMode, Int16 colorCodes);
// The same for a text the caller does not need back (no case conversion asked).
void display(const Text& text, Int16 fg, Int16 bg, Int16 blink, Int16 bell, Int16 row, Int16 col,
             Int16 lineBreakAfter, Int16 centre, Int16 caseMode, Int16 colorCodes);
// Ends the line `count` times on both screens.
void lineBreak(Int16 count);
// Clears both screens; `bg` is reduced into 0..7.
void clearScreen(Int16& bg);
void clearScreen(Int16&& bg);

struct AnsiPieces {
    Text fgPiece, bgPiece;
};
AnsiPieces ansiColor(Int16 fg, Int16 bg);
// Removes every colour-code marker from the text.
void stripColorCodes(Text& text);

// Writes bytes to the local console when the local display is on.
void localWrite(const Text& bytes);
// Sends bytes to the caller when a caller is on the line.
void sendToCaller(const Text& bytes);

}  // namespace vellumet
