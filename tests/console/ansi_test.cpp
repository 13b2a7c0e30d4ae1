/*
 * Feeds byte strings to an AnsiInterpreter and checks the ScreenModel it draws on: cursor,
 * attribute, bells and cells. One test runs a table of short inputs with the expected result
 * spelled out. The others compare two routes to one screen: whole input against single bytes, feed
 * against feedLatest, and a model fed directly against the HeadlessConsole. An unfinished sequence
 * carries over from one feed to the next, so an interpreter has to stay with its screen for the
 * whole input.
 */
#include "console/ansi.h"

#include "console/console.h"

#include <gtest/gtest.h>

#include <vector>

namespace vellumet {
namespace {

// One expected cell, with row and column counted from 1. The attribute byte holds the background
// in its high half and the foreground in its low half, in the PC's colour order rather than
// ANSI's: 31;44 (red on blue) is 0x14, bold adds 0x08 and blink 0x80. The character is unsigned so
// that 0xDB compares as 219 and not as a negative number.
struct Probe {
    int row, col;
    unsigned char ch;
    uint8_t attr;
};

struct AnsiCase {
    std::string name;
    std::string input;
    int row, col;      // cursor afterwards
    uint8_t textAttr;  // attribute of the next character
    // Cells not listed here are not compared, so a case names the ones that would give a wrong
    // result away.
    std::vector<Probe> cells;
    // A case that leaves this out still asserts that the bell stayed silent.
    int bells = 0;
};

const std::string E = "\x1b";

TEST(AnsiInterpreterTest, BytesToCells) {
    // Rows 1 to 23 scroll as the text area, rows 24 and 25 stand still. The wrap is deferred: ABC
    // from column 79 puts B in column 80 and leaves the cursor there, and C then goes to row 2,
    // column 1. Wrapping straight after column 80 would turn a following CR LF into an extra blank
    // line.
    const std::vector<AnsiCase> cases = {
        {"CUP", E + "[5;10H", 5, 10, 0x07, {}},
        {"HVP", E + "[7;3f", 7, 3, 0x07, {}},
        {"CUP without parameters homes", E + "[5;10H" + E + "[H", 1, 1, 0x07, {}},
        {"CUP zero counts as one", E + "[0;0H", 1, 1, 0x07, {}},
        {"CUP is limited to the screen", E + "[99;200H", 25, 80, 0x07, {}},
        {"text at the cursor", E + "[3;4HAB", 3, 6, 0x07, {{3, 4, 'A', 0x07}, {3, 5, 'B', 0x07}}},
        {"SGR colours", E + "[31;44mX", 1, 2, 0x14, {{1, 1, 'X', 0x14}}},
        {"SGR bold", E + "[1;32mX", 1, 2, 0x0A, {{1, 1, 'X', 0x0A}}},
        {"SGR blink", E + "[5;1;37;41mX", 1, 2, 0xCF, {{1, 1, 'X', 0xCF}}},
        {"colour keeps brightness", E + "[1m" + E + "[34m", 1, 1, 0x09, {}},
        {"SGR 0 resets", E + "[1;5;33;46m" + E + "[0m", 1, 1, 0x07, {}},
        {"SGR without parameters resets", E + "[1;31m" + E + "[m", 1, 1, 0x07, {}},
        {"2J clears all rows in the colour and homes",
         E + "[10;10HXY" + E + "[25;1HS" + E + "[44m" + E + "[2J", 1, 1, 0x17,
         {{10, 10, ' ', 0x17}, {25, 1, ' ', 0x17}, {1, 1, ' ', 0x17}}},
        {"K clears to the end of the row",
         E + "[2;1HABCDEF" + E + "[2;3H" + E + "[K", 2, 3, 0x07,
         {{2, 2, 'B', 0x07}, {2, 3, ' ', 0x07}, {2, 6, ' ', 0x07}}},
        {"CR", "ABC\r", 1, 1, 0x07, {{1, 1, 'A', 0x07}}},
        {"LF keeps the column", "AB\n", 2, 3, 0x07, {}},
        // the row scrolled in takes the background only
        {"LF at row 23 scrolls rows 1..23 only",
         E + "[1;1HTOP" + E + "[2;1HSECOND" + E + "[24;1HSTAT24" + E + "[25;1HSTAT25" + E + "[23;1HLAST\r\n",
         23, 1, 0x07,
         {{1, 1, 'S', 0x07}, {22, 1, 'L', 0x07}, {23, 1, ' ', 0x00}, {24, 6, '4', 0x07}, {25, 6, '5', 0x07}}},
        {"LF below the region moves down", E + "[24;1H\n", 25, 1, 0x07, {}},
        {"LF on the last row stays", E + "[25;1HX\n", 25, 2, 0x07, {{25, 1, 'X', 0x07}, {24, 1, ' ', 0x07}}},
        {"BS", "ABC\b", 1, 3, 0x07, {{1, 3, 'C', 0x07}}},
        {"BS in column 1 stays", "\b", 1, 1, 0x07, {}},
        {"BEL rings and prints nothing", "\a\aX", 1, 2, 0x07, {{1, 1, 'X', 0x07}}, 2},
        {"FF clears the text area only",
         E + "[24;1HS" + E + "[5;5HX\f", 1, 1, 0x07, {{5, 5, ' ', 0x07}, {24, 1, 'S', 0x07}}},
        {"column 80 defers the wrap", E + "[1;79HAB", 1, 80, 0x07, {{1, 80, 'B', 0x07}, {2, 1, ' ', 0x07}}},
        {"the next character wraps", E + "[1;79HABC", 2, 2, 0x07, {{1, 80, 'B', 0x07}, {2, 1, 'C', 0x07}}},
        {"CR LF after column 80 is one line", E + "[1;80HA\r\n", 2, 1, 0x07, {}},
        {"wrap on row 23 scrolls", E + "[23;80HAB", 23, 2, 0x07, {{22, 80, 'A', 0x07}, {23, 1, 'B', 0x07}}},
        {"control codes show their glyphs", "\x01\x1a\xdb", 1, 4, 0x07,
         {{1, 1, 0x01, 0x07}, {1, 2, 0x1A, 0x07}, {1, 3, 0xDB, 0x07}}},
        {"broken sequence is dropped", E + "[12\x01X", 1, 2, 0x07, {{1, 1, 'X', 0x07}}},
        {"unknown sequence is dropped", E + "[5nX", 1, 2, 0x07, {{1, 1, 'X', 0x07}}},
        {"private sequence is dropped", E + "[?25lX", 1, 2, 0x07, {{1, 1, 'X', 0x07}}},
        {"ESC restarts a sequence", E + "[5" + E + "[2;2HX", 2, 3, 0x07, {{2, 2, 'X', 0x07}}},
        {"overlong parameter stays on screen", E + "[" + std::string(100, '1') + "HX", 25, 2, 0x07,
         {{25, 1, 'X', 0x07}}},
        {"overlong list ends at its final byte", E + "[" + std::string(100, ';') + "mX", 1, 2, 0x07,
         {{1, 1, 'X', 0x07}}},
    };
    for (const AnsiCase& c : cases) {
        ScreenModel s;
        AnsiInterpreter a;
        a.feed(s, c.input);
        EXPECT_EQ(s.cursorRow, c.row) << c.name;
        EXPECT_EQ(s.cursorCol, c.col) << c.name;
        EXPECT_EQ(s.textAttr, c.textAttr) << c.name;
        EXPECT_EQ(s.bells, c.bells) << c.name;
        for (const Probe& p : c.cells) {
            EXPECT_EQ(s.at(p.row, p.col).ch, p.ch) << c.name << " at " << p.row << "," << p.col;
            EXPECT_EQ(s.at(p.row, p.col).attr, p.attr) << c.name << " at " << p.row << "," << p.col;
        }
    }
}

// A sequence split across writes means the same as in one piece.
TEST(AnsiInterpreterTest, SequencesMayBeSplitAcrossWrites) {
    // Bold yellow on blue: 0x06 for yellow, 0x08 for bold and 0x10 for blue make the 0x1E expected
    // below.
    const std::string input = E + "[1;33;44m" + E + "[12;40HHello" + E + "[K";
    ScreenModel whole, split;
    AnsiInterpreter a, b;
    a.feed(whole, input);
    // Every possible cut is made here, also between ESC and the bracket and inside the number 12,
    // so parameters read so far must survive the end of a call.
    for (char c : input) b.feed(split, std::string_view(&c, 1));
    EXPECT_EQ(whole, split) << describeDifference(whole, split);
    EXPECT_EQ(split.textAttr, 0x1E);
}

// Interpreting only from the last erase of the whole display on gives the screen that
// interpreting everything gives: the colour, the bells and a sequence begun before the
// erase carry over; an ESC just before the erase changes how it reads.
TEST(AnsiInterpreterTest, FeedingFromTheLastEraseOnGivesTheSameScreen) {
    const std::string card = E + "[1;37;44m" + E + "[3;5fName\r\nLine two\a" + E + "[K";
    // The first input has no erase at all. Others put a bare ESC or an open parameter list right
    // before a sequence; whatever feed makes of that, feedLatest must match it.
    const std::vector<std::string> inputs = {
        card,
        card + E + "[0;32;41m" + E + "[2J\r\nafter",
        card + E + "[2J" + card + E + "[5m" + E + "[2J" + E + "[9;9Hx",
        E + "[2J" + card,
        card + E + E + "[2J" + "y",
        card + E + "[1;" + E + "[2Jz",
        "\a\a" + E + "[31" + "m" + E + "[2J",
        E + "[1;\a33m" + E + "\a" + E + "[0;35m" + E + "[5;1H" + E + "[1m" + E + "[2J",
        "x" + E + "[0m" + E + E + "[0;1m" + E + "[2J",
    };
    for (const std::string& input : inputs) {
        ScreenModel all, latest;
        AnsiInterpreter a, b;
        a.feed(all, input);
        b.feedLatest(latest, input);
        EXPECT_EQ(all, latest) << describeDifference(all, latest);
        // Compared on their own because the cells need not show them: a bell rung before the erase
        // leaves no mark on the screen.
        EXPECT_EQ(all.textAttr, latest.textAttr);
        EXPECT_EQ(all.bells, latest.bells);
        EXPECT_EQ(all.pendingWrap, latest.pendingWrap);
    }
}

// The console keeps what is written until its model is looked at; cursor moves and
// colours set between writes keep their place in the order.
TEST(AnsiInterpreterTest, TheConsoleModelIsCurrentWheneverItIsLookedAt) {
    ScreenModel eager;
    AnsiInterpreter direct;
    HeadlessConsole console;
    for (uint8_t attr : {uint8_t{0x07}, uint8_t{0x1E}, uint8_t{0xCF}, uint8_t{0x70}}) {
        eager.moveCursor(4, 7);
        console.moveCursor(4, 7);
        direct.feed(eager, "ab");
        console.write("ab");
        eager.textAttr = attr;
        console.setTextAttr(attr);
        // The erase fills the screen with the current attribute, so a colour applied late would
        // show all over it.
        direct.feed(eager, "cd" + E + "[2J");
        console.write("cd" + E + "[2J");
        eager.moveCursor(2, 3);
        console.moveCursor(2, 3);
        // From column 3 these 77 characters end in column 79, so no wrap is pending yet; it comes
        // from returnCursor, and the g then lands on row 3.
        direct.feed(eager, "ef" + std::string(75, '.'));
        console.write("ef" + std::string(75, '.'));
        eager.returnCursor(2, 80);  // stays after the last column, its wrap pending
        console.returnCursor(2, 80);
        direct.feed(eager, "g");
        console.write("g");
        EXPECT_EQ(console.screen(), eager) << describeDifference(eager, console.screen());
        EXPECT_EQ(console.screen().textAttr, eager.textAttr);
    }
}

}  // namespace
}  // namespace vellumet
