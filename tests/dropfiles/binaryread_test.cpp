// Reading PCBOARD.SYS and USERS.SYS sessions: every field the BBS's files give, and the
// byte-level edge cases of each record.
#include <functional>

#include "dropfiles/binaryfixture.h"
#include "frame/hgrove.h"

using namespace vellumet;
using namespace vellumet::test;

namespace {

// One session field as text, so a table can hold fields of every type.
struct Expected {
    const char* field;
    std::function<Text()> value;
    Text expected;
};

// Binds a member of DoorSession to a function that looks it up in session() at each call, so a
// table built before the files are read still sees what the reader stored. Numbers and flags come
// out in decimal: a flag that is on compares as "-1", one that is off as "0".
template <class T>
std::function<Text()> shown(T DoorSession::*field) {
    return [field] {
        // The choice has to be made at compile time, because std::to_string takes no Text and an
        // ordinary if would not compile for the text fields.
        if constexpr (std::is_same_v<T, Text>)
            return session().*field;
        else
            return std::to_string(session().*field);
    };
}

void expectFields(const std::vector<Expected>& table) {
    for (const Expected& e : table) EXPECT_EQ(e.value(), e.expected) << e.field;
}

using S = DoorSession;

// The caller's settings and counts, the same in the users file and in USERS.SYS.
std::vector<Expected> callersCounts() {
    return {
        {"expertMode", shown(&S::expertMode), "Y"},
        {"defaultProtocol", shown(&S::defaultProtocol), "Z"},
        {"securityLevel", shown(&S::securityLevel), "20"},
        {"timesOn", shown(&S::timesOn), "112"},
        {"pageLength", shown(&S::pageLength), "23"},
        {"uploadCount", shown(&S::uploadCount), "7"},
        {"downloadCount", shown(&S::downloadCount), "31"},
        {"userComment", shown(&S::userComment), "LIKES CARDS"},
    };
}

class BinaryReadTest : public BinaryDropTest {};

TEST_F(BinaryReadTest, PcboardSysSessionTakesEveryFieldOfItsThreeFiles) {
    layOutPcboardSys();
    readPcboardSys();
    // Some values are derived rather than copied. The logon time 10:00 is minute 10 * 60 = 600,
    // and 512000 download bytes are 500 kilobytes times 1024. The caller's rate has five bytes, 18
    // to 22, which is why it ends at "TELNE". The drop file path is the lower-case name on disk,
    // though NODE1/PCBOARD.SYS was configured, while the users file path stays as PCBOARD.DAT
    // spells it.
    expectFields({
        {"dropFileType", shown(&S::dropFileType), "1"},
        {"dropFileDiskPath", shown(&S::dropFileDiskPath), "node1/pcboard.sys"},
        {"localDisplayOn", shown(&S::localDisplayOn), "-1"},
        {"printerOn", shown(&S::printerOn), "0"},
        {"pageBell", shown(&S::pageBell), "-1"},
        {"callerAlarm", shown(&S::callerAlarm), "0"},
        {"sysopNextFlag", shown(&S::sysopNextFlag), ""},
        {"errorCorrecting", shown(&S::errorCorrecting), "-1"},
        {"colorOn", shown(&S::colorOn), "-1"},
        {"graphicsMode", shown(&S::graphicsMode), "Y"},
        {"nodeChatStatus", shown(&S::nodeChatStatus), "A"},
        {"portBaud", shown(&S::portBaud), "38400"},
        {"callerBaud", shown(&S::callerBaud), "TELNE"},
        {"userRecordNumber", shown(&S::userRecordNumber), "2"},
        {"firstName", shown(&S::firstName), "ALICE"},
        {"userPassword", shown(&S::userPassword), "SWORDFISH"},
        {"logonMinute", shown(&S::logonMinute), "600"},
        {"minutesUsed", shown(&S::minutesUsed), "5"},
        {"logonTime", shown(&S::logonTime), "10:00"},
        {"minutesAllowed", shown(&S::minutesAllowed), "60"},
        {"downloadBytesAllowed", shown(&S::downloadBytesAllowed), "512000"},
        {"conferenceNumber", shown(&S::conferenceNumber), "3"},
        {"languageExt", shown(&S::languageExt), ""},
        {"userName", shown(&S::userName), "ALICE WONDERLAND"},
        {"minutesLeftAtEntry", shown(&S::minutesLeftAtEntry), "45"},
        {"nodeNumber", shown(&S::nodeNumber), "1"},
        {"comPort", shown(&S::comPort), "1"},
        {"pcboardDatPath", shown(&S::pcboardDatPath), "node1/pcboard.dat"},
        {"usersFilePath", shown(&S::usersFilePath), "MAIN\\USERS"},
        {"userCity", shown(&S::userCity), "SPRINGFIELD, IL"},
        {"dataPhone", shown(&S::dataPhone), "217-555-0100"},
        {"homePhone", shown(&S::homePhone), "217-555-0199"},
        {"lastCallDate", shown(&S::lastCallDate), "04-15-93"},
        {"lastScanDate", shown(&S::lastScanDate), "930410"},
        {"expirationDate", shown(&S::expirationDate), "941231"},
    });
    expectFields(callersCounts());
    EXPECT_EQ(session().pcboardSysRecord.size(), 128u);
    Bytes users = fixture("USERS");
    // Record numbers start at 1 and a record is 400 bytes, so record 2 runs from (2 - 1) * 400 =
    // 400 up to, but not including, 800.
    EXPECT_EQ(session().usersFileRecord, std::vector<uint8_t>(users.begin() + 400, users.begin() + 800));
}

// What differs between the two USERS.SYS layouts. The long record is the short one of 258 bytes
// plus an alias flag and a 26-byte alias: 258 + 1 + 26 = 285.
struct UsersSysCase {
    int version;
    size_t recordLength;
    Text alias;  // "kept": the alias the session had before stays
};

class UsersSysReadTest : public BinaryDropTest, public ::testing::WithParamInterface<UsersSysCase> {};

TEST_P(UsersSysReadTest, TakesTheCallerFromUsersSysAndTheDatesFromTheUsersFile) {
    const UsersSysCase& c = GetParam();
    layOutUsersSys(c.version);
    // Set before the read so that the two outcomes can be told apart: the 1450 record has no alias
    // and must leave this value alone, the 1500 record must replace it.
    session().userAlias = "kept";
    readUsersSys();
    expectFields({
        {"dropFileType", shown(&S::dropFileType), "2"},
        {"dropFileDiskPath", shown(&S::dropFileDiskPath), "node1/users.sys"},
        {"usersSysVersion", shown(&S::usersSysVersion), std::to_string(c.version)},
        {"userName", shown(&S::userName), "ALICE WONDERLAND"},
        {"firstName", shown(&S::firstName), "ALICE"},
        {"userCity", shown(&S::userCity), "SPRINGFIELD, IL"},
        {"userPassword", shown(&S::userPassword), "SWORDFISH"},
        // Zero bytes after a phone number are kept; only blanks are trimmed from these two.
        {"dataPhone", shown(&S::dataPhone), Text("217-555-0100\0\0", 14)},
        {"homePhone", shown(&S::homePhone), Text("217-555-0199\0\0", 14)},
        {"elapsedToday", shown(&S::elapsedToday), "12"},
        {"userAlias", shown(&S::userAlias), c.alias},
        {"lastCallDate", shown(&S::lastCallDate), "04-15-93"},
        {"lastScanDate", shown(&S::lastScanDate), "930410"},
        {"expirationDate", shown(&S::expirationDate), "941231"},
        {"callerBaud", shown(&S::callerBaud), "TELNE"},
        {"minutesLeftAtEntry", shown(&S::minutesLeftAtEntry), "45"},
    });
    expectFields(callersCounts());
    EXPECT_EQ(session().usersSysRecord.size(), c.recordLength);
}

INSTANTIATE_TEST_SUITE_P(Versions, UsersSysReadTest,
                         ::testing::Values(UsersSysCase{1450, 258, "kept"}, UsersSysCase{1500, 285, "NIGHT OWL"}),
                         [](const auto& p) { return "Version" + std::to_string(p.param.version); });

// A field of PCBOARD.SYS with other bytes than the fixture's.
struct PcboardSysByteCase {
    const char* what;
    size_t offset;
    // Overwrites exactly its own length, so what follows keeps the fixture's bytes: "LoCaL" at 18
    // ends just before the record number at 23.
    Bytes bytes;
    Expected result;
};

TEST_F(BinaryReadTest, PcboardSysFieldsReadByTheirOwnRules) {
    // The on/off fields hold two characters and are on only as "-1". Numbers are signed 16-bit,
    // low byte first: le16(-1) at 63 is FF FF, read as -1, and times 1024 gives -1024. Byte 11
    // feeds two fields, hence its two rows. In the last row four bytes replace "ALIC" and the zero
    // byte among them stays in the name; both literals need explicit lengths because a plain C
    // string would end at that zero.
    const PcboardSysByteCase cases[] = {
        {"minus one is on", 0, "-1", {"localDisplayOn", shown(&S::localDisplayOn), "-1"}},
        {"anything else is off", 0, "Y ", {"localDisplayOn", shown(&S::localDisplayOn), "0"}},
        {"one is off too", 2, " 1", {"printerOn", shown(&S::printerOn), "0"}},
        {"lower-case y is no colour", 11, "y", {"colorOn", shown(&S::colorOn), "0"}},
        {"and graphics N", 11, "y", {"graphicsMode", shown(&S::graphicsMode), "N"}},
        {"local in mixed case", 18, "LoCaL", {"callerBaud", shown(&S::callerBaud), "LOCAL"}},
        {"rate with blanks", 18, " 2400", {"callerBaud", shown(&S::callerBaud), "2400"}},
        {"port rate cut to five", 13, "11520", {"portBaud", shown(&S::portBaud), "11520"}},
        {"node 0", 111, Bytes(1, '\0'), {"nodeNumber", shown(&S::nodeNumber), "0"}},
        {"node 255", 111, "\xFF", {"nodeNumber", shown(&S::nodeNumber), "255"}},
        {"port digit", 125, "2", {"comPort", shown(&S::comPort), "2"}},
        {"port blank", 125, " ", {"comPort", shown(&S::comPort), "0"}},
        {"port letter", 125, "A", {"comPort", shown(&S::comPort), "0"}},
        {"sysop next", 8, "N", {"sysopNextFlag", shown(&S::sysopNextFlag), "N"}},
        {"negative record number", 23, le16(-3), {"userRecordNumber", shown(&S::userRecordNumber), "-3"}},
        {"kilobytes of a negative count", 63, le16(-1), {"downloadBytesAllowed", shown(&S::downloadBytesAllowed), "-1024"}},
        {"language extension", 80, ".FRE", {"languageExt", shown(&S::languageExt), ".FRE"}},
        {"name with zero byte", 84, Bytes("BO\0B", 4), {"userName", shown(&S::userName), Bytes("BO\0BE WONDERLAND", 16)}},
    };
    for (const PcboardSysByteCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a reset session and fresh fixture files; otherwise an earlier
        // patch, or a value left in the session, could make this one pass.
        resetSession();
        layOutPcboardSys();
        patchFile(files.pcboardSys, c.offset, c.bytes);
        if (c.offset == 23) {
            // A record number the users file does not have is refused; the field is still read.
            EXPECT_EQ(failureOf(readPcboardSys), std::make_pair(errors::badRecordNumber, readPlaceOf(dropTypes::pcboardSys)));
        } else {
            readPcboardSys();
        }
        // Runs after both branches. For the refused record number this shows that the field is
        // stored before the reader fails.
        expectFields({c.result});
    }
}

struct DateCase {
    Bytes stored;
    Text lastCallDate;
};

TEST_F(BinaryReadTest, UsersFileDateBecomesMonthDayYear) {
    // The stored order is year, month, day, so 930415 is cut into 93, 04 and 15 and joined as
    // 04-15-93. With " 9304 " the blanks go first, leaving year 93, month 04 and an empty day,
    // which joins as "04--93".
    const DateCase cases[] = {
        {"930415", "04-15-93"},
        {"000101", "01-01-00"},
        {"      ", "--"},       // a blank date has no parts
        {" 9304 ", "04--93"},   // blanks removed first, then cut into parts
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.stored);
        resetSession();
        layOutPcboardSys();
        // The caller is record 2, which starts at 400, and the date lies 87 bytes into it.
        patchFile(files.usersFile, 400 + 87, c.stored);
        readPcboardSys();
        EXPECT_EQ(session().lastCallDate, c.lastCallDate);
    }
}

