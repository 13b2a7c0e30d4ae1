#include "frame/framefixture.h"
#include "frame/hgrove.h"
#include "screen/display.h"
#include "support/exitcode.h"

namespace vellumet::test {
namespace {

class SessionEndTest : public FrameTest {
protected:
    // The exit code endDoor ends with, or -1 when it returned.
    int endWith(const Text& reason) {
        return exitCodeOf([&] { endDoor(reason); });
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

// The blanks before each farewell line on a plain terminal: (80 - L) / 2, a half going to
// the even neighbour, L counted without the colour marks and cut to 78.
TEST_F(SessionEndTest, TheFarewellCentringOnAPlainTerminal) {
    struct Case {
        size_t nameLength, bbsLength;
        size_t thanksBlanks, reloadBlanks;
    } cases[] = {
        {8, 8, 26, 22},   // L 28: 26; L 35: 22.5 goes to 22
        {9, 9, 26, 22},   // L 29: 25.5 goes to 26; L 36: 22
        {11, 7, 24, 23},  // L 31: 24.5 goes to 24; L 34: 23
        {0, 0, 30, 26},   // L 20: 30; L 27: 26.5 goes to 26
        {57, 50, 2, 2},   // L 77: 1.5 goes to 2; L 77: 2
        {58, 51, 1, 1},   // L 78: 1
        {59, 52, 1, 1},   // L 79 is cut to 78
        {200, 200, 1, 1},
    };
    for (const Case& c : cases) {
        remotePlainCaller();
        screenState().cursorRow = 1;  // far from the bottom row, where a line end scrolls the caller's screen
        session().programName = std::string(c.nameLength, 'N');
        session().bbsName = std::string(c.bbsLength, 'B');
        EXPECT_EQ(endWith("Y"), 0);
        // Each line starts after an empty one.
        const std::string& sent = fake.line.sent;
        ASSERT_EQ(sent.substr(0, 2), "\r\n");
        EXPECT_EQ(sent.find_first_not_of(' ', 2) - 2, c.thanksBlanks) << c.nameLength;
        size_t reloadLine = sent.find("\r\n\r\n", sent.find("Thank you for using ")) + 4;
        EXPECT_EQ(sent.find_first_not_of(' ', reloadLine) - reloadLine, c.reloadBlanks) << c.bbsLength;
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
