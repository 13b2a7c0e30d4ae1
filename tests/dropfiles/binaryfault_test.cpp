// The binary drop files when something is wrong: short or missing files, record numbers that
// name no record, another node holding a record, a full disk and a read-only drop file.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "dropfiles/binaryfixture.h"
#include "frame/hgrove.h"
#include "platform/lockwait.h"
#include "platform/signals.h"
#include "support/heldlock.h"

using namespace vellumet;
using namespace vellumet::test;
using namespace std::chrono_literals;

namespace {

// Damages a node's drop files on disk, or has another process lock them, then runs a reader or a
// write-back and checks the outcome and what is left in the files. A step is run in one of two
// ways: caught directly, giving a pair of error code and place, or through the door's trap, giving
// an exit status and a line in HGROVE.ERR. Tests that loop over cases reset the session and lay
// the files out afresh each round, because the damage stays on disk. Waits are measured on the
// fake clock, while real limits and file modes are tried in a child process.
const std::pair<int, int> noFailure{0, 0};

// Adds to the shared fixture the place a failed read is expected to report, and a snapshot of the
// whole layout for before-and-after comparison.
class BinaryFaultTest : public BinaryDropTest {
protected:
    // Kind 1 is a caller read from PCBOARD.SYS itself; the other kinds are USERS.SYS versions, and
    // they report the USERS.SYS place even when the fault lies in PCBOARD.SYS, PCBOARD.DAT or the
    // users file.
    static int readPlace(int kind) { return kind == 1 ? readPlaceOf(dropTypes::pcboardSys) : readPlaceOf(dropTypes::usersSys); }

    // Every file of the layout, to show that nothing was written.
    std::vector<Bytes> allFiles() {
        // The order is fixed, so two snapshots compare file by file with a plain ==.
        std::vector<Bytes> all;
        for (const fs::path& p : {files.pcboardSys, files.pcboardDat, files.usersSys, files.usersFile})
            all.push_back(fileBytes(p));
        return all;
    }
};

// 1 stands for PCBOARD.SYS alone, 1450 and 1500 for the two record layouts of USERS.SYS.
const int kinds[] = {1, 1450, 1500};

TEST_F(BinaryFaultTest, MissingPcboardSysIsTheSystemFileErrorThroughTheTrap) {
    configureDropFile("NODE1/PCBOARD.SYS");
    Bytes log = errorLogAfter(readPcboardSys);
    EXPECT_NE(log.find(logged(errors::fileNotFound, readPlaceOf(dropTypes::pcboardSys))), Bytes::npos) << log;
}

TEST_F(BinaryFaultTest, PcboardSysShorterThanItsRecordIsInputPastEnd) {
    // The record is 128 bytes, so 127 is the longest file that is still too short.
    for (size_t size : {0, 1, 127}) {
        SCOPED_TRACE(size);
        resetSession();
        layOutPcboardSys();
        writeBytes(files.pcboardSys, fixture("PCBOARD.SYS").substr(0, size));
        EXPECT_EQ(failureOf(readPcboardSys), std::make_pair(errors::inputPastEnd, readPlaceOf(dropTypes::pcboardSys)));
    }
}

TEST_F(BinaryFaultTest, MissingOrShortPcboardSysBesideUsersSysEndsWithItsOwnMessage) {
    // -1 stands for no file at all; 0 and 127 are lengths to cut it to.
    for (long size : {-1L, 0L, 127L}) {
        SCOPED_TRACE(size);
        resetSession();
        // The screen outlives a round, so without this the message of the round before would
        // satisfy the check below.
        fake.console.screen() = ScreenModel{};
        layOutUsersSys(1450);
        if (size < 0)
            fs::remove(files.pcboardSys);
        else
            writeBytes(files.pcboardSys, fixture("PCBOARD.SYS").substr(0, static_cast<size_t>(size)));
        // The message has to stay up for about four seconds before the door leaves; the fake clock
        // shows that without the test taking so long.
        int64_t before = fake.clock.nowMillis;
        EXPECT_EQ(exitOf(readUsersSys), exitStatus::errorTrap);
        EXPECT_TRUE(shownLocally("Error reading PCBOARD.SYS"));
        EXPECT_GE(fake.clock.nowMillis - before, 3900);
        // No log file shows that this exit goes round the trap, which would have written one.
        EXPECT_FALSE(fs::exists("HGROVE.ERR"));
    }
}

struct ShortUsersSysCase {
    int version;
    size_t size;
};

TEST_F(BinaryFaultTest, UsersSysShorterThanItsVersionsRecordIsInputPastEnd) {
    // Each version has its own length: 257 bytes are too few for 1450, and 258 and 284 are still
    // too few for 1500, whose record takes 285.
    const ShortUsersSysCase cases[] = {{1450, 0}, {1450, 257}, {1500, 258}, {1500, 284}};
    for (const ShortUsersSysCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " of " + std::to_string(c.size) + " bytes");
        resetSession();
        layOutUsersSys(c.version);
        writeBytes(files.usersSys, fileBytes(files.usersSys).substr(0, c.size));
        EXPECT_EQ(failureOf(readUsersSys), std::make_pair(errors::inputPastEnd, readPlaceOf(dropTypes::usersSys)));
    }
    // A file that is absent must be told apart from one that is empty, which is the {1450, 0} case
    // above.
    resetSession();
    layOutUsersSys(1450);
    fs::remove(files.usersSys);
    EXPECT_EQ(failureOf(readUsersSys), std::make_pair(errors::fileNotFound, readPlaceOf(dropTypes::usersSys)));
}

