// Sending the card file to the caller through an outside transfer program.
#include <sstream>
#include <vector>

#include "console/console.h"
#include "door/cardfile.h"
#include "door/cardscreens.h"
#include "door/prompts.h"
#include "frame/hgrove.h"
#include "line/line.h"
#include "platform/platform.h"
#include "screen/boxit.h"
#include "screen/display.h"
#include "screen/scrsave.h"
#include "serial/serial.h"

namespace vellumet {

namespace {

// The menu's answers that start a transfer, with the protocol letters of each.
struct Protocol {
    const char* answer;
    const char* letters;
};
constexpr Protocol protocols[] = {{"1", " sx "}, {"2", " sb "}, {"3", " sz "}};

std::vector<std::string> wordsOf(const Text& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The program and arguments for a transfer command: the command's own program when it is
// installed, else the lrzsz sender of the same protocol, which takes just the file name.
// With "/ESCAPE" lrzsz's Zmodem escapes every control character, so that its stream
// survives a BBS layer that is not 8-bit clean (one that turns LF into CR LF); the dsz
// command is run as built, its own options being the sysop's.
std::vector<std::string> transferArgv(const Text& command) {
    std::vector<std::string> words = wordsOf(command);
    ProcessRunner& processes = *platform().processes;
    if (processes.onPath("dsz")) {
        words.front() = "dsz";
        return words;
    }
    // The protocol letters are the word before the file name ("port-1" may stand as one word).
    std::vector<std::string> argv = {words[words.size() - 2], words.back()};
    if (frame().commandLine.escape && argv.front() == "sz") argv.insert(argv.begin() + 1, "-e");
    return argv;
}

// The caller's program may go on sending after the door's sender has ended (closing frames
// sent again, a cancel sequence); read as menu answers, each byte would cost an invalid-answer
// pause. They are dropped until the line has been quiet for a second, five at the most;
// frames that come later still never reach the menu (the serial layer tells them from keys).
constexpr int64_t leftoversQuietMillis = 1000, leftoversMostMillis = 5000;

// The session's rules keep running while the transfer program runs: the caller's time, the
// sysop's F8 (`wakeFor` the sysop's keys), the carrier, and 60 s in which no byte moves.
ChildStdio watched(ChildStdio stdio, unsigned wakeFor) {
    stdio.mustStop = transferMustStop;
    stdio.wakeFor = wakeFor;
    stdio.endsWhenStalled = true;
    return stdio;
}

// Runs a transfer and waits for it, the child talking to the caller. Whatever it does, the
// caller comes back to the download menu: its status and output are not looked at. The
// caller's time running out and the sysop's F8 end the door as they always do.
void runTransfer(const Text& command) {
    std::vector<std::string> argv = transferArgv(command);
    Platform& p = platform();
    if (session().localMode == 0) {
        if (p.line == nullptr) return;
        // The screen before the transfer reaches the caller before the sender's first bytes.
        flushToCaller();
        serialWatchTransferFrames();
        p.processes->run(argv, watched(p.line->childStdio(), waitKeyboard));
        endIfTransferStopped();
        serialDiscardInput(leftoversQuietMillis, leftoversMostMillis);
        return;
    }
    // A local session has no line: the sysop's terminal, in its normal mode, plays the caller.
    p.console->suspend();
    p.processes->run(argv, watched(ChildStdio(p.console->terminalFd()), waitNothing));
    p.console->resume();
    endIfTransferStopped();
}

void drawMenu() {
    clearScreen(colour::black);
    boxIt({.top = 6, .left = 2, .bottom = 13, .right = 78, .frameStyle = 2, .fillChar = 219,
           .title = " Business Card Download Menu "});
    display("<1>.......... Download Business Cards Data Using Xmodem.",
            {.fg = colour::lightRed, .row = 8, .lineBreak = true, .centre = true, .colorCodes = true});
    display("<2>.......... Download Business Cards Data Using Ymodem.",
            {.fg = colour::white, .lineBreak = true, .centre = true, .colorCodes = true});
    display("<3>.......... Download Business Cards Data Using Zmodem.",
            {.fg = colour::lightBlue, .lineBreak = true, .centre = true, .colorCodes = true});
    display("<Q>......... Quit This Menu And Return To The Main Menu.",
            {.fg = colour::lightRed, .lineBreak = true, .centre = true, .colorCodes = true});
}

// The protocol letters the caller chose, or null once the caller has quit the menu.
const char* chooseProtocol() {
    const Text prompt = session().firstName + ", Press < Q > To Quit, Or < 1 - 3 > To Proceed With Download: ";
    for (;;) {
        Text typed = getInput({.maxLength = 1, .timeoutSecs = promptTimeoutSecs, .echoFg = colour::lightGreen,
                               .autoReturn = true, .prompt = prompt, .promptFg = colour::lightGreen,
                               .promptRow = 16, .promptCol = 2});
        if (typed.empty()) continue;
        Text answer = upperAnswer(typed);
        for (const Protocol& p : protocols)
            if (answer == p.answer) {
                clearScreen(colour::black);
                return p.letters;
            }
        if (answer == "Q") {
            clearScreen(colour::black);
            return nullptr;
        }
        if (answer == noAnswer) {
            clearScreen(colour::black);
            endDoor("");
        }
        display("Invalid Input!" + Text(65, ' '),
                {.fg = colour::lightRed, .bell = true, .row = messageRow, .col = 2, .lineBreak = true});
        waitSeconds(3);
    }
}

}  // namespace

// The transfer command for the chosen protocol letters, on the caller's port.
Text downloadCommand(const Text& protocolLetters) {
    return Text("DSZ ") + "port" + paddedNumberText(session().comPort) + protocolLetters + cardFileName;
}

// Offers the card file by Xmodem, Ymodem or Zmodem until the caller quits the menu.
void cardDownload() {
    const Text announcement = Text("Preparing To Send ") + cardFileName + " Now!";
    for (;;) {
        drawMenu();
        const char* letters = chooseProtocol();
        if (!letters) return;
        Text command = downloadCommand(letters);
        clearScreen(colour::black);
        display(announcement, {.fg = colour::yellow, .row = 11, .lineBreak = true, .centre = true});
        pressEnter();
        runTransfer(command);
    }
}

}  // namespace vellumet
