// Browsing the card file: cards shown as stored, the end of the file, an empty data base.
#include "console/ansi.h"
#include "door/cardscreens.h"
#include "door/screenfixture.h"
#include "frame/hgrove.h"
#include "screen/display.h"

namespace vellumet::test {
namespace {

const std::string morePrompt = "Press <Q> To Quit, <M> For More: ";
const std::string invalidLine = "That is an invalid response, please try again!";

// The dots fill description1 up to 78 characters whatever the tag: for "First", 6 + 5 + 67. A
// shown line that is cut or shifted therefore fails the comparison.
BusinessCard cardNamed(const Text& tag) {
    return {tag + " Copiers", "Best Prices", tag + " Services", "212 Oak Lane", "Linden, Ks. 67001",
            "Walter J. Pimsby", "(555) 201-7788", "Sales " + tag + Text(72 - tag.size(), '.'), "Since 1990"};
}

class CardBrowseTest : public ScreenTest {
protected:
    const CardBlock first = formatCardLines(cardNamed("First"));
    const CardBlock second = formatCardLines(cardNamed("Second"));

    // Browses with the given keys until it returns or waits at a prompt for long.
    Ended browse(std::initializer_list<std::string> list) {
        // A run stopped at the prompt never reaches the end of cardBrowse, so the files are closed
        // here and the next run reads the cards from the first one.
        closeAllFiles();
        keys(list);
        // 60 seconds on the fake clock fall short of the 180 seconds of silence that end the
        // visit, so a run waiting for a key ends as stopped and not as doorExit.
        stopAfter(60'000);
        return run(cardBrowse);
    }
    void expectCardShown(const CardBlock& block) {
        for (int k = 1; k <= cardLines; ++k) {
            EXPECT_EQ(row(k), rowWith(2, block[k - 1])) << "row " << k << "\n" << dump();
            expectCells(k, 2, block[k - 1], 15, 0);
        }
    }
    // Checks rows 1 to 23 whole, so any remains of a card or prompt fail. The caller passes the
    // line that differs: no cards at all, or no more of them.
    void expectClosingLines(const std::string& firstLine) {
        expectBlankRows(1, 11);
        expectCentred(12, firstLine, 13, 0);
        expectBlankRows(13, 13);
        expectCentred(14, "Returning to the main Menu!", 14, 0);
        expectBlankRows(15, 23);
        EXPECT_EQ(screenState().cursorRow, 15);
        EXPECT_EQ(screenState().cursorCol, 1);
    }
};

TEST_F(CardBrowseTest, NoCardsYetSaysSoAndGoesBackToTheMenu) {
    struct Case {
        const char* name;
        bool exists;
        Text bytes;
    };
    const Case cases[] = {
        {"no file", false, ""},
        {"empty file", true, ""},
        {"only a cut-short card", true, joined(first, "\r\n").substr(0, 300)},
    };
    for (const Case& c : cases) {
        // An earlier case may have written the file, and the first case needs it absent.
        std::filesystem::remove(cardFileName);
        if (c.exists) writeFile(c.bytes);
        scribble();
        int64_t start = fake.clock.nowMillis;
        EXPECT_EQ(browse({}), Ended::returned) << c.name;
        int64_t paused = fake.clock.nowMillis - start;
        EXPECT_GE(paused, 950) << c.name;
        EXPECT_LE(paused, 1050) << c.name;
        expectClosingLines("There are no cards in the data base yet!");
    }
}

// What follows the two whole cards must neither be shown as a third card nor keep the end from
// being found. Line ends may be CR LF or LF alone.
TEST_F(CardBrowseTest, BytesAfterTheLastCardCountAsTheEnd) {
    const Text twoCards = joined(first, "\r\n") + joined(second, "\r\n");
    struct Case {
        const char* name;
        Text bytes;
    };
    const Case cases[] = {
        {"clean", twoCards},
        {"extra empty line", twoCards + "\r\n"},
        {"end-of-file mark", twoCards + "\x1a"},
        {"cut-short card", twoCards + joined(first, "\r\n").substr(0, 500)},
        {"LF-only lines", joined(first, "\n") + joined(second, "\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.bytes);
        EXPECT_EQ(browse({}), Ended::stopped);
        expectCardShown(first);
        EXPECT_EQ(row(16), rowWith(2, morePrompt));
        expectCells(16, 2, morePrompt, 14, 0);

        EXPECT_EQ(browse({"m"}), Ended::stopped);
        expectCardShown(second);
        expectBlankRows(14, 15);

        // The first answer leads to the second card; the next finds no further whole card, so the
        // browse returns without being asked to quit.
        EXPECT_EQ(browse({"M", "m"}), Ended::returned);
        expectClosingLines("That is the last card in the data base!");
    }
}

// The caller's terminal is only ever sent CR, LF and the door's own CSI sequences for
// cursor, colour and clearing; anything else would act on it.
void expectOnlyTheDoorsOwnControls(const std::string& sent) {
    for (size_t i = 0; i < sent.size(); ++i) {
        // Where plain char is signed, a CP437 byte of 128 or more would be negative and fail the
        // test for 32 and above.
        unsigned char c = static_cast<unsigned char>(sent[i]);
        if (c == '\r' || c == '\n' || (c >= 32 && c != 127)) continue;
        ASSERT_EQ(c, 0x1b) << "control byte " << int(c) << " at " << i;
        // Skips the parameters to reach the final byte. For ESC [ 2 J at i = 0 the search starts
        // at 2 and stops at 3, the J. A sequence cut off by the end of the text gives npos and
        // fails.
        size_t end = sent.find_first_not_of("0123456789;", i + 2);
        ASSERT_TRUE(sent.compare(i, 2, "\x1b[") == 0 && end != std::string::npos &&
                    std::string("HfmJK").find(sent[end]) != std::string::npos)
            << "sequence " << sent.substr(i, 12).substr(1) << " at " << i;
        i = end;
    }
}

// Each case writes a file, saves one more card behind it with the door's own append, then browses
// the result one card deeper per run. A torn card may cost only itself: the whole cards around it
// and the one saved later must still appear.
TEST_F(CardBrowseTest, DamagedFilesShowEveryWholeCardAndTheSaveAfterIt) {
    const Text a = joined(first, "\r\n"), b = joined(second, "\r\n");
    const BusinessCard saved = cardNamed("Saved");
    Text stray;
    // 37 is odd, so the first 256 steps give every byte value once (11, 48, 85 and so on), among
    // them CR, LF, ESC and 0x1a.
    for (int i = 0; i < 300; ++i) stray += static_cast<char>((i * 37 + 11) % 256);
    BusinessCard longLine = cardNamed("Long"), controls = cardNamed("Controls");
    longLine.description1 = "Long" + Text(1 << 20, '-');
    controls.description1 = "\x1b[2J\x1b]0;Owned\x07 plain \x1b[31m";
    controls.description2 = "\x01\x08\x0c\x7f\x1b[25;1H!";
    CardBlock longShown = formatCardLines(longLine), controlsShown = formatCardLines(controls);
    // Of the 1,048,580 characters in the file only 78 are shown: "Long" and 74 dashes.
    longShown[11] = ("Long" + Text(100, '-')).substr(0, 78);
    // Each control byte becomes one blank and the printable rest stays as text, so ESC [ 2 J is
    // shown as a blank and "[2J".
    controlsShown[11] = " [2J ]0;Owned  plain  [31m";
    controlsShown[12] = "     [25;1H!";
    struct Case {
        const char* name;
        Text bytes;
        std::vector<CardBlock> shown;  // the cards browsing shows, the saved one last
        // True when the case must leave a line in the error log; end-of-file marks, a missing last
        // CR LF, an overlong line and control bytes must not.
        bool damage;
    };
    const Case cases[] = {
        {"tail of end-of-file marks", a + b + "\x1a\x1a", {first, second}, false},
        {"last line without CR LF", a + b.substr(0, b.size() - 2), {first, second}, false},
        {"unfinished card at the end", a + b.substr(0, 600), {first}, true},
        {"torn card in the middle", a + b.substr(0, 600) + "\r\n" + b, {first, second}, true},
        {"torn card run into the next", a + b.substr(0, 600) + b, {first, second}, true},
        {"300 stray bytes between cards", a + stray + b, {first, second}, true},
        {"a 1 MB line", joined(formatCardLines(longLine), "\r\n") + b, {longShown, second}, false},
        {"ESC, OSC and other control bytes", joined(formatCardLines(controls), "\r\n") + b,
         {controlsShown, second}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetSession();
        // gtest runs SetUp once per test, so it is repeated by hand for each case.
        SetUp();
        remoteAnsiCaller();
        std::filesystem::remove("HGROVE.ERR");
        writeFile(c.bytes);
        CardFile out = openCardFileForAppend();
        appendCard(out, saved);
        closeCardFile(out);
        std::vector<CardBlock> shown = c.shown;
        shown.push_back(formatCardLines(saved));

        // List k holds k answers, so run k stops at shown[k], and the run with shown.size()
        // answers goes past the last card. Four lists serve three cards at most, which the
        // assertion guards.
        std::initializer_list<std::string> keyLists[] = {{}, {"m"}, {"m", "m"}, {"m", "m", "m"}};
        ASSERT_LE(shown.size(), std::size(keyLists) - 1);
        for (size_t k = 0; k <= shown.size(); ++k) {
            clearScreen(0);  // as the main menu leaves it
            // Emptied after the clearing, so that only this run's output is replayed below, onto a
            // new screen.
            fake.line.sent.clear();
            bool last = k == shown.size();
            EXPECT_EQ(browse(keyLists[k]), last ? Ended::returned : Ended::stopped) << k;
            if (last) {
                expectClosingLines("That is the last card in the data base!");
            } else {
                expectCardShown(shown[k]);
                expectBlankRows(14, 15);
                EXPECT_EQ(row(16), rowWith(2, morePrompt));
                expectBlankRows(17, 23);
            }
            expectOnlyTheDoorsOwnControls(fake.line.sent);
            ScreenModel callerScreen;
            AnsiInterpreter().feed(callerScreen, fake.line.sent);
            for (int r = 1; r <= 23; ++r) EXPECT_EQ(callerScreen.rowText(r), row(r)) << "caller's row " << r;
        }
        std::ifstream log("HGROVE.ERR", std::ios::binary);
        const Text logged(std::istreambuf_iterator<char>(log), {});
        const Text expected = "HallGrove: ERROR #  62  in Line 140  ON ";
        EXPECT_EQ(logged.substr(0, expected.size()), c.damage ? expected : "");
        // One line for the append and up to four browses together: the same damage is not logged
        // again by each run.
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), c.damage ? 1 : 0);
    }
}

// The stops at 1900 and 2100 ms lie on either side of the two seconds the message stays. The card
// above it must be untouched at both.
TEST_F(CardBrowseTest, InvalidKeyShowsTheMessageThenAsksAgainOverTheCard) {
    writeFile(joined(first, "\r\n"));
    for (const std::string key : {"x", "\r"}) {
        closeAllFiles();
        keys({key});
        stopAfter(1900);
        EXPECT_EQ(run(cardBrowse), Ended::stopped);
        EXPECT_EQ(row(16), rowWith(2, invalidLine));
        expectCells(16, 2, invalidLine + std::string(30, ' '), 12, 0);
        expectCardShown(first);

        closeAllFiles();
        keys({key});
        stopAfter(2100);
        EXPECT_EQ(run(cardBrowse), Ended::stopped);
        EXPECT_EQ(row(16), rowWith(2, morePrompt));
        expectCardShown(first);
    }
}

TEST_F(CardBrowseTest, QuitLeavesAtOnceAndTheNextBrowseStartsAtTheFirstCard) {
    writeFile(joined(first, "\r\n") + joined(second, "\r\n"));
    scribble();
    int64_t start = fake.clock.nowMillis;
    // Unlike running out of cards, quitting shows no closing lines and takes no time.
    EXPECT_EQ(browse({"M", "q"}), Ended::returned);
    EXPECT_EQ(fake.clock.nowMillis, start);
    expectBlankRows(1, 23);
    EXPECT_EQ(browse({}), Ended::stopped);
    expectCardShown(first);
}

TEST_F(CardBrowseTest, SilenceAtThePromptEndsTheVisit) {
    writeFile(joined(first, "\r\n"));
    int64_t start = fake.clock.nowMillis;
    // Set by hand because browse() would stop the run after 60 seconds, before the silence limit
    // is reached.
    fake.waiter.limitMillis = start + 200'000;
    EXPECT_EQ(run(cardBrowse), Ended::doorExit);
    EXPECT_GE(fake.clock.nowMillis - start, 180'000);
    EXPECT_EQ(trimmedRow(1), "");
}

}  // namespace
}  // namespace vellumet::test
