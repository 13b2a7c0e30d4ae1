/*
 * Checks the life of a business card in a card file: it is formatted into 13 lines, appended, then
 * read back, mapped or parsed into fields again. Tests put bytes in place either through save or
 * directly with writeFile, and compare what the reader finds with fresh formatCardLines output, so
 * the formatting tests at the top carry the later ones. The fixture gives each test its own
 * directory and closes open files afterwards. Cards are told apart by a tag that sampleCard puts
 * into the first description. The last tests cover several processes, the number of file calls,
 * and a file renamed while open.
 */
#include "door/cardfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "platform/errors.h"
#include "support/fakes.h"
#include "platform/openfiles.h"
#include "support/workdir.h"

using namespace vellumet;

namespace {

// The box's vertical side, one byte in CP437. Each frame row is this byte, 76 inner columns and
// this byte again, 78 in total.
const Text bar = "\xBA";

Text sp(int n) { return Text(static_cast<size_t>(n), ' '); }

// The end follows the last line too, so a block whose second description is empty still finishes
// with a line end of its own.
Text joined(const CardBlock& block, const Text& end) {
    Text out;
    for (const Text& line : block) out += line + end;
    return out;
}

// The values follow the field order of BusinessCard, the same order fieldsOf lists. The tag goes
// into the first description because tagOf cuts it out of there again. "Second line" is 11
// characters long, and the damage table counts on that length.
BusinessCard sampleCard(const Text& tag) {
    return {"Upper " + tag, "Right", "Centre", "1 Main St", "Springfield", "Ann Contact", "555-0100",
            "First line of " + tag, "Second line"};
}

// A fresh working directory per test, with the fake platform installed.
class CardFileTest : public testing::Test {
protected:
    // Runs also when an ASSERT has left the test early, so a descriptor the test did not get to
    // close does not stay open into the next test.
    void TearDown() override { closeAllFiles(); }
    // Binary mode keeps CR, NUL and 0x1A bytes as they lie in the file. A file that cannot be
    // opened gives an empty Text, not a failure.
    static Text fileBytes() {
        std::ifstream in(cardFileName, std::ios::binary);
        return Text(std::istreambuf_iterator<char>(in), {});
    }
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // bytes are in the file before the next line of a test reads or appends.
    static void writeFile(const Text& bytes) { std::ofstream(cardFileName, std::ios::binary) << bytes; }
    static void save(const BusinessCard& card) {
        CardFile f = openCardFileForAppend();
        appendCard(f, card);
        closeCardFile(f);
    }
    // Takes a plain function pointer, so only lambdas without captures fit. A result of 0 means
    // that no DoorError came; other exceptions pass through and fail the test.
    static int errorOf(void (*step)()) {
        try {
            step();
        } catch (const DoorError& e) {
            return e.code;
        }
        return 0;
    }

    // Every whole card of the file, and whether the reader met damage on the way.
    struct ReadBack {
        std::vector<CardBlock> cards;
        bool damage = false;
    };
    static ReadBack readAll() {
        ReadBack r;
        CardFile f = openCardFileForRead();
        while (!cardFileAtEnd(f)) r.cards.push_back(readCardBlock(f));
        // Taken after the loop because damage behind the last whole card is met by the end test,
        // with no further read to report it.
        r.damage = f.damageSeen;
        closeCardFile(f);
        return r;
    }
    // The stored bytes of the sample card with a tag.
    static Text block(const Text& tag) { return joined(formatCardLines(sampleCard(tag)), "\r\n"); }
    // The tag of a sample card, from its first description line.
    static Text tagOf(const CardBlock& card) { return card[11].substr(Text("First line of ").size()); }

    FakePlatform fake;
    test::WorkDir workDir_{"cardfile"};
};

}  // namespace

TEST_F(CardFileTest, EmptyCardIsTheWholeBoxAndTwoEmptyLines) {
    const Text rule(76, '\xCD');
    const Text blank = bar + sp(76) + bar;
    // Nine blank rows between top and bottom make 11 box lines; the two descriptions are stored
    // without padding, so here they are empty strings and not 78 blanks.
    CardBlock expected{"\xC9" + rule + "\xBB", blank, blank, blank, blank, blank, blank, blank, blank, blank,
                       "\xC8" + rule + "\xBC", "", ""};
    EXPECT_EQ(formatCardLines(BusinessCard{}), expected);
}

