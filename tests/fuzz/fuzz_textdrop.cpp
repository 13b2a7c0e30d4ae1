// Feeds arbitrary bytes to every text drop-file reader as the drop file itself (the first
// byte picks the kind), then writes the session back. Whatever the bytes, a reader ends in
// a session or in one of the door's own errors, and what was written back reads again and
// writes back as the same number of CR LF lines. (Its bytes may differ: the date rearrangements work
// on character positions, so a damaged date changes again each time, as intended.)
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "frame/hgrove.h"
#include "platform/errors.h"
#include "support/fakes.h"

namespace {

using namespace vellumet;

struct Kind {
    const char* name;
    void (*read)();
    bool writtenBack;
};

constexpr Kind kinds[] = {
    {"DOOR.SYS", readDoorSys, true},     {"CALLINFO.BBS", readCallInfo, true},
    {"USERINFO.DAT", readUserInfo, true}, {"DORINFO1.DEF", readDorInfo, true},
    {"SFDOORS.DAT", readSfDoors, true},   {"TRIBBS.SYS", readTriBbs, true},
    {"GTUSER.BBS", readGtUser, false},    {"DOOR32.SYS", readDoor32Sys, false},
};

// One directory of this process, reused by every run, memory-backed where there is such a
// file system so that the flushes of each write-back cost little; each input's file is
// removed after it. The process number in its name keeps fuzzers running side by side out
// of each other's way; libFuzzer ends without running exit handlers, so the directories of
// fuzzers that have ended are cleared by the next one.
const std::string& scratchDir() {
    static const std::string dir = [] {
        namespace fs = std::filesystem;
        const fs::path base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        const std::string prefix = "vellumet-fuzz-textdrop-";
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(base, ignored)) {
            std::string name = entry.path().filename();
            if (name.rfind(prefix, 0) != 0) continue;
            pid_t owner = static_cast<pid_t>(std::atoi(name.c_str() + prefix.size()));
            if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ignored);
        }
        fs::path made = base / (prefix + std::to_string(::getpid()));
        fs::create_directory(made, ignored);
        return made.string();
    }();
    return dir;
}

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The CR LF pairs of `bytes`, which must hold no other CR or LF.
size_t lineEnds(const std::string& bytes) {
    size_t pairs = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            ++pairs;
            ++i;
        } else if (bytes[i] == '\r' || bytes[i] == '\n') {
            std::abort();
        }
    }
    return pairs;
}

// Reads the file as `kind` and writes it back; false when the reader refused it.
bool readAndWriteBack(const Kind& kind, const std::string& path) {
    resetSession();
    DoorSession& s = session();
    s.dropFileOpenPath = path;
    s.dropFilePath = path;
    try {
        kind.read();
    } catch (const DoorError& e) {
        // A number too large for its field, or a file that ends before the caller's name or time.
        bool ownError = e.code == errors::overflow || e.code == errors::inputPastEnd;
        if (!ownError || e.location == 0) std::abort();
        return false;
    }
    s.minutesLeft = s.minutesLeftAtEntry;
    s.localMode = s.callerBaud == "LOCAL" ? 1 : 0;
    writeBackDropFile();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FakePlatform fake;
    const Kind& kind = kinds[data[0] % (sizeof kinds / sizeof kinds[0])];
    std::string path = scratchDir() + "/" + kind.name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    std::string input = bytesOf(path);
    bool read = readAndWriteBack(kind, path);
    if (read && !kind.writtenBack && bytesOf(path) != input) std::abort();
    if (read && kind.writtenBack) {
        std::string once = bytesOf(path);
        if (!once.empty() && once.back() != '\n') std::abort();
        if (!readAndWriteBack(kind, path)) std::abort();
        std::string twice = bytesOf(path);
        if (lineEnds(twice) != lineEnds(once)) std::abort();
    }
    ::unlink(path.c_str());
    return 0;
}
