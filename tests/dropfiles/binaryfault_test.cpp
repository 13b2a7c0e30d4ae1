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

using namespace vellumet;
using namespace vellumet::test;
using namespace std::chrono_literals;

namespace {

const std::pair<int, int> noFailure{0, 0};

class BinaryFaultTest : public BinaryDropTest {
protected:
    static int readPlace(int kind) { return kind == 1 ? readPlaceOf(dropTypes::pcboardSys) : readPlaceOf(dropTypes::usersSys); }

    // Every file of the layout, to show that nothing was written.
    std::vector<Bytes> allFiles() {
        std::vector<Bytes> all;
        for (const fs::path& p : {files.pcboardSys, files.pcboardDat, files.usersSys, files.usersFile})
            all.push_back(fileBytes(p));
        return all;
    }
};

const int kinds[] = {1, 1450, 1500};

TEST_F(BinaryFaultTest, MissingPcboardSysIsTheSystemFileErrorThroughTheTrap) {
    configureDropFile("NODE1/PCBOARD.SYS");
    Bytes log = errorLogAfter(readPcboardSys);
    EXPECT_NE(log.find(logged(errors::fileNotFound, readPlaceOf(dropTypes::pcboardSys))), Bytes::npos) << log;
}

TEST_F(BinaryFaultTest, PcboardSysShorterThanItsRecordIsInputPastEnd) {
    for (size_t size : {0, 1, 127}) {
        SCOPED_TRACE(size);
        resetSession();
        layOutPcboardSys();
        writeBytes(files.pcboardSys, fixture("PCBOARD.SYS").substr(0, size));
        EXPECT_EQ(failureOf(readPcboardSys), std::make_pair(errors::inputPastEnd, readPlaceOf(dropTypes::pcboardSys)));
    }
}

TEST_F(BinaryFaultTest, MissingOrShortPcboardSysBesideUsersSysEndsWithItsOwnMessage) {
    for (long size : {-1L, 0L, 127L}) {
        SCOPED_TRACE(size);
        resetSession();
        fake.console.screen() = ScreenModel{};
        layOutUsersSys(1450);
        if (size < 0)
            fs::remove(files.pcboardSys);
        else
            writeBytes(files.pcboardSys, fixture("PCBOARD.SYS").substr(0, static_cast<size_t>(size)));
        int64_t before = fake.clock.nowMillis;
        EXPECT_EQ(exitOf(readUsersSys), exitStatus::errorTrap);
        EXPECT_TRUE(shownLocally("Error reading PCBOARD.SYS"));
        EXPECT_GE(fake.clock.nowMillis - before, 3900);
        EXPECT_FALSE(fs::exists("HGROVE.ERR"));
    }
}

struct ShortUsersSysCase {
    int version;
    size_t size;
};

TEST_F(BinaryFaultTest, UsersSysShorterThanItsVersionsRecordIsInputPastEnd) {
    const ShortUsersSysCase cases[] = {{1450, 0}, {1450, 257}, {1500, 258}, {1500, 284}};
    for (const ShortUsersSysCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " of " + std::to_string(c.size) + " bytes");
        resetSession();
        layOutUsersSys(c.version);
        writeBytes(files.usersSys, fileBytes(files.usersSys).substr(0, c.size));
        EXPECT_EQ(failureOf(readUsersSys), std::make_pair(errors::inputPastEnd, readPlaceOf(dropTypes::usersSys)));
    }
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
            patchFile(files.pcboardSys, 23, le16(c.record));
            writeBytes(files.usersFile, fixture("USERS").substr(0, c.usersFileSize));
            EXPECT_EQ(failureOf(readerOf(kind)), c.code ? std::make_pair(c.code, readPlace(kind)) : noFailure);
        }
    }
}

TEST_F(BinaryFaultTest, BadRecordNumberEndsThroughTheTrapWithNothingWrittenBack) {
    layOutPcboardSys();
    patchFile(files.pcboardSys, 23, le16(4));
    std::vector<Bytes> before = allFiles();
    Bytes log = errorLogAfter(readPcboardSys);
    EXPECT_NE(log.find(logged(errors::badRecordNumber, readPlaceOf(dropTypes::pcboardSys))), Bytes::npos) << log;
    EXPECT_EQ(allFiles(), before);
    EXPECT_EQ(fs::file_size(files.usersFile), 1200u);
}