TEST_F(CardFileTest, CentredRowPutsTheOddColumnOnTheRight) {
    struct Row {
        Text text;
        int left, right;
    };
    // Spare columns are 76 minus the text length, halved downwards for the left side: 25
    // characters leave 51, which is 25 and 26; one character leaves 75, which is 37 and 38.
    const Row rows[] = {{Text(26, 'x'), 25, 25}, {Text(25, 'x'), 25, 26}, {"x", 37, 38}, {"", 38, 38}};
    for (const Row& r : rows) EXPECT_EQ(centredCardRow(r.text), bar + sp(r.left) + r.text + sp(r.right) + bar);
}

TEST_F(CardFileTest, MarginTextsShareTheInnerWidth) {
    struct Row {
        BusinessCard card;
        int line;
        Text expected;
    };
    // Margin texts keep two blanks from the bars. Row 1 at full width is 2 + 24 + 24 + 24 + 2 =
    // 76, row 9 is 2 + 26 + 20 + 26 + 2 = 76. A lone "R" on the right has 73 blanks before it and
    // 2 after it.
    const Text a24(24, 'a'), b24(24, 'b'), c26(26, 'c'), d26(26, 'd');
    BusinessCard upper, lower, rightOnly;
    upper.upperLeft = a24, upper.upperRight = b24;
    lower.contact = c26, lower.phone = d26;
    rightOnly.upperRight = "R";
    const Row rows[] = {
        {upper, 1, bar + "  " + a24 + sp(24) + b24 + "  " + bar},
        {lower, 9, bar + "  " + c26 + sp(20) + d26 + "  " + bar},
        {rightOnly, 1, bar + sp(2 + 71) + "R  " + bar},
    };
    for (const Row& r : rows) EXPECT_EQ(formatCardLines(r.card)[r.line], r.expected) << r.line;
}

TEST_F(CardFileTest, EveryFrameLineIs78Wide) {
    const BusinessCard full{Text(24, 'a'), Text(24, 'b'), Text(26, 'c'), Text(25, 'd'), "e",
                            Text(26, 'f'), Text(26, 'g'), Text(78, 'h'), Text(78, 'i')};
    for (const BusinessCard& card : {full, BusinessCard{}, sampleCard("x")}) {
        CardBlock lines = formatCardLines(card);
        for (int i = 0; i < 11; ++i) EXPECT_EQ(lines[i].size(), 78u) << i;
    }
}

TEST_F(CardFileTest, OneAppendToANewFileIsExactly13Lines) {
    BusinessCard card = sampleCard("one");
    card.description2 = "";
    save(card);
    EXPECT_EQ(fileBytes(), joined(formatCardLines(card), "\r\n"));
    EXPECT_TRUE(fileBytes().ends_with("First line of one\r\n\r\n"));
}

TEST_F(CardFileTest, ColourCodeCharactersAreStoredAsTyped) {
    const BusinessCard card{"@X^|{}~`", "@0F", "{red}", "~`", "^|", "|@", "`", "@@ ^^ || {{ }} ~~ ``", "~"};
    save(card);
    CardFile f = openCardFileForRead();
    EXPECT_EQ(readCardBlock(f), formatCardLines(card));
    // Looking for the text together with its CR LF also shows that the description was stored
    // without escapes and without padding behind it.
    EXPECT_NE(fileBytes().find("@@ ^^ || {{ }} ~~ ``\r\n"), Text::npos);
    closeCardFile(f);
}

TEST_F(CardFileTest, EndTestIsTrueOnlyAfterTheLastCard) {
    save(sampleCard("first"));
    save(sampleCard("second"));
    CardFile f = openCardFileForRead();
    EXPECT_FALSE(cardFileAtEnd(f));
    EXPECT_EQ(readCardBlock(f), formatCardLines(sampleCard("first")));
    // The end test is asked between two reads, so it must not use up any part of the card that the
    // next read returns.
    EXPECT_FALSE(cardFileAtEnd(f));
    EXPECT_EQ(readCardBlock(f), formatCardLines(sampleCard("second")));
    EXPECT_TRUE(cardFileAtEnd(f));
    closeCardFile(f);
}

