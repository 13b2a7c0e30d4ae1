// The reading and writing rules of each text kind, case by case.
#include <functional>

#include "dropfiles/textdrop.h"
#include "dropfiles/textdropfixture.h"
#include "frame/hgrove.h"
#include "platform/errors.h"

using namespace vellumet;
using namespace vellumet::test;

namespace {

// Lines 1 to `count` of a file, every one empty but those given.
std::vector<std::string> linesWith(size_t count, std::vector<std::pair<int, std::string>> given) {
    std::vector<std::string> lines(count);
    // Line numbers count from 1, and each must lie between 1 and count because the index is not
    // checked.
    for (auto& [n, text] : given) lines[static_cast<size_t>(n) - 1] = text;
    return lines;
}

struct Case {
    const char* what;
    const char* name;  // the drop file's name
    std::vector<std::string> lines;
    std::function<void(const DoorSession&)> check;
};

}  // namespace

class TextReadersTest : public TextDropTest {
protected:
    void SetUp() override {
        TextDropTest::SetUp();
        // Pins the time at 10:00. Some readers take the current time where a file gives none, so
        // the expected "10:00" and minute 600 below depend on it, and so does the time left worked
        // out from GTUSER.BBS.
        fake.clock.set(10, 0, 0);
    }

    // Reads `lines` as drop file `name` with the reader its name chooses.
    void readAs(const std::string& name, const std::vector<std::string>& lines) {
        resetSession();
        dropFile(name, crlfLines(lines));
        std::string upper = upperCased(name);
        if (upper == "DOOR.SYS") readDoorSys();
        else if (upper == "CALLINFO.BBS") readCallInfo();
        else if (upper.rfind("DORINFO", 0) == 0) readDorInfo();
        else if (upper == "SFDOORS.DAT") readSfDoors();
        else if (upper == "TRIBBS.SYS") readTriBbs();
        else if (upper == "GTUSER.BBS") readGtUser();
        else if (upper == "DOOR32.SYS") readDoor32Sys();
        else FAIL() << name;
    }

    // The lines written back after reading `lines`.
    std::vector<std::string> writtenBack(const std::string& name, const std::vector<std::string>& lines) {
        readAs(name, lines);
        // These two lines stand in for the session between reading and write-back: no time has
        // passed, and local mode follows from the rate "LOCAL" that the reader stored.
        session().minutesLeft = session().minutesLeftAtEntry;
        session().localMode = session().callerBaud == "LOCAL" ? 1 : 0;
        writeBackDropFile();
        std::string bytes = fileBytes(here(name));
        // Checked on the raw bytes, because once the file is split into lines a missing last line
        // end no longer shows.
        EXPECT_TRUE(bytes.empty() || endsWith(bytes, "\r\n"));
        return splitTextLines(bytes, 1000);
    }
};

