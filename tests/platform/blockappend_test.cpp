/*
 * Checks what appendBlock leaves in a file by comparing its whole contents before and after. Each
 * case writes the starting bytes with a plain stream, append() opens the same name through the
 * platform's Files and hands the descriptor to appendBlock, and fileBytes() reads the result back.
 * The first test covers how the old end is mended ahead of the new block, the second how a failed
 * write is undone and which code the DoorError carries.
 */
#include "platform/blockappend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/errors.h"
#include "support/fakes.h"
#include "support/workdir.h"

using namespace vellumet;

namespace {

const std::string fileName = "BLOCKS.TXT";

std::string fileBytes() {
    std::ifstream in(fileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Appends a block to the test file as a door would; the DoorError's code, or 0.
int append(const std::string& block, const TailMending& mending) {
    Files& files = *platform().files;
    int fd = files.open(fileName, O_RDWR | O_APPEND | O_CREAT, 0644);
    int code = 0;
    try {
        appendBlock(fd, block, mending);
    } catch (const DoorError& e) {
        code = e.code;
    }
    // Reached after a DoorError too, because the catch above turns it into a code.
    files.close(fd);
    return code;
}

class BlockAppendTest : public testing::Test {
protected:
    FakePlatform fake;
    test::WorkDir workDir_{"blockappend"};
};

}  // namespace

TEST_F(BlockAppendTest, TheEndIsMendedBeforeTheBlock) {
    // The ending rule is shown the tail without its end-of-file marks: for "SHORT\r\n\x1a" it must
    // still see "SHORT\r\n" at the end, or the empty line would not be added.
    const TailMending plain{}, keepMarks{.dropEndOfFileMarks = false},
        ending{.lacksEmptyLastLine = [](std::string_view tail) { return tail.ends_with("SHORT\r\n"); }};
    struct Case {
        const char* name;
        std::string before;
        TailMending mending;
        std::string after;
    };
    const Case cases[] = {
        {"new file", "", plain, "new\r\n"},
        {"whole lines", "one\r\n", plain, "one\r\nnew\r\n"},
        {"LF-only line", "one\n", plain, "one\nnew\r\n"},
        {"unfinished line ended", "one\r\ntw", plain, "one\r\ntw\r\nnew\r\n"},
        {"CR without its LF", "one\r", plain, "one\r\r\nnew\r\n"},
        {"end-of-file marks taken off", "one\r\n\x1a\x1a", plain, "one\r\nnew\r\n"},
        {"only marks", std::string(600, '\x1a'), plain, "new\r\n"},
        {"marks kept when asked", "one\r\n\x1a", keepMarks, "one\r\n\x1a\r\nnew\r\n"},
        {"the rule ends a record", "one\r\nSHORT\r\n", ending, "one\r\nSHORT\r\n\r\nnew\r\n"},
        {"the rule ends a record before marks", "SHORT\r\n\x1a", ending, "SHORT\r\n\r\nnew\r\n"},
        {"the rule leaves a whole record", "one\r\n", ending, "one\r\nnew\r\n"},
        {"unfinished line and marks", "one\r\ntw\x1a\x1a", plain, "one\r\ntw\r\nnew\r\n"},
    };
    for (const Case& c : cases) {
        std::ofstream(fileName, std::ios::binary | std::ios::trunc) << c.before;
        EXPECT_EQ(append("new\r\n", c.mending), 0) << c.name;
        EXPECT_EQ(fileBytes(), c.after) << c.name;
    }
}

TEST_F(BlockAppendTest, AFailedWriteIsCutBackToWhereTheBlockBegan) {
    struct Case {
        long budget;
        int err, code;
    };
    // The block is 102 bytes, so a budget of 3 fails partway through it and a budget of 0 before
    // any of it is written.
    const Case cases[] = {{3, ENOSPC, errors::diskFull}, {0, EDQUOT, errors::diskFull}, {0, EIO, errors::deviceIoError}};
    for (const Case& c : cases) {
        std::ofstream(fileName, std::ios::binary | std::ios::trunc) << "one\r\n\x1a";
        fake.files.writeBudget = c.budget;
        fake.files.failErrno = c.err;
        EXPECT_EQ(append(std::string(100, 'b') + "\r\n", TailMending{}), c.code) << c.err;
        // The cut goes back to the mended end, not to the old length: the file had 6 bytes, and 5
        // remain because the mark stays off.
        EXPECT_EQ(fileBytes(), "one\r\n") << c.err;
    }
}
