// Writing PCBOARD.SYS and USERS.SYS sessions back: a round trip per kind compared with the
// files the BBS expects byte by byte, and the write-back's edge cases.
#include "dropfiles/binaryfixture.h"
#include "dropfiles/binaryrecord.h"
#include "frame/hgrove.h"
#include "platform/sessionclock.h"
#include "screen/statusline.h"

using namespace vellumet;
using namespace vellumet::test;

namespace {

// One session change and the bytes of a record it gives.
struct FieldWriteCase {
    const char* what;
    void (*change)(DoorSession&);
    size_t offset;
    Bytes bytes;
};

// What the BBS finds in a file after write-back: the file as it wrote it, with these bytes.
struct Change {
    size_t offset;
    Bytes bytes;
};

Bytes changed(Bytes file, std::initializer_list<Change> changes) {
    for (const Change& c : changes) patch(file, c.offset, c.bytes);
    return file;
}

constexpr size_t callerRecord = 400;  // the caller is record 2 of the users file

class BinaryWriteTest : public BinaryDropTest {
protected:
    // What a session does between reading and writing back: the door starts at 10:00, the
    // sysop gives five minutes and raises the level by one, turns the printer on and asks
    // to be next, and three minutes pass.
    void runSession() {
        DoorSession& s = session();
        s.doorStartMinute = clockMinutesNow();
        s.firstName = "Alice";
        s.sysopTimeAdjust = -5;
        s.securityLevel += 1;
        s.printerOn = flagOn;
        s.sysopNextFlag = "X";
        fake.clock.nowMillis += 3 * 60 * 1000;
        accountTime();
        ASSERT_EQ(s.minutesUsed, 3);
        ASSERT_EQ(s.minutesLeft, 47);
    }

    // Reads the PCBOARD.SYS session afresh for each case, makes its change and writes it back:
    // `file` is then its fixture with the case's bytes at `base` plus the case's offset. The
    // minutes left are those at entry, so that PCBOARD.SYS differs in the case's bytes alone.
    template <size_t n>
    void expectEachWritten(const FieldWriteCase (&cases)[n], const fs::path& file, const char* fixtureName,
                           size_t base) {
        for (const FieldWriteCase& c : cases) {
            SCOPED_TRACE(c.what);
            resetSession();
            layOutPcboardSys();
            readPcboardSys();
            session().minutesLeft = session().minutesLeftAtEntry;
            c.change(session());
            writePcboardSys();
            Bytes expected = fixture(fixtureName);
            patch(expected, base + c.offset, c.bytes);
            EXPECT_TRUE(sameBytes(expected, fileBytes(file)));
        }
    }

