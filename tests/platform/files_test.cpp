/*
 * Exercises resolvePath on real directory trees, and the FailingFiles helper whose simulated full
 * disk other tests can build on. FilesDir supplies a temporary directory for each test, and
 * touch() fills it with small files in known letter case.
 */
#include "platform/files.h"
#include "support/failingfiles.h"
#include "support/tempdir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

using namespace vellumet;
namespace fs = std::filesystem;

namespace {

// A fresh directory under the system's temporary directory, removed afterwards.
struct FilesDir : test::TempDir {
    FilesDir() : TempDir("vellumet-files") {}
    void touch(const std::string& rel) {
        fs::create_directories((*this / rel).parent_path());
        std::ofstream(*this / rel) << "x";
    }
};

}  // namespace

// Backslashes count as separators, and doubled slashes and "." components vanish, while a trailing
// slash is kept. When a component is not found, the whole path keeps its typed case: BBS stays BBS
// although Bbs exists, and only the separators change.
TEST(ResolvePath, FindsEachComponentWithoutRegardToCase) {
    FilesDir dir;
    dir.touch("Bbs/Node1/door.sys");
    dir.touch("plain.txt");
    const std::string& t = dir.path();
    struct Case {
        std::string typed, expected;
    } cases[] = {
        {t + "/plain.txt", t + "/plain.txt"},
        {t + "/PLAIN.TXT", t + "/plain.txt"},
        {t + "\\BBS\\NODE1\\DOOR.SYS", t + "/Bbs/Node1/door.sys"},
        {t + "/bbs//node1/./Door.Sys", t + "/Bbs/Node1/door.sys"},
        {t + "\\BBS\\NODE2\\DOOR.SYS", t + "/BBS/NODE2/DOOR.SYS"},  // no match: as typed
        {t + "/BBS/NODE1/", t + "/Bbs/Node1/"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolvePath(c.typed), c.expected) << c.typed;
}

TEST(ResolvePath, RelativePathsStayRelative) {
    FilesDir dir;
    dir.touch("Node1/DOOR.SYS");
    fs::path before = fs::current_path();
    fs::current_path(dir.path());
    std::string got = resolvePath("node1\\door.sys");
    // Restored before the check and before dir is destroyed, so the process is not left standing
    // in a removed directory.
    fs::current_path(before);
    EXPECT_EQ(got, "Node1/DOOR.SYS");
}

TEST(FailingFiles, ShortWriteThenDiskFull) {
    FilesDir dir;
    FailingFiles files;
    files.writeBudget = 5;
    int fd = files.open(dir.path() + "/out", O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(files.lock(fd, F_WRLCK), 0);
    EXPECT_EQ(files.write(fd, "ABCDEFGH", 8), 5);
    // Cleared so that the ENOSPC below can come only from the second write.
    errno = 0;
    EXPECT_EQ(files.write(fd, "IJ", 2), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(files.sizeOf(fd), 5);
    // Cutting the file must still work with the budget used up, since that is how a partial write
    // is undone.
    EXPECT_EQ(files.truncate(fd, 2), 0);
    EXPECT_EQ(files.sizeOf(fd), 2);
    EXPECT_EQ(files.lock(fd, F_UNLCK), 0);
    EXPECT_EQ(files.close(fd), 0);
}
