// The "List Your Business Card" screen: a card of placeholders filled in as the caller answers.
#include <array>

#include "door/cardfile.h"
#include "door/cardscreens.h"
#include "door/prompts.h"
#include "frame/hgrove.h"
#include "platform/textutil.h"
#include "screen/clreol.h"
#include "screen/display.h"
#include "screen/namecas2.h"
#include "screen/scrsave.h"

namespace vellumet {

namespace {

// One of the seven fields asked for on the card itself.
struct CardField {
    Text BusinessCard::*field;
    Text placeholder;
    std::array<const char*, 5> help;  // rows 16 onward; a null entry ends the list
    const char* prompt;
    Int16 limit;
    std::array<Int16, 2> rows;  // card rows redrawn after the answer; 0 for none
};

const std::array<CardField, 7> cardFields{{
    {&BusinessCard::upperLeft,
     Text(20, 'X'),
     {"First Let's Enter Some Information In The Upper Left Hand Macro.",
      "You Are Limited To 24 Characters.  This Is Usually A Good Place",
      "To Enter Information About Your Business Or Profession.  A Good",
      "Example Might Be Copiers/Computers Or Used Cars.  Destructive",
      "Backspace Is Supported To Correct Errors."},
     "Enter Text For Upper Left Hand Corner: ",
     24,
     {2, 3}},
    {&BusinessCard::upperRight,
     Text(20, 'X'),
     {"Next Let's Enter Some Information In The Upper Right Hand Macro.",
      "You Are Limited To 24 Characters.  This Is Usually A Good Place",
      "To Enter Information About Your Business Or Profession.  A Good",
      "Example Might Be Sales And Service Or Best Prices.  Destructive",
      "Backspace Is Supported To Correct Errors."},
     "Enter Text For Upper Right Hand Corner: ",
     24,
     {3, 0}},
    {&BusinessCard::centerText,
     Text(26, 'X'),
     {"Now Let's Enter Some Information In The Center Macro.",
      "You Are Limited To 26 Characters.  This Is Usually A Good Place",
      "To Enter The Name Of Your Business Or Profession.  A Good",
      "Example Might Be Quorlan Services Or Fix & Sell.  Destructive",
      "Backspace Is Supported To Correct Errors."},
     "Enter Text For Center Text: ",
     26,
     {6, 0}},
    {&BusinessCard::address,
     Text(24, 'X'),
     {"Now Let's Enter The Address Of The Business.",
      "You Are Limited To 26 Characters.  This May Be A Physical",
      "Address Or A Post Office Box.  A Good",
      "Example Might Be 212 Oak Lane Or P.O. Box 20550.  Destructive",
      "Backspace Is Supported To Correct Errors."},
     "Enter Your Address: ",
     26,
     {6, 7}},
    {&BusinessCard::cityStateZip,
     Text(24, 'X'),
     {"Now Let's Enter The City, State And Zip Code.", "You Are Limited To 26 Characters.",
      "Example Might Be Linden, Ks. 67001.  Destructive", "Backspace Is Supported To Correct Errors.",
      nullptr},
     "Enter City, State And Zip Code: ",
     26,
     {8, 0}},
    {&BusinessCard::contact,
     Text(20, 'X'),
     {"Now You Should Enter The Name Of The Person To Contact.", "You Are Limited To 26 Characters.",
      "Example Might Be Walter J. Pimsby.  Destructive", "Backspace Is Supported To Correct Errors.",
      nullptr},
     "Enter Person to Contact: ",
     26,
     {11, 0}},
    {&BusinessCard::phone,
     Text(20, 'X'),
     {"Now You Should Enter The Phone Number.", "You Are Limited To 26 Characters.",
      "An Example Might Be (555) 201-7788.  Destructive", "Backspace Is Supported To Correct Errors.",
      nullptr},
     "Enter The Phone Number: ",
     26,
     {11, 12}},
}};

// The prompt row and the help rows, emptied after each field's answer.
constexpr std::array<Int16, 8> clearedRows{14, 16, 17, 18, 19, 20, 21, 22};

const Text descriptionHelp = "Now Enter A Line Of Descriptive Text About Your Business Card.";
const Text confirmPrompt = "Press <Q> To Quit, <S> To Save Or <R> To Redo This Card: ";

// One question of the card entry: how long the answer may be, and where and how it is asked.
struct Question {
    Int16 maxLength;
    Int16 echoFg = colour::white;
    Text prompt{};
    Int16 promptFg = colour::yellow;
    Int16 promptRow;
};

// Takes one answer ended with ENTER; a caller gone silent ends the visit here.
Text ask(const Question& q) {
    Text answer = getInput({.maxLength = q.maxLength, .timeoutSecs = promptTimeoutSecs, .echoFg = q.echoFg,
                            .prompt = q.prompt, .promptFg = q.promptFg, .promptRow = q.promptRow, .promptCol = 2});
    if (answer == noAnswer) {
        clearScreen(colour::black);
        endDoor("");
    }
    return answer;
}


// The card as drawn while it is entered: fields not yet answered show their placeholders.
CardBlock previewLines(const BusinessCard& card, size_t answered) {
    BusinessCard shown = card;
    for (size_t i = answered; i < cardFields.size(); ++i) shown.*cardFields[i].field = cardFields[i].placeholder;
    return formatCardLines(shown);
}

// Screen row r shows card line r - 1.
void drawCardRow(const CardBlock& lines, Int16 row) {
    display(lines[static_cast<size_t>(row - 2)], {.fg = colour::white, .row = row, .col = 2, .lineBreak = true});
}

// Asks for one description line below the card and shows the answer in its place.
Text askDescription(Int16 row, Int16 shownFg) {
    display(Text(76, 'X'), {.fg = colour::lightGreen, .row = row, .col = 2, .lineBreak = true});
    display(descriptionHelp,
            {.fg = colour::white, .row = static_cast<Int16>(row + 1), .col = 2, .lineBreak = true});
    Text answer = nameCase(ask({.maxLength = 78, .promptFg = colour::white, .promptRow = static_cast<Int16>(row + 2)}));
    display(Text(77, ' '), {.fg = colour::black, .row = row, .col = 2, .lineBreak = true});
    display(answer, {.fg = shownFg, .row = row, .col = 2, .lineBreak = true});
    display(Text(77, ' '), {.fg = colour::black, .row = static_cast<Int16>(row + 1), .col = 1, .lineBreak = true});
    display(Text(77, ' '), {.fg = colour::black, .row = static_cast<Int16>(row + 2), .col = 1, .lineBreak = true});
    return answer;
}

// Appends the confirmed card to the card file.
void saveCard(const BusinessCard& card) {
    CardFile file = openCardFileForAppend();
    display("Saving The Following Information To The Tally - Post Data File!",
            {.fg = colour::lightGreen, .row = 4, .lineBreak = true, .centre = true});
    appendCard(file, card);
    closeCardFile(file);
}

}  // namespace

// Lets the caller fill in a card and save it, drop it or start it over.
void cardEntry() {
    for (;;) {
        BusinessCard card;
        CardBlock lines = previewLines(card, 0);
        for (Int16 row = 2; row <= 12; ++row) drawCardRow(lines, row);

        for (size_t i = 0; i < cardFields.size(); ++i) {
            const CardField& f = cardFields[i];
            Int16 helpRow = 16;
            for (const char* help : f.help)
                if (help) display(help, {.fg = colour::lightGreen, .row = helpRow++, .col = 2, .lineBreak = true});
            Text answer = nameCase(ask({.maxLength = f.limit, .prompt = f.prompt, .promptRow = 14}));
            card.*f.field = f.field == &BusinessCard::phone ? trimmed(answer) : answer;
            lines = previewLines(card, i + 1);
            for (Int16 row : f.rows)
                if (row) drawCardRow(lines, row);
            for (Int16 row : clearedRows) clrEol(row, 1, colour::black);
        }
        card.description1 = askDescription(14, 14);
        card.description2 = askDescription(15, 10);

        for (;;) {
            Text answer =
                upperAnswer(ask({.maxLength = 26, .echoFg = colour::green + colour::blink, .prompt = confirmPrompt,
                                 .promptRow = 16}));
            if (answer == "Q") {
                clearScreen(colour::black);
                return;
            }
            if (answer == "S") {
                clearScreen(colour::black);
                saveCard(card);
                return;
            }
            if (answer == "R") {
                clearScreen(colour::black);
                break;
            }
            display("That is an invalid response, please try again!" + Text(30, ' '),
                    {.fg = colour::lightRed, .row = 14, .col = 2, .lineBreak = true});
            waitSeconds(2);
        }
    }
}

}  // namespace vellumet
