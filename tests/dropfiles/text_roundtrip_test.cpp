// Each text kind read from a file written the way a BBS package writes it, changed the way
// a session changes it, and written back: every byte is what the BBS expects.
#include "dropfiles/textdropfixture.h"
#include "screen/namecas2.h"

using namespace vellumet;
using namespace vellumet::test;

namespace {

struct RoundTrip {
    const char* fixture;     // directory under fixtures/text
    const char* configured;  // the name as the door's configuration gives it
    const char* onDisk;      // the name the BBS wrote
    void (*read)();
    size_t linesBack;        // lines in the file written back
    std::vector<std::pair<int, std::string>> changed;  // lines that differ from what was read
};

// What a session does between reading and writing back: minutes used, the sysop raised the
// level by one and turned the printer on, the first name shown in name case.
void changeAsASessionDoes() {
    DoorSession& s = session();
    s.minutesLeft = 75;
    s.minutesUsed = 12;
    s.securityLevel += 1;
    s.printerOn = flagOn;
    s.firstName = nameCase(s.firstName);
    s.localMode = s.callerBaud == "LOCAL" ? 1 : 0;
}

void readUserInfoWithItsDoorSys() {
    DoorSession& s = session();
    Text userInfoTyped = s.dropFileOpenPath, userInfoUpper = s.dropFilePath;
    s.dropFileOpenPath = userInfoTyped.substr(0, userInfoTyped.size() - 12) + "DOOR.SYS";
    s.dropFilePath = upperCased(s.dropFileOpenPath);
    readDoorSys();
    s.dropFileOpenPath = userInfoTyped;
    s.dropFilePath = userInfoUpper;
    readUserInfo();
}

const RoundTrip roundTrips[] = {
    {"lf52", "DOOR.SYS", "door.sys", readDoorSys, 52, {{7, "Y"}, {15, "51"}, {17, "12-21-26"}, {19, "75"}}},
    {"crlf32", "DOOR.SYS", "DOOR.SYS", readDoorSys, 32, {{7, "Y"}, {15, "51"}, {17, "12-21-26"}, {19, "75"}}},
    {"crlf33", "DOOR.SYS", "DOOR.SYS", readDoorSys, 33, {{7, "Y"}, {15, "51"}, {17, "12-21-26"}, {19, "75"}}},
    {"dorinfo", "DORINFO1.DEF", "dorinfo1.def", readDorInfo, 12,
     {{1, "THE CARD SHARK BBS"}, {7, "John"}, {11, " 31"}, {12, " 75"}}},
    // A file of 30 lines goes back with all 36: node 1 and the lines it did not have.
    {"callinfo30", "CALLINFO.BBS", "CALLINFO.BBS", readCallInfo, 36,
     {{4, "51"}, {5, "75"}, {9, "12"}, {31, ""}, {32, ""}, {33, ""}, {34, ""}, {35, "1"}, {36, ""}}},
    {"callinfo36", "CALLINFO.BBS", "callinfo.bbs", readCallInfo, 36, {{4, "51"}, {5, "75"}, {9, "12"}}},
    {"sfdoors", "SFDOORS.DAT", "SFDOORS.DAT", readSfDoors, 32, {{7, "75"}, {11, "51"}}},
    // The blanks of every line stay, but for the four lines that are trimmed before use.
    {"tribbs", "TRIBBS.SYS", "TRIBBS.SYS", readTriBbs, 18,
     {{4, "51"}, {5, "N"}, {6, "Y"}, {7, "75"}, {16, "Y"}, {18, "Sam Sysop"}}},
    {"userinfo", "USERINFO.DAT", "USERINFO.DAT", readUserInfoWithItsDoorSys, 19, {{8, "75"}, {19, "12/20/26"}}},
};

}  // namespace

class TextRoundTripTest : public TextDropTest {};

TEST_F(TextRoundTripTest, EveryKindComesBackAsTheBbsExpects) {
    for (const RoundTrip& t : roundTrips) {
        SCOPED_TRACE(t.fixture);
        freshFixture(t.fixture);
        std::vector<std::string> before = namesIn(dir.path());
        std::vector<std::string> lines = splitTextLines(fileBytes(here(t.onDisk)), 1000);
        configure(t.configured);

        t.read();
        EXPECT_EQ(session().dropFileDiskPath, dir.path() + "/" + t.onDisk);
        changeAsASessionDoes();
        writeBackDropFile();

        lines.resize(t.linesBack);
        for (const auto& [line, text] : t.changed) lines[static_cast<size_t>(line) - 1] = text;
        EXPECT_EQ(fileBytes(here(t.onDisk)), crlfLines(lines));
        // Written back into the file that was read: no second file, no temporary file left.
        EXPECT_EQ(namesIn(dir.path()), before);
    }
}

TEST_F(TextRoundTripTest, FilesThatAreNeverWrittenBackStayAsTheyWere) {
    const char* kinds[][2] = {{"gtuser", "GTUSER.BBS"}, {"door32/mystic", "door32.sys"}};
    for (auto [fixture, name] : kinds) {
        SCOPED_TRACE(fixture);
        freshFixture(fixture);
        std::string bytes = fileBytes(here(name));
        configure(upperCased(name));
        if (std::string(name) == "GTUSER.BBS")
            readGtUser();
        else
            readDoor32Sys();
        EXPECT_TRUE(knownDropFileType(session().dropFileType));
        changeAsASessionDoes();
        writeBackDropFile();
        EXPECT_EQ(fileBytes(here(name)), bytes);
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{name});
    }
}

// The sessions' fields as the fixtures give them.
TEST_F(TextRoundTripTest, TheFixturesFillTheSession) {
    copyFixture("lf52");
    configure("DOOR.SYS");
    readDoorSys();
    const DoorSession& s = session();
    EXPECT_EQ(s.dropFileType, 3);
    EXPECT_EQ(s.comPortName, "COM1:");
    EXPECT_EQ(s.comPort, 1);
    EXPECT_EQ(s.callerBaud, "38400");
    EXPECT_EQ(s.userName, "John Q Caller");
    EXPECT_EQ(s.userPassword, "Sw0rdf1sh");
    EXPECT_EQ(s.securityLevel, 50);
    EXPECT_EQ(s.lastCallDate, "12-21-26");
    EXPECT_EQ(s.minutesLeftAtEntry, 90);
    EXPECT_EQ(s.colorOn, flagOn);
    EXPECT_EQ(s.logonTime, "09:41");
    EXPECT_EQ(s.logonMinute, 9 * 60 + 41);
    EXPECT_EQ(s.messagesLeft, 120);
    EXPECT_EQ(s.localDisplayOn, flagOn);
    EXPECT_EQ(s.printerOn, flagOff);
}
