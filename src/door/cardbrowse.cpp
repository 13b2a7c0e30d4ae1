// Browsing the card file one card at a time, oldest first.
#include "door/cardfile.h"
#include "door/cardscreens.h"
#include "door/prompts.h"
#include "frame/hgrove.h"
#include "platform/errors.h"
#include "screen/display.h"
#include "screen/scrsave.h"

namespace vellumet {

namespace {

// Two centred lines on an emptied screen, shown for a moment before the main menu returns.
void closingLines(const Text& first) {
    display(first, {.fg = colour::lightMagenta, .row = 12, .lineBreak = true, .centre = true});
    display("Returning to the main Menu!", {.fg = colour::yellow, .row = 14, .lineBreak = true, .centre = true});
    waitSeconds(1);
}

// A stored line as the caller and the sysop see it: control bytes, which would act on
// either terminal, as spaces, and no wider than a card line. The file keeps them.
Text shownLine(const Text& stored) {
    Text shown = stored.substr(0, cardLineWidth);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    return shown;
}

// Tells the sysop once a session that the card file holds bytes that are no card; the
// cards around them are shown all the same.
void reportDamage(const CardFile& file) {
    if (!file.damageSeen || frame().cardDamageLogged) return;
    frame().cardDamageLogged = true;
    logError(errors::inputPastEnd, cardReaderPlace);
}

// Whether the card file has no further whole card, with damage met on the way reported.
bool atEnd(CardFile& file) {
    bool end = cardFileAtEnd(file);
    reportDamage(file);
    return end;
}

// The card file opened for browsing, or fd -1 when no card has been saved yet.
CardFile openForBrowsing() {
    try {
        return openCardFileForRead();
    } catch (const DoorError& e) {
        if (e.code != errors::fileNotFound) throw;
        return CardFile{};
    }
}

}  // namespace

// Shows the cards one by one until the caller quits or the last one has been seen.
void cardBrowse() {
    // Departure: a board with no cards yet (no file, or no complete card in it) would go to
    // the error trap and end the call; an empty data base is normal, so say so instead.
    CardFile file = openForBrowsing();
    if (file.fd < 0 || atEnd(file)) {
        closeCardFile(file);
        clearScreen(colour::black);
        closingLines("There are no cards in the data base yet!");
        return;
    }
    for (;;) {
        CardBlock block = readCardBlock(file);
        for (Int16 k = 1; k <= cardLines; ++k)
            display(shownLine(block[static_cast<size_t>(k - 1)]),
                    {.fg = colour::white, .row = k, .col = 2, .lineBreak = true});
        for (;;) {
            Text answer = upperAnswer(getInput({.maxLength = 1, .timeoutSecs = promptTimeoutSecs,
                                                .echoFg = colour::green + colour::blink, .autoReturn = true,
                                                .prompt = "Press <Q> To Quit, <M> For More: ",
                                                .promptFg = colour::yellow, .promptRow = 16, .promptCol = 2}));
            if (answer == "Q") {
                clearScreen(colour::black);
                closeCardFile(file);
                return;
            }
            if (answer == "M") break;
            if (answer == noAnswer) {
                clearScreen(colour::black);
                endDoor("");
            }
            display("That is an invalid response, please try again!" + Text(30, ' '),
                    {.fg = colour::lightRed, .row = messageRow, .col = 2, .lineBreak = true});
            waitSeconds(2);
            display(Text(50, ' '), {.fg = colour::black, .row = messageRow, .col = 2, .lineBreak = true});
        }
        clearScreen(colour::black);
        // Bytes after the last whole card are no card; they count as the end of the file.
        if (atEnd(file)) {
            closeCardFile(file);
            closingLines("That is the last card in the data base!");
            return;
        }
    }
}

}  // namespace vellumet
