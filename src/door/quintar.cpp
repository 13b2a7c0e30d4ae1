// quintar: the spine of the business-card door: entry, colour check, title, main menu, good-bye.
#include "door/quintar.h"

#include "door/cardscreens.h"
#include "door/prompts.h"
#include "dropfiles/session.h"
#include "frame/hgrove.h"
#include "platform/openfiles.h"
#include "screen/display.h"
#include "screen/namecas2.h"
#include "screen/scrsave.h"

namespace vellumet {

namespace {

// A caller gone silent at a prompt: the visit ends without the good-bye lines.
[[noreturn]] void endSilently() {
    clearScreen(colour::black);
    endDoor("");
}

Text boxed(const Text& inner) {
    Text line = "\xBA" + inner;
    line.resize(77, ' ');
    return line + "\xBA";
}

// The eleven lines of the main menu's box, 78 columns each.
const Text menuBox[11] = {
    "\xC9" + Text(2, '\xCD') + "[ Vellumet Main Selection Menu ]" + Text(42, '\xCD') + "\xBB",
    boxed(""),
    boxed("  < B >  Browse Or Look Through The Cards Other Callers Have Listed."),
    boxed(""),
    boxed("  < L >  List Your Business Card For Other Callers Online."),
    boxed(""),
    boxed("  < D >  Download An ASCII Text File Of All The Cards Listed In This Door."),
    boxed(""),
    boxed("  < Q >  Close The Door And Return To The BBS."),
    boxed(""),
    "\xC8" + Text(76, '\xCD') + "\xBC",
};

}  // namespace

// Starts the session and leads the caller to the title screen, through the colour check
// when the terminal is not yet known to take ANSI.
void doorMain() {
    DoorSession& s = session();
    s.programName = "Vellumet";
    s.programVersion = " V 1.0";
    startDoor();
    // The configuration file is the only file start-up can leave open; nothing else is
    // tracked yet, so closing every tracked file closes just that one.
    closeAllFiles();
    clearScreen(colour::black);
    if (s.ansiOn != 0)
        titleScreen();
    else
        colorCheck();
}

// Asks a caller without ANSI to turn colour on, which this door cannot do without.
void colorCheck() {
    DoorSession& s = session();
    for (;;) {
        display(s.firstName + ", You Need Color On To Operate This Door!",
                {.fg = colour::lightRed, .row = 11, .col = 2, .lineBreak = true});
        Text answer = upperAnswer(getInput({.maxLength = 1, .timeoutSecs = promptTimeoutSecs,
                                            .echoFg = colour::lightBlue, .autoReturn = true,
                                            .prompt = "Turn Color On < Y/n >? ", .promptFg = colour::white,
                                            .promptBg = colour::green, .promptRow = 12, .promptCol = 2}));
        if (answer == "Y") {
            // Colour and ANSI first, so that the clear is the ANSI one: many of today's
            // terminals take a form feed for a line feed and would keep the old screen.
            s.colorOn = flagOn;
            s.ansiOn = flagOn;
            clearScreen(colour::black);
            titleScreen();
            return;
        }
        if (answer == "N") {
            clearScreen(colour::black);
            sayGoodbye();
        }
        if (answer == noAnswer) endSilently();
        clearScreen(colour::black);
        display(s.firstName + ", That Is An Invalid Input!",
                {.fg = colour::lightRed, .bell = true, .row = 11, .col = 2, .lineBreak = true, .centre = true});
        pressEnter();
        clearScreen(colour::black);
    }
}

// Shows the banners and the BBS's name once per visit, then opens the main menu.
void titleScreen() {
    DoorSession& s = session();
    decideCallerCharset();
    s.firstName = nameCase(s.firstName);
    // From here on every failure of the door's own steps reaches the error trap; runDoor
    // routes each DoorError there for the whole run, so there is nothing to arm.
    for (int i = 0; i < 6; ++i)
        display(
            programBanner[i],
            {.fg = colour::lightBlue, .row = Int16(i == 0 ? 2 : 0), .col = 1, .lineBreak = true, .centre = true});
    lineBreak(1);
    for (const char* row : doorBanner)
        display(row, {.fg = colour::lightBlue, .col = 1, .lineBreak = true, .centre = true});
    lineBreak(1);
    display("Where You Can List Your Business Or Profession Online!",
            {.fg = colour::white, .lineBreak = true, .centre = true});
    lineBreak(1);
    display("Vellumet V 1.0 - A Business Card Door For Your BBS",
            {.fg = colour::lightBlue, .lineBreak = true, .centre = true});
    lineBreak(1);
    display("Brought To You By " + s.bbsName + ".", {.fg = colour::white, .lineBreak = true, .centre = true});
    pressEnter();
    mainMenu();
}

// The main menu; the card screens return into this loop, which draws it afresh.
void mainMenu() {
    DoorSession& s = session();
    for (;;) {
        clearScreen(colour::black);
        lineBreak(1);
        display("  <<<  " + s.firstName + ", You Have" + paddedNumberText(s.minutesLeft) +
                    " Minutes Left To Enjoy Vellumet!  >>>  ",
                {.fg = colour::red, .bg = colour::lightGrey, .col = 1, .lineBreak = true, .centre = true});
        lineBreak(2);
        for (const Text& line : menuBox)
            display(line, {.fg = colour::white, .bg = colour::blue, .col = 1, .lineBreak = true});
        lineBreak(2);
        Text answer = upperAnswer(
            getInput({.maxLength = 1, .timeoutSecs = promptTimeoutSecs, .echoFg = colour::white, .autoReturn = true,
                      .prompt = " Press The Letter Of The Desired Menu Selection Listed Above < B-L-D-Q > : ",
                      .promptFg = colour::white}));
        if (answer == "B") {
            clearScreen(colour::black);
            cardBrowse();
        } else if (answer == "L") {
            clearScreen(colour::black);
            cardEntry();
        } else if (answer == "D") {
            clearScreen(colour::black);
            cardDownload();
        } else if (answer == "Q") {
            clearScreen(colour::black);
            sayGoodbye();
        } else if (answer == noAnswer) {
            endSilently();
        } else {
            display("That is an invalid response, please try again!",
                    {.fg = colour::lightRed, .row = 21, .lineBreak = true, .centre = true});
            waitSeconds(2);
        }
    }
}

// Thanks the caller and hands the call back to the BBS.
void sayGoodbye() {
    DoorSession& s = session();
    display(s.firstName + ", Thank You For Visiting The Business Card Door.",
            {.fg = colour::lightGreen, .row = 8, .lineBreak = true, .centre = true});
    display("Come And Visit Again Real Soon!",
            {.fg = colour::yellow, .row = 10, .lineBreak = true, .centre = true});
    display("Returning To " + s.bbsName + "!", {.fg = colour::white, .row = 12, .lineBreak = true, .centre = true});
    waitSeconds(2);
    endDoor("");
}

}  // namespace vellumet