struct RecordNumberCase {
    int record;
    size_t usersFileSize;
    int code;
};

TEST_F(BinaryFaultTest, RecordNumberThatNamesNoWholeRecordIsRefusedWhenReading) {
    // Records are 400 bytes and count from 1. Record 4 of a 1200-byte file would start at byte
    // 1200, its very end, so the number is bad; record 3 of a 1000-byte file starts at 800 but has
    // only 200 bytes, so the read runs past the end. The last case, record 3 of 1200 bytes, is
    // whole and must be accepted, which shows that the check is not one too strict.
    const RecordNumberCase cases[] = {
        {0, 1200, errors::badRecordNumber},     {-1, 1200, errors::badRecordNumber},
        {-32768, 1200, errors::badRecordNumber}, {4, 1200, errors::badRecordNumber},
        {32767, 1200, errors::badRecordNumber},  {1, 0, errors::badRecordNumber},
        {3, 1000, errors::inputPastEnd},         {3, 1200, 0},
    };
    for (int kind : kinds) {
        for (const RecordNumberCase& c : cases) {
            SCOPED_TRACE("kind " + std::to_string(kind) + ", record " + std::to_string(c.record) + " of a " +
                         std::to_string(c.usersFileSize) + "-byte users file");
            resetSession();
            layOut(kind);
            // The record number is a signed 16-bit field at offset 23, low byte first, which is
            // why the cases go from -32768 to 32767.
            patchFile(files.pcboardSys, 23, le16(c.record));
            writeBytes(files.usersFile, fixture("USERS").substr(0, c.usersFileSize));
            EXPECT_EQ(failureOf(readerOf(kind)), c.code ? std::make_pair(c.code, readPlace(kind)) : noFailure);
        }
    }
}

TEST_F(BinaryFaultTest, BadRecordNumberEndsThroughTheTrapWithNothingWrittenBack) {
    layOutPcboardSys();
    patchFile(files.pcboardSys, 23, le16(4));
    // Taken after the patch, since the files must match the damaged layout and not the fixture.
    std::vector<Bytes> before = allFiles();
    Bytes log = errorLogAfter(readPcboardSys);
    EXPECT_NE(log.find(logged(errors::badRecordNumber, readPlaceOf(dropTypes::pcboardSys))), Bytes::npos) << log;
    EXPECT_EQ(allFiles(), before);
    // Writing a record 4 would have grown the file to 1600 bytes.
    EXPECT_EQ(fs::file_size(files.usersFile), 1200u);
}