TEST_F(BinaryReadTest, UsersSysTextFieldsLoseTheirZeroBytesAndAnAliasFlagZeroMeansNone) {
    layOutUsersSys(1500);
    // Nine bytes and seventeen zeros fill 26 bytes from offset 40, so nothing of the fixture's
    // name is left behind. Dropping the zero bytes leaves " BOB " and trimming gives "BOB";
    // trimming blanks alone would stop at the leading zeros.
    patchFile(files.usersSys, 40, Bytes("\0\0 BOB\0 \0", 9) + Bytes(17, '\0'));
    patchFile(files.usersSys, 258, "0");
    // If this value survived, the flag "0" would have been treated like the short record, which
    // keeps the old alias instead of clearing it.
    session().userAlias = "before";
    readUsersSys();
    EXPECT_EQ(session().userName, "BOB");
    EXPECT_EQ(session().userAlias, "");
}

TEST_F(BinaryReadTest, UsersSysExpertByteOtherThanOneIsNotExpert) {
    layOutUsersSys(1450);
    // The expert byte is a flag and not a letter, so even a "Y" here reads as N.
    patchFile(files.usersSys, 140, "Y");
    readUsersSys();
    EXPECT_EQ(session().expertMode, "N");
}

TEST_F(BinaryReadTest, UsersSysVersionDecidesTheRecordLength) {
    // 1499 is read as the short record even though the file is long enough for the alias.
    layOutUsersSys(1500);
    // The version is the first two bytes, low byte first, so 1499 is DB 05. Being one below 1500,
    // it tests the boundary itself.
    patchFile(files.usersSys, 0, le16(1499));
    session().userAlias = "kept";
    readUsersSys();
    EXPECT_EQ(session().usersSysRecord.size(), 258u);
    EXPECT_EQ(session().userAlias, "kept");
}

