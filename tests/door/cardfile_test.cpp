#include "door/cardfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "platform/errors.h"
#include "frame/openfiles.h"
#include "platform/fakes.h"
#include "support/workdir.h"

using namespace vellumet;

namespace {

const Text bar = "\xBA";

Text sp(int n) { return Text(static_cast<size_t>(n), ' '); }

Text joined(const CardBlock& block, const Text& end) {
    Text out;
    for (const Text& line : block) out += line + end;
    return out;
}

BusinessCard sampleCard(const Text& tag) {
    return {"Upper " + tag, "Right", "Centre", "1 Main St", "Springfield", "Ann Contact", "555-0100",
            "First line of " + tag, "Second line"};
}

// A fresh working directory per test, with the fake platform installed.
class CardFileTest : public testing::Test {
protected:
    void TearDown() override { closeAllFiles(); }
    static Text fileBytes() {
        std::ifstream in(cardFileName, std::ios::binary);
        return Text(std::istreambuf_iterator<char>(in), {});
    }
    static void writeFile(const Text& bytes) { std::ofstream(cardFileName, std::ios::binary) << bytes; }
    static void save(const BusinessCard& card) {
        CardFile f = openCardFileForAppend();
        appendCard(f, card);
        closeCardFile(f);
    }
    static int errorOf(void (*step)()) {
        try {
            step();
        } catch (const DoorError& e) {
            return e.code;
        }
        return 0;
    }

    FakePlatform fake;
    test::WorkDir workDir_{"cardfile"};
};

}  // namespace

TEST_F(CardFileTest, EmptyCardIsTheWholeBoxAndTwoEmptyLines) {
    const Text rule(76, '\xCD');
    const Text blank = bar + sp(76) + bar;
    CardBlock expected{"\xC9" + rule + "\xBB", blank, blank, blank, blank, blank, blank, blank, blank, blank,
                       "\xC8" + rule + "\xBC", "", ""};
    EXPECT_EQ(formatCardLines(BusinessCard{}), expected);
}

TEST_F(CardFileTest, CentredRowPutsTheOddColumnOnTheRight) {
    struct Row {
        Text text;
        int left, right;
    };
    const Row rows[] = {{Text(26, 'x'), 25, 25}, {Text(25, 'x'), 25, 26}, {"x", 37, 38}, {"", 38, 38}};
    for (const Row& r : rows) EXPECT_EQ(centredCardRow(r.text), bar + sp(r.left) + r.text + sp(r.right) + bar);
}

TEST_F(CardFileTest, MarginTextsShareTheInnerWidth) {
    struct Row {
        BusinessCard card;
        int line;
        Text expected;
    };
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
    EXPECT_NE(fileBytes().find("@@ ^^ || {{ }} ~~ ``\r\n"), Text::npos);
    closeCardFile(f);
}

TEST_F(CardFileTest, EndTestIsTrueOnlyAfterTheLastCard) {
    save(sampleCard("first"));
    save(sampleCard("second"));
    CardFile f = openCardFileForRead();
    EXPECT_FALSE(cardFileAtEnd(f));
    EXPECT_EQ(readCardBlock(f), formatCardLines(sampleCard("first")));
    EXPECT_FALSE(cardFileAtEnd(f));
    EXPECT_EQ(readCardBlock(f), formatCardLines(sampleCard("second")));
    EXPECT_TRUE(cardFileAtEnd(f));
    closeCardFile(f);
}

TEST_F(CardFileTest, DamagedTailCountsAsTheEnd) {
    const CardBlock first = formatCardLines(sampleCard("first"));
    const Text half = joined(formatCardLines(sampleCard("half")), "\r\n").substr(0, 500);
    const Text tails[] = {"\r\n", "\x1a", half, "\x1a" + joined(first, "\r\n"), Text(12, '\n'), "trailing"};
    for (const Text& tail : tails) {
        writeFile(joined(first, "\r\n") + tail);
        CardFile f = openCardFileForRead();
        EXPECT_EQ(readCardBlock(f), first);
        EXPECT_TRUE(cardFileAtEnd(f)) << tail.size();
        try {
            readCardBlock(f);
            ADD_FAILURE() << "read past a damaged tail of " << tail.size() << " bytes";
        } catch (const DoorError& e) {
            EXPECT_EQ(e.code, errors::inputPastEnd);
        }
        closeCardFile(f);
    }
}

TEST_F(CardFileTest, LfOnlyFileReadsLikeCrLf) {
    const CardBlock a = formatCardLines(sampleCard("a")), b = formatCardLines(sampleCard("b"));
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
    EXPECT_EQ(fcntl(f.fd, F_GETFD), -1);
}

TEST_F(CardFileTest, ConcurrentAppendsKeepEveryCardWhole) {
    constexpr int children = 64, cardsEach = 50;
    std::vector<pid_t> pids;
    for (int c = 0; c < children; ++c) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            PosixFiles files;
            setPlatform(Platform{.files = &files});
            int status = 0;
            try {
                for (int i = 0; i < cardsEach; ++i) save(sampleCard(std::to_string(c) + "/" + std::to_string(i)));
            } catch (...) {
                status = 1;
            }
            _exit(status);
        }
        pids.push_back(pid);
    }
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
        EXPECT_TRUE(seen.insert(tag).second) << tag;
    }
    closeCardFile(f);
    EXPECT_EQ(seen.size(), size_t{children * cardsEach});
}