TEST_F(BinaryFaultTest, MissingOrShortBbsFilesEndThroughTheReadersTrap) {
    struct Case {
        const char* what;
        // A plain function pointer takes only lambdas that capture nothing, so the paths are
        // passed in as an argument.
        void (*breakIt)(const NodeFiles&);
        int code;
    };
    const Case cases[] = {
        {"no PCBOARD.DAT", [](const NodeFiles& f) { fs::remove(f.pcboardDat); }, errors::fileNotFound},
        {"PCBOARD.DAT of 118 lines",
         [](const NodeFiles& f) {
             Bytes dat = fileBytes(f.pcboardDat);
             size_t at = 0;
             // Each pass moves `at` to just after the next CR LF, so after 118 passes the text
             // before it is exactly 118 complete lines. The fixture must have at least that many.
             for (int line = 0; line < 118; ++line) at = dat.find("\r\n", at) + 2;
             writeBytes(f.pcboardDat, dat.substr(0, at));
         },
         errors::inputPastEnd},
        {"empty PCBOARD.DAT", [](const NodeFiles& f) { writeBytes(f.pcboardDat, ""); }, errors::inputPastEnd},
        {"no users file", [](const NodeFiles& f) { fs::remove(f.usersFile); }, errors::fileNotFound},
    };
    for (int kind : kinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", kind " + std::to_string(kind));
            resetSession();
            layOut(kind);
            c.breakIt(files);
            EXPECT_EQ(failureOf(readerOf(kind)), std::make_pair(c.code, readPlace(kind)));
        }
    }
}

