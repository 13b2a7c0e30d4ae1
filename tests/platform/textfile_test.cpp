// Reading lines by the common rules, and replacing a file whole: a full disk, a process
// killed half way, a read-only file and a locked-down directory.
#include "platform/textfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "support/fakes.h"
#include "support/tempdir.h"

using namespace vellumet;
namespace fs = std::filesystem;

namespace {

std::string bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes; }

// A directory that another user can enter, for the tests that give up root.
struct Dir : test::TempDir {
    Dir() : TempDir("vellumet-textfile"), path(TempDir::path()) { ::chmod(path.c_str(), 0777); }
    // A test may have taken the write bit away; removing needs it back.
    ~Dir() { ::chmod(path.c_str(), 0777); }
    size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(path), {})); }
    const std::string path;
};

// Runs `step` in a child process and returns how it ended (waitpid's status).
int inChild(const std::function<int()>& step) {
    pid_t pid = fork();
    if (pid == 0) _exit(step());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// How the child that replaces the file runs: as an ordinary user (root writes any file),
// and with a limit on the size of the files it writes (a full disk, as a quota gives it).
struct ChildLimits {
    bool ordinaryUser = false;
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

// The errno replaceFileWhole gives in a child process run within `limits`.
int replaceInChild(const fs::path& file, const std::string& bytes, ChildLimits limits) {
    int status = inChild([&] {
        if (limits.ordinaryUser && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 200;
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit size{limits.fileSizeLimit, limits.fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &size);
        return replaceFileWhole(file.string(), bytes);
    });
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int replaceAsOrdinaryUser(const fs::path& file, const std::string& bytes) {
    return replaceInChild(file, bytes, {.ordinaryUser = true});
}

// Real file calls that kill the process with SIGKILL at their `killAt`-th call.
class KillingFiles : public PosixFiles {
public:
    explicit KillingFiles(int killAt) : killAt_(killAt) {}
    int open(const std::string& p, int f, mode_t m) override { return step(), PosixFiles::open(p, f, m); }
    ssize_t write(int fd, const void* b, size_t n) override { return step(), PosixFiles::write(fd, b, n); }
    ssize_t pwrite(int fd, const void* b, size_t n, off_t at) override {
        step();
        // Half the bytes first, so a kill can fall inside a write as well.
        size_t half = n / 2;
        if (half > 0) {
            ssize_t w = PosixFiles::pwrite(fd, b, half, at);
            step();
            return w;
        }
        return PosixFiles::pwrite(fd, b, n, at);
    }
    int sync(int fd) override { return step(), PosixFiles::sync(fd); }
    int close(int fd) override { return step(), PosixFiles::close(fd); }
    int rename(const std::string& a, const std::string& b) override { return step(), PosixFiles::rename(a, b); }
    int fchmod(int fd, mode_t m) override { return step(), PosixFiles::fchmod(fd, m); }
    int truncate(int fd, off_t s) override { return step(), PosixFiles::truncate(fd, s); }
    int calls = 0;

private:
    void step() {
        if (++calls == killAt_) ::kill(::getpid(), SIGKILL);
    }
    int killAt_;
};

}  // namespace

TEST(TextLines, TheCommonReadingRules) {
    struct Case {
        const char* what;
        std::string bytes;
        size_t maxLines;
        std::vector<std::string> lines;
    } cases[] = {
        {"CR LF", "a\r\nb\r\n", 10, {"a", "b"}},
        {"LF alone", "a\nb\n", 10, {"a", "b"}},
        {"last line without an end", "a\r\nb", 10, {"a", "b"}},
        {"empty file", "", 10, {}},
        {"empty lines", "\r\n\n\r\n", 10, {"", "", ""}},
        {"no CR is ever kept", "a\rb\r\r\n", 10, {"ab"}},
        {"NUL and high bytes", std::string("\0x\xFF\xB3\r\n", 6), 10, {std::string("\0x\xFF\xB3", 4)}},
        {"end-of-file mark", "a\r\nb\x1A" "c\r\nd\r\n", 10, {"a", "b"}},
        {"at most maxLines", "1\n2\n3\n4\n", 2, {"1", "2"}},
        {"blanks are kept", "  a  \r\n", 10, {"  a  "}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitTextLines(c.bytes, c.maxLines), c.lines) << c.what;
}

TEST(TextLines, PiecesGiveTheSameLinesAsTheWhole) {
    std::string bytes = "one\r\ntwo\nthree\r\n\r\nfour";
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        TextLineSplitter s(10);
        s.feed(std::string_view(bytes).substr(0, cut));
        s.feed(std::string_view(bytes).substr(cut));
        EXPECT_EQ(s.finish(), splitTextLines(bytes, 10)) << cut;
    }
}

TEST(TextLines, AHugeLineCostsNoMoreThanTheLimit) {
    FakePlatform fake;
    Dir dir;
    put(dir / "big", std::string(sessionFileLimit - 16, 'x') + "\r\nsecond\r\n");
    std::vector<std::string> lines;
    ASSERT_EQ(readTextLines((dir / "big").string(), 5, lines), 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(textLineLimit, 'x'));
    EXPECT_EQ(lines[1], "second");
}

TEST(TextLines, AFileThatCannotBeReadGivesItsErrno) {
    FakePlatform fake;
    Dir dir;
    std::vector<std::string> lines{"kept"};
    EXPECT_EQ(readTextLines((dir / "none").string(), 5, lines), ENOENT);
    EXPECT_EQ(readTextLines(dir.path, 5, lines), EINVAL);
    EXPECT_EQ(lines, std::vector<std::string>{"kept"});
}

// A FIFO blocks an open and never ends, a device never ends, a huge sparse file costs its
// whole size to read: only a regular file of bounded size is read, and each of the others
// is refused at once.
TEST(TextLines, OnlyARegularFileOfBoundedSizeIsRead) {
    FakePlatform fake;
    Dir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
    put(dir / "sparse", "");
    ASSERT_EQ(::truncate((dir / "sparse").c_str(), off_t{20} << 30), 0);
    put(dir / "over", std::string(sessionFileLimit, 'x') + "\n");
    put(dir / "at", std::string(sessionFileLimit - 1, 'x') + "\n");
    struct Case {
        const char* name;
        int err;
    } cases[] = {{"fifo", EINVAL}, {"zero", EINVAL}, {"sparse", EOVERFLOW}, {"over", EOVERFLOW}, {"at", 0}};
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        EXPECT_EQ(readTextLines((dir / c.name).string(), 5, lines), c.err) << c.name;
        EXPECT_EQ(lines.size(), c.err == 0 ? 1u : 0u) << c.name;
    }
}

TEST(ReplaceFileWhole, ReplacesAndKeepsThePermissionBits) {
    FakePlatform fake;
    Dir dir;
    put(dir / "DOOR.SYS", "old\r\n");
    ::chmod((dir / "DOOR.SYS").c_str(), 0640);
    EXPECT_EQ(replaceFileWhole((dir / "DOOR.SYS").string(), "new\r\n"), 0);
    EXPECT_EQ(bytesOf(dir / "DOOR.SYS"), "new\r\n");
    struct stat st{};
    ::stat((dir / "DOOR.SYS").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.entries(), 1u);
}

TEST(ReplaceFileWhole, ALinkStaysALinkAndItsFileIsReplaced) {
    FakePlatform fake;
    Dir dir;
    put(dir / "real.sys", "old");
    fs::create_symlink(dir / "real.sys", dir / "DOOR.SYS");
    EXPECT_EQ(replaceFileWhole((dir / "DOOR.SYS").string(), "new"), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "DOOR.SYS"));
    EXPECT_EQ(bytesOf(dir / "real.sys"), "new");
    EXPECT_EQ(dir.entries(), 2u);
}

TEST(ReplaceFileWhole, AFileThatHasGoneIsWrittenAnew) {
    FakePlatform fake;
    Dir dir;
    EXPECT_EQ(replaceFileWhole((dir / "DOOR.SYS").string(), "new"), 0);
    EXPECT_EQ(bytesOf(dir / "DOOR.SYS"), "new");
    EXPECT_EQ(replaceFileWhole((dir / "nodir" / "DOOR.SYS").string(), "new"), ENOENT);
}

TEST(ReplaceFileWhole, AFullDiskLeavesTheOldFileAndNoTemporaryFile) {
    FakePlatform fake;
    Dir dir;
    std::string old = "old contents\r\n";
    for (long budget : {0L, 1L, 10L}) {
        put(dir / "DOOR.SYS", old);
        fake.files.writeBudget = budget;
        EXPECT_EQ(replaceFileWhole((dir / "DOOR.SYS").string(), std::string(100, 'n')), ENOSPC) << budget;
        EXPECT_EQ(bytesOf(dir / "DOOR.SYS"), old);
        EXPECT_EQ(dir.entries(), 1u);
    }
}

TEST(ReplaceFileWhole, AFileSizeLimitLeavesTheOldFile) {
    FakePlatform fake;
    Dir dir;
    std::string old = "old contents\r\n";
    put(dir / "DOOR.SYS", old);
    EXPECT_EQ(replaceInChild(dir / "DOOR.SYS", std::string(4096, 'n'), {.fileSizeLimit = 64}), EFBIG);
    EXPECT_EQ(bytesOf(dir / "DOOR.SYS"), old);
    EXPECT_EQ(dir.entries(), 1u);
}

// SIGKILL at every file call of a replacement, in turn: the file is always the old one or
// the new one, never a mix, and never empty.
TEST(ReplaceFileWhole, AKillAtAnyStepLeavesTheOldFileOrTheNew) {
    FakePlatform fake;
    Dir dir;
    std::string old = std::string(5000, 'o') + "\r\n", fresh = std::string(3000, 'n') + "\r\n";
    int killed = 0;
    for (int killAt = 1;; ++killAt) {
        put(dir / "DOOR.SYS", old);
        int status = inChild([&] {
            KillingFiles files(killAt);
            platform().files = &files;
            return replaceFileWhole((dir / "DOOR.SYS").string(), fresh);
        });
        std::string now = bytesOf(dir / "DOOR.SYS");
        EXPECT_TRUE(now == old || now == fresh) << "killed at call " << killAt;
        if (!WIFSIGNALED(status)) {
            EXPECT_EQ(now, fresh);
            break;
        }
        ++killed;
        for (const auto& e : fs::directory_iterator(dir.path))
            if (e.path().filename() != "DOOR.SYS") fs::remove(e.path());  // what a kill leaves
    }
    EXPECT_GE(killed, 6);
}

// The BBS's own SIGKILL, sent from outside while the new file is written but not renamed.
TEST(ReplaceFileWhole, AKillFromOutsideBeforeTheRenameLeavesTheOldFile) {
    FakePlatform fake;
    Dir dir;
    std::string old = "old\r\n";
    put(dir / "DOOR.SYS", old);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    class PausingFiles : public PosixFiles {
    public:
        explicit PausingFiles(int fd) : fd_(fd) {}
        int rename(const std::string& a, const std::string& b) override {
            (void)!::write(fd_, "r", 1);
            for (;;) ::pause();
            return PosixFiles::rename(a, b);
        }
        int fd_;
    };
    pid_t pid = fork();
    if (pid == 0) {
        PausingFiles files(ready[1]);
        platform().files = &files;
        _exit(replaceFileWhole((dir / "DOOR.SYS").string(), "new\r\n"));
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(bytesOf(dir / "DOOR.SYS"), old);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(ReplaceFileWhole, AReadOnlyFileIsRefusedAndStaysWhole) {
    FakePlatform fake;
    Dir dir;
    put(dir / "DOOR.SYS", "old\r\n");
    ::chmod((dir / "DOOR.SYS").c_str(), 0444);
    EXPECT_EQ(replaceAsOrdinaryUser(dir / "DOOR.SYS", "new\r\n"), EACCES);
    EXPECT_EQ(bytesOf(dir / "DOOR.SYS"), "old\r\n");
    EXPECT_EQ(dir.entries(), 1u);
}

// A node directory that takes no new file, with a drop file the door may write.
TEST(ReplaceFileWhole, AReadOnlyDirectoryWithAWritableFileIsWrittenInPlace) {
    FakePlatform fake;
    Dir dir;
    for (std::string fresh : {std::string("shorter\r\n"), std::string(9000, 'l') + "\r\n"}) {
        put(dir / "DOOR.SYS", "the old contents\r\n");
        ::chmod((dir / "DOOR.SYS").c_str(), 0666);
        ::chmod(dir.path.c_str(), 0555);
        EXPECT_EQ(replaceAsOrdinaryUser(dir / "DOOR.SYS", fresh), 0);
        ::chmod(dir.path.c_str(), 0777);
        EXPECT_EQ(bytesOf(dir / "DOOR.SYS"), fresh);
        EXPECT_EQ(dir.entries(), 1u);
    }
}

TEST(ReplaceFileWhole, AFailedRewriteInPlacePutsTheOldContentsBack) {
    FakePlatform fake;
    Dir dir;
    std::string old = "the old contents\r\n";
    put(dir / "DOOR.SYS", old);
    ::chmod((dir / "DOOR.SYS").c_str(), 0666);
    ::chmod(dir.path.c_str(), 0555);
    EXPECT_EQ(replaceInChild(dir / "DOOR.SYS", std::string(4096, 'n'), {.ordinaryUser = true, .fileSizeLimit = 64}),
              EFBIG);
    ::chmod(dir.path.c_str(), 0777);
    EXPECT_EQ(bytesOf(dir / "DOOR.SYS"), old);
}

// In place there is no rename to make the change whole: a kill between the write and the
// cut leaves the new lines followed by the old file's tail. A byte 26 (the DOS end-of-file
// mark) after the new lines hides that tail from every reader that keeps to the mark, the
// door's own included.
TEST(ReplaceFileWhole, AKillBetweenTheWriteInPlaceAndTheCutLeavesOnlyTheNewLinesToRead) {
    FakePlatform fake;
    Dir dir;
    std::string old = "first old line\r\nsecond old line\r\nthird old line\r\n", fresh = "new\r\n";
    put(dir / "DOOR.SYS", old);
    ::chmod((dir / "DOOR.SYS").c_str(), 0666);
    ::chmod(dir.path.c_str(), 0555);
    class KillAtTheCut : public PosixFiles {
    public:
        int truncate(int, off_t) override {
            ::kill(::getpid(), SIGKILL);
            return -1;
        }
    };
    int status = inChild([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 200;
        KillAtTheCut files;
        platform().files = &files;
        return replaceFileWhole((dir / "DOOR.SYS").string(), fresh);
    });
    ::chmod(dir.path.c_str(), 0777);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the kill never came: not written in place";
    EXPECT_EQ(splitTextLines(bytesOf(dir / "DOOR.SYS"), 100), std::vector<std::string>{"new"});
}

// A write-back killed between its temporary file and the rename leaves that file behind; the
// next session on the same drop file removes it, and nothing that is not its own.
TEST(ReplaceFileWhole, LeftoverTemporaryFilesOfTheSameDropFileAreRemoved) {
    FakePlatform fake;
    Dir dir;
    std::string self = std::to_string(::getpid());
    const char* gone[] = {".DOOR.SYS.2147483646.0", ".DOOR.SYS.2147483646.17"};
    std::string kept[] = {"DOOR.SYS", ".DOOR.SYS." + self + ".0", ".DOOR.SYS.1.0", ".door.sys.2147483646.0",
                          ".DOOR.SYS.2147483646.x", ".DOOR.SYS.2147483646", "DOOR.SYS.2147483646.0",
                          ".CALLINFO.BBS.2147483646.0", ".DOOR.SYS.2147483646.0.bak"};
    for (const char* name : gone) put(dir / name, "left");
    for (const std::string& name : kept) put(dir / name, "kept");
    removeLeftoverTemporaries((dir / "DOOR.SYS").string());
    for (const char* name : gone) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

