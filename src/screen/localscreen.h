// Output meant for the sysop's eyes only: the local console, and the failure line left on
// standard error after the end. None of it reaches the caller.
#pragma once
#include "dropfiles/session.h"

namespace vellumet {

// Writes text on the local console in a PC colour (a foreground above 15 blinks); nothing
// reaches the caller.
void localPrint(const Text& text, Int16 fg, Int16 bg, bool lineEnd);
// The same from a given row and column of the local screen.
void localPrintAt(Int16 row, Int16 col, const Text& text, Int16 fg, Int16 bg, bool lineEnd);
// Blanks the local text area (rows 1 to 23) and homes the local cursor.
void localClear();
// The big "ERROR!" screen: text area cleared, bell, the word in blinking white on red.
void showErrorBanner();
// Where the one line under the big "ERROR!" starts.
constexpr Int16 errorTextRow = 20, errorTextCol = 20;

// Records how the program failed: the exit status it ends with, and the line that
// main writes on standard error once the terminal is restored ("vellumet: " and `text`),
// unless standard error is the caller's line.
void noteFailure(int status, const Text& text);
// True when standard error leads to the caller rather than to the sysop.
bool stderrIsCallersLine();

}  // namespace vellumet