    Bytes expectedPcboardSys() {
        return changed(fixture("PCBOARD.SYS"), {{2, "-1"}, {8, "X"}, {54, le16(3)}, {109, le16(47)}});
    }
};

TEST_F(BinaryWriteTest, PcboardSysRoundTripChangesOnlyWhatTheSessionChanged) {
    layOutPcboardSys();
    readPcboardSys();
    runSession();
    writePcboardSys();
    EXPECT_TRUE(sameBytes(expectedPcboardSys(), fileBytes(files.pcboardSys)));
    EXPECT_TRUE(sameBytes(changed(fixture("USERS"), {{callerRecord + 107, "\x15"}}), fileBytes(files.usersFile)));
    EXPECT_TRUE(sameBytes(fixture("PCBOARD.DAT"), fileBytes(files.pcboardDat)));
    // Written back to the files that were read, not to upper-case twins beside them.
    EXPECT_FALSE(fs::exists("node1/PCBOARD.SYS") && !fs::equivalent("node1/PCBOARD.SYS", files.pcboardSys));
    EXPECT_EQ(std::distance(fs::directory_iterator("node1"), fs::directory_iterator()), 2);
}

class UsersSysWriteTest : public BinaryWriteTest, public ::testing::WithParamInterface<int> {};

TEST_P(UsersSysWriteTest, RoundTripChangesOnlyWhatTheSessionChanged) {
    int version = GetParam();
    layOutUsersSys(version);
    readUsersSys();
    runSession();
    session().userAlias = "Night Owl";
    writeUsersSys();

    EXPECT_TRUE(sameBytes(expectedPcboardSys(), fileBytes(files.pcboardSys)));
    // USERS.SYS keeps the zero bytes after the phone numbers, and they go into the users
    // file's blank-padded phone fields as they are.
    EXPECT_TRUE(sameBytes(changed(fixture("USERS"), {{callerRecord + 61 + 12, Bytes(1, '\0')},
                                                     {callerRecord + 74 + 12, Bytes(1, '\0')},
                                                     {callerRecord + 107, "\x15"}}),
                          fileBytes(files.usersFile)));
    Bytes usersSys = changed(fixture(usersSysFixture(version)),
                             {{39, "\x01"}, {134, "10:03 "}, {145, le16(21)}, {220, le16(12 - 5)}, {222, le16(34698)}});
    if (version >= 1500) patch(usersSys, 259, padded("Night Owl", 26));
    EXPECT_TRUE(sameBytes(usersSys, fileBytes(files.usersSys)));
}

INSTANTIATE_TEST_SUITE_P(Versions, UsersSysWriteTest, ::testing::Values(1450, 1500),
                         [](const auto& p) { return "Version" + std::to_string(p.param); });

TEST_F(BinaryWriteTest, PcboardSysFieldsWrittenByTheirOwnRules) {
    const FieldWriteCase cases[] = {
        {"display off", [](DoorSession& s) { s.localDisplayOn = flagOff; }, 0, " 0"},
        {"alarm on", [](DoorSession& s) { s.callerAlarm = flagOn; }, 6, "-1"},
        {"lower-case y graphics", [](DoorSession& s) { s.graphicsMode = "N"; }, 11, "N"},
        {"no sysop next", [](DoorSession& s) { s.sysopNextFlag = ""; }, 8, " "},
        {"sysop next cut to one", [](DoorSession& s) { s.sysopNextFlag = "NX"; }, 8, "N"},
        {"kilobytes", [](DoorSession& s) { s.downloadBytesAllowed = 500 * 1024 + 1023; }, 63, le16(500)},
        {"minutes left low 16 bits", [](DoorSession& s) { s.minutesLeft = -2; }, 109, le16(-2)},
        {"minutes used", [](DoorSession& s) { s.minutesUsed = 1439; }, 54, le16(1439)},
        {"language trimmed", [](DoorSession& s) { s.languageExt = " .FR "; }, 80, ".FR "},
        {"language cut", [](DoorSession& s) { s.languageExt = ".FRENCH"; }, 80, ".FRE"},
        {"node chat status", [](DoorSession& s) { s.nodeChatStatus = "U"; }, 12, "U"},
    };
    expectEachWritten(cases, files.pcboardSys, "PCBOARD.SYS", 0);
}

TEST_F(BinaryWriteTest, LowerCaseGraphicsLetterIsWrittenBackAsNo) {
    layOutPcboardSys();
    patchFile(files.pcboardSys, 11, "y");
    readPcboardSys();
    session().minutesLeft = 45;
    writePcboardSys();
    EXPECT_EQ(fileBytes(files.pcboardSys)[11], 'N');
}

TEST_F(BinaryWriteTest, UsersFileFieldsWrittenByTheirOwnRules) {
    const FieldWriteCase cases[] = {
        {"city cut to 24", [](DoorSession& s) { s.userCity = Text(30, 'C'); }, 25, Text(24, 'C')},
        {"level 255", [](DoorSession& s) { s.securityLevel = 255; }, 107, "\xFF"},
        {"level 0", [](DoorSession& s) { s.securityLevel = 0; }, 107, Bytes(1, '\0')},
        {"uploads low 16 bits", [](DoorSession& s) { s.uploadCount = 70000; }, 111, le16(70000 - 65536)},
        {"last call back to YYMMDD", [](DoorSession& s) { s.lastCallDate = "12-31-99"; }, 87, "991231"},
        {"an unreadable date keeps its bytes", [](DoorSession& s) { s.lastCallDate = "--"; }, 87, "930415"},
        {"comment padded", [](DoorSession& s) { s.userComment = "HI"; }, 123, padded("HI", 30)},
        {"expiration as stored", [](DoorSession& s) { s.expirationDate = "951130"; }, 185, "951130"},
    };
    expectEachWritten(cases, files.usersFile, "USERS", callerRecord);
}

TEST_F(BinaryWriteTest, BlankLastCallDateStaysBlankRatherThanTakingDashes) {
    layOutPcboardSys();
    patchFile(files.usersFile, callerRecord + 87, "      ");
    readPcboardSys();
    writePcboardSys();
    EXPECT_EQ(fileBytes(files.usersFile).substr(callerRecord + 87, 6), "      ");
}

TEST_F(BinaryWriteTest, UsersSysElapsedMinutesTakeTheSysopsAdjustment) {
    layOutUsersSys(1450);
    patchFile(files.usersSys, 220, le16(30));
    readUsersSys();
    session().sysopTimeAdjust = -5;
    writeUsersSys();
    EXPECT_EQ(fileBytes(files.usersSys).substr(220, 2), le16(25));
}

TEST_F(BinaryWriteTest, UsersSysAliasIsWrittenBlankPaddedAndItsFlagLeftAsRead) {
    layOutUsersSys(1500);
    patchFile(files.usersSys, 258, "0");
    readUsersSys();
    writeUsersSys();
    Bytes written = fileBytes(files.usersSys);
    EXPECT_EQ(written[258], '0');
    EXPECT_EQ(written.substr(259, 26), Bytes(26, ' '));
    EXPECT_EQ(written.substr(285), fixture("USERS1500.SYS").substr(285));
}

struct DayNumberCase {
    Text date;
    long dayNumber;
};

TEST(DayNumber, CountsFrom1900WithoutLeapDays) {
    const DayNumberCase cases[] = {
        {"941231", 94 * 36525 / 100 + 31 + 334},  // 34698
        {"930415", 33968 + 15 + 90},
        {"000101", 1},
        {"010301", 365 + 1 + 59},
        {"", 0},
        {"      ", 0},
        {"000000", 0},   // month 0: no days before it
        {"991340", 36159 + 40},  // month 13 likewise, rather than past the table's end
        {"9", 9 * 36525 / 100},
    };
    for (const DayNumberCase& c : cases) EXPECT_EQ(dayNumberOf(c.date), c.dayNumber) << '"' << c.date << '"';
}

// A value a one-byte field cannot hold stops the write-back before any file is touched.
struct ByteRangeCase {
    const char* what;
    void (*change)(DoorSession&);
};

TEST_F(BinaryWriteTest, LevelOrPageLengthOutsideAByteIsIllegalAndNothingIsWritten) {
    const ByteRangeCase cases[] = {
        {"level 256", [](DoorSession& s) { s.securityLevel = 256; }},
        {"level -1", [](DoorSession& s) { s.securityLevel = -1; }},
        {"page length 300", [](DoorSession& s) { s.pageLength = 300; }},
    };
    for (int kind : {1, 1450, 1500}) {
        for (const ByteRangeCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", kind " + std::to_string(kind));
            resetSession();
            readKind(kind);
            c.change(session());
            int place = kind == 1 ? writePlaceOf(dropTypes::pcboardSys) : writePlaceOf(dropTypes::usersSys);
            EXPECT_EQ(failureOf(writeBackDropFile), std::make_pair(errors::illegalFunctionCall, place));
            EXPECT_EQ(fileBytes(files.usersFile), fixture("USERS"));
            EXPECT_EQ(fileBytes(files.pcboardSys), fixture("PCBOARD.SYS"));
            if (kind != 1) {
                EXPECT_EQ(fileBytes(files.usersSys), fixture(usersSysFixture(kind)));
            }
        }
    }
}

