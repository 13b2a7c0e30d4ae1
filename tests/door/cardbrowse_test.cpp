// Browsing the card file: cards shown as stored, the end of the file, an empty data base.
#include "door/cardscreens.h"
#include "door/screenfixture.h"

namespace vellumet::test {
namespace {

const std::string morePrompt = "Press <Q> To Quit, <M> For More: ";
const std::string invalidLine = "That is an invalid response, please try again!";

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
        closeAllFiles();
        keys(list);
        stopAfter(60'000);
        return run(cardBrowse);
    }
    void expectCardShown(const CardBlock& block) {
        for (int k = 1; k <= cardLines; ++k) {
            EXPECT_EQ(row(k), rowWith(2, block[k - 1])) << "row " << k << "\n" << dump();
            expectCells(k, 2, block[k - 1], 15, 0);
        }
    }
    void expectClosingLines(const std::string& firstLine) {
        expectBlankRows(1, 11);
        expectCentred(12, firstLine, 13, 0);
        expectBlankRows(13, 13);
        expectCentred(14, "Returning to the main Menu!", 14, 0);
        expectBlankRows(15, 23);
        EXPECT_EQ(frame().cursorRow, 15);
        EXPECT_EQ(frame().cursorCol, 1);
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

        EXPECT_EQ(browse({"M", "m"}), Ended::returned);
        expectClosingLines("That is the last card in the data base!");
    }
}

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
    EXPECT_EQ(browse({"M", "q"}), Ended::returned);
    EXPECT_EQ(fake.clock.nowMillis, start);
    expectBlankRows(1, 23);
    EXPECT_EQ(browse({}), Ended::stopped);
    expectCardShown(first);
}

TEST_F(CardBrowseTest, SilenceAtThePromptEndsTheVisit) {
    writeFile(joined(first, "\r\n"));
    int64_t start = fake.clock.nowMillis;
    fake.waiter.limitMillis = start + 200'000;
    EXPECT_EQ(run(cardBrowse), Ended::doorExit);
    EXPECT_GE(fake.clock.nowMillis - start, 180'000);
    EXPECT_EQ(trimmedRow(1), "");
}

}  // namespace
}  // namespace vellumet::test
