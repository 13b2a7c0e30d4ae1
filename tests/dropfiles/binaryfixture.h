// The binary drop-file tests' fixture: a scratch directory laid out as a BBS node leaves it
// (the drop file and PCBOARD.DAT in the node's directory, the users file in the main one),
// filled from the fixtures beside this file, and helpers to compare files byte by byte.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "frame/hgrove.h"
#include "platform/errors.h"
#include "support/exitcode.h"
#include "support/fakes.h"
#include "support/workdir.h"

namespace vellumet::test {

namespace fs = std::filesystem;
using Bytes = std::string;

inline fs::path binaryFixtures() { return fs::path(__FILE__).parent_path() / "fixtures" / "binary"; }

inline Bytes fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path().empty() ? fs::path(".") : path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline Bytes le16(int n) { return Bytes{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)}; }

// `bytes` written over `at`, as a table row of an expected file says.
inline void patch(Bytes& file, size_t at, const Bytes& bytes) { file.replace(at, bytes.size(), bytes); }

// Blank-padded or cut to `width`, as the writers store text.
inline Bytes padded(const Bytes& text, size_t width) {
    Bytes t = text.substr(0, width);
    return t + Bytes(width - t.size(), ' ');
}

// The first offset where two files differ, for a readable failure.
inline ::testing::AssertionResult sameBytes(const Bytes& expected, const Bytes& actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
    auto at = [&](const Bytes& b) {
        return i < b.size() ? std::to_string(static_cast<unsigned char>(b[i])) : std::string("end of file");
    };
    return ::testing::AssertionFailure() << "sizes " << expected.size() << " and " << actual.size()
                                         << ", first difference at offset " << i << ": expected " << at(expected)
                                         << ", found " << at(actual);
}

// Where the session's files lie: the names on disk are lower case, as a Linux BBS writes
// them, while the configuration names them in upper case.
struct NodeFiles {
    fs::path pcboardSys = "node1/pcboard.sys";
    fs::path pcboardDat = "node1/pcboard.dat";
    fs::path usersSys = "node1/users.sys";
    fs::path usersFile = "main/users";
};

class BinaryDropTest : public ::testing::Test {
protected:
    FakePlatform fake;
    WorkDir dir{"vellumet-dropbin"};
    NodeFiles files;

    void SetUp() override { unsetenv("PCBDAT"); }
    void TearDown() override { unsetenv("PCBDAT"); }

    static Bytes fixture(const char* name) { return fileBytes(binaryFixtures() / name); }
    static const char* usersSysFixture(int version) { return version >= 1500 ? "USERS1500.SYS" : "USERS1450.SYS"; }

    // A PCBOARD.SYS session: the drop file, PCBOARD.DAT beside it, the users file.
    void layOutPcboardSys() {
        writeBytes(files.pcboardSys, fixture("PCBOARD.SYS"));
        writeBytes(files.pcboardDat, fixture("PCBOARD.DAT"));
        writeBytes(files.usersFile, fixture("USERS"));
        configureDropFile("NODE1/PCBOARD.SYS");
    }

    // A USERS.SYS session of the given version, with the PCBOARD.SYS session's files beside it.
    void layOutUsersSys(int version) {
        layOutPcboardSys();
        writeBytes(files.usersSys, fixture(usersSysFixture(version)));
        configureDropFile("NODE1/USERS.SYS");
    }

    // A session kind as the tests name it: 1 for PCBOARD.SYS, else the version of a USERS.SYS.
    void layOut(int kind) { kind == 1 ? layOutPcboardSys() : layOutUsersSys(kind); }
    static void (*readerOf(int kind))() { return kind == 1 ? readPcboardSys : readUsersSys; }
    void readKind(int kind) {
        layOut(kind);
        readerOf(kind)();
    }

    static void configureDropFile(const Text& typed) {
        session().dropFilePath = typed;
        session().dropFileOpenPath = typed;
    }

    // Changes the bytes of one file of the layout in place.
    static void patchFile(const fs::path& path, size_t at, const Bytes& bytes) {
        Bytes b = fileBytes(path);
        patch(b, at, bytes);
        writeBytes(path, b);
    }

    // The code and location a step fails with; {0, 0} when it returns.
    template <class Step>
    static std::pair<int, int> failureOf(Step step) {
        try {
            readShowingFailures(step);
        } catch (const DoorError& e) {
            return {e.code, e.location};
        }
        return {0, 0};
    }

    // The exit status a step ends the program with; -1 when it returns.
    template <class Step>
    static int exitOf(Step step) {
        return exitCodeOf([&] { readShowingFailures(step); });
    }

    // Runs `entry` as the door runs it, through the error trap, and returns the error log.
    static Bytes errorLogAfter(void (*entry)()) {
        runDoor(entry);
        return fileBytes("HGROVE.ERR");
    }

    bool shownLocally(const std::string& text) {
        for (int r = 1; r <= 25; ++r)
            if (fake.console.screen().rowText(r).find(text) != std::string::npos) return true;
        return false;
    }
};

// The error log's line for `code` at `location`, without its date and time.
inline std::string logged(int code, int location) {
    return "HallGrove: ERROR #  " + std::to_string(code) + "  in Line " + std::to_string(location) + "  ON ";
}

}  // namespace vellumet::test