// PCBOARD.DAT line 78 and the sysop-next byte of PCBOARD.SYS.
struct SysopNextCase {
    Bytes line78;
    Bytes sysopNextByte;
    Text expected;
};

TEST_F(BinaryReadTest, SysopWantingToBeNextComesFromPcboardDatWhenPcboardSysSaysNothing) {
    const SysopNextCase cases[] = {
        {"-1", " ", "X"}, {" -1 ", " ", "X"}, {"-1", "N", "N"}, {" 0", " ", ""}, {"1", " ", ""}, {"", " ", ""},
    };
    for (const SysopNextCase& c : cases) {
        SCOPED_TRACE("line 78 \"" + c.line78 + "\", byte \"" + c.sysopNextByte + "\"");
        resetSession();
        layOutPcboardSys();
        Bytes dat = fileBytes(files.pcboardDat);
        size_t at = 0;
        for (int line = 1; line < 78; ++line) at = dat.find("\r\n", at) + 2;
        // Replaces the text up to the CRLF and leaves the line end in place, so the lines after it
        // keep their numbers.
        dat.replace(at, dat.find("\r\n", at) - at, c.line78);
        writeBytes(files.pcboardDat, dat);
        patchFile(files.pcboardSys, 8, c.sysopNextByte);
        readPcboardSys();
        EXPECT_EQ(session().sysopNextFlag, c.expected);
    }
}

