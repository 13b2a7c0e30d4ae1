/*
 * Checks the sysop's status rows, 24 and 25, by setting session fields and the fake clock,
 * redrawing, and reading the screen model back. A redraw also works out the minutes used, in the
 * door and left, and stores them in the session, even when nothing is painted. The page shown
 * depends on statusPage, which statusHelp flips. SetUp gives the tests a common caller, and the
 * clock must be set before the redraw that is to show it.
 */
#include "screen/statusline.h"

#include "screen/display.h"
#include "screen/scrsave.h"

#include "support/doorfixture.h"

namespace vellumet::test {
namespace {

class StatusLineTest : public DoorTest {
protected:
    void SetUp() override {
        localSysop();
        DoorSession& s = session();
        s.programName = "Vellumet";
        s.programVersion = " V 1.0";
        s.nodeNumber = 1;
        s.callerBaud = "19200";
        s.localMode = 0;
        // -1 is a set flag; it shows as the E after the baud rate.
        s.errorCorrecting = -1;
        s.userName = "JOHN DOE";
        s.logonTime = "09:30";
        // Times are minutes since midnight: 570 at logon and 600 at the door's start.
        s.logonMinute = 9 * 60 + 30;
        s.doorStartMinute = 10 * 60;
        s.minutesLeftAtEntry = 60;
        s.lastCallDate = "12-01-26";
        s.securityLevel = 20;
        s.timesOn = 7;
        s.uploadCount = 3;
        s.downloadCount = 12;
    }
};

TEST_F(StatusLineTest, UserDataPageLayout) {
    fake.clock.set(10, 15, 0);
    statusLine();
    EXPECT_EQ(trimmedRow(24), "1 (19200E) JOHN DOE            Vellumet V 1.0                          45 09:30");
    EXPECT_EQ(trimmedRow(25), "G (12-01-26)  Sec(0)=20   Times On= 7   Up:Dn=3:12         HOME=Help   45 10:15");
    EXPECT_EQ(screen().at(24, 1).attr, 0x4E);
    EXPECT_EQ(screen().at(24, 2).attr, 0x4E);
    EXPECT_EQ(screen().at(24, 3).attr, 0x70);
    // The two figures of 45 are separate sums: 645 - 570 since logon, and 60 - 15 left.
    EXPECT_EQ(session().minutesUsed, 45);
    EXPECT_EQ(session().minutesInDoor, 15);
    EXPECT_EQ(session().minutesLeft, 45);
}

TEST_F(StatusLineTest, TimeAccountingChargesOnlyTheDoorAndCrossesMidnight) {
    DoorSession& s = session();
    // Past midnight the clock's 10 counts as 1450, giving 1450 - 1430 = 20 in the door and 1450 -
    // 1380 = 70 used. The adjustment is subtracted, so 60 - 20 + 5 = 45 are left; an adjustment of
    // 100 stops at 0 instead of reaching -60.
    s.doorStartMinute = 23 * 60 + 50;
    s.logonMinute = 23 * 60;
    s.sysopTimeAdjust = -5;
    fake.clock.set(0, 10, 0);
    statusLine();
    EXPECT_EQ(s.nowMinute, 1440 + 10);
    EXPECT_EQ(s.minutesInDoor, 20);
    EXPECT_EQ(s.minutesUsed, 70);
    EXPECT_EQ(s.minutesLeft, 45);
    s.sysopTimeAdjust = 100;
    statusLine();
    EXPECT_EQ(s.minutesLeft, 0);
}

TEST_F(StatusLineTest, NumbersKeepTheirColumns) {
    struct Case {
        int minutesUsed;
        int fromCol;
        std::string text;
    } cases[] = {{999, 71, "999"}, {1000, 70, "1000"}, {5, 71, "  5"}};
    for (const Case& c : cases) {
        // The two added days keep the remainder from going negative: for 1000 minutes, (600 - 1000
        // + 2880) % 1440 = 1040, a logon on the day before.
        session().logonMinute = static_cast<Int16>((10 * 60 - c.minutesUsed + 1440 * 2) % 1440);
        fake.clock.set(10, 0, 0);
        statusLine();
        EXPECT_EQ(row(24).substr(c.fromCol - 1, c.text.size()), c.text) << c.minutesUsed;
        EXPECT_EQ(row(24)[73], ' ');
    }
    struct TimesOn {
        int n;
        std::string shown;
    } times[] = {{7, " 7 "}, {42, "42"}, {512, "512"}, {1234, "1,234"}, {12345, "12,345"}};
    for (const TimesOn& t : times) {
        session().timesOn = static_cast<Int16>(t.n);
        statusLine();
        EXPECT_EQ(row(25).substr(26, 9 + t.shown.size() + 8), "Times On=" + t.shown + "  Up:Dn=") << t.n;
    }
}

TEST_F(StatusLineTest, LongNamePushesTheProgramNameAndNodeWidth) {
    // The 40 letters are not cut; the program name moves right to make room.
    session().userName = std::string(40, 'N');
    session().nodeNumber = 12;
    statusLine();
    // "12" + "(19200E) " + 40 letters ends in column 51; two blanks, then the name.
    EXPECT_EQ(row(24).substr(0, 2), "12");
    EXPECT_EQ(row(24).substr(51, 2), "  ");
    EXPECT_EQ(row(24).substr(53, 8), "Vellumet");
}

TEST_F(StatusLineTest, NextFlagOnlyForTheBinaryDropFiles) {
    session().sysopNextFlag = "X";
    session().dropFileType = 3;
    statusLine();
    EXPECT_EQ(screen().at(24, 74).ch, ' ');
    session().dropFileType = 1;
    statusLine();
    EXPECT_EQ(screen().at(24, 74).ch, 'X');
    // 0xF0 is the row's 0x70 with the blink bit added.
    EXPECT_EQ(screen().at(24, 74).attr, 0xF0);
}

TEST_F(StatusLineTest, HelpPageTogglesAndShowsTheFlags) {
    session().printerOn = -1;
    // The call flips the page and redraws both rows itself, so no statusLine call is needed after
    // it.
    statusHelp();
    EXPECT_EQ(screenState().statusPage, 1);
    EXPECT_EQ(trimmedRow(25), "  F3=Print[Y]  F4=Page[N]  F5=Shell  F7=Alarm[N]  F8=Dump  F9=Display  F10=Chat");
    EXPECT_EQ(row(24).substr(0, 18), "1  \x18 = Add Time   ");
    statusHelp();
    EXPECT_EQ(screenState().statusPage, 0);
    EXPECT_EQ(row(25).substr(0, 3), "G (");
}

TEST_F(StatusLineTest, WithTheDisplayOffOnlyTheTimeIsKept) {
    session().localDisplayOn = 0;
    // Comparing a copy of the whole model proves that neither call painted a cell, though the time
    // and the page still changed.
    ScreenModel before = screen();
    fake.clock.set(10, 30, 0);
    statusLine();
    statusHelp();
    EXPECT_EQ(session().minutesLeft, 30);
    EXPECT_EQ(screenState().statusPage, 1);
    EXPECT_TRUE(screen() == before);
}

// A clear screen redraws the status lines, and so brings the minutes left up to date, only
// while the local display is on; with it off the minutes wait for the next refresh.
TEST_F(StatusLineTest, AClearScreenRefreshesTheMinutesLeftOnlyWhileTheDisplayIsOn) {
    fake.clock.set(10, 0, 0);
    statusLine();
    ASSERT_EQ(session().minutesLeft, 60);
    fake.clock.set(10, 20, 0);
    session().localDisplayOn = 0;
    clearScreen(0);
    EXPECT_EQ(session().minutesLeft, 60);
    session().localDisplayOn = flagOn;
    clearScreen(0);
    EXPECT_EQ(session().minutesLeft, 40);
}

// The 30-second redraw must not cost a line typed to column 80 its last character.
TEST_F(StatusLineTest, RedrawKeepsAPendingWrapAtTheTrackedCursor) {
    screen().moveCursor(5, 1);
    // Eighty characters leave the cursor on column 80 with the wrap still pending, so a backspace
    // must erase column 80 itself. If the redraw dropped that pending state on its way back from
    // the status rows, the backspace would step to column 79 instead.
    localWrite(std::string(80, 'x'));
    screenState().cursorRow = 5;
    screenState().cursorCol = 80;
    statusLine();
    Int16 r = 0, c = 0;
    localBackspace(r, c);
    EXPECT_EQ(c, 80);
    EXPECT_EQ(trimmedRow(5), std::string(79, 'x'));
}

}  // namespace
}  // namespace vellumet::test
