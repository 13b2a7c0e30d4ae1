#include "frame/framefixture.h"

namespace vellumet::test {
namespace {

class SessionEndTest : public FrameTest {
protected:
    // The exit code endDoor ends with, or -1 when it returned.
    int endWith(const Text& reason) {
        try {
            endDoor(reason);
        } catch (const DoorExit& e) {
            return e.exitCode;
        }
        return -1;
    }
};

TEST_F(SessionEndTest, ALocalSessionReturnsToDosWhateverTheReason) {
    for (const char* reason : {"Y", "N", ""}) {
        localSysop();
        frame().commandLine = commandLineOf("DOOR.CFG local");
        session().dropFileType = 0;  // nothing was read, and nothing is to be written
        screen().clearRows(1, 25, 0x07);
        screen().moveCursor(5, 1);
        EXPECT_EQ(endWith(reason), 0) << reason;
        EXPECT_EQ(trimmedRow(5), "") << reason;
        EXPECT_EQ(trimmedRow(6), "Returning you to DOS") << reason;
        EXPECT_FALSE(shownLocally("Thank you")) << reason;
        EXPECT_FALSE(shownLocally("Error writing System File!!", 20)) << reason;
    }
}

// Without ANSI the two lines are centred with blanks: half of what is left of 80 columns,
// a half going to the even neighbour.
TEST_F(SessionEndTest, TheFarewellOnAPlainTerminal) {
    struct Case {
        Text reason, programName;
        std::string sent;
    } cases[] = {
        {"Y", "VELLUMET", "\r\n" + std::string(26, ' ') + "Thank you for using VELLUMET\r\n\r\n" +
                              std::string(22, ' ') + "Please wait while Test BBS reloads. \r\n"},
        {"y", "VELLUMETS", "\r\n" + std::string(26, ' ') + "Thank you for using VELLUMETS\r\n\r\n" +
                               std::string(22, ' ') + "Please wait while Test BBS reloads. \r\n"},
        {"N", "VELLUMET", ""},
        {"", "VELLUMET", ""},
    };
    for (const Case& c : cases) {
        remotePlainCaller();
        session().programName = c.programName;
        session().bbsName = "  Test BBS ";
        EXPECT_EQ(endWith(c.reason), 0) << c.reason;
        EXPECT_EQ(fake.line.sent, c.sent) << c.reason;
        EXPECT_FALSE(fake.line.isOpen()) << c.reason;
    }
}

TEST_F(SessionEndTest, TheFarewellOnAnAnsiTerminalIsCentredWithTheNameInItsMarkColour) {
    remoteAnsiCaller();
    EXPECT_EQ(endWith("Y"), 0);
    EXPECT_EQ(trimmedRow(2), std::string(25, ' ') + "Thank you for using VELLUMET");
    EXPECT_EQ(screen().at(2, 26).attr, 0x0E);
    EXPECT_EQ(screen().at(2, 46).attr, 0x0C);
    EXPECT_EQ(trimmedRow(4), std::string(21, ' ') + "Please wait while Test BBS reloads.");
}

TEST_F(SessionEndTest, WithoutADropFileTheSysopIsToldNothingWasWritten) {
    remoteAnsiCaller();
    session().dropFileType = 0;
    int64_t start = fake.clock.nowMillis;
    EXPECT_EQ(endWith("N"), 0);
    EXPECT_EQ(row(20).substr(19, 27), "Error writing System File!!");
    EXPECT_EQ(screen().at(8, 20).attr, 0xCF);  // the big ERROR! starts in the corner
    EXPECT_NEAR(elapsedSince(start), 4'000, 100);
    EXPECT_EQ(fake.line.sent, "");  // the caller sees none of it
    EXPECT_FALSE(fake.line.isOpen());
}

}  // namespace
}  // namespace vellumet::test
