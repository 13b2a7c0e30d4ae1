// Shared pieces of the text drop-file tests: the fixtures, copied into a fresh directory,
// and the bytes a BBS expects back.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "dropfiles/session.h"
#include "frame/hgrove.h"
#include "support/fakes.h"
#include "platform/textfile.h"
#include "platform/textutil.h"
#include "support/workdir.h"

namespace vellumet::test {

namespace fs = std::filesystem;

inline fs::path textFixtures() { return fs::path(__FILE__).parent_path() / "fixtures" / "text"; }

inline std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// `lines`, each ended by CR LF.
inline std::string crlfLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

// The names in a directory, sorted.
inline std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class TextDropTest : public ::testing::Test {
protected:
    FakePlatform fake;
    WorkDir dir{"vellumet-droptext"};

    void SetUp() override { resetSession(); }
    void TearDown() override { resetSession(); }

    // Empties this directory and the session, then copies one fixture directory here.
    void freshFixture(const std::string& name) {
        resetSession();
        fs::remove_all(dir.path());
        fs::create_directory(dir.path());
        copyFixture(name);
    }

    // Copies the files of one fixture directory here.
    void copyFixture(const std::string& name) {
        for (const auto& e : fs::directory_iterator(textFixtures() / name))
            fs::copy_file(e.path(), fs::path(dir.path()) / e.path().filename());
    }

    // Points the session at `name` in this directory as a configuration file gives it:
    // the path as typed, and its upper-cased form that the readers match on.
    void configure(const std::string& name) {
        DoorSession& s = session();
        s.dropFileOpenPath = dir.path() + "/" + name;
        s.dropFilePath = upperCased(s.dropFileOpenPath);
    }

    // Writes `bytes` as drop file `name` here and points the session at it.
    void dropFile(const std::string& name, const std::string& bytes) {
        writeBytes(fs::path(dir.path()) / name, bytes);
        configure(name);
    }

    fs::path here(const std::string& name) const { return fs::path(dir.path()) / name; }
};

}  // namespace vellumet::test
