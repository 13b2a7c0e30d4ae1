/*
 * Checks the small screen and system helpers over the fake platform: a test calls a helper and
 * reads the outcome from its results, the local screen model, the bytes sent on the fake line or
 * the fake clock. The fixture starts each test as a local sysop; a test that needs a caller turns
 * the session remote with remoteAnsiCaller, which opens the fake line and forgets what was sent so
 * far. Pauses take no real time, since the fake waiter moves the clock.
 */
#include <filesystem>
#include <fstream>

#include "platform/signals.h"
#include "screen/boxit.h"
#include "screen/clreol.h"
#include "screen/display.h"
#include "screen/scrsave.h"
#include "serial/serial.h"
#include "support/doorfixture.h"

namespace vellumet::test {
namespace {

class UtilitiesTest : public DoorTest {
protected:
    void SetUp() override { localSysop(); }
};

TEST_F(UtilitiesTest, BoxTopLineCentresOrDropsTheTitle) {
    // The box is 12 wide, so 10 columns lie between the corners, and a title takes its length plus
    // 4 for two blanks and two marks. With "ab" 4 columns are left, 2 a side; with "abc" 3 are
    // left and the odd one goes to the right.
    struct Case {
        std::string title;
        std::string top;  // style 1: corners 218/191, horizontal 196, title marks 180/195
    } cases[] = {
        {"ab", "\xDA\xC4\xC4\xB4 ab \xC3\xC4\xC4\xBF"},
        {"abc", "\xDA\xC4\xB4 abc \xC3\xC4\xC4\xBF"},
        {"abcdef", "\xDA\xB4 abcdef \xC3\xBF"},          // exactly w - 4 keeps it
        {"abcdefg", "\xDA" + std::string(10, '\xC4') + "\xBF"},  // one more drops it
    };
    for (const Case& c : cases) {
        clearScreen(0);
        boxIt({.top = 2, .left = 1, .bottom = 4, .right = 12, .fillChar = 219, .title = c.title});
        EXPECT_EQ(row(2).substr(0, 12), c.top) << c.title;
        // Fill character 219 is expected to leave blanks inside the frame, not solid blocks.
        EXPECT_EQ(row(3).substr(0, 12), "\xB3          \xB3");
        EXPECT_EQ(row(4).substr(0, 12), "\xC0" + std::string(10, '\xC4') + "\xD9");
    }
}

TEST_F(UtilitiesTest, BoxFillAndShadow) {
    // Row 3 is filled before the box is drawn, so that the shadow in column 5 has a bright
    // character to darken.
    display(std::string(80, 'z'), {.fg = colour::lightCyan, .row = 3, .col = 1});
    boxIt({.top = 1, .left = 1, .bottom = 3, .right = 4, .frameStyle = 2, .fillFg = 14, .fillBg = 1,
           .fillChar = 177, .shadowBg = 0, .title = "", .titleFg = 0});
    EXPECT_EQ(row(2).substr(0, 4), "\xBA\xB1\xB1\xBA");
    EXPECT_EQ(screen().at(2, 2).attr, 0x1E);
    // the shadow darkens what lies under it: light cyan 'z' becomes cyan on black
    EXPECT_EQ(screen().at(3, 5).ch, 'z');
    EXPECT_EQ(screen().at(3, 5).attr, 0x03);
}

TEST_F(UtilitiesTest, ClrEolClearsToTheEndOfTheRowOnBothScreens) {
    remoteAnsiCaller();
    display(std::string(80, 'q'), {.row = 5, .col = 1});
    fake.line.sent.clear();
    clrEol(5, 10, 0);
    EXPECT_EQ(row(5), std::string(9, 'q') + std::string(71, ' '));
    EXPECT_NE(fake.line.sent.find(ESC + "[1;37;40m" + ESC + "[0K"), std::string::npos);
    std::string sentBefore = fake.line.sent;
    ScreenModel before = screen();
    // Row 24 and column 0 must both be refused, with no byte sent and no change on the screen.
    clrEol(24, 1, 0);
    clrEol(5, 0, 0);
    EXPECT_EQ(fake.line.sent, sentBefore);
    EXPECT_TRUE(screen() == before);
}

TEST_F(UtilitiesTest, AttributesRoundTrip) {
    Int16 attr = 0;
    // 31 is colour 15 plus 16 for blink, which moves to bit 7: 128 + 4 * 16 + 15 = 207.
    makeAttribute(31, 4, attr);
    EXPECT_EQ(attr, 207);
    Int16 fg = 0, bg = 0;
    splitAttribute(fg, bg, attr);
    EXPECT_EQ(fg, 31);
    EXPECT_EQ(bg, 4);
    makeAttribute(7, 9, attr);
    EXPECT_EQ(attr, 0x97);
}

TEST_F(UtilitiesTest, LocalBackspaceWrapsToTheRowAbove) {
    struct Case {
        int row, col, erasedRow, erasedCol;
    } cases[] = {{5, 10, 5, 9}, {5, 1, 4, 80}, {1, 1, 1, 1}};
    for (const Case& c : cases) {
        screen().moveCursor(c.row, c.col);
        // The planted x proves that the call wrote the blank; at 1,1 there is nowhere to go back
        // to and that cell itself is cleared.
        screen().at(c.erasedRow, c.erasedCol).ch = 'x';
        Int16 r = 0, col = 0;
        localBackspace(r, col);
        EXPECT_EQ(r, c.erasedRow);
        EXPECT_EQ(col, c.erasedCol);
        EXPECT_EQ(screen().at(c.erasedRow, c.erasedCol).ch, ' ');
    }
}

TEST_F(UtilitiesTest, ScreenSaveKeepsCharacterAndAttribute) {
    display("A", {.fg = colour::lightRed, .bg = colour::blue, .row = 1, .col = 1});
    SavedScreen saved;
    screenSave(saved, 0, 1);
    EXPECT_EQ(saved.cells[0], 'A' | (0x1C << 8));
}

TEST_F(UtilitiesTest, WaitSecondsSleepsEighteenTicksPerUnit) {
    int64_t start = fake.clock.nowMillis;
    // 36 ticks of about 55 ms make some 1977 ms, a little under two seconds.
    waitSeconds(2);
    int64_t slept = fake.clock.nowMillis - start;
    EXPECT_GE(slept, 1900);
    EXPECT_LE(slept, 2000);
    EXPECT_LE(fake.waiter.waits, 2);
    waitSeconds(0);
    EXPECT_EQ(fake.clock.nowMillis - start, slept);
}

// A pause ends when the caller hangs up or the door is told to stop, so the session can
// end within a second of the cut; with the caller there it runs its full length.
TEST_F(UtilitiesTest, APauseEndsAtACutOrAStopSignal) {
    struct Case {
        const char* what;
        int64_t dropAfter;  // the carrier, or -1 to keep it
        bool hangupSignal, terminateSignal;
        int64_t lasts;
    } cases[] = {
        {"the caller stays", -1, false, false, 4945},
        {"the caller hangs up 700 ms in", 700, false, false, 700},
        {"the caller was gone before", 0, false, false, 0},
        {"SIGHUP came", -1, true, false, 0},
        {"SIGTERM came", -1, false, true, 0},
    };
    for (const Case& c : cases) {
        remoteAnsiCaller();
        // The clock runs on from case to case, so the drop is counted from now; this also replaces
        // a drop left in the past by the case before.
        fake.line.carrierDropsAt = c.dropAfter < 0 ? INT64_MAX : fake.clock.nowMillis + c.dropAfter;
        signals::setHangup(c.hangupSignal);
        signals::setTerminate(c.terminateSignal);
        int64_t start = fake.clock.nowMillis;
        waitSeconds(5);
        EXPECT_NEAR(fake.clock.nowMillis - start, c.lasts, 60) << c.what;
        signals::setHangup(false);
        signals::setTerminate(false);
        serialClose();
    }
}

TEST_F(UtilitiesTest, DosVersionNeverReportsZero) {
    fake.clock.set(1, 0, 0);
    platform().dosMajor = 0;
    Int16 major = 9, minor = 9;
    dosVersion(major, minor);
    EXPECT_EQ(major, 1);
}

TEST_F(UtilitiesTest, FileExistsForEmptyAndMissingNames) {
    EXPECT_EQ(fileExists(""), 0);
    EXPECT_EQ(fileExists("/nonexistent/VELLUMET.DAT"), 0);
    EXPECT_EQ(fileExists("/dev/null"), -1);
    // The explicit length keeps the NUL and the four characters after it in the string; the name
    // must count only up to the NUL.
    EXPECT_EQ(fileExists(std::string("/dev/null\0junk", 14)), -1);
}

TEST_F(UtilitiesTest, FileExistsFindsAFileDeeperThanADosPath) {
    std::string dir = ::testing::TempDir() + "vellumet-" + std::string(90, 'n') + "/";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "DOOR.SYS") << "COM1:\r\n";
    EXPECT_EQ(fileExists(dir + "DOOR.SYS"), -1);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vellumet::test
