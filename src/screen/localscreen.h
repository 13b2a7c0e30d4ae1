// Output meant for the sysop's eyes only: the local console. None of it reaches the caller.
#pragma once
#include "platform/vocabulary.h"
#include "screen/display.h"

namespace vellumet {

// Writes text on the local console in a PC colour (a foreground above 15 blinks); nothing
// reaches the caller.
void localPrint(const Text& text, Int16 fg, Int16 bg, bool lineEnd);
// Where and how localPrintAt writes.
struct LocalText {
    Int16 row = 1, col = 1;
    Int16 fg = colour::white, bg = colour::black;  // a foreground above 15 blinks
    bool lineEnd = false;
};
// The same from a given row and column of the local screen.
void localPrintAt(const Text& text, const LocalText& at);
// Blanks the local text area (rows 1 to 23) and homes the local cursor.
void localClear();
// The big "ERROR!" screen: text area cleared, bell, the word in blinking white on red.
void showErrorBanner();
// Where the one line under the big "ERROR!" starts.
constexpr Int16 errorTextRow = 20, errorTextCol = 20;

}  // namespace vellumet
