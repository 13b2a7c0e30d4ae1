// Feeds arbitrary PCBOARD.SYS, USERS.SYS, PCBOARD.DAT and users files to the binary readers,
// writes every session that was read back, and checks that the write-back changed only the
// bytes of the records it owns: no file grows or shrinks, nothing past PCBOARD.SYS's and
// USERS.SYS's records and nothing of another caller's users-file record is touched.
//
// Input: one byte of options (bit 0: USERS.SYS rather than PCBOARD.SYS; bit 1: a security
// level no byte holds; bit 2: a page length no byte holds), three little-endian 16-bit sizes
// (PCBOARD.SYS, users file, USERS.SYS), those three files in turn, and PCBOARD.DAT as the rest.
// The files live in a scratch directory, and only files there can be opened, whatever path
// PCBOARD.DAT names for the users file (line 29 of the seeds: "USERS").
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "platform/errors.h"
#include "support/fakes.h"
#include "platform/files.h"

namespace {

using namespace vellumet;
using Bytes = std::string;

// Real files, but only those of the scratch directory: a relative path is taken inside it
// (the door's own paths are relative here), and a path that leads out of it is refused.
class ScratchFiles : public PosixFiles {
public:
    // In memory where there is a tmpfs for it: every run writes four files.
    ScratchFiles() {
        std::string tmpl = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/fuzz-binarydrop-XXXXXX";
        char real[PATH_MAX];
        if (::mkdtemp(tmpl.data()) == nullptr || ::realpath(tmpl.c_str(), real) == nullptr) std::abort();
        dir_ = real;
    }
    ~ScratchFiles() {
        for (const char* name : {"PCBOARD.SYS", "USERS", "USERS.SYS", "PCBOARD.DAT"}) ::unlink(pathOf(name).c_str());
        ::rmdir(dir_.c_str());
    }
    int open(const std::string& path, int flags, mode_t mode) override {
        std::string real = realOf(path);
        if (real.empty()) return -1;
        return PosixFiles::open(real, flags & ~O_CREAT, mode);
    }
    // The file a path names inside the directory; empty (errno set) when it names none there.
    std::string realOf(const std::string& path) const {
        std::string inside = !path.empty() && path[0] == '/' ? path : dir_ + "/" + path;
        char real[PATH_MAX];
        if (::realpath(inside.c_str(), real) == nullptr) return {};
        std::string r = real;
        if (r.compare(0, dir_.size() + 1, dir_ + "/") != 0 || r.find('/', dir_.size() + 1) != std::string::npos) {
            errno = EACCES;
            return {};
        }
        return r;
    }
    std::string pathOf(const char* name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// The names the readers look for, relative to the scratch directory.
const char* const fileNames[] = {"PCBOARD.SYS", "USERS", "USERS.SYS", "PCBOARD.DAT"};

Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The bytes of `before` and `after` that differ lie inside [from, from + length).
bool changedOnlyWithin(const Bytes& before, const Bytes& after, size_t from, size_t length) {
    if (before.size() != after.size()) return false;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i] && (i < from || i >= from + length)) return false;
    return true;
}

size_t sizeAt(const uint8_t* p, size_t limit) { return (p[0] | p[1] << 8) % (limit + 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t header = 7;
    if (size < header) return 0;
    static ScratchFiles scratch;
    uint8_t options = data[0];
    size_t sizes[4] = {sizeAt(data + 1, 300), sizeAt(data + 3, 2000), sizeAt(data + 5, 400), 0};
    const uint8_t* at = data + header;
    size_t left = size - header;
    Bytes files[4];
    for (int i = 0; i < 4; ++i) {
        size_t n = i == 3 ? left : std::min(sizes[i], left);
        files[i].assign(reinterpret_cast<const char*>(at), n);
        at += n;
        left -= n;
        std::ofstream(scratch.pathOf(fileNames[i]), std::ios::binary | std::ios::trunc) << files[i];
    }

    FakePlatform fake;
    Platform p = platform();
    p.files = &scratch;
    setPlatform(p);
    DoorSession& s = session();
    bool usersSys = options & 1;
    s.dropFilePath = s.dropFileOpenPath = usersSys ? "USERS.SYS" : "PCBOARD.SYS";
    try {
        usersSys ? readUsersSys() : readPcboardSys();
    } catch (const DoorError&) {
        return 0;
    } catch (const NothingToServe&) {
        return 0;  // no connect rate, or no PCBOARD.SYS beside USERS.SYS: start-up ends there
    } catch (const DoorExit&) {
        return 0;
    }
    if (s.userRecordNumber < 1) std::abort();  // a record number that names no record was read from
    if (options & 2) s.securityLevel += 300;
    if (options & 4) s.pageLength = -1;
    s.minutesLeft = 40;
    try {
        writeBackDropFile();
    } catch (const DoorError&) {
        // Refused (a level no byte holds, a file gone): whatever was written is checked below.
    }
    // PCBOARD.DAT may name one of the other files as the users file; the records then overlap.
    if (scratch.realOf(resolvePath(s.usersFilePath)) != scratch.pathOf("USERS")) return 0;
    size_t record = static_cast<size_t>(s.userRecordNumber - 1) * 400;
    size_t usersSysRecord = usersSys ? s.usersSysRecord.size() : 0;
    if (!changedOnlyWithin(files[0], fileBytes(scratch.pathOf(fileNames[0])), 0, 128)) std::abort();
    if (!changedOnlyWithin(files[1], fileBytes(scratch.pathOf(fileNames[1])), record, 400)) std::abort();
    if (!changedOnlyWithin(files[2], fileBytes(scratch.pathOf(fileNames[2])), 0, usersSysRecord)) std::abort();
    if (fileBytes(scratch.pathOf(fileNames[3])) != files[3]) std::abort();
    return 0;
}