TEST_F(CardFileTest, DamagedFilesReadAsTheirWholeCardsInOrder) {
    const Text a = block("a"), b = block("b"), c = block("c");
    const Text bottom = "\xC8" + Text(76, '\xCD') + "\xBC";
    Text badBottom = a;
    // The replacement is as long as the line it replaces, so the line count and later offsets stay
    // as they were and only the look of the bottom line is wrong.
    badBottom.replace(badBottom.find(bottom), bottom.size(), Text(78, '='));
    Text longDescription = a;
    // The 11 is the length of "Second line", which puts the extra megabyte inside that line, in
    // front of its CR LF.
    longDescription.insert(longDescription.find("Second line") + 11, Text(1 << 20, 'x'));
    CardBlock longShown = formatCardLines(sampleCard("a"));
    // The reader returns an overlong line cut to cardLineWidth. The 111 characters built here are
    // enough for the comparison only while that width is not above 111.
    longShown[12] = ("Second line" + Text(100, 'x')).substr(0, cardLineWidth);
    Text stray;
    // Since 37 is odd, the first 256 steps give each byte value exactly once (11, 48, 85 and so
    // on), so the stray bytes include NUL, CR, LF and 0x1A; the last 44 repeat the beginning.
    for (int i = 0; i < 300; ++i) stray += static_cast<char>((i * 37 + 11) % 256);
    Text crsInTop = c;
    // Puts 200 CRs in the middle of the top line. The card is still expected whole, with the CRs
    // gone from the line that is read.
    crsInTop.insert(40, Text(200, '\r'));
    struct Case {
        const char* name;
        Text bytes;
        std::vector<Text> tags;
        bool damage;
    };
    // Block b is 910 bytes: 11 box lines of 80 with their line ends, then 17 and 13 for the
    // descriptions. Cutting at 500 therefore keeps six lines and 20 bytes of the seventh. Cutting
    // 6 bytes off the end removes "line" and its CR LF, and the four NULs of the cut-short case
    // stand where "line" would have been.
    const Case cases[] = {
        // Each case: the file as found, the tags of the cards read from it in order, and
        // whether the reader counts the file as damaged.
        {"clean", a + b, {"a", "b"}, false},
        {"LF-only lines", joined(formatCardLines(sampleCard("a")), "\n") + b, {"a", "b"}, false},
        {"trailing end-of-file marks", a + b + "\x1a\x1a\x1a", {"a", "b"}, false},
        {"extra empty line at the end", a + b + "\r\n", {"a", "b"}, true},
        {"last line without CR LF", a + b.substr(0, b.size() - 2), {"a", "b"}, false},
        {"last line ending in CR alone", a + b.substr(0, b.size() - 1), {"a", "b"}, false},
        {"last line without CR LF, then marks", a + b.substr(0, b.size() - 2) + "\x1a", {"a", "b"}, false},
        {"NUL bytes of a save cut short", a + b.substr(0, b.size() - 6) + Text(4, '\0') + "\r\n", {"a"}, true},
        {"unfinished card at the end", a + b.substr(0, 500), {"a"}, true},
        {"torn card in the middle", a + b.substr(0, 500) + "\r\n" + c, {"a", "c"}, true},
        {"torn card run into the next", a + b.substr(0, 500) + c, {"a", "c"}, true},
        {"torn card run into the next, CRs in its top line", a + b.substr(0, 500) + crsInTop, {"a", "c"}, true},
        {"torn in its last line, run into the next", a + b.substr(0, b.size() - 6) + c, {"a", "c"}, true},
        {"300 stray bytes between cards", a + stray + b, {"a", "b"}, true},
        {"300 stray bytes and a line end", a + stray + "\r\n" + b, {"a", "b"}, true},
        {"stray bytes in front of the first card", "junk\r\n" + a, {"a"}, true},
        {"end-of-file mark in the middle", a + "\x1a" + b, {"a", "b"}, true},
        {"box without its bottom line", badBottom + b, {"b"}, true},
        {"1 MB description line", longDescription + b, {"a", "b"}, false},
        {"1 MB stray line", a + Text(1 << 20, 'y') + "\r\n" + b, {"a", "b"}, true},
    };
    for (const Case& k : cases) {
        writeFile(k.bytes);
        ReadBack got = readAll();
        std::vector<Text> tags;
        for (const CardBlock& card : got.cards) {
            tags.push_back(tagOf(card));
            // Only the case with the megabyte description has a second description above 11
            // characters, so the length alone picks which expected card applies.
            bool isLong = card[12].size() > 11;
            EXPECT_EQ(card, isLong ? longShown : formatCardLines(sampleCard(tagOf(card)))) << k.name;
        }
        EXPECT_EQ(tags, k.tags) << k.name;
        EXPECT_EQ(got.damage, k.damage) << k.name;
    }
}

