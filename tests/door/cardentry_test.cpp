// Card entry: the placeholder card filled in answer by answer, the confirmation, the save.
#include <vector>

#include "door/cardscreens.h"
#include "door/screenfixture.h"
#include "screen/display.h"

namespace vellumet::test {
namespace {

const std::string confirmPrompt = "Press <Q> To Quit, <S> To Save Or <R> To Redo This Card: ";
const std::string invalidLine = "That is an invalid response, please try again!";
const std::string descriptionHelp = "Now Enter A Line Of Descriptive Text About Your Business Card.";

// The card as it stands before any answer.
const BusinessCard placeholders{Text(20, 'X'), Text(20, 'X'), Text(26, 'X'), Text(24, 'X'), Text(24, 'X'),
                                Text(20, 'X'), Text(20, 'X'), "", ""};

// Each field's prompt, the first of its help lines and how many there are.
struct FieldAsked {
    // A pointer to member, so that one loop can copy the matching field of typedCard into the
    // expected card.
    Text BusinessCard::*field;
    std::string prompt, firstHelp;
    int helpLines;
};
// In the order the questions come, so entry i is what is asked after i answers. The two
// description lines are missing here because they have another layout and their own test.
const FieldAsked fieldsAsked[] = {
    {&BusinessCard::upperLeft, "Enter Text For Upper Left Hand Corner: ",
     "First Let's Enter Some Information In The Upper Left Hand Macro.", 5},
    {&BusinessCard::upperRight, "Enter Text For Upper Right Hand Corner: ",
     "Next Let's Enter Some Information In The Upper Right Hand Macro.", 5},
    {&BusinessCard::centerText, "Enter Text For Center Text: ",
     "Now Let's Enter Some Information In The Center Macro.", 5},
    {&BusinessCard::address, "Enter Your Address: ", "Now Let's Enter The Address Of The Business.", 5},
    {&BusinessCard::cityStateZip, "Enter City, State And Zip Code: ",
     "Now Let's Enter The City, State And Zip Code.", 4},
    {&BusinessCard::contact, "Enter Person to Contact: ",
     "Now You Should Enter The Name Of The Person To Contact.", 4},
    {&BusinessCard::phone, "Enter The Phone Number: ", "Now You Should Enter The Phone Number.", 4},
};

// The nine answers as typed, and the card they make.
const std::vector<std::string> typed{"ACME COPIERS",      "sales and service", "fix and sell iv",
                                     "p.o. box 12",       "linden, ks. 67001", "walter j. pimsby",
                                     "  (555) 201-7788  ", "we FIX copiers",   "and sell them"};
// Words get a capital and the rest of their letters go small ("we FIX copiers" gives "We Fix
// Copiers"), but "iv" becomes "IV". The letter after a full stop is a capital too, as in "P.O.",
// and the phone number loses its outer blanks.
const BusinessCard typedCard{"Acme Copiers", "Sales And Service", "Fix And Sell IV",
                             "P.O. Box 12",  "Linden, Ks. 67001", "Walter J. Pimsby",
                             "(555) 201-7788", "We Fix Copiers",  "And Sell Them"};

class CardEntryTest : public ScreenTest {
protected:
    // Sends one key per character and then Enter, as a caller typing the answer would.
    void type(const std::string& text) {
        for (char c : text) fake.keyboard.key(std::string(1, c));
        fake.keyboard.key("\r");
    }
    // Types the first `count` answers and runs card entry until it waits or returns.
    Ended enter(const std::vector<std::string>& answers, size_t count, int64_t stopMillis = 60'000) {
        // Answers beyond the end of the list are a bare Enter: enter({}, 9) presses it nine times.
        // Keys already queued are kept, so a test that runs card entry again empties the queue
        // first.
        for (size_t i = 0; i < count && i < answers.size(); ++i) type(answers[i]);
        for (size_t i = answers.size(); i < count; ++i) type("");
        stopAfter(stopMillis);
        return run(cardEntry);
    }
    // Covers only the first 11 lines of the block, the card itself, on rows 2 to 12. While a card
    // is being entered its description lines stand further down and in other colours, so callers
    // check them separately.
    void expectCardRows(const BusinessCard& card) {
        CardBlock lines = formatCardLines(card);
        for (int r = 2; r <= 12; ++r) {
            EXPECT_EQ(row(r), rowWith(2, lines[r - 2])) << "row " << r << "\n" << dump();
            expectCells(r, 2, lines[r - 2], 15, 0);
        }
    }
    // After a save the screen holds only the saving line; the main menu clears it.
    void expectSavingLineAlone() {
        expectBlankRows(1, 3);
        expectCentred(4, "Saving The Following Information To The Tally - Post Data File!", 10, 0);
        expectBlankRows(5, 23);
    }
    // The state once all nine answers are in: the card, a blank row, the two descriptions on rows
    // 14 and 15, and the question on row 16.
    void expectConfirmation(const BusinessCard& card) {
        expectCardRows(card);
        expectBlankRows(13, 13);
        EXPECT_EQ(row(14), rowWith(2, card.description1));
        expectCells(14, 2, card.description1, 14, 0);
        EXPECT_EQ(row(15), rowWith(2, card.description2));
        expectCells(15, 2, card.description2, 10, 0);
        EXPECT_EQ(row(16), rowWith(2, confirmPrompt));
        expectCells(16, 2, confirmPrompt, 14, 0);
        expectBlankRows(17, 22);
    }
};

// Runs card entry from the start for each field, with one answer more each time, and looks at the
// screen where it waits. Fields already answered show their text and the later ones still show
// X's.
TEST_F(CardEntryTest, EachFieldIsAskedWithItsHelpAndFillsInTheCard) {
    BusinessCard shown = placeholders;
    for (size_t i = 0; i < std::size(fieldsAsked); ++i) {
        const FieldAsked& f = fieldsAsked[i];
        SCOPED_TRACE(f.prompt);
        fake.keyboard.keys.clear();
        EXPECT_EQ(enter(typed, i), Ended::stopped);
        expectCardRows(shown);
        EXPECT_EQ(row(14), rowWith(2, f.prompt));
        expectCells(14, 2, f.prompt, 14, 0);
        expectBlankRows(15, 15);
        EXPECT_EQ(row(16), rowWith(2, f.firstHelp));
        // Five help lines fill rows 16 to 20 and four fill 16 to 19; the rows below them, down to
        // 22, must be blank.
        for (int r = 16; r < 16 + f.helpLines; ++r) {
            EXPECT_NE(trimmedRow(r), "") << "row " << r;
            // The text starts in column 2, so the blank of column 1 is dropped before the
            // comparison.
            expectCells(r, 2, trimmedRow(r).substr(1), 10, 0);
        }
        expectBlankRows(16 + f.helpLines, 22);
        // Done after the checks, because the answer to this field is only seen in the next round.
        shown.*f.field = typedCard.*f.field;
    }
}

// The answer is typed below the help line, not after a prompt. With the first description given,
// the X's, the help and the cursor all move down one row: the cursor from 16 to 17.
TEST_F(CardEntryTest, DescriptionLinesAreAskedBelowTheCard) {
    EXPECT_EQ(enter(typed, 7), Ended::stopped);
    expectCardRows(typedCard);
    EXPECT_EQ(row(14), rowWith(2, std::string(76, 'X')));
    expectCells(14, 2, std::string(76, 'X'), 10, 0);
    EXPECT_EQ(row(15), rowWith(2, descriptionHelp));
    expectCells(15, 2, descriptionHelp, 15, 0);
    expectBlankRows(16, 22);
    EXPECT_EQ(screenState().cursorRow, 16);
    EXPECT_EQ(screenState().cursorCol, 2);

    fake.keyboard.keys.clear();
    EXPECT_EQ(enter(typed, 8), Ended::stopped);
    EXPECT_EQ(row(14), rowWith(2, typedCard.description1));
    expectCells(14, 2, typedCard.description1, 14, 0);
    EXPECT_EQ(row(15), rowWith(2, std::string(76, 'X')));
    expectCells(15, 2, std::string(76, 'X'), 10, 0);
    EXPECT_EQ(row(16), rowWith(2, descriptionHelp));
    expectBlankRows(17, 22);
    EXPECT_EQ(screenState().cursorRow, 17);
    EXPECT_EQ(screenState().cursorCol, 2);
}

TEST_F(CardEntryTest, AnswersAreNameCasedAndThePhoneTrimmed) {
    EXPECT_EQ(enter(typed, 9), Ended::stopped);
    expectConfirmation(typedCard);
}

// A bare Enter is a valid answer to each question and must also remove the X's from the card.
TEST_F(CardEntryTest, EmptyAnswersLeaveEmptyRows) {
    EXPECT_EQ(enter({}, 9), Ended::stopped);
    expectConfirmation(BusinessCard{});
}

TEST_F(CardEntryTest, SavedCardIsAppendedAndBrowsedAsTyped) {
    // Colour-code characters are the caller's text here: stored and shown unchanged.
    const std::vector<std::string> answers{"@Home^ |Bar|", "{Net} ~Go~",   "`Quote` @X@",
                                           "12 ^Oak^ Lane", "{Ab}, Ks. 67001", "~Ann~ `Lee`",
                                           " |201| ",      "Sales @ ^Best^ | {Fair} ~Price~ `Now`", ""};
    const BusinessCard card{"@Home^ |Bar|", "{Net} ~Go~", "`Quote` @X@", "12 ^Oak^ Lane", "{Ab}, Ks. 67001",
                            "~Ann~ `Lee`", "|201|", "Sales @ ^Best^ | {Fair} ~Price~ `Now`", ""};
    const Text existing = joined(formatCardLines(typedCard), "\r\n");
    // The file already holds a card, so the test shows that saving appends to it and leaves the
    // earlier bytes alone.
    writeFile(existing);
    EXPECT_EQ(enter(answers, answers.size()), Ended::stopped);
    expectConfirmation(card);
    // The first run stopped at the confirmation and saved nothing, so the whole entry is typed
    // again, now with the answer that saves.
    fake.keyboard.keys.clear();
    std::vector<std::string> script = answers;
    script.push_back("s");
    EXPECT_EQ(enter(script, script.size()), Ended::returned);
    EXPECT_EQ(fileBytes(), existing + joined(formatCardLines(card), "\r\n"));
    expectSavingLineAlone();

    closeAllFiles();
    // One M is needed to pass the card that was in the file before.
    keys({"M"});
    stopAfter(60'000);
    EXPECT_EQ(run(cardBrowse), Ended::stopped);
    CardBlock lines = formatCardLines(card);
    for (int k = 1; k <= cardLines; ++k) {
        EXPECT_EQ(row(k), rowWith(2, lines[k - 1])) << "row " << k << "\n" << dump();
        expectCells(k, 2, lines[k - 1], 15, 0);
    }
}

// The whole answer counts, not its first letter: "SAVE" saves nothing. It and an empty answer
// leave the question standing, so those runs are stopped at it.
TEST_F(CardEntryTest, ConfirmationAnswers) {
    struct Case {
        std::string answer;
        Ended ended;
        bool saved;
    };
    const Case cases[] = {{"Q", Ended::returned, false}, {"q", Ended::returned, false},
                          {"S", Ended::returned, true},  {"s", Ended::returned, true},
                          {"SAVE", Ended::stopped, false}, {"", Ended::stopped, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // A file saved by the case before would make the check for a saved card meaningless.
        std::filesystem::remove(cardFileName);
        std::vector<std::string> script = typed;
        script.push_back(c.answer);
        EXPECT_EQ(enter(script, script.size()), c.ended);
        EXPECT_EQ(std::filesystem::exists(cardFileName), c.saved);
        if (c.saved) expectSavingLineAlone();
        if (c.ended == Ended::returned && !c.saved) expectBlankRows(1, 23);
    }
}

// Stops shortly before and after the end of the two-second pause. Both times the message stands on
// row 14; only the cursor differs, going from below the message back to the question.
TEST_F(CardEntryTest, InvalidConfirmationStaysOverTheFirstDescription) {
    std::vector<std::string> script = typed;
    script.push_back("SAVE");
    struct Stop {
        int64_t millis;
        int cursorRow, cursorCol;  // in the pause, then at the prompt again
    };
    // The question is 57 characters long and starts in column 2, so the cursor returns to column
    // 59, on the S of the refused "SAVE".
    for (const Stop& stop : {Stop{1900, 15, 1}, Stop{2100, 16, 2 + int(confirmPrompt.size())}}) {
        SCOPED_TRACE(stop.millis);
        fake.keyboard.keys.clear();
        EXPECT_EQ(enter(script, script.size(), stop.millis), Ended::stopped);
        expectCardRows(typedCard);
        EXPECT_EQ(row(14), rowWith(2, invalidLine));
        // 46 characters and 30 blanks make 76 columns, as wide as the row of X's, so nothing of
        // the description shows behind the message.
        expectCells(14, 2, invalidLine + std::string(30, ' '), 12, 0);
        EXPECT_EQ(row(15), rowWith(2, typedCard.description2));
        // Nothing is redrawn: the refused answer stays after the prompt.
        EXPECT_EQ(row(16), rowWith(2, confirmPrompt + "SAVE"));
        expectCells(16, 2 + int(confirmPrompt.size()), "SAVE", 15, 0);
        EXPECT_EQ(screenState().cursorRow, stop.cursorRow);
        EXPECT_EQ(screenState().cursorCol, stop.cursorCol);
    }
    // The question still takes answers after a refusal, and quitting then saves nothing.
    script.push_back("q");
    fake.keyboard.keys.clear();
    EXPECT_EQ(enter(script, script.size()), Ended::returned);
    EXPECT_FALSE(std::filesystem::exists(cardFileName));
}

// After the redo the first new answer goes to the upper left corner again. The other fields are
// back to X's, with nothing kept from the nine earlier answers, and the second question follows.
TEST_F(CardEntryTest, RedoStartsAgainWithAnEmptyCard) {
    std::vector<std::string> script = typed;
    script.push_back("r");
    script.push_back("Second Try");
    EXPECT_EQ(enter(script, script.size()), Ended::stopped);
    BusinessCard shown = placeholders;
    shown.upperLeft = "Second Try";
    expectCardRows(shown);
    EXPECT_EQ(row(14), rowWith(2, fieldsAsked[1].prompt));
    EXPECT_FALSE(std::filesystem::exists(cardFileName));
}

TEST_F(CardEntryTest, SilenceAtAnyPromptEndsTheVisitWithNothingSaved) {
    // The rounds share one clock and each lasts three minutes or more, half an hour in all, so the
    // session gets ample minutes and silence is what ends each visit.
    session().minutesLeftAtEntry = 999;
    // From 0 to 9 answers covers the seven fields, the two descriptions and the confirmation, ten
    // places to fall silent.
    for (size_t answered = 0; answered <= 9; ++answered) {
        SCOPED_TRACE(answered);
        fake.keyboard.keys.clear();
        int64_t start = fake.clock.nowMillis;
        // 200 seconds leave room for the 180 of silence; the usual 60 would stop the run first.
        EXPECT_EQ(enter(typed, answered, 200'000), Ended::doorExit);
        EXPECT_GE(fake.clock.nowMillis - start, 180'000);
        EXPECT_FALSE(std::filesystem::exists(cardFileName));
    }
}

}  // namespace
}  // namespace vellumet::test
