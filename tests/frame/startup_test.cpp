#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "dropfiles/dropkinds.h"
#include "frame/framefixture.h"
#include "frame/hgrove.h"
#include "platform/platform.h"
#include "screen/display.h"
#include "support/workdir.h"

namespace vellumet::test {
namespace {

using namespace std::string_literals;

class StartupTest : public FrameTest {
protected:
    void SetUp() override {
        for (const char* name : {"PCBDRIVE", "PCBDIR", "PCBNODE", "WCNODEID"}) unsetenv(name);
    }

    static void writeFile(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Runs start-up on a command line as the door runs it, failures going to the error
    // trap; the status it ended with (0 when it returned).
    int startWith(const std::string& commandLine) {
        frame().commandLine = commandLineOf(commandLine);
        fake.keyboard.key(" ");  // the error trap's wait ends at once
        return runDoor(startDoor);
    }

    WorkDir workDir_{"startup"};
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
    EXPECT_EQ(screenState().cursorRow, screen().cursorRow);
    EXPECT_EQ(screenState().cursorCol, screen().cursorCol);
}

TEST_F(StartupTest, LocalAsAWordOfTheCommandLineMakesATestSession) {
    frame().commandLine = commandLineOf("/doors/localbiz/door.cfg /FD local");
    startDoor();
    EXPECT_EQ(session().localMode, 1);
    EXPECT_EQ(frame().useFossil, 1);
    EXPECT_EQ(fake.line.opens, 0);
}

// The switches are the words after the configuration path: a Linux path is full of
// slashes and may hold "local" or "fd", and none of it is a switch.
TEST_F(StartupTest, TheInterruptAndFossilSwitchesAreReadFromTheWordsAfterThePath) {
    struct Case {
        const char* line;
        Int16 irq, fossil;
    } cases[] = {
        {"/40/local/fd/door.cfg LOCAL", 0, 0},
        {"/40/door.cfg /4 LOCAL", 4, 0},
        {"door.cfg /FD LOCAL", 0, 1},
        {"/fd/door.cfg LOCAL /7", 7, 0},
        {"12door.cfg * LOCAL", 12, 0},
        {"/1*2/door.cfg LOCAL", 0, 0},
    };
    for (const Case& c : cases) {
        frame().irqNumber = 0;
        frame().useFossil = 0;
        frame().commandLine = commandLineOf(c.line);
        startDoor();
        EXPECT_EQ(frame().irqNumber, c.irq) << c.line;
        EXPECT_EQ(frame().useFossil, c.fossil) << c.line;
    }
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

// The drop-file kind is chosen by the end of the upper-cased path, the first match of the
// table winning.
TEST_F(StartupTest, TheDropFileKindComesFromTheEndOfThePath) {
    struct Case {
        Text path;
        const char* kind;
    } cases[] = {
        {"C:\\PCB\\PCBOARD.SYS", "PCBOARD.SYS"},
        {"/BBS/USERS.SYS", "USERS.SYS"},
        {"/BBS/NODE1/DOOR.SYS", "DOOR.SYS"},
        {"DOOR.SYS", "DOOR.SYS"},
        {"/BBS/CALLINFO.BBS", "CALLINFO.BBS"},
        {"/BBS/DORINFO1.DEF", "DORINFO"},
        {"/BBS/DORINFOA.DEF", "DORINFO"},
        {"/BBS/DORINFO.D", "DORINFO"},    // DORINFO anywhere within the last 12 characters
        {"/BBS/DORINFO12.DEF", nullptr},  // ... and no further back
        {"DORINFO", "DORINFO"},              // a path shorter than 12 is looked at whole
        {"/BBS/SFDOORS.DAT", "SFDOORS.DAT"},
        {"/BBS/USERINFO.DAT", "USERINFO.DAT"},
        {"/BBS/GTUSER.BBS", "GTUSER.BBS"},
        {"/BBS/TRIBBS.SYS", "TRIBBS.SYS"},
        {"/BBS/DOOR32.SYS", "DOOR32.SYS"},
        {"/BBS/PCBUSERS.SYS", "USERS.SYS"},
        {"/BBS/DOOR.SYS.BAK", nullptr},
        {"/BBS/CHAIN.TXT", nullptr},
        {"/bbs/door.sys", nullptr},  // start-up upper-cases line 1 before it asks
        {"", nullptr},
        {"OOR.SYS", nullptr},
    };
    for (const Case& c : cases) {
        const char* kind = dropFileKind(c.path);
        EXPECT_STREQ(kind, c.kind) << c.path;
    }
}

// Only DOOR32.SYS says which descriptor the caller is on; the line choice asks the kinds
// table, so a path that names another kind, or none, names no line.
TEST_F(StartupTest, OnlyTheDoor32KindNamesTheCallersLine) {
    for (const DropFileKind& kind : dropFileKinds())
        EXPECT_EQ(namesCallersLine(Text("/BBS/") + kind.name), kind.type == dropTypes::door32Sys) << kind.name;
    EXPECT_TRUE(namesCallersLine("NODE1DOOR32.SYS"));
    EXPECT_FALSE(namesCallersLine("/BBS/DOOR32.SYS.BAK"));
    EXPECT_FALSE(namesCallersLine(""));
}

// What the sysop sees and the BBS gets when start-up cannot find what to run on.
TEST_F(StartupTest, EachStartUpFailureHasItsScreenItsStatusAndItsLine) {
    std::filesystem::create_directory("adirectory");
    writeFile("unknown.cfg", "/bbs/chain.txt\r\nMy BBS\r\nAnn\r\nLee\r\n");
    struct Case {
        std::string commandLine;
        int status;
        std::string failureLine;
        std::vector<std::pair<int, std::string>> rows;  // row, text from column 1
        int64_t waitedMillis;
    } cases[] = {
        {"", exitStatus::configuration, "vellumet: No Configuration file has been specified!",
         {{20, std::string(19, ' ') + "No Configuration file has been specified!"}}, 3'000},
        {"unknown.cfg", exitStatus::configuration, "vellumet: Configuration error!  You must specify the path to "
         "one of the following: USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT, DORINFOx.DEF, "
         "SFDOORS.DAT, GTUSER.BBS or TRIBBS.SYS",
         {{1, ""},
          {2, "Configuration error!  You must specify the path to one of the following:"},
          {3, "USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT,"},
          {4, "DORINFOx.DEF, SFDOORS.DAT, GTUSER.BBS or TRIBBS.SYS"}}, 3'000},
        {"missing.cfg", exitStatus::errorTrap, "vellumet: File not found (error 53, location 10)",
         {{20, std::string(19, ' ') + "File not found  Aborting......."}}, 0},
        {"adirectory", exitStatus::errorTrap, "vellumet: Path/File access error (error 75, location 10)",
         {{20, std::string(19, ' ') + "Path/File access error  Aborting......."}}, 0},
    };
    for (const Case& c : cases) {
        resetSession();
        session().programName = "VELLUMET";
        screen().clearRows(1, 25, 0x07);
        screen().moveCursor(1, 1);
        fake.line.sent.clear();
        int64_t start = fake.clock.nowMillis;
        EXPECT_EQ(startWith(c.commandLine), c.status) << c.commandLine;
        EXPECT_EQ(frame().failureLine, c.failureLine) << c.commandLine;
        for (const auto& [r, text] : c.rows) EXPECT_EQ(trimmedRow(r), text) << c.commandLine << " row " << r;
        if (c.waitedMillis > 0) {
            EXPECT_NEAR(elapsedSince(start), c.waitedMillis, 100) << c.commandLine;
        }
        EXPECT_EQ(fake.line.opens, 0) << c.commandLine;
        EXPECT_EQ(fake.line.sent, "") << c.commandLine;  // nothing of it reaches a caller
    }
    // The first failure's big letters, in blinking bright white on red.
    startWith("");
    EXPECT_EQ(screen().at(8, 20).attr, 0xCF);
    EXPECT_EQ(screen().at(8, 20).ch, '#');
}

// What the configuration file gives the session, however the file was written. Line 1
// names a drop file of no known kind (".CFG"), so start-up stops right after taking it.
TEST_F(StartupTest, TheConfigurationFileWhateverItsLineEndsAndContents) {
    const std::string big(sessionFileLimit - 64, 'x');
    struct Case {
        std::string name, bytes;
        Text dropFilePath, dropFileOpenPath, bbsName, sysopFullName;
    } cases[] = {
        {"CR LF", "/Bbs/Node1/Next.cfg\r\nThe Grove BBS\r\nAnn\r\nLee\r\n", "/BBS/NODE1/NEXT.CFG",
         "/Bbs/Node1/Next.cfg", "The Grove BBS", "Ann Lee"},
        {"LF only, no end on the last line", "/Bbs/Next.cfg\nThe Grove BBS\nAnn\nLee", "/BBS/NEXT.CFG",
         "/Bbs/Next.cfg", "The Grove BBS", "Ann Lee"},
        {"blanks around every line", "   /Bbs/Next.cfg  \r\n  The  Grove  \r\n Ann \r\n Lee \r\n",
         "/BBS/NEXT.CFG", "/Bbs/Next.cfg", "The  Grove", "Ann Lee"},
        {"fewer lines", "/Bbs/Next.cfg\r\nThe Grove BBS\r\n", "/BBS/NEXT.CFG", "/Bbs/Next.cfg",
         "The Grove BBS", " "},
        {"an empty file", "", "", "", "", " "},
        {"the DOS end-of-file mark", "/Bbs/Next.cfg\r\nThe Grove\r\n\x1a" "Ann\r\n", "/BBS/NEXT.CFG",
         "/Bbs/Next.cfg", "The Grove", " "},
        {"a NUL in the BBS name is kept", "/Bbs/Next.cfg\r\nThe\0Grove\r\n"s, "/BBS/NEXT.CFG",
         "/Bbs/Next.cfg", "The\0Grove"s, " "},
        {"a line of nearly the size bound is cut", "/Bbs/Next.cfg\r\n" + big + "\r\nAnn\r\nLee\r\n", "/BBS/NEXT.CFG",
         "/Bbs/Next.cfg", big.substr(0, 8192), "Ann Lee"},
        // Line 1 is upper-cased first, so a placeholder may be typed in either case.
        {"placeholders, each replaced once", "%PCBDRIVE%%PCBDIR%/%pcbnode%/%PCBNODE%%WCNODEID%.cfg\r\n",
         "/srv/bbs/7/%PCBNODE%N7.CFG", "/srv/bbs/7/%PCBNODE%N7.cfg", "", " "},
        {"unset placeholders give nothing", "%WCNODEID%\\Node%PCBNODE%\\x.cfg\r\n", "\\NODE\\X.CFG",
         "\\Node\\x.cfg", "", " "},
    };
    for (const Case& c : cases) {
        resetSession();
        unsetenv("PCBDRIVE");
        unsetenv("PCBDIR");
        unsetenv("PCBNODE");
        unsetenv("WCNODEID");
        if (c.name.rfind("placeholders", 0) == 0) {
            setenv("PCBDRIVE", "/srv", 1);
            setenv("PCBDIR", "/bbs", 1);
            setenv("PCBNODE", "7", 1);
            setenv("WCNODEID", "N7", 1);
        }
        writeFile("door.cfg", c.bytes);
        EXPECT_EQ(startWith("door.cfg"), exitStatus::configuration) << c.name;
        const DoorSession& s = session();
        EXPECT_EQ(s.dropFilePath, c.dropFilePath) << c.name;
        EXPECT_EQ(s.dropFileOpenPath, c.dropFileOpenPath) << c.name;
        EXPECT_EQ(s.bbsName, c.bbsName) << c.name;
        EXPECT_EQ(s.sysopFullName, c.sysopFullName) << c.name;
    }
}

// The configuration file is opened by the path as typed, found without regard to case,
// and stays open until the door has started.
TEST_F(StartupTest, TheConfigurationPathIsFoundWhateverItsCase) {
    std::filesystem::create_directories("Doors/Vellumet");
    writeFile("Doors/Vellumet/door.cfg", "next.cfg\r\n");
    EXPECT_EQ(startWith("DOORS\\VELLUMET\\DOOR.CFG"), exitStatus::configuration);
    EXPECT_EQ(session().dropFilePath, "NEXT.CFG");
}

// A NUL inside line 1 would make the file opened differ from the file the reader was chosen
// by: no file can have such a name.
TEST_F(StartupTest, ANulInTheDropFilePathIsABadFileName) {
    writeFile("door.cfg", "/tmp/x\0/DOOR.SYS\r\n"s);
    EXPECT_EQ(startWith("door.cfg"), exitStatus::errorTrap);
    EXPECT_EQ(frame().failureLine, "vellumet: Bad file name (error 64, location 10)");
}

// A configuration that lies under a directory called "local" is still read: the sysop's
// test session comes only from a word of its own.
TEST_F(StartupTest, LocalInsideTheConfigurationPathIsNoSwitch) {
    EXPECT_EQ(startWith("/doors/localbiz/door.cfg"), exitStatus::errorTrap);
    EXPECT_EQ(session().localMode, 0);
    EXPECT_TRUE(std::filesystem::exists("HGROVE.ERR"));
}

}  // namespace
}  // namespace vellumet::test