TEST_F(TextReadersTest, EachKindTakesItsLinesByItsRules) {
    // A row names only the lines that matter to it and leaves the rest empty, so many rows also
    // check what a reader fills in for a value the file lacks.
    const Case cases[] = {
        {"DOOR.SYS LOCAL port in any case", "DOOR.SYS", linesWith(52, {{1, "local"}, {2, "38400"}}),
         [](const DoorSession& s) {
             EXPECT_EQ(s.comPortName, "COM0:");
             EXPECT_EQ(s.comPort, 0);
             EXPECT_EQ(s.callerBaud, "LOCAL");
         }},
        {"DOOR.SYS port 16 is no port", "DOOR.SYS", linesWith(52, {{1, "COM16:"}, {2, "38400"}}),
         [](const DoorSession& s) {
             // 15 is the highest port taken, as the next row shows. 16 becomes 0, and port 0 makes
             // the caller local whatever the rate line holds.
             EXPECT_EQ(s.comPort, 0);
             EXPECT_EQ(s.callerBaud, "LOCAL");
         }},
        {"DOOR.SYS port 15", "DOOR.SYS", linesWith(52, {{1, "COM15:"}, {2, "2400"}}),
         [](const DoorSession& s) {
             EXPECT_EQ(s.comPort, 15);
             EXPECT_EQ(s.callerBaud, "2400");
         }},
        {"DOOR.SYS gr in lower case", "DOOR.SYS", linesWith(52, {{1, "COM1:"}, {20, "gr"}}),
         [](const DoorSession& s) {
             EXPECT_EQ(s.graphicsMode, "GR");
             EXPECT_EQ(s.colorOn, flagOn);
         }},
        {"DOOR.SYS RIP", "DOOR.SYS", linesWith(52, {{1, "COM1:"}, {20, "RIP"}}),
         [](const DoorSession& s) { EXPECT_EQ(s.colorOn, flagOn); }},
        {"DOOR.SYS NG", "DOOR.SYS", linesWith(52, {{1, "COM1:"}, {20, "NG"}}),
         [](const DoorSession& s) { EXPECT_EQ(s.colorOn, flagOff); }},
        {"DOOR.SYS four-digit year", "DOOR.SYS", linesWith(52, {{1, "COM1:"}, {17, "12/31/1993"}}),
         [](const DoorSession& s) { EXPECT_EQ(s.lastCallDate, "12-31-93"); }},
        {"DOOR.SYS no logon time", "DOOR.SYS", linesWith(52, {{1, "COM1:"}}),
         [](const DoorSession& s) {
             // The clock supplies the missing logon time: 10:00, which is minute 10 * 60 = 600.
             EXPECT_EQ(s.logonTime, "10:00");
             EXPECT_EQ(s.logonMinute, 600);
         }},
        {"DOOR.SYS numbers with blanks, signs and text after them", "DOOR.SYS",
         linesWith(52, {{1, "COM1:"}, {4, " 3 node"}, {15, "+ 1 00"}, {19, "-5"}, {52, "70000"}}),
         [](const DoorSession& s) {
             EXPECT_EQ(s.nodeNumber, 3);
             EXPECT_EQ(s.securityLevel, 100);
             EXPECT_EQ(s.minutesLeftAtEntry, -5);
             EXPECT_EQ(s.messagesLeft, 70000);
         }},
        {"DOOR.SYS ending on its time line", "DOOR.SYS", linesWith(19, {{1, "COM2:"}, {10, "JOHN CALLER"}, {19, "45"}}),
         [](const DoorSession& s) {
             EXPECT_EQ(s.comPort, 2);
             EXPECT_EQ(s.userName, "JOHN CALLER");
             EXPECT_EQ(s.minutesLeftAtEntry, 45);
         }},
        {"CALLINFO.BBS rate code 5", "CALLINFO.BBS", linesWith(36, {{2, "5"}, {29, "COM1:"}}),
         [](const DoorSession& s) { EXPECT_EQ(s.callerBaud, "LOCAL"); }},
        {"CALLINFO.BBS rate code 7", "CALLINFO.BBS", linesWith(36, {{2, "7"}, {29, "COM1:"}}),
         [](const DoorSession& s) { EXPECT_EQ(s.callerBaud, "7"); }},
        {"CALLINFO.BBS of 30 lines", "CALLINFO.BBS", linesWith(30, {{2, "3"}, {29, "COM2:"}}),
         [](const DoorSession& s) {
             EXPECT_EQ(s.nodeNumber, 1);
             EXPECT_EQ(s.portBaud, "");
             EXPECT_EQ(s.callerBaud, "9600");
             EXPECT_EQ(s.comPort, 2);
             EXPECT_EQ(s.localDisplayOn, flagOn);
         }},
        {"CALLINFO.BBS MNP after other text", "CALLINFO.BBS",
         linesWith(36, {{29, "COM1:"}, {33, "V.32bis/MNP5"}, {35, "0"}}),
         [](const DoorSession& s) {
             EXPECT_EQ(s.errorCorrecting, flagOn);
             EXPECT_EQ(s.nodeNumber, 1);
         }},
        {"CALLINFO.BBS logon and date", "CALLINFO.BBS",
         linesWith(36, {{11, "9:41   12/21/26"}, {18, "12/20/26 21:15"}, {28, "local"}, {29, "COM1:"}}),
         [](const DoorSession& s) {
             EXPECT_EQ(s.logonTime, "9:41");
             EXPECT_EQ(s.logonMinute, 9 * 60 + 41);
             EXPECT_EQ(s.lastCallDate, "12-20-26");
             EXPECT_EQ(s.callerBaud, "LOCAL");
         }},
        {"DORINFO1.DEF", "DORINFO1.DEF", linesWith(13, {{4, "COM2"}, {5, "38400 BAUD,N,8,1"}, {7, "JOHN"}, {8, "CALLER"}}),
         [](const DoorSession& s) {
             EXPECT_EQ(s.nodeNumber, 1);
             EXPECT_EQ(s.comPort, 2);
             EXPECT_EQ(s.callerBaud, "38400");
             EXPECT_EQ(s.portBaud, "38400");
             EXPECT_EQ(s.userName, "JOHN CALLER");
             EXPECT_EQ(s.timesOn, 1);
             EXPECT_EQ(s.lastCallDate, "01-01-80");
             EXPECT_EQ(s.logonTime, "10:00");
         }},
        {"DORINFO3.DEF", "DORINFO3.DEF", linesWith(13, {{4, "COM1"}}),
         [](const DoorSession& s) { EXPECT_EQ(s.nodeNumber, 3); }},
        {"DORINFO.DEF", "DORINFO.DEF", linesWith(13, {{4, "COM1"}}),
         [](const DoorSession& s) { EXPECT_EQ(s.nodeNumber, 1); }},
        {"DORINFO0.DEF for node 10", "DORINFO0.DEF", linesWith(13, {{4, "COM1"}}),
         [](const DoorSession& s) { EXPECT_EQ(s.nodeNumber, 1); }},
        {"DORINFOA.DEF for node 11", "DORINFOA.DEF", linesWith(13, {{4, "COM1"}}),
         [](const DoorSession& s) { EXPECT_EQ(s.nodeNumber, 1); }},
        {"DORINFO rate without a blank", "DORINFO1.DEF", linesWith(13, {{4, "COM1"}, {5, "38400"}}),
         [](const DoorSession& s) { EXPECT_EQ(s.callerBaud, ""); }},
        {"DORINFO port check after the rate", "DORINFO1.DEF", linesWith(13, {{4, "COM0"}, {5, "2400 BAUD"}}),
         [](const DoorSession& s) {
             // The port is tested after the rate has been read, so COM0 replaces 2400 in both rate
             // fields. The other order would leave 2400 standing.
             EXPECT_EQ(s.callerBaud, "LOCAL");
             EXPECT_EQ(s.portBaud, "LOCAL");
         }},
        {"DORINFO graphics 0", "DORINFO1.DEF", linesWith(13, {{4, "COM1"}, {10, "0"}}),
         [](const DoorSession& s) { EXPECT_EQ(s.colorOn, flagOff); }},
        {"SFDOORS.DAT local rate", "SFDOORS.DAT", linesWith(33, {{5, "0"}, {15, "32700"}, {21, "true"}}),
         [](const DoorSession& s) {
             EXPECT_EQ(s.callerBaud, "LOCAL");
             EXPECT_EQ(s.logonTime, "9:5");
             EXPECT_EQ(s.logonMinute, 600);
             EXPECT_EQ(s.lastCallDate, "12-22-26");
             EXPECT_EQ(s.errorCorrecting, flagOn);
         }},
        {"SFDOORS.DAT ANSI", "SFDOORS.DAT", linesWith(33, {{5, "2400"}, {10, "True"}}),
         [](const DoorSession& s) {
             EXPECT_EQ(s.ansiOn, flagOn);
             EXPECT_EQ(s.colorOn, flagOn);
         }},
        {"TRIBBS.SYS one-word name", "TRIBBS.SYS", linesWith(18, {{2, "Caller"}, {13, "2400"}}),
         [](const DoorSession& s) {
             EXPECT_EQ(s.firstName, "");
             EXPECT_EQ(s.callerBaud, "2400");
         }},
        {"TRIBBS.SYS both rates 0", "TRIBBS.SYS", linesWith(18, {{13, "0"}, {14, "0"}, {18, " Sam Q Sysop "}}),
         [](const DoorSession& s) {
             EXPECT_EQ(s.callerBaud, "LOCAL");
             EXPECT_EQ(s.portBaud, "LOCAL");
             EXPECT_EQ(s.sysopFirst, "Sam");
             EXPECT_EQ(s.sysopLast, "Q Sysop");
         }},
        // Lines 13 and 14 keep their blanks, like every TRIBBS.SYS line but four: a "0" with
        // a blank beside it is no "0".
        {"TRIBBS.SYS rates 0 with blanks", "TRIBBS.SYS", linesWith(18, {{13, " 0"}, {14, "0 "}}),
         [](const DoorSession& s) {
             EXPECT_EQ(s.callerBaud, " 0");
             EXPECT_EQ(s.portBaud, "0 ");
         }},
        {"TRIBBS.SYS port rate 0 after a blank caller rate", "TRIBBS.SYS", linesWith(18, {{13, "2400 "}, {14, "0"}}),
         [](const DoorSession& s) { EXPECT_EQ(s.portBaud, "2400 "); }},
        {"GTUSER.BBS level a, times", "GTUSER.BBS", {"a JOHN CALLER X 38400,14400 ANSI 12-21-26 60 45 09:40"},
         [](const DoorSession& s) {
             // The port's rate and the caller's share one field, split at the comma. The time left
             // is the 45 minutes given less those since logon: 09:40 to 10:00 is 20, and 45 - 20 =
             // 25.
             EXPECT_EQ(s.securityLevel, 26);
             EXPECT_EQ(s.userName, "JOHN CALLER");
             EXPECT_EQ(s.portBaud, "38400");
             EXPECT_EQ(s.callerBaud, "14400");
             EXPECT_EQ(s.colorOn, flagOn);
             EXPECT_EQ(s.lastCallDate, "12-21-26");
             EXPECT_EQ(s.minutesLeftAtEntry, 25);
             EXPECT_EQ(s.localDisplayOn, flagOn);
         }},
        {"GTUSER.BBS last name ;", "GTUSER.BBS", {"Z JOHN ; X LOCAL MONO 12-21-26 60 60 09:00"},
         [](const DoorSession& s) {
             // A last name of ";" becomes a blank, so "JOHN", the joining blank and that blank
             // leave two blanks at the end. The hour since 09:00 uses up all 60 minutes.
             EXPECT_EQ(s.securityLevel, 27);
             EXPECT_EQ(s.userName, "JOHN  ");
             EXPECT_EQ(s.callerBaud, "LOCAL");
             EXPECT_EQ(s.colorOn, flagOff);
             EXPECT_EQ(s.minutesLeftAtEntry, 0);
         }},
        {"GTUSER.BBS with fewer fields", "GTUSER.BBS", {"0 JOHN"},
         [](const DoorSession& s) {
             // A line that stops early is accepted, and the first name and rate come out empty
             // rather than raising an error.
             EXPECT_EQ(s.securityLevel, 62);
             EXPECT_EQ(s.firstName, "");
             EXPECT_EQ(s.callerBaud, "");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        readAs(c.name, c.lines);
        c.check(session());
    }
}

TEST_F(TextReadersTest, GtUserLevelLetters) {
    // The ends of each run are listed. Levels go down as the characters go up: a to z from 26 to
    // 1, A to Z from 52 to 27, 0 to 9 from 62 to 53, and the two characters outside these runs
    // give 63. The last one is a byte above 127, which is negative where char is signed.
    const std::pair<char, Int32> letters[] = {{'a', 26}, {'z', 1}, {'A', 52}, {'Z', 27},
                                              {'0', 62}, {'9', 53}, {'#', 63}, {'\xE9', 63}};
    for (auto [letter, level] : letters) {
        readAs("GTUSER.BBS", {std::string(1, letter) + " JOHN CALLER"});
        EXPECT_EQ(session().securityLevel, level) << letter;
    }
}

TEST_F(TextReadersTest, GtUserTimeLeftCountsAcrossMidnight) {
    // At 0:10 with a logon at 23:50 the plain difference is 10 - 1430 = -1420 minutes. A day of
    // 1440 added makes it 20, and 60 - 20 = 40 remain.
    fake.clock.set(0, 10, 0);
    readAs("GTUSER.BBS", {"B JOHN CALLER X 2400 ANSI 12-21-26 60 60 23:50"});
    EXPECT_EQ(session().minutesLeftAtEntry, 40);
}

TEST_F(TextReadersTest, UserInfoMinutesReplaceThoseOfTheDoorSysBesideIt) {
    writeBytes(here("DOOR.SYS"), crlfLines(linesWith(52, {{1, "COM1:"}, {19, "90"}})));
    configure("DOOR.SYS");
    readDoorSys();
    // Read into the same session with no reset between, so the 90 minutes from DOOR.SYS are still
    // there for the 30 to replace.
    dropFile("USERINFO.DAT", crlfLines(linesWith(19, {{8, "30"}})));
    readUserInfo();
    EXPECT_EQ(session().minutesLeftAtEntry, 30);
    EXPECT_EQ(session().dropFileType, 8);
    EXPECT_EQ(session().dropFileDiskPath, here("USERINFO.DAT").string());
}

TEST_F(TextReadersTest, WriteBackRules) {
    struct WriteCase {
        const char* what;
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::pair<int, std::string>> expected;  // lines of the file written back
        size_t lineCount;
    } cases[] = {
        {"DOOR.SYS date", "DOOR.SYS", linesWith(32, {{1, "COM1:"}, {17, "12/31/1993"}}), {{17, "12-31-93"}}, 32},
        {"DOOR.SYS conference without leading blanks", "DOOR.SYS", linesWith(32, {{1, "COM1:"}, {24, "  7"}}),
         {{24, "7"}, {6, "N"}}, 32},
        {"DOOR.SYS of 33 lines gets no 34th", "DOOR.SYS", linesWith(33, {{1, "COM1:"}, {33, "C:\\BBS"}}), {{33, "C:\\BBS"}}, 33},
        // The end rules never drop what the BBS wrote after an empty line 33.
        {"DOOR.SYS of 52 lines with no main directory", "DOOR.SYS", linesWith(52, {{1, "COM1:"}, {50, "note"}}),
         {{50, "note"}, {52, "0"}}, 52},
        {"DOOR.SYS lines past 52 are kept", "DOOR.SYS",
         [] { auto l = linesWith(54, {{1, "COM1:"}, {33, "/a"}, {34, "/b"}, {53, "extra \x01\xFE"}, {54, "more"}}); return l; }(),
         {{53, "extra \x01\xFE"}, {54, "more"}}, 54},
        {"CALLINFO.BBS code 5", "CALLINFO.BBS", linesWith(36, {{2, "5"}, {29, "COM1:"}}), {{2, "5"}, {35, "1"}}, 36},
        {"CALLINFO.BBS code 7", "CALLINFO.BBS", linesWith(36, {{2, "7"}, {29, "COM1:"}}), {{2, "7"}}, 36},
        {"CALLINFO.BBS rate as code", "CALLINFO.BBS", linesWith(36, {{2, "4"}, {29, "COM1:"}}), {{2, "4"}}, 36},
        {"DORINFO local port", "DORINFO1.DEF", linesWith(12, {{4, "COM0"}, {11, "10"}, {12, "45"}}),
         {{4, "COM0"}, {11, " 10"}, {12, " 45"}}, 12},
        {"DORINFO line 13 kept when it holds something", "DORINFO1.DEF", linesWith(13, {{4, "COM1"}, {13, "-1"}}),
         {{13, "-1"}}, 13},
        {"DORINFO empty line 13 dropped", "DORINFO1.DEF", linesWith(13, {{4, "COM1"}}), {}, 12},
        {"SFDOORS.DAT local", "SFDOORS.DAT", linesWith(32, {{5, "0"}, {16, "123456"}, {21, "TRUE"}}),
         {{5, "0"}, {16, "123456"}, {21, "TRUE"}}, 32},
        {"SFDOORS.DAT line 33", "SFDOORS.DAT", linesWith(33, {{5, "2400"}, {33, "X"}}), {{21, "FALSE"}, {33, "X"}}, 33},
        {"TRIBBS.SYS both rates 0", "TRIBBS.SYS", linesWith(18, {{13, "0"}, {14, "0"}}), {{13, "0"}, {14, "0"}}, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> back = writtenBack(c.name, c.lines);
        // ASSERT rather than EXPECT, because the loop below indexes by line number and would run
        // past the end of a shorter file.
        ASSERT_EQ(back.size(), c.lineCount);
        for (const auto& [n, text] : c.expected) EXPECT_EQ(back[static_cast<size_t>(n) - 1], text) << "line " << n;
    }
}

TEST_F(TextReadersTest, AMissingFileIsReportedAtTheReadersPlace) {
    // The numbers are the error locations of the readers, a different one for each, so a reported
    // error tells which reader failed. The two tests after this one expect the same numbers.
    const std::pair<void (*)(), int> readers[] = {
        {readDoorSys, 30}, {readCallInfo, 20}, {readDorInfo, 40}, {readSfDoors, 120}, {readUserInfo, 75},
        {readGtUser, 45},  {readTriBbs, 73},   {readDoor32Sys, 32},
    };
    for (auto [read, place] : readers) {
        resetSession();
        configure("MISSING.SYS");
        try {
            readShowingFailures(read);
            ADD_FAILURE() << "no failure for place " << place;
        } catch (const DoorError& e) {
            EXPECT_EQ(e.code, errors::fileNotFound);
            EXPECT_EQ(e.location, place);
        }
        // Index 19 is column 20 of the row, and 27 is the length of the message.
        EXPECT_EQ(fake.console.screen().rowText(19).substr(19, 27), "Error reading System File!!");
    }
}

// A BBS may write fewer lines than a format has, and the door takes such a file; but one
// that ends before the caller's name or time left names no caller at all: input past end
// at the reader's place, the file named, and the file left as it was.
TEST_F(TextReadersTest, AFileEndingBeforeTheCallersNameOrTimeIsInputPastEnd) {
    struct CutCase {
        const char* name;
        void (*read)();
        int place;
        // Counted from 1, so a file of nameLine - 1 lines is the longest that ends before the
        // name. GTUSER.BBS has both values on its single line.
        size_t nameLine, timeLine;
    };
    const CutCase cases[] = {
        {"DOOR.SYS", readDoorSys, 30, 10, 19},      {"CALLINFO.BBS", readCallInfo, 20, 1, 5},
        {"DORINFO1.DEF", readDorInfo, 40, 7, 12},   {"SFDOORS.DAT", readSfDoors, 120, 2, 7},
        {"TRIBBS.SYS", readTriBbs, 73, 2, 7},       {"USERINFO.DAT", readUserInfo, 75, 1, 8},
        {"DOOR32.SYS", readDoor32Sys, 32, 6, 9},    {"GTUSER.BBS", readGtUser, 45, 1, 1},
    };
    for (const CutCase& c : cases) {
        for (size_t count : {size_t{0}, c.nameLine - 1, c.timeLine - 1}) {
            SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(count) + " lines");
            resetSession();
            // A "1" can be read as a number or as text, so that the missing lines are what makes
            // the reader fail and not the content.
            const std::string bytes = crlfLines(std::vector<std::string>(count, "1"));
            dropFile(c.name, bytes);
            try {
                // Called directly and not through readShowingFailures, so the code, place and file
                // name checked below are those the reader itself puts in the error.
                c.read();
                ADD_FAILURE() << "taken for a caller";
            } catch (const DoorError& e) {
                EXPECT_EQ(e.code, errors::inputPastEnd);
                EXPECT_EQ(e.location, c.place);
                EXPECT_EQ(e.file, here(c.name).string());
            }
            EXPECT_EQ(fileBytes(here(c.name)), bytes);
        }
        SCOPED_TRACE(std::string(c.name) + " ending on its time line");
        resetSession();
        // The other side of the limit: with one line more than the last count above, the same
        // filler is accepted.
        dropFile(c.name, crlfLines(std::vector<std::string>(c.timeLine, "1")));
        EXPECT_NO_THROW(c.read());
    }
}

TEST_F(TextReadersTest, ANumberTooLargeForItsFieldIsAnOverflowAtTheReadersPlace) {
    // 32768 is one more than a signed 16-bit field holds and 99999 is well past it; 99999999999
    // does not fit in 32 bits either. DOOR32.SYS differs, as its last test shows: there such
    // values are cut.
    const std::pair<const char*, std::vector<std::string>> files[] = {
        {"DOOR.SYS", linesWith(52, {{16, "32768"}})},
        {"CALLINFO.BBS", linesWith(36, {{5, "99999"}})},
        {"TRIBBS.SYS", linesWith(18, {{4, "99999999999"}})},
    };
    for (const auto& [name, lines] : files) {
        SCOPED_TRACE(name);
        try {
            readAs(name, lines);
            ADD_FAILURE() << "no overflow";
        } catch (const DoorError& e) {
            EXPECT_EQ(e.code, errors::overflow);
            EXPECT_EQ(e.location, std::string(name) == "DOOR.SYS" ? 30 : std::string(name) == "CALLINFO.BBS" ? 20 : 73);
        }
    }
}

// door32.sys as each package writes it, lower case on disk and named in upper case.
TEST_F(TextReadersTest, Door32SysAsEachPackageWritesIt) {
    struct Package {
        const char* name;
        Int16 commType;
        Int32 descriptor;
        Int16 minutes;
    } packages[] = {
        {"synchronet-stdio", 0, -1, 90}, {"synchronet-socket", 2, 5, 90}, {"enigma", 2, -1, 90},
        {"wwiv", 0, 7, 90},  // WWIV gives the time left in seconds
        {"magicka", 2, 6, 90}, {"envy", 0, 8, 90}, {"mystic", 2, 0, 90},
    };
    for (const Package& p : packages) {
        SCOPED_TRACE(p.name);
        freshFixture(std::string("door32/") + p.name);
        configure("DOOR32.SYS");
        readDoor32Sys();
        const DoorSession& s = session();
        EXPECT_EQ(s.dropFileType, 11);
        EXPECT_EQ(s.dropFileDiskPath, here("door32.sys").string());
        EXPECT_EQ(s.door32CommType, p.commType);
        EXPECT_EQ(s.door32Descriptor, p.descriptor);
        EXPECT_EQ(s.minutesLeftAtEntry, p.minutes);
        // The packages' files describe one and the same caller, so from here on the expected
        // values do not depend on the row.
        EXPECT_EQ(s.userName, "John Q Caller");
        EXPECT_EQ(s.userAlias, "jqcaller");
        EXPECT_EQ(s.securityLevel, 50);
        EXPECT_EQ(s.userRecordNumber, 42);
        EXPECT_EQ(s.nodeNumber, 3);
        EXPECT_EQ(s.ansiOn, flagOn);
        EXPECT_EQ(s.colorOn, flagOn);
        EXPECT_EQ(s.localDisplayOn, flagOn);
    }
}

TEST_F(TextReadersTest, Door32SysValuesBeyondTheFieldsAreCutNotRefused) {
    // In order: comm type, descriptor, rate, BBS name, user number, name, alias, level, time left,
    // emulation and node.
    readAs("DOOR32.SYS", {"2", "99999999999", "115200", "Some BBS", "70000", "A", "B", "50", "99999", "0", "0"});
    const DoorSession& s = session();
    // A descriptor that does not fit becomes -1 and not the nearest number that would, which could
    // be mistaken for a real one.
    EXPECT_EQ(s.door32Descriptor, -1);
    // The 70000 here and the 99999 minutes below are both held at 32767, the top of a signed
    // 16-bit field.
    EXPECT_EQ(s.userRecordNumber, 32767);
    EXPECT_EQ(s.minutesLeftAtEntry, 32767);
    // The file says node 0, which is taken as 1.
    EXPECT_EQ(s.nodeNumber, 1);
    EXPECT_EQ(s.ansiOn, flagOff);
    EXPECT_EQ(s.callerBaud, "115200");
}
