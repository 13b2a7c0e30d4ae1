/*
 * Checks what the text output calls send to a remote caller and what they leave on the local
 * screen. Fixture tests start as a remote caller with ANSI and colour, change session or cursor
 * state where needed, call the output functions, then compare the bytes gathered in
 * fake.line.sent, the cells of the screen model or the tracked cursor. Sent bytes add up within a
 * test, so a second exact comparison needs them cleared first. Screen positions count from 1, but
 * strings from row() are indexed from 0.
 */
#include "screen/display.h"

#include "support/doorfixture.h"

namespace vellumet::test {
namespace {

class DisplayTest : public DoorTest {
protected:
    void SetUp() override { remoteAnsiCaller(); }
};

// The 27 visible characters start at (80 - 27) / 2 = 26 despite .col = 1, and leave the cursor at
// 26 + 27 = 53. Markers take no column, so ENTER begins at 34, after the eight characters of "
// Press (".
TEST_F(DisplayTest, PressEnterPromptMatchesTheWorkedExampleByteForByte) {
    display(" Press (%}ENTER}) to Continue ",
            {.fg = colour::lightRed, .row = 23, .col = 1, .centre = true, .colorCodes = true});
    std::string expected = ESC + "[23;26f" + ESC + "[1;31;40m Press (" + ESC + "[0m" + ESC + "[1;37;40m" + ESC +
                           "[5;37;40mENTER" + ESC + "[0m" + ESC + "[1;31;40m) to Continue " + ESC + "[0m";
    EXPECT_EQ(fake.line.sent, expected);
    EXPECT_EQ(screenState().cursorCol, 53);
    EXPECT_EQ(row(23).substr(25, 27), " Press (ENTER) to Continue ");
    EXPECT_EQ(screen().at(23, 34).attr, 0x8F);  // ENTER blinks in white
    EXPECT_EQ(screen().at(23, 27).attr, 0x0C);
}

TEST_F(DisplayTest, EmptyTextWithBellSendsPositionColourResetAndBell) {
    screenState().cursorRow = 5;
    screenState().cursorCol = 7;
    display("", {.fg = colour::white, .bell = true});
    EXPECT_EQ(fake.line.sent, ESC + "[5;7f" + ESC + "[1;37;40m" + ESC + "[0m\a");
    EXPECT_EQ(screenState().cursorCol, 7);
}

TEST_F(DisplayTest, ContinuesWhereThePreviousTextEndedAndLimitsTheColumn) {
    display("abc", {.row = 4, .col = 10});
    display("de", {});
    EXPECT_EQ(row(4).substr(9, 5), "abcde");
    display("x", {.row = 2, .col = 81});
    EXPECT_EQ(screenState().cursorCol, 80);
    EXPECT_EQ(screen().at(2, 80).ch, 'x');
}

TEST_F(DisplayTest, WithoutColourOnlyPositioningTextAndReset) {
    session().colorOn = 0;
    display("Hi", {.fg = colour::lightRed, .row = 3, .col = 3});
    EXPECT_EQ(fake.line.sent, ESC + "[3;3fHi" + ESC + "[0m");
}

TEST_F(DisplayTest, WithoutAnsiNoEscapeIsEverSentAndClearIsAFormFeed) {
    session().ansiOn = 0;
    // Without ANSI, centring adds no padding, yet the markers are still taken out of the text.
    display("%}Hi} there", {.fg = colour::lightRed, .blink = true, .row = 3, .col = 3, .lineBreak = true,
                            .centre = true, .colorCodes = true});
    clearScreen(0);
    EXPECT_EQ(fake.line.sent.find('\x1b'), std::string::npos);
    EXPECT_EQ(fake.line.sent, "Hi there\r\n\f");
}

TEST_F(DisplayTest, SpanPrefixesSelectDarkAndBlinkingColours) {
    // A span ends the base colour with a reset, sets its own colour and resets again. The prefix *
    // picks the dark shade, and * with % in either order dark blinking; % alone stays bright and
    // so needs two sequences. Only the x moves the cursor, from 1 to 2.
    struct Case {
        std::string text;
        std::string spanSequence;
    } cases[] = {
        {"%*@x@", ESC + "[5;36;40mx"},
        {"*%@x@", ESC + "[5;36;40mx"},
        {"*@x@", ESC + "[0;36;40mx"},
        {"@x@", ESC + "[1;36;40mx"},
        {"%@x@", ESC + "[1;36;40m" + ESC + "[5;36;40mx"},
    };
    for (const Case& c : cases) {
        fake.line.sent.clear();
        display(c.text, {.row = 1, .col = 1, .colorCodes = true});
        EXPECT_NE(fake.line.sent.find(ESC + "[0m" + c.spanSequence + ESC + "[0m"), std::string::npos) << c.text;
        EXPECT_EQ(screenState().cursorCol, 2) << c.text;
    }
}

TEST_F(DisplayTest, CodeCharacterWithoutTwinIsShownAndCounted) {
    display("a@b", {.row = 1, .col = 1, .colorCodes = true});
    EXPECT_EQ(fake.line.sent, ESC + "[1;1f" + ESC + "[0;37;40ma@b" + ESC + "[0m");
    EXPECT_EQ(screenState().cursorCol, 4);
}

TEST_F(DisplayTest, BlinkingBrightTextStartsWithBrightPairThenBlinkForm) {
    // The blinking form carries no 1, so the bright pair must go first: bold then stays on until a
    // reset. Dark red needs only the blinking form.
    display("X", {.fg = colour::yellow, .blink = true, .row = 1, .col = 1});
    EXPECT_EQ(fake.line.sent, ESC + "[1;1f" + ESC + "[1;33;40m" + ESC + "[5;33;40mX" + ESC + "[0m");
    fake.line.sent.clear();
    display("X", {.fg = colour::red, .blink = true, .row = 1, .col = 1});
    EXPECT_EQ(fake.line.sent, ESC + "[1;1f" + ESC + "[5;31;40mX" + ESC + "[0m");
}

TEST_F(DisplayTest, CentringUsesTheVisibleLength) {
    display("0123456789", {.row = 1, .centre = true});
    EXPECT_EQ(screen().at(1, 35).ch, '0');
    std::string tooLong(81, 'x');
    display(tooLong, {.row = 2, .col = 5, .centre = true});
    EXPECT_EQ(screen().at(2, 5).ch, 'x');
}

TEST_F(DisplayTest, CaseModeConvertsTheCallersText) {
    // The conversion is written back into the caller's variable, so the second call starts from
    // MIXED. A caller that needs the original text must keep a copy.
    Text t = "MiXed";
    display(t, {.row = 1, .col = 1, .textCase = TextCase::upper});
    EXPECT_EQ(t, "MIXED");
    display(t, {.row = 1, .col = 1, .textCase = TextCase::lower});
    EXPECT_EQ(t, "mixed");
}

TEST_F(DisplayTest, LineBreakOnRow23StaysAndSendsASecondLineEnd) {
    screenState().cursorRow = 23;
    lineBreak(1);
    EXPECT_EQ(screenState().cursorRow, 23);
    EXPECT_EQ(fake.line.sent, "\r\n\r\n");
    fake.line.sent.clear();
    // With a carriage return as the input result, the second line end is left out.
    screenState().inputResult = "\r";
    lineBreak(1);
    EXPECT_EQ(fake.line.sent, "\r\n");
    fake.line.sent.clear();
    lineBreak(0);
    EXPECT_EQ(fake.line.sent, "");
}

TEST_F(DisplayTest, LocalTextAreaScrollsWithoutTouchingTheStatusRows) {
    // Letters A to W fill rows 1 to 23, so a scroll by one row shows as B on top, W on row 22 and
    // a blank row 23.
    for (int r = 1; r <= 23; ++r) display(std::string(1, char('A' + r - 1)), {.row = Int16(r), .col = 1});
    std::string status24 = row(24);
    screenState().cursorRow = 23;
    lineBreak(1);
    EXPECT_EQ(screen().at(1, 1).ch, 'B');
    EXPECT_EQ(screen().at(22, 1).ch, 'W');
    EXPECT_EQ(screen().at(23, 1).ch, ' ');
    EXPECT_EQ(row(24), status24);
}

TEST_F(DisplayTest, ClearScreenReducesTheBackgroundIntoTheCallersVariable) {
    Int16 bg = 9;
    clearScreen(bg);
    EXPECT_EQ(bg, 1);
    EXPECT_EQ(fake.line.sent, ESC + "[1;37;44m" + ESC + "[2J" + ESC + "[H");
    EXPECT_EQ(screenState().cursorRow, 1);
    EXPECT_EQ(screenState().cursorCol, 1);
    // The pairs follow the remainder by 8, as 9 giving 1 did above. Each call may change bg, so it
    // is set anew every time.
    for (auto [in, out] : {std::pair{16, 0}, {23, 7}, {24, 0}, {31, 7}, {40, 0}, {3, 3}}) {
        bg = Int16(in);
        clearScreen(bg);
        EXPECT_EQ(bg, out) << in;
    }
}

TEST_F(DisplayTest, AnsiColorTable) {
    // PC colours number blue 1 and red 4, ANSI the other way round: 14 = 8 + 6 becomes 1;33 and
    // background 4 becomes 41. Foregrounds 18 and -1 lie outside 0 to 15 and give bright white.
    struct Case {
        Int16 fg, bg;
        std::string pieces;
    } cases[] = {{0, 0, "[0;30;40m"}, {6, 7, "[0;33;47m"}, {8, 1, "[1;30;44m"}, {14, 1, "[1;33;44m"},
                 {15, 4, "[1;37;41m"}, {18, 0, "[1;37;40m"}, {-1, 8, "[1;37;40m"}, {9, 0, "[1;34;40m"}};
    for (const Case& c : cases) {
        AnsiPieces p = ansiColor(c.fg, c.bg);
        EXPECT_EQ(p.fgPiece + p.bgPiece, ESC + c.pieces) << c.fg << " on " << c.bg;
    }
    session().colorOn = 0;
    AnsiPieces p = ansiColor(4, 2);
    EXPECT_EQ(p.fgPiece + p.bgPiece, ESC + "[1;37;40m");
}

// A marker is one prefix, * or %, or both, followed by a code character. In **@ the first *
// belongs to no marker and stays while *@ goes; the closing } of %}ENTER} has no prefix, so it
// stays too.
TEST(StripColorCodes, RemovesMarkersLeftToRight) {
    struct Case {
        std::string in, out;
    } cases[] = {{"%}ENTER}", "ENTER}"}, {"a%*@b", "ab"}, {"*%|x", "x"}, {"**@", "*"},
                 {"%x*", "%x*"}, {"%%*^", "%"}, {"plain", "plain"}, {"*", "*"}};
    for (const Case& c : cases) {
        Text t = c.in;
        stripColorCodes(t);
        EXPECT_EQ(t, c.out) << c.in;
    }
}

}  // namespace
}  // namespace vellumet::test
