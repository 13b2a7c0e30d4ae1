// Colour-coded output: the one way text reaches the caller and the local screen.
#pragma once
#include <cstdint>
#include <string>

#include "platform/vocabulary.h"

namespace vellumet {

// The sixteen colours of the PC palette, as `display` and the status rows take them.
namespace colour {
constexpr Int16 black = 0, blue = 1, green = 2, cyan = 3, red = 4, magenta = 5, brown = 6, lightGrey = 7;
constexpr Int16 darkGrey = 8, lightBlue = 9, lightGreen = 10, lightCyan = 11, lightRed = 12, lightMagenta = 13;
constexpr Int16 yellow = 14, white = 15;
// Added to a foreground where an attribute is built: the text blinks.
constexpr Int16 blink = 16;
}  // namespace colour

// The caller's part of the screen: rows 24 and 25 are the sysop's status rows.
constexpr Int16 lastCallerRow = 23, screenWidth = 80;
// The row where menus answer a wrong key.
constexpr Int16 messageRow = 16;

// The attribute the local screen falls back to after each piece of text: white on black.
constexpr uint8_t plainAttribute = 0x0F;

// What the screen floor tracks for the session: the cursor as both screens have it, the
// status rows' page, and the last prompt's answer, which a line break reads.
struct ScreenState {
    Int16 cursorRow = 1, cursorCol = 1;
    Int16 literalOnce = 0;  // the next display shows its colour-code markup as it stands
    Int16 statusPage = 0;
    // The second into its minute at which the wall clock was read for the clock on the
    // user-data page, -1 while that page has not been drawn.
    int statusClockSecond = -1;
    Text inputResult;       // the answer getInput builds; lineBreak adds no line end after a bare Enter
};

ScreenState& screenState();
// Puts the screen's state back to its initial values (resetSession calls it).
void resetScreenState();

enum class TextCase : Int16 { keep = 0, upper = 1, lower = -1 };

// How one piece of text is shown. A row or column of 0 keeps the tracked cursor's.
struct Style {
    Int16 fg = colour::lightGrey;
    Int16 bg = colour::black;
    bool blink = false;
    bool bell = false;  // the caller's terminal beeps after the text
    Int16 row = 0;
    Int16 col = 0;
    bool lineBreak = false;  // end the line after the text
    bool centre = false;     // centre on the 80 columns (the column is ignored)
    TextCase textCase = TextCase::keep;
    bool colorCodes = false;  // interpret the colour-code markup in the text
};

// Shows `text` on both screens; a case conversion is written back into `text`.
void display(Text& text, const Style& style);
void display(const Text& text, const Style& style);
// Ends the line `count` times on both screens.
void lineBreak(Int16 count);
// Clears both screens; `bg` is reduced into 0..7.
void clearScreen(Int16& bg);
void clearScreen(const Int16& bg);  // a colour that need not be written back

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
// What was sent collects in the line's buffer; this writes it out now, for a step that
// hands the line to someone else (a transfer program). Waits read it out by themselves.
void flushToCaller();

}  // namespace vellumet
