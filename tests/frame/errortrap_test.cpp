#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "frame/framefixture.h"
#include "frame/hgrove.h"
#include "support/exitcode.h"
#include "support/workdir.h"

namespace vellumet::test {
namespace {

// The trap writes HGROVE.ERR in the working directory: each test gets its own.
class ErrorTrapTest : public FrameTest {
protected:
    static std::string logBytes() {
        std::ifstream in("HGROVE.ERR", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Runs the trap with a key already pressed, so that it does not wait.
    int trapAtOnce(int code, int location) {
        fake.keyboard.key(" ");
        return exitCodeOf([&] { errorTrap(code, location); });
    }

    WorkDir workDir_{"errortrap"};
};

TEST_F(ErrorTrapTest, TheLogLineByteForByte) {
    struct Case {
        int code, location;
        std::string line;
    } cases[] = {
        {53, 0, "HallGrove: ERROR #  53  in Line 0  ON 12-22-2026 AT 10:00:00\r\n"},
        {8, 1234, "HallGrove: ERROR #  8  in Line 1234  ON 12-22-2026 AT 10:00:00\r\n"},
        {61, -7, "HallGrove: ERROR #  61  in Line-7  ON 12-22-2026 AT 10:00:00\r\n"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove("HGROVE.ERR");
        fake.clock.set(10, 0, 0);
        EXPECT_EQ(trapAtOnce(c.code, c.location), exitStatus::errorTrap);
        EXPECT_EQ(logBytes(), c.line);
    }
}

TEST_F(ErrorTrapTest, TheLogIsAppendedToAndNeverTruncated) {
    std::ofstream("HGROVE.ERR", std::ios::binary) << "earlier line\r\n";
    fake.clock.set(9, 5, 7);
    trapAtOnce(53, 0);
    fake.clock.set(23, 59, 59);
    trapAtOnce(62, 3);
    EXPECT_EQ(logBytes(), "earlier line\r\n"
                          "HallGrove: ERROR #  53  in Line 0  ON 12-22-2026 AT 09:05:07\r\n"
                          "HallGrove: ERROR #  62  in Line 3  ON 12-22-2026 AT 23:59:59\r\n");
}

TEST_F(ErrorTrapTest, ALineCutShortByAnotherDoorKeepsItsOwnLine) {
    std::ofstream("HGROVE.ERR", std::ios::binary) << "earlier line\r\nHallGrove: ERR\x1a";
    fake.clock.set(9, 5, 7);
    trapAtOnce(53, 0);
    EXPECT_EQ(logBytes(), "earlier line\r\nHallGrove: ERR\r\n"
                          "HallGrove: ERROR #  53  in Line 0  ON 12-22-2026 AT 09:05:07\r\n");
}

TEST_F(ErrorTrapTest, TheScreenShowsTheTextOnlyLocally) {
    struct Case {
        int code;
        std::string text;
    } cases[] = {{53, "File not found"}, {8, "Undefined error"}, {75, "Path/File access error"}};
    for (const Case& c : cases) {
        remoteAnsiCaller();
        trapAtOnce(c.code, 0);
        EXPECT_EQ(trimmedRow(20), std::string(19, ' ') + c.text + "  Aborting.......") << c.code;
        EXPECT_EQ(screen().at(20, 20).attr, 0x8C) << c.code;  // blinking light red
        EXPECT_EQ(screen().at(20, 20 + static_cast<int>(c.text.size()) + 2).attr, 0x0F) << c.code;
        EXPECT_EQ(screen().at(8, 20).ch, '#');
        EXPECT_EQ(screen().at(8, 20).attr, 0xCF);
        EXPECT_EQ(fake.line.sent, "") << c.code;
        EXPECT_FALSE(fake.line.isOpen()) << c.code;  // released for the BBS
    }
}

TEST_F(ErrorTrapTest, WaitsTwoSecondsUnlessTheSysopPressesAKey) {
    int64_t start = fake.clock.nowMillis;
    EXPECT_THROW(errorTrap(53, 0), DoorExit);
    EXPECT_NEAR(elapsedSince(start), 2'000, 100);
    start = fake.clock.nowMillis;
    fake.keyboard.key("x", 500);
    EXPECT_THROW(errorTrap(53, 0), DoorExit);
    EXPECT_EQ(elapsedSince(start), 500);
}

// The exit status tells the BBS a failure from a caller who left, and the line for standard
// error names it; a port that cannot be opened has a status of its own.
TEST_F(ErrorTrapTest, TheExitStatusAndTheLineForStandardError) {
    struct Case {
        int code, location, status;
        std::string failureLine;
    } cases[] = {
        {53, 10, exitStatus::errorTrap, "vellumet: File not found (error 53, location 10)"},
        {61, 0, exitStatus::errorTrap, "vellumet: Disk Full (error 61, location 0)"},
        {68, 0, exitStatus::callersLine, "vellumet: Device unavailable (error 68, location 0)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trapAtOnce(c.code, c.location), c.status) << c.code;
        EXPECT_EQ(frame().failureLine, c.failureLine) << c.code;
    }
}

// The file a failure could not open ends the line for standard error; a relative path is
// shown from the door's directory, where it was looked for.
TEST_F(ErrorTrapTest, TheLineForStandardErrorNamesTheFileThatCouldNotBeOpened) {
    const std::string here = std::filesystem::current_path().string();
    struct Case {
        const char* file;
        std::string failureLine;
    } cases[] = {
        {"C:/PCB/MAIN/USERS", "vellumet: File not found (error 53, location 50): " + here + "/C:/PCB/MAIN/USERS"},
        {"/bbs/main/users", "vellumet: File not found (error 53, location 50): /bbs/main/users"},
        {"", "vellumet: File not found (error 53, location 50)"},
    };
    static std::string thrown;  // runDoor takes a plain function: the lambda cannot capture
    for (const Case& c : cases) {
        thrown = c.file;
        fake.keyboard.key(" ");
        EXPECT_EQ(runDoor([] { throw DoorError{53, 50, thrown}; }), exitStatus::errorTrap);
        EXPECT_EQ(frame().failureLine, c.failureLine) << c.file;
    }
}

// A BBS that runs the door with standard error on the caller's line must not have the
// failure sent to the caller.
TEST_F(ErrorTrapTest, NoLineForStandardErrorWhenItIsTheCallersLine) {
    remoteAnsiCaller();
    fake.line.childDescriptor = 2;
    EXPECT_EQ(trapAtOnce(57, 0), exitStatus::errorTrap);
    EXPECT_EQ(frame().failureLine, "");
}

// A failure thrown anywhere in the door reaches the trap: no write-back, exit status 1.
TEST_F(ErrorTrapTest, RunDoorRoutesAFailureToTheTrap) {
    fake.keyboard.key(" ");
    EXPECT_EQ(runDoor([] { throw DoorError{53, 12}; }), exitStatus::errorTrap);
    EXPECT_EQ(logBytes(), "HallGrove: ERROR #  53  in Line 12  ON 12-22-2026 AT 10:00:00\r\n");
    EXPECT_TRUE(shownLocally("File not found", 20));
}

}  // namespace
}  // namespace vellumet::test