TEST_F(CardFileTest, ControlBytesAreReadAsStored) {
    BusinessCard card = sampleCard("ctl");
    card.description1 = "\x1b[2J\x1b]0;owned\x07\x7f\x01";
    save(card);
    const Text before = fileBytes();
    ReadBack got = readAll();
    // ASSERT instead of EXPECT, because the next line indexes the first card.
    ASSERT_EQ(got.cards.size(), 1u);
    EXPECT_EQ(got.cards[0][11], card.description1);
    // Reading must leave the file alone, also when a card holds escape sequences.
    EXPECT_EQ(fileBytes(), before);
}

// What a save killed after `written` bytes of its block leaves: the block's line end is
// written first, so the bytes not yet written stay NUL.
Text cutShortSave(const Text& block, size_t written) {
    // With only the final CR LF outstanding the block is already complete, since those two bytes
    // were written first. For a block of 910 bytes, cut 300 gives 300 bytes of card, 608 NULs and
    // CR LF; from 908 on the result is the whole block.
    if (written >= block.size() - 2) return block;
    return block.substr(0, written) + Text(block.size() - 2 - written, '\0') + "\r\n";
}

TEST_F(CardFileTest, ASaveAfterACutShortSaveIsReadAndNothingWholeIsLost) {
    const Text a = block("a"), b = block("b"), c = block("c");
    for (const Text& front : {Text(), a}) {
        // Tries each possible cut, from nothing but NULs and a line end up to the full block, once
        // in an otherwise empty file and once behind a whole card.
        for (size_t cut = 0; cut <= b.size(); ++cut) {
            writeFile(front + cutShortSave(b, cut));
            save(sampleCard("c"));
            ReadBack got = readAll();
            std::vector<Text> tags;
            for (const CardBlock& card : got.cards) {
                tags.push_back(tagOf(card));
                EXPECT_EQ(card, formatCardLines(sampleCard(tagOf(card)))) << cut;
            }
            std::vector<Text> expected;
            if (!front.empty()) expected.push_back("a");
            // The same limit as in cutShortSave: from here on the card is whole and must survive
            // the next save.
            if (cut >= b.size() - 2) expected.push_back("b");
            expected.push_back("c");
            EXPECT_EQ(tags, expected) << "cut after " << cut << " bytes";
            // What a cut-short save leaves after the last whole card goes with the next save.
            EXPECT_EQ(fileBytes(), front + (cut >= b.size() - 2 ? b : "") + c) << cut;
        }
    }
}

// A file from another writer may end anywhere; a save keeps every byte of it and ends its
// last line, so whatever browsing showed before it still shows after it.
TEST_F(CardFileTest, ASaveKeepsWhateverAnotherWriterLeftAtTheEnd) {
    const Text a = block("a"), b = block("b");
    for (size_t cut = 1; cut <= b.size(); ++cut) {
        const Text before = a + b.substr(0, cut);
        writeFile(before);
        // The reader's own answer before the save is the yardstick, because a cut inside the last
        // description looks just like a last line that lacks its line end. The test fixes only
        // that the save adds one card and changes none.
        std::vector<CardBlock> shownBefore = readAll().cards;
        save(sampleCard("c"));
        const Text after = fileBytes();
        EXPECT_TRUE(after.starts_with(before)) << cut;
        std::vector<CardBlock> shownAfter = readAll().cards;
        ASSERT_EQ(shownAfter.size(), shownBefore.size() + 1) << cut;
        // This form of std::equal takes no end for the second range; the ASSERT above guarantees
        // that it is long enough.
        EXPECT_TRUE(std::equal(shownBefore.begin(), shownBefore.end(), shownAfter.begin())) << cut;
    }
}