// A file the BBS's configuration names that cannot be opened travels with the failure, as
// the door tried it, so that the sysop is told which one: a DOS path left in PCBOARD.DAT
// is the usual case.
TEST_F(BinaryFaultTest, TheFileThatCannotBeOpenedIsNamedWithTheFailure) {
    struct Case {
        const char* what;
        void (*breakIt)(const NodeFiles&);
        const char* file;
    };
    // The expected names are spelled as the door tried them, so letter case counts, and the
    // backslashes of the DOS path come out as forward slashes.
    const Case cases[] = {
        {"no PCBOARD.SYS", [](const NodeFiles& f) { fs::remove(f.pcboardSys); }, "NODE1/PCBOARD.SYS"},
        {"no PCBOARD.DAT", [](const NodeFiles& f) { fs::remove(f.pcboardDat); }, "node1/pcboard.DAT"},
        {"no users file", [](const NodeFiles& f) { fs::remove(f.usersFile); }, "MAIN/USERS"},
        {"a DOS path on line 29",
         [](const NodeFiles& f) {
             Bytes dat = fileBytes(f.pcboardDat);
             size_t at = 0;
             for (int line = 0; line < 28; ++line) at = dat.find("\r\n", at) + 2;
             dat.replace(at, dat.find("\r\n", at) - at, "C:\\PCB\\MAIN\\USERS");
             writeBytes(f.pcboardDat, dat);
         },
         "C:/PCB/MAIN/USERS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetSession();
        layOut(1);
        c.breakIt(files);
        try {
            // Lets the DoorError itself through, because the pair that failureOf gives has no file
            // name in it.
            readShowingFailures(readPcboardSys);
            ADD_FAILURE() << "the reader went on";
        } catch (const DoorError& e) {
            EXPECT_EQ(e.code, errors::fileNotFound);
            EXPECT_EQ(e.file, c.file);
        }
    }
}

TEST_F(BinaryFaultTest, EmptyConnectRateEndsAtOnceWithoutAMessageOrALogLine) {
    for (int kind : kinds) {
        resetSession();
        layOut(kind);
        // Five blanks fill offsets 18 to 22 and stop just short of the record number at 23, which
        // stays valid.
        patchFile(files.pcboardSys, 18, "     ");
        EXPECT_EQ(exitOf(readerOf(kind)), exitStatus::errorTrap) << kind;
        // The reason is left only in the frame's failure line; the checks below show that neither
        // the log nor the local screen gets it.
        EXPECT_EQ(frame().failureLine, "vellumet: PCBOARD.SYS gives no connect rate");
        EXPECT_FALSE(fs::exists("HGROVE.ERR"));
        EXPECT_FALSE(shownLocally("PCBOARD"));
    }
}

// ---- Writing.

TEST_F(BinaryFaultTest, DiskFullBeforeTheFirstByteLeavesEveryFileAsItWas) {
    for (int kind : kinds) {
        SCOPED_TRACE(kind);
        resetSession();
        readKind(kind);
        std::vector<Bytes> before = allFiles();
        // With no bytes allowed, the very first write fails, whichever file it goes to.
        fake.files.writeBudget = 0;
        int place = kind == 1 ? writePlaceOf(dropTypes::pcboardSys) : writePlaceOf(dropTypes::usersSys);
        EXPECT_EQ(failureOf(writeBackDropFile), std::make_pair(errors::diskFull, place));
        // The fake file layer serves the next round too, so the budget must not stay at zero.
        fake.files.writeBudget = -1;
        EXPECT_EQ(allFiles(), before);
    }
}

TEST_F(BinaryFaultTest, DiskFullAfterTheUsersFileKeepsWhatWasWrittenAndTheRestWhole) {
    readKind(1);
    session().securityLevel = 21;
    // Exactly one users record: the caller's 400 bytes go through, and PCBOARD.SYS, written after
    // them, gets nothing.
    fake.files.writeBudget = 400;
    EXPECT_EQ(failureOf(writePcboardSys), std::make_pair(errors::diskFull, writePlaceOf(dropTypes::pcboardSys)));
    // The caller is record 2, which starts at byte 400, and the security level is the byte at
    // offset 107 in it.
    EXPECT_EQ(fileBytes(files.usersFile)[400 + 107], 21);
    EXPECT_EQ(fileBytes(files.pcboardSys), fixture("PCBOARD.SYS"));
}

TEST_F(BinaryFaultTest, RecordNoLongerWholeInItsFileIsNotWrittenAndTheFileNotGrown) {
    readKind(1);
    // Record 2 covers bytes 400 to 799, so it is now cut in half. A read of such a record is input
    // past end, but a write must refuse it as a bad record number, since writing it would grow the
    // file.
    fs::resize_file(files.usersFile, 600);
    EXPECT_EQ(failureOf(writePcboardSys), std::make_pair(errors::badRecordNumber, writePlaceOf(dropTypes::pcboardSys)));
    EXPECT_EQ(fs::file_size(files.usersFile), 600u);

    resetSession();
    readKind(1);
    // The same rule holds for the drop file's own record, of which 100 of 128 bytes are left.
    fs::resize_file(files.pcboardSys, 100);
    EXPECT_EQ(failureOf(writePcboardSys), std::make_pair(errors::badRecordNumber, writePlaceOf(dropTypes::pcboardSys)));
    EXPECT_EQ(fs::file_size(files.pcboardSys), 100u);
}

// Runs `step` in a child process and returns its exit status; the child is killed if it
// has not ended within ten seconds, so a hang fails the test instead of stopping the suite.
template <class Step>
int inChild(Step step) {
    pid_t pid = fork();
    if (pid == 0) {
        // The default action of SIGALRM ends the child, which the caller then sees as 128 + 14 =
        // 142.
        alarm(10);
        // _exit skips the destructors and exit handlers the child inherited, which belong to the
        // test process.
        _exit(step());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(BinaryFaultTest, WriteCutShortByTheFileSizeLimitPutsTheRecordBack) {
    // The caller is the last record, and the limit falls in its middle: the first half of the
    // write goes through, the rest is refused.
    layOutPcboardSys();
    // Record 3 covers bytes 800 to 1199, so the limit of 1000 lets 200 of its 400 bytes through.
    patchFile(files.pcboardSys, 23, le16(3));
    readPcboardSys();
    // Kept here because the patched record number makes this file differ from its fixture.
    Bytes pcboardSys = fileBytes(files.pcboardSys);
    session().securityLevel = 99;
    session().userCity = "NEW CITY";
    int status = inChild([] {
        // By default the signal would kill the child at the limit; ignored, it leaves the write to
        // fail with an error the door can handle.
        signal(SIGXFSZ, SIG_IGN);
        // The limit holds for each file the child writes, HGROVE.ERR included, so the log must
        // stay below 1000 bytes as well.
        rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        return runDoor(writeBackDropFile);
    });
    EXPECT_EQ(status, exitStatus::errorTrap);
    // The new level and city were in the half that could be written or after it; either way the
    // old record must be back byte for byte.
    EXPECT_TRUE(sameBytes(fixture("USERS"), fileBytes(files.usersFile)));
    EXPECT_EQ(fileBytes(files.pcboardSys), pcboardSys);
    Bytes log = fileBytes("HGROVE.ERR");
    EXPECT_NE(log.find(logged(errors::diskFull, writePlaceOf(dropTypes::pcboardSys))), Bytes::npos) << log;
}

TEST_F(BinaryFaultTest, ReadOnlyDropFileEndsThroughTheTrapAndStaysAsItWas) {
    readKind(1);
    session().securityLevel = 21;
    // Root writes any file whatever its mode, so as root the child gives up root for a user
    // that owns everything here except the drop file.
    const uid_t nobody = 65534;
    if (geteuid() == 0) {
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) lchown(e.path().c_str(), nobody, nobody);
        // The directory has to change hands too, or the child could not create HGROVE.ERR in it.
        lchown(dir.path().c_str(), nobody, nobody);
        // Must come after the loop, which has just given this file away with all the others.
        lchown(fs::absolute(files.pcboardSys).c_str(), 0, 0);
    }
    fs::permissions(files.pcboardSys, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    int status = inChild([&] {
        // The order matters: once setuid has given up root, the groups can no longer be changed.
        // 99 marks a failure to change user, so that it is not taken for the door's own exit
        // status.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) return 99;
        return runDoor(writeBackDropFile);
    });
    EXPECT_EQ(status, exitStatus::errorTrap);
    EXPECT_EQ(fileBytes(files.pcboardSys), fixture("PCBOARD.SYS"));
    EXPECT_EQ(fileBytes(files.usersFile)[400 + 107], 21);  // written before PCBOARD.SYS, and kept
    Bytes log = fileBytes("HGROVE.ERR");
    EXPECT_NE(log.find(logged(errors::permissionDenied, writePlaceOf(dropTypes::pcboardSys))), Bytes::npos) << log;
}

// ---- Other nodes.

// Lets `held` go once the door's waits have moved the fake clock `millis` on from now.
void releaseAfter(FakePlatform& fake, HeldLock& held, int64_t millis) {
    int64_t at = fake.clock.nowMillis + millis;
    fake.waiter.watch = [&fake, &held, at](unsigned, bool ended) {
        if (ended && fake.clock.nowMillis >= at) held.release();
    };
}

// One step that must wait for a lock, with the file and bytes locked against it and the place it
// reports if it gives up.
struct LockCase {
    const char* what;
    bool readFirst;   // the session is read before the step (a write-back)
    void (*step)();
    // A pointer to member, because the table is built before any test has laid out its files.
    fs::path NodeFiles::*file;
    // Start and length, a length of 0 reaching to the end of the file; {400, 400} is the caller's
    // record 2.
    std::pair<off_t, off_t> range;
    short type;  // the other process's lock: a shared one is enough to keep a writer out
    int place;
};

// The read cases need an exclusive lock, as a shared one need not keep a reader out.
const LockCase lockCases[] = {
    {"PCBOARD.SYS read", false, readPcboardSys, &NodeFiles::pcboardSys, {0, 0}, F_WRLCK, 50},
    {"the caller's record read", false, readPcboardSys, &NodeFiles::usersFile, {400, 400}, F_WRLCK, 50},
    {"the caller's record written back", true, writePcboardSys, &NodeFiles::usersFile, {400, 400}, F_RDLCK, 51},
    {"PCBOARD.SYS written back", true, writePcboardSys, &NodeFiles::pcboardSys, {0, 0}, F_RDLCK, 51},
};

// Another node holding a file for a while: the door waits for it, and goes on once it is free.
TEST_F(BinaryFaultTest, ReadingAndWriteBackWaitForAnotherNodesLock) {
    for (const LockCase& c : lockCases) {
        SCOPED_TRACE(c.what);
        resetSession();
        c.readFirst ? readKind(1) : layOutPcboardSys();
        // Taken only after the session has been read or laid out, since that step would otherwise
        // meet the lock itself.
        HeldLock node(files.*c.file, {c.range}, c.type);
        ASSERT_TRUE(node.locked());
        int64_t start = fake.clock.nowMillis;
        releaseAfter(fake, node, 5000);
        EXPECT_EQ(failureOf(c.step), noFailure);
        fake.waiter.watch = nullptr;
        EXPECT_GE(fake.clock.nowMillis - start, 5000);
        // The door sees the free lock at its next try, so it may be late by one retry interval at
        // most.
        EXPECT_LE(fake.clock.nowMillis - start, 5000 + lockRetryMillis);
    }
}

// A lock another process keeps for ever: 30 s later (on the fake clock) the step fails with
// Permission denied at its place, the file named, and nothing is written.
TEST_F(BinaryFaultTest, ALockHeldForEverIsPermissionDeniedAfterThirtySeconds) {
    for (const LockCase& c : lockCases) {
        SCOPED_TRACE(c.what);
        resetSession();
        c.readFirst ? readKind(1) : layOutPcboardSys();
        std::vector<Bytes> before = allFiles();
        HeldLock node(files.*c.file, {c.range}, c.type);
        ASSERT_TRUE(node.locked());
        int64_t start = fake.clock.nowMillis;
        try {
            readShowingFailures(c.step);
            ADD_FAILURE() << "no failure";
        } catch (const DoorError& e) {
            EXPECT_EQ(e.code, errors::permissionDenied);
            EXPECT_EQ(e.location, c.place);
            // The name here is the full resolved path, unlike that of a file that could not be
            // opened, which is reported as it was tried.
            EXPECT_EQ(e.file, fs::canonical(files.*c.file).string());
        }
        EXPECT_GE(fake.clock.nowMillis - start, lockWaitLimitMillis);
        EXPECT_LE(fake.clock.nowMillis - start, lockWaitLimitMillis + lockRetryMillis);
        EXPECT_EQ(allFiles(), before);
    }
}

// A stop signal while the lock is waited for: a second later at the most the wait gives up,
// so that the BBS gets its node back whatever holds a lock.
TEST_F(BinaryFaultTest, AStopSignalCutsTheWaitForALockShort) {
    readKind(1);
    HeldLock node(files.usersFile, {{400, 400}}, F_RDLCK);
    ASSERT_TRUE(node.locked());
    int64_t start = fake.clock.nowMillis;
    // Raises the stop flag from inside the door's own wait, two seconds into it on the fake clock.
    fake.waiter.watch = [&](unsigned, bool ended) {
        if (ended && fake.clock.nowMillis >= start + 2000) signals::setTerminate(true);
    };
    EXPECT_EQ(failureOf(writePcboardSys), std::make_pair(errors::permissionDenied, 51));
    fake.waiter.watch = nullptr;
    signals::setTerminate(false);
    // Two seconds until the signal, the grace allowed after it, and one retry interval for the
    // wait to notice.
    EXPECT_LE(fake.clock.nowMillis - start, 2000 + lockWaitAfterStopMillis + lockRetryMillis);
    EXPECT_EQ(fileBytes(files.usersFile), fixture("USERS"));
}

TEST_F(BinaryFaultTest, OtherCallersRecordsAndBytesPastTheDropFilesRecordStayFree) {
    readKind(1500);
    session().securityLevel = 21;
    // Locks everything but bytes 400 to 799, the caller's own record.
    HeldLock users(files.usersFile, {{0, 400}, {800, 0}});
    // The locks on the two drop files begin at the first byte after their records, 128 and 285, so
    // a write-back that locked a whole file would be held up.
    HeldLock pcboard(files.pcboardSys, {{128, 0}});
    HeldLock usersSys(files.usersSys, {{285, 0}});
    ASSERT_TRUE(users.locked() && pcboard.locked() && usersSys.locked());
    // Runs on a thread of its own, so that a write-back stuck on a lock can be noticed by real
    // time.
    auto writing = std::async(std::launch::async, [] { return failureOf(writeUsersSys); });
    bool finished = writing.wait_for(10s) == std::future_status::ready;
    // Released before the assertion: the future's destructor waits for the thread, so a write-back
    // still stuck would hang the test on the way out.
    users.release();
    pcboard.release();
    usersSys.release();
    ASSERT_TRUE(finished) << "the write-back waited for a lock on bytes that are not its record's";
    EXPECT_EQ(writing.get(), noFailure);
    EXPECT_EQ(fileBytes(files.usersFile)[400 + 107], 21);
}

}  // namespace