TEST_F(BinaryReadTest, PcboardDatWithLineFeedsAloneOrNoLastLineEndReadsAlike) {
    Bytes crlf = fixture("PCBOARD.DAT");
    Bytes lf;
    for (char ch : crlf)
        if (ch != '\r') lf += ch;
    // Line feeds throughout, the same without the last one, and CRLF without the last pair.
    // Cutting one or two characters is right because the fixture ends with a line end.
    for (const Bytes& dat : {lf, lf.substr(0, lf.size() - 1), crlf.substr(0, crlf.size() - 2)}) {
        resetSession();
        layOutPcboardSys();
        writeBytes(files.pcboardDat, dat);
        readPcboardSys();
        EXPECT_EQ(session().usersFilePath, "MAIN\\USERS");
        // The city comes from the users file, so it shows that the path was usable and carried no
        // stray line-end character.
        EXPECT_EQ(session().userCity, "SPRINGFIELD, IL");
    }
}

TEST_F(BinaryReadTest, PcboardDatNamedInTheEnvironmentIsUsedWhateverTheDropFileSays) {
    layOutPcboardSys();
    Bytes dat = fixture("PCBOARD.DAT");
    size_t at = dat.find("MAIN\\USERS");
    writeBytes("elsewhere/conf.dat", dat.replace(at, 10, "other/users"));
    writeBytes("other/users", fixture("USERS"));
    // A city of its own tells this users file from main/users, which still says SPRINGFIELD, IL.
    // The field is 24 bytes wide at offset 25 of the record, padded so that no old text remains.
    patchFile("other/users", 400 + 25, padded("ELSEWHERE", 24));
    // With the node's copy gone, a reader that ignored the variable could not pass by falling back
    // on it.
    fs::remove(files.pcboardDat);
    setenv("PCBDAT", "elsewhere/conf.dat", 1);
    readPcboardSys();
    EXPECT_EQ(session().pcboardDatPath, "elsewhere/conf.dat");
    EXPECT_EQ(session().userCity, "ELSEWHERE");
}

// PCBDAT is unset by SetUp, so the directory of the drop file, node1, is what leads to
// PCBOARD.DAT.
TEST_F(BinaryReadTest, UsersSysSessionFindsPcboardDatBesideIt) {
    layOutUsersSys(1450);
    readUsersSys();
    EXPECT_EQ(session().pcboardDatPath, "node1/pcboard.dat");
    EXPECT_EQ(session().usersFilePath, "MAIN\\USERS");
}

}  // namespace