TEST_F(BinaryFaultTest, MissingOrShortBbsFilesEndThroughTheReadersTrap) {
    struct Case {
        const char* what;
        void (*breakIt)(const NodeFiles&);
        int code;
    };
    const Case cases[] = {
        {"no PCBOARD.DAT", [](const NodeFiles& f) { fs::remove(f.pcboardDat); }, errors::fileNotFound},
        {"PCBOARD.DAT of 118 lines",
         [](const NodeFiles& f) {
             Bytes dat = fileBytes(f.pcboardDat);
             size_t at = 0;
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
        patchFile(files.pcboardSys, 18, "     ");
        EXPECT_EQ(exitOf(readerOf(kind)), exitStatus::errorTrap) << kind;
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
        fake.files.writeBudget = 0;
        int place = kind == 1 ? writePlaceOf(dropTypes::pcboardSys) : writePlaceOf(dropTypes::usersSys);
        EXPECT_EQ(failureOf(writeBackDropFile), std::make_pair(errors::diskFull, place));
        fake.files.writeBudget = -1;
        EXPECT_EQ(allFiles(), before);
    }
}

TEST_F(BinaryFaultTest, DiskFullAfterTheUsersFileKeepsWhatWasWrittenAndTheRestWhole) {
    readKind(1);
    session().securityLevel = 21;
    fake.files.writeBudget = 400;
    EXPECT_EQ(failureOf(writePcboardSys), std::make_pair(errors::diskFull, writePlaceOf(dropTypes::pcboardSys)));
    EXPECT_EQ(fileBytes(files.usersFile)[400 + 107], 21);
    EXPECT_EQ(fileBytes(files.pcboardSys), fixture("PCBOARD.SYS"));
}

TEST_F(BinaryFaultTest, RecordNoLongerWholeInItsFileIsNotWrittenAndTheFileNotGrown) {
    readKind(1);
    fs::resize_file(files.usersFile, 600);
    EXPECT_EQ(failureOf(writePcboardSys), std::make_pair(errors::badRecordNumber, writePlaceOf(dropTypes::pcboardSys)));
    EXPECT_EQ(fs::file_size(files.usersFile), 600u);

    resetSession();
    readKind(1);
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
        alarm(10);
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
    patchFile(files.pcboardSys, 23, le16(3));
    readPcboardSys();
    Bytes pcboardSys = fileBytes(files.pcboardSys);
    session().securityLevel = 99;
    session().userCity = "NEW CITY";
    int status = inChild([] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        return runDoor(writeBackDropFile);
    });
    EXPECT_EQ(status, exitStatus::errorTrap);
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
        lchown(dir.path().c_str(), nobody, nobody);
        lchown(fs::absolute(files.pcboardSys).c_str(), 0, 0);
    }
    fs::permissions(files.pcboardSys, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    int status = inChild([&] {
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

// Another node's process holding write locks on byte ranges of one file until released.
class OtherNode {
public:
    OtherNode(const fs::path& path, std::vector<std::pair<off_t, off_t>> ranges) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) ADD_FAILURE() << "pipe";
        pid_ = fork();
        if (pid_ == 0) {
            alarm(20);
            close(ready[0]);
            close(release[1]);
            int fd = open(path.c_str(), O_RDWR);
            for (auto [start, length] : ranges) {
                struct flock fl{};
                fl.l_type = F_WRLCK;
                fl.l_whence = SEEK_SET;
                fl.l_start = start;
                fl.l_len = length;
                if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0) _exit(1);
            }
            char byte = 'L';
            if (write(ready[1], &byte, 1) != 1) _exit(1);
            (void)!read(release[0], &byte, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char byte = 0;
        locked_ = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~OtherNode() { release(); }
    bool locked() const { return locked_; }
    // A byte rather than the pipe's end: other children may hold the pipe open too.
    void release() {
        if (release_ < 0) return;
        char byte = 'U';
        (void)!write(release_, &byte, 1);
        close(release_);
        release_ = -1;
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

// Whether a lock request of this process is waiting behind another's, as the kernel lists it.
bool waitingForALock() {
    std::string mine = " " + std::to_string(getpid()) + " ";
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(mine) != std::string::npos) return true;
    return false;
}

bool becomesTrue(bool (*condition)()) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST_F(BinaryFaultTest, WriteBackWaitsForTheNodeHoldingTheCallersRecord) {
    readKind(1);
    session().securityLevel = 21;
    OtherNode node(files.usersFile, {{400, 400}});
    ASSERT_TRUE(node.locked());
    auto writing = std::async(std::launch::async, [] { return failureOf(writePcboardSys); });
    ASSERT_TRUE(becomesTrue(waitingForALock));
    EXPECT_EQ(writing.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(fileBytes(files.usersFile), fixture("USERS"));
    node.release();
    ASSERT_EQ(writing.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(writing.get(), noFailure);
    EXPECT_EQ(fileBytes(files.usersFile)[400 + 107], 21);
}

TEST_F(BinaryFaultTest, ReadingWaitsForTheNodeWritingTheCallersRecord) {
    layOutPcboardSys();
    OtherNode node(files.usersFile, {{400, 400}});
    ASSERT_TRUE(node.locked());
    auto reading = std::async(std::launch::async, [] { return failureOf(readPcboardSys); });
    ASSERT_TRUE(becomesTrue(waitingForALock));
    node.release();
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reading.get(), noFailure);
}

TEST_F(BinaryFaultTest, OtherCallersRecordsAndBytesPastTheDropFilesRecordStayFree) {
    readKind(1500);
    session().securityLevel = 21;
    OtherNode users(files.usersFile, {{0, 400}, {800, 0}});
    OtherNode pcboard(files.pcboardSys, {{128, 0}});
    OtherNode usersSys(files.usersSys, {{285, 0}});
    ASSERT_TRUE(users.locked() && pcboard.locked() && usersSys.locked());
    auto writing = std::async(std::launch::async, [] { return failureOf(writeUsersSys); });
    bool finished = writing.wait_for(10s) == std::future_status::ready;
    users.release();
    pcboard.release();
    usersSys.release();
    ASSERT_TRUE(finished) << "the write-back waited for a lock on bytes that are not its record's";
    EXPECT_EQ(writing.get(), noFailure);
    EXPECT_EQ(fileBytes(files.usersFile)[400 + 107], 21);
}

}  // namespace