// An editor that drops the file's last line end takes the whole of an empty last line.
TEST_F(CardFileTest, ALastCardWhoseEmptyLastLineLostItsLineEndIsWhole) {
    BusinessCard shortCard = sampleCard("b");
    shortCard.description2 = "";
    const Text b = joined(formatCardLines(shortCard), "\r\n"), a = block("a"), c = block("c");
    for (const Text& end : {Text(), Text("\x1a")}) {
        // Dropping two bytes leaves 12 lines, the last being the first description with its CR LF.
        // The empty thirteenth line has vanished altogether, which the reader accepts at the end
        // of the file, also in front of an end-of-file mark.
        writeFile(a + b.substr(0, b.size() - 2) + end);
        ReadBack got = readAll();
        EXPECT_FALSE(got.damage);
        ASSERT_EQ(got.cards.size(), 2u);
        EXPECT_EQ(got.cards[1], formatCardLines(shortCard));
        save(sampleCard("c"));
        // The save puts the missing line end back and removes the mark, so the file equals one in
        // which each card was saved normally.
        EXPECT_EQ(fileBytes(), a + b + c);
    }
    // The same behind stray bytes and NULs run into its top line.
    const Text stray = Text("\0junk", 5);
    writeFile(a + stray + b.substr(0, b.size() - 2));
    ASSERT_EQ(readAll().cards.size(), 2u);
    save(sampleCard("c"));
    EXPECT_EQ(fileBytes(), a + stray + b + c);
    // A card of 12 lines anywhere else is cut short.
    writeFile(a + b.substr(0, b.size() - 2) + c);
    // Were the 12-line card counted here as well, there would be three. In front of another card a
    // missing line means a cut-short one.
    EXPECT_EQ(readAll().cards.size(), 2u);
}

// A description typed to look like the box's top or bottom line is text of its own card:
// the card and the ones around it read whole, and a save after it adds its card alone.
TEST_F(CardFileTest, DescriptionsLikeTheBoxLinesStayTextOfTheirCard) {
    const Text top = "\xC9" + Text(76, '\xCD') + "\xBB", bottom = "\xC8" + Text(76, '\xCD') + "\xBC";
    // Both box lines are 78 bytes, so each fits a description in full. The pairs put them in
    // either place, alone and together, so a reader that looked for box lines without counting
    // lines from the card's top would split or lose a card.
    const std::pair<Text, Text> descriptions[] = {{top, ""}, {"", top}, {bottom, ""}, {"", bottom},
                                                  {top, bottom}, {bottom, top}, {top, top}, {bottom, bottom}};
    const Text a = block("a"), c = block("c");
    for (const auto& [first, second] : descriptions) {
        BusinessCard typed = sampleCard("b");
        typed.description1 = first;
        typed.description2 = second;
        const Text b = joined(formatCardLines(typed), "\r\n");
        const std::string name = testing::PrintToString(first + "|" + second);
        for (const Text& before : {a + b, a + b.substr(0, b.size() - 2)}) {
            // The shorter variant is recognised by its total size.
            if (before.size() < a.size() + b.size() && !second.empty()) continue;  // only an empty last line loses its end
            writeFile(before);
            ReadBack got = readAll();
            ASSERT_EQ(got.cards.size(), 2u) << name;
            EXPECT_EQ(got.cards[1], formatCardLines(typed)) << name;
            EXPECT_FALSE(got.damage) << name;
            save(sampleCard("c"));
            // Both variants must end in the same bytes: the save restores the lost line end of the
            // empty description before it adds its own card.
            EXPECT_EQ(fileBytes(), a + b + c) << name;
            got = readAll();
            EXPECT_EQ(got.cards.size(), 3u) << name;
            EXPECT_FALSE(got.damage) << name;
            CardFile f = openCardFileForRead();
            // The map must agree with the sequential reader that the lookalike lines are no
            // damage.
            EXPECT_TRUE(mapCardFile(f).damage.empty()) << name;
            closeCardFile(f);
        }
    }
}