TEST_F(BinaryWriteTest, TextKindsNeverTouchTheUsersFileOrPcboardSys) {
    for (Int16 type : {3, 4, 6, 7, 8, 9, 10}) {
        resetSession();
        layOutPcboardSys();
        readPcboardSys();
        session().dropFileType = type;
        session().securityLevel = 99;
        // A session of a text kind was read from a text file, which is what it writes back.
        session().dropFileDiskPath = "node1/TEXT.DRP";
        writeBackDropFile();
        EXPECT_EQ(fileBytes(files.usersFile), fixture("USERS")) << type;
        EXPECT_EQ(fileBytes(files.pcboardSys), fixture("PCBOARD.SYS")) << type;
    }
}

// The caller's password is carried only to be kept: it is never shown on the local screen
// or to the caller, never logged, and written to no file but the one it came from.
TEST_F(BinaryWriteTest, PasswordIsNeverShownLoggedOrWrittenElsewhere) {
    for (int kind : {1, 1500}) {
        resetSession();
        readKind(kind);
        ASSERT_EQ(session().userPassword, "SWORDFISH");
        session().programName = "VELLUMET";
        statusLine();
        statusHelp();
        statusHelp();
        // A write-back that fails goes through the error trap, which shows and logs.
        session().securityLevel = 1000;
        Bytes log = errorLogAfter(writeBackDropFile);
        EXPECT_NE(log.find(logged(errors::illegalFunctionCall, kind == 1 ? writePlaceOf(dropTypes::pcboardSys) : writePlaceOf(dropTypes::usersSys))), Bytes::npos) << log;
        EXPECT_EQ(log.find("SWORDFISH"), Bytes::npos);
        EXPECT_FALSE(shownLocally("SWORDFISH"));
        EXPECT_EQ(fake.line.sent.find("SWORDFISH"), Bytes::npos);
        session().securityLevel = 20;
        writeBackDropFile();
        EXPECT_EQ(fileBytes(files.usersFile).find("SWORDFISH"), Bytes::npos);
        fs::remove("HGROVE.ERR");
    }
}

}  // namespace
