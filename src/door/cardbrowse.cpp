// Browsing the card file one card at a time, oldest first.
#include "door/cardfile.h"
#include "door/cardscreens.h"
#include "door/prompts.h"
#include "platform/errors.h"
#include "frame/hgrove.h"
#include "screen/display.h"
#include "screen/scrsave.h"

namespace vellumet {

namespace {

// Two centred lines on an emptied screen, shown for a moment before the main menu returns.
void closingLines(const Text& first) {
    display(first, 13, 0, 0, 0, 12, 0, 1, 1, 0, 0);
    display("Returning to the main Menu!", 14, 0, 0, 0, 14, 0, 1, 1, 0, 0);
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
        clearScreen(0);
        closingLines("There are no cards in the data base yet!");
        return;
    }
    for (;;) {
        CardBlock block = readCardBlock(file);
        for (Int16 k = 1; k <= cardLines; ++k)
            display(shownLine(block[static_cast<size_t>(k - 1)]), 15, 0, 0, 0, k, 2, 1, 0, 0, 0);
        for (;;) {
            getInput(1, promptTimeoutSecs, 18, 0, 1, "Press <Q> To Quit, <M> For More: ", 14, 0, 16, 2, 1);
            Text answer = upperAnswer();
            if (answer == "Q") {
                clearScreen(0);
                closeCardFile(file);
                return;
            }
            if (answer == "M") break;
            if (answer == noAnswer) {
                clearScreen(0);
                endDoor("");
            }
            display("That is an invalid response, please try again!" + Text(30, ' '), 12, 0, 0, 0, 16, 2, 1, 0,
                    0, 0);
            waitSeconds(2);
            display(Text(50, ' '), 0, 0, 0, 0, 16, 2, 1, 0, 0, 0);
        }
        clearScreen(0);
        // Bytes after the last whole card are no card; they count as the end of the file.
        if (atEnd(file)) {
            closeCardFile(file);
            closingLines("That is the last card in the data base!");
            return;
        }
    }
}

}  // namespace vellumet
