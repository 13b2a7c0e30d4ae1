// clreol: clearing to the end of a line on both screens.
#include "screen/clreol.h"

#include "console/console.h"
#include "dropfiles/session.h"
#include "platform/platform.h"
#include "screen/display.h"
#include "screen/scrsave.h"
#include "serial/serial.h"

namespace vellumet {

// Clears a row from a column to its end on both screens.
void clrEol(Int16 row, Int16 col, Int16 bg) {
    if (row < 1 || row > 23 || col < 1 || col > 80) return;
    AnsiPieces p = ansiColor(15, bg);
    Text clear = p.fgPiece + p.bgPiece + "\x1b[0K";
    DoorSession& s = session();
    if (s.localDisplayOn == flagOn) {
        // No line end after the sequence: on row 23 it would scroll the local text area
        // and leave the sysop's mirror one line off the caller's screen.
        platform().console->screen().moveCursor(row, col);
        platform().console->write(clear);
    }
    if (s.localMode == 0) {
        display("", {.fg = colour::black, .row = row, .col = col});
        serialSendText(clear);
    }
    display("", {.fg = colour::black, .row = screenState().cursorRow, .col = screenState().cursorCol});
    setLocalCursor(screenState().cursorRow, screenState().cursorCol);
}

}  // namespace vellumet
