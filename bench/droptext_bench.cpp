// What reading a text drop file and writing it back costs, kind by kind, beside two floors:
// a plain `cp` of the same file, and the least a safe replacement must do (read the file,
// write a new one, flush it, rename it over, flush the directory). The flushes make the
// figures those of the disk the directory lies on; on a memory file system they show the
// door's own work.
//
// usage: droptext_bench DIR [REPS]   copies the fixtures into DIR and prints one line per kind.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "frame/hgrove.h"
#include "platform/errors.h"
#include "support/fakes.h"
#include "benchutil.h"

using namespace vellumet;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Kind {
    const char* fixture;  // file under tests/dropfiles/fixtures/text
    const char* name;     // the name it is read by
    void (*read)();
};

constexpr Kind kinds[] = {
    {"lf52/door.sys", "DOOR.SYS", readDoorSys},
    {"callinfo36/callinfo.bbs", "CALLINFO.BBS", readCallInfo},
    {"userinfo/USERINFO.DAT", "USERINFO.DAT", readUserInfo},
    {"dorinfo/dorinfo1.def", "DORINFO1.DEF", readDorInfo},
    {"sfdoors/SFDOORS.DAT", "SFDOORS.DAT", readSfDoors},
    {"tribbs/TRIBBS.SYS", "TRIBBS.SYS", readTriBbs},
    {"gtuser/GTUSER.BBS", "GTUSER.BBS", readGtUser},
    {"door32/mystic/door32.sys", "DOOR32.SYS", readDoor32Sys},
};

fs::path fixtures() { return fs::path(__FILE__).parent_path().parent_path() / "tests/dropfiles/fixtures/text"; }

double microsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// One read and write-back of the drop file at `path`, as a session does at its ends.
double roundTrip(const Kind& kind, const fs::path& path) {
    resetSession();
    DoorSession& s = session();
    s.dropFileOpenPath = path.string();
    s.dropFilePath = path.string();
    auto start = Clock::now();
    kind.read();
    s.minutesLeft = s.minutesLeftAtEntry;
    writeBackDropFile();
    return microsSince(start);
}

double plainCopy(const fs::path& from, const fs::path& to) {
    auto start = Clock::now();
    copyWithCp(from, to);
    return microsSince(start);
}

// The bare safe replacement of the file by a copy of itself, with no parsing at all.
double syncedReplace(const fs::path& path) {
    auto start = Clock::now();
    char buf[4096];
    int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = ::read(in, buf, sizeof buf);
    ::close(in);
    std::string temp = path.string() + ".new";
    int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (n < 0 || ::write(out, buf, static_cast<size_t>(n)) != n) std::abort();
    ::fsync(out);
    ::close(out);
    ::rename(temp.c_str(), path.c_str());
    int d = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(d);
    ::close(d);
    return microsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: droptext_bench DIR [REPS]\n");
        return 2;
    }
    fs::path dir = fs::absolute(argv[1]);
    int reps = argc > 2 ? std::atoi(argv[2]) : 2000;
    FakePlatform fake;  // real files; the fake clock and console cost nothing
    try {
        for (const Kind& kind : kinds) {
            fs::path kindDir = dir / fs::path(kind.fixture).parent_path();
            fs::create_directories(kindDir);
            fs::path path = kindDir / kind.name;
            fs::copy_file(fixtures() / kind.fixture, path, fs::copy_options::overwrite_existing);
            std::vector<double> door, copy, bare;
            for (int i = 0; i < reps; ++i) {
                door.push_back(roundTrip(kind, path));
                copy.push_back(plainCopy(path, kindDir / "copy"));
                bare.push_back(syncedReplace(path));
            }
            Spread d = spreadOf(door), c = spreadOf(copy), b = spreadOf(bare);
            std::printf("droptext\t%s\t%d reps\tread+write-back %.1f us (IQR %.1f)\tcp %.1f us (IQR %.1f)"
                        "\tsynced replace %.1f us (IQR %.1f)\n",
                        kind.name, reps, d.median, d.iqr, c.median, c.iqr, b.median, b.iqr);
        }
    } catch (const DoorError& e) {
        std::fprintf(stderr, "drop file error %d at %d\n", e.code, e.location);
        return 1;
    }
    return 0;
}
