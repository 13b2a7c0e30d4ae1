#include "frame/hgrove.h"
#include "screen/clreol.h"
#include "screen/display.h"
#include "screen/scrsave.h"

namespace vellumet {

// Waits for ENTER. On an ANSI terminal the prompt sits on row 23 and leaves no trace; on a
// plain terminal it is printed below the text.
void pressEnter() {
    ScreenState& f = screenState();
    bool ansi = session().ansiOn == flagOn;
    if (f.cursorRow == 23) lineBreak(1);
    Int16 row = f.cursorRow, col = f.cursorCol;
    if (ansi) {
        clrEol(23, 1, colour::black);
        display(" Press (%}ENTER}) to Continue ",
                {.fg = colour::lightRed, .row = lastCallerRow, .col = 1, .centre = true, .colorCodes = true});
    } else {
        if (f.cursorRow < 23) lineBreak(1);
        display(Text(27, ' ') + " Press (ENTER) to Continue ", {.fg = colour::white});
    }
    frame().suppressNewline = 1;
    getInput({.maxLength = 80, .echoFg = colour::black, .promptFg = colour::lightCyan, .echo = false});
    if (ansi) {
        clrEol(23, 1, colour::black);
        f.cursorRow = row;
        f.cursorCol = col;
    }
}

}  // namespace vellumet
