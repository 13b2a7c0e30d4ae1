#include "frame/framefixture.h"
#include "platform/platform.h"

namespace vellumet::test {
namespace {

class StartupTest : public FrameTest {
protected:
    void SetUp() override {}  // start-up fills the session itself
};

TEST_F(StartupTest, ALocalTestSessionTakesItsOwnValuesAndOpensNothing) {
    fake.clock.set(9, 5, 0);
    frame().commandLine = commandLineOf("C:\\DOOR\\VELLUMET.CFG local");
    startDoor();
    const DoorSession& s = session();
    EXPECT_EQ(s.userName, "SysOp");
    EXPECT_EQ(s.firstName, "SysOp");
    EXPECT_EQ(s.minutesLeftAtEntry, 999);
    EXPECT_EQ(s.minutesLeft, 999);
    EXPECT_EQ(s.timesOn, 1);
    EXPECT_EQ(s.bbsName, "Local");
    EXPECT_EQ(s.comPort, 1);
    EXPECT_EQ(s.nodeNumber, 1);
    EXPECT_EQ(s.localMode, 1);
    EXPECT_EQ(s.localDisplayOn, flagOn);
    EXPECT_EQ(s.ansiOn, flagOn);
    EXPECT_EQ(s.colorOn, flagOn);
    EXPECT_EQ(s.logonTime, "09:05");
    EXPECT_EQ(s.logonMinute, 9 * 60 + 5);
    EXPECT_EQ(s.lastCallDate, "122226");
    EXPECT_EQ(s.callerBaud, "LOCAL");
    EXPECT_EQ(s.portBaud, "LOCAL");
    EXPECT_EQ(s.sysopTimeAdjust, 0);
    EXPECT_EQ(frame().lastKeyTime, 9 * 3600 + 5 * 60);
    EXPECT_EQ(fake.line.opens, 0);
    EXPECT_NE(row(24).find("(LOCAL) SysOp"), std::string::npos);  // the status line is drawn
    EXPECT_EQ(frame().cursorRow, screen().cursorRow);
    EXPECT_EQ(frame().cursorCol, screen().cursorCol);
}

TEST_F(StartupTest, LocalAnywhereInTheCommandLineMakesATestSession) {
    frame().commandLine = commandLineOf("/doors/localbiz/door.cfg /FD");
    startDoor();
    EXPECT_EQ(session().localMode, 1);
    EXPECT_EQ(frame().useFossil, 1);
    EXPECT_EQ(fake.line.opens, 0);
}

TEST_F(StartupTest, AnOldDosEndsTheDoor) {
    platform().dosMajor = 2;
    frame().commandLine = commandLineOf("DOOR.CFG LOCAL");
    EXPECT_THROW(startDoor(), DoorExit);
    EXPECT_TRUE(shownLocally("This program requires the use of DOS 3.x and above!!"));
    EXPECT_TRUE(shownLocally("Returning you to DOS"));
}

TEST_F(StartupTest, TheFirstNameComesFromTheUserNameWhenNoneWasGiven) {
    struct Case {
        Text userName, firstName, expected;
    } cases[] = {
        {"JOHN DOE", "", "JOHN"},
        {"ANN LEE SMITH", "", "ANN"},
        {"JOHNDOE", "", ""},
        {"JOHN DOE", "JACK", "JACK"},
    };
    for (const Case& c : cases) {
        session().userName = c.userName;
        session().firstName = c.firstName;
        fillFirstName();
        EXPECT_EQ(session().firstName, c.expected) << c.userName;
    }
}

}  // namespace
}  // namespace vellumet::test