// A card whose first description looks like a top line, then damage whose lines the next
// save's card would complete to a box of their own: the save changes nothing read before it.
TEST_F(CardFileTest, ASaveChangesNothingReadBeforeIt) {
    const Text top = "\xC9" + Text(76, '\xCD') + "\xBB", bottom = "\xC8" + Text(76, '\xCD') + "\xBC";
    BusinessCard typed = sampleCard("b");
    typed.description1 = top;
    Text filler;
    for (int i = 0; i < 8; ++i) filler += "filler\r\n";
    const Text a = block("a"), b = joined(formatCardLines(typed), "\r\n"), damage = filler + bottom + "\r\nend";
    writeFile(a + b + damage);
    ReadBack before = readAll();
    ASSERT_EQ(before.cards.size(), 2u);
    save(sampleCard("c"));
    // The save closes the open "end" line with CR LF and keeps the damage byte for byte, since it
    // is not the NUL-filled remainder of a cut-short save.
    EXPECT_EQ(fileBytes(), a + b + damage + "\r\n" + block("c"));
    ReadBack after = readAll();
    ASSERT_EQ(after.cards.size(), 3u);
    EXPECT_TRUE(std::equal(before.cards.begin(), before.cards.end(), after.cards.begin()));
}

TEST_F(CardFileTest, LfOnlyFileReadsLikeCrLf) {
    const CardBlock a = formatCardLines(sampleCard("a")), b = formatCardLines(sampleCard("b"));
    // The second card has two CRs in front of each LF; both must be dropped, or its lines would
    // differ from the formatted ones.
    writeFile(joined(a, "\n") + joined(b, "\r\r\n"));
    CardFile f = openCardFileForRead();
    EXPECT_EQ(readCardBlock(f), a);
    EXPECT_EQ(readCardBlock(f), b);
    EXPECT_TRUE(cardFileAtEnd(f));
    closeCardFile(f);
}

TEST_F(CardFileTest, MissingFileIsFileNotFound) {
    EXPECT_EQ(errorOf([] { openCardFileForRead(); }), errors::fileNotFound);
}

TEST_F(CardFileTest, FailedAppendLeavesTheFileAsItWas) {
    struct Row {
        long budget;
        int err, code;
    };
    // The budget of 100 is less than the 913 bytes of the "lost" card, so that row covers a
    // failure after some bytes have gone out, while the rows with 0 fail at once. Both a full disk
    // and a used-up quota are reported as diskFull.
    const Row rows[] = {{100, ENOSPC, errors::diskFull}, {0, EDQUOT, errors::diskFull}, {0, EIO, errors::deviceIoError}};
    save(sampleCard("kept"));
    const Text before = fileBytes();
    for (const Row& r : rows) {
        fake.files.writeBudget = r.budget;
        fake.files.failErrno = r.err;
        EXPECT_EQ(errorOf([] { save(sampleCard("lost")); }), r.code) << r.err;
        EXPECT_EQ(fileBytes(), before) << r.err;
    }
}

TEST_F(CardFileTest, OpenCardFileIsClosedAtSessionEnd) {
    save(sampleCard("a"));
    CardFile f = openCardFileForRead();
    closeAllFiles();
    // F_GETFD fails with -1 on a closed descriptor. Nothing may open a file between closing and
    // this check, as the system could hand out the same number again.
    EXPECT_EQ(fcntl(f.fd, F_GETFD), -1);
}

TEST_F(CardFileTest, ConcurrentAppendsKeepEveryCardWhole) {
    constexpr int children = 64, cardsEach = 50;
    std::vector<pid_t> pids;
    for (int c = 0; c < children; ++c) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child uses real file calls through its own object, which lives until _exit, so
            // the processes meet only in the card file itself.
            PosixFiles files;
            setPlatform(Platform{.files = &files});
            int status = 0;
            try {
                for (int i = 0; i < cardsEach; ++i) save(sampleCard(std::to_string(c) + "/" + std::to_string(i)));
            } catch (...) {
                // An exception must not leave the child's branch, or the test framework would
                // handle it in a second process. It becomes an exit status that the parent checks.
                status = 1;
            }
            // Ends the child on the spot. Falling through would let it fork further children and
            // run the checks and the teardown on the directory it shares with the parent.
            _exit(status);
        }
        pids.push_back(pid);
    }
    // The parent waits for the children before reading, so the count at the end sees a finished
    // file.
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<Text> seen;
    CardFile f = openCardFileForRead();
    while (!cardFileAtEnd(f)) {
        CardBlock block = readCardBlock(f);
        Text tag = block[11].substr(Text("First line of ").size());
        EXPECT_EQ(block, formatCardLines(sampleCard(tag)));
        // Tags such as "3/17" are unique per child and card, so a failed insert means that a card
        // was stored twice.
        EXPECT_TRUE(seen.insert(tag).second) << tag;
    }
    closeCardFile(f);
    // 64 children with 50 cards each make 3200. Together with the check for duplicates this shows
    // that no card was lost.
    EXPECT_EQ(seen.size(), size_t{children * cardsEach});
}

namespace {

// Turns a card into an array that can be compared and printed as a whole. A field left out here
// would go unchecked in the round trip.
std::array<Text, 9> fieldsOf(const BusinessCard& c) {
    return {c.upperLeft, c.upperRight, c.centerText, c.address, c.cityStateZip, c.contact, c.phone,
            c.description1, c.description2};
}

}  // namespace

TEST_F(CardFileTest, FieldsComeBackOutOfTheDoorsOwnLayout) {
    struct Case {
        const char* name;
        BusinessCard card;
    };
    // Left and right texts share a row, so they can be told apart only by their columns, not by
    // the blanks between them; hence the one-sided cards and the double blanks inside texts. Texts
    // made of box characters must not be taken for the frame. Literals such as "\xE1" "e 5" are
    // split because a hex escape would otherwise swallow the following hex digit.
    const Case cases[] = {
        {"sample", sampleCard("x")},
        {"every field empty", BusinessCard{}},
        {"full width", {Text(24, 'a'), Text(24, 'b'), Text(26, 'c'), Text(26, 'd'), Text(26, 'e'), Text(26, 'f'),
                        Text(26, 'g'), Text(78, 'h'), Text(78, 'i')}},
        {"one character each", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
        {"only the right-hand texts", {"", "Est. 1987", "", "", "", "", "555-0100", "", ""}},
        {"only the left-hand texts", {"Since 1987", "", "", "", "", "Bob Smith", "", "", ""}},
        {"blanks inside texts", {"A  B  C", "D E", "Big  Gap  Inc", "1  Main", "X", "Ann  Lee", "555  0100",
                                 "  indented description  ", " "}},
        {"accented CP437 letters", {"Caf\x82 Cr\x8Ame", "M\x81nchen", "\x80\x81\x82\x83\x84\x85\x86\x87",
                                    "Stra\xE1" "e 5", "Z\x81rich", "Jos\x82 Pe\xA4" "a", "\x9C 5", "\xE1\xE6",
                                    "\xB0\xB1\xB2\xDB"}},
        {"box characters in texts", {"\xBA\xCD", "\xC9", "\xBA", "\xBB\xBC", "", "\xC8", "\xBA", "\xBA", "\xCD"}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(fieldsOf(cardOfLines(formatCardLines(k.card))), fieldsOf(k.card)) << k.name;
}

TEST_F(CardFileTest, MapShowsWhereEveryCardAndEveryDamagedStretchLies) {
    const Text a = block("a"), b = block("b"), c = block("c");
    const long long A = static_cast<long long>(a.size());
    const Text torn = cutShortSave(b, 300), stray = "stray line\r\n";
    writeFile(a + torn + stray + "\x1a\x1a\r\n" + c + b.substr(0, 100) + c + "\x1a\x1a");
    CardFile f = openCardFileForRead();
    CardFileMap map = mapCardFile(f);
    closeCardFile(f);
    ASSERT_EQ(map.cards.size(), 3u);
    std::vector<Text> tags;
    for (const StoredCard& card : map.cards) tags.push_back(tagOf(card.lines));
    EXPECT_EQ(tags, (std::vector<Text>{"a", "c", "c"}));
    const long long T = static_cast<long long>(torn.size()), S = static_cast<long long>(stray.size());
    // The 4 is the two marks and the CR LF behind them.
    const long long cStart = A + T + S + 4, C = static_cast<long long>(c.size());
    EXPECT_EQ(map.cards[0].start, 0);
    EXPECT_EQ(map.cards[0].end, A);
    EXPECT_EQ(map.cards[1].start, cStart);
    EXPECT_EQ(map.cards[2].start, cStart + C + 100);  // run on from the torn start in front of it
    // The two closing marks count towards the size, yet the list below holds no stretch for them:
    // marks at the very end are not damage.
    EXPECT_EQ(map.size, cStart + 2 * C + 100 + 2);
    struct Stretch {
        long long start, end;
        Damage kind;
    };
    // Bytes skipped together are one stretch, named by how it begins.
    std::vector<Stretch> expected{{A, cStart, Damage::tornCard}, {cStart + C, cStart + C + 100, Damage::tornCard}};
    ASSERT_EQ(map.damage.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(map.damage[i].start, expected[i].start) << i;
        EXPECT_EQ(map.damage[i].end, expected[i].end) << i;
        EXPECT_EQ(map.damage[i].kind, expected[i].kind) << i;
    }
    struct Kind {
        Text between;
        Damage kind;
    };
    // Each filler stands alone between two whole cards, so its own first bytes decide the kind.
    // Marks followed by a line end count as marks, a bare empty line as stray bytes, and NULs as a
    // torn card, because that is what a cut-short save leaves.
    for (const Kind& k : {Kind{stray, Damage::strayBytes}, Kind{"\x1a\r\n", Damage::endOfFileMarks},
                          Kind{"\r\n", Damage::strayBytes}, Kind{Text(5, '\0'), Damage::tornCard}}) {
        writeFile(a + k.between + c);
        CardFile g = openCardFileForRead();
        map = mapCardFile(g);
        closeCardFile(g);
        ASSERT_EQ(map.damage.size(), 1u);
        EXPECT_EQ(map.damage[0].kind, k.kind) << damageName(k.kind);
        EXPECT_EQ(map.damage[0].end - map.damage[0].start, static_cast<long long>(k.between.size()));
    }
}

// Real files that count the calls looking at which file is open or at its size.
struct LookCountingFiles : PosixFiles {
    int looks = 0;
    // Counts first, then passes the call on unchanged, so the save under test behaves as it does
    // with plain PosixFiles.
    off_t sizeOf(int fd) override { return ++looks, PosixFiles::sizeOf(fd); }
    int fstat(int fd, struct stat& st) override { return ++looks, PosixFiles::fstat(fd, st); }
    int stat(const std::string& path, struct stat& st) override { return ++looks, PosixFiles::stat(path, st); }
};

// The check for a file replaced meanwhile costs a save one stat of the path and nothing
// more: the fstat for the file's size under the lock also tells which file is open.
TEST_F(CardFileTest, ASaveLooksAtTheFileOnceMoreThanItsSize) {
    // Creates the file before the counter is installed, so the looks needed for a new file stay
    // out of the count.
    save(sampleCard("a"));
    LookCountingFiles files;
    // Only the file calls are exchanged in the copy; the other parts of the platform stay those of
    // the fixture.
    Platform before = platform(), counted = before;
    counted.files = &files;
    setPlatform(counted);
    save(sampleCard("b"));
    // The counter is a local object, so the former platform has to be back before the test ends
    // and teardown closes files.
    setPlatform(before);
    EXPECT_EQ(files.looks, 2);
    EXPECT_EQ(fileBytes(), block("a") + block("b"));
}

// A rewrite renames a new file over the card file while a node holds the old one open,
// or waits for its lock: the save must land in the new file.
TEST_F(CardFileTest, ASaveOnAFileReplacedMeanwhileGoesToTheNewFile) {
    save(sampleCard("a"));
    CardFile f = openCardFileForAppend();
    // The open descriptor follows the renamed file, so f now refers to OLD.DAT while the card
    // file's name is free for a new file.
    std::filesystem::rename(cardFileName, "OLD.DAT");
    std::ofstream(cardFileName, std::ios::binary) << block("b");
    // The handle was opened before the rename, so the append has to notice that the path names
    // another file and write there.
    appendCard(f, sampleCard("c"));
    closeCardFile(f);
    EXPECT_EQ(fileBytes(), block("b") + block("c"));
    std::ifstream old("OLD.DAT", std::ios::binary);
    // The old file must still hold just its first card; a "c" here would mean the save went
    // through the stale descriptor.
    EXPECT_EQ(Text(std::istreambuf_iterator<char>(old), {}), block("a"));
}
