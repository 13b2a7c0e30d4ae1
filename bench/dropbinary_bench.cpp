// The cost of the binary drop files: reading a session (PCBOARD.SYS or USERS.SYS, PCBOARD.DAT,
// the caller's users-file record) and writing it back in place, against copying the same
// files, once with the `cp` program and once in this process with plain read and write.
//
// usage: dropbinary_bench DIR [REPS]   lays out one node per kind under DIR from the test
//        fixtures and prints one line per kind.
// The files stay in the page cache, so the figures are the door's own work and the system
// calls, not the disk. The round trip and its floors are measured in turn, rep by rep.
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
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/realclock.h"
#include "benchutil.h"

using namespace vellumet;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

const fs::path fixtures = fs::path(__FILE__).parent_path().parent_path() / "tests" / "dropfiles" / "fixtures" / "binary";

struct Kind {
    const char* name;
    const char* dir;
    const char* usersSysFixture;  // nullptr: a PCBOARD.SYS session
};

const Kind kinds[] = {{"PCBOARD.SYS", "pcboardsys", nullptr},
                      {"USERS.SYS 1450", "userssys1450", "USERS1450.SYS"},
                      {"USERS.SYS 1500", "userssys1500", "USERS1500.SYS"}};

// The files of one node as a BBS leaves them, and the ones a round trip touches.
std::vector<fs::path> layOut(const fs::path& dir, const Kind& kind) {
    fs::create_directories(dir / "node1");
    fs::create_directories(dir / "main");
    fs::copy_file(fixtures / "PCBOARD.SYS", dir / "node1/PCBOARD.SYS", fs::copy_options::overwrite_existing);
    fs::copy_file(fixtures / "PCBOARD.DAT", dir / "node1/PCBOARD.DAT", fs::copy_options::overwrite_existing);
    fs::copy_file(fixtures / "USERS", dir / "main/USERS", fs::copy_options::overwrite_existing);
    std::vector<fs::path> touched{dir / "node1/PCBOARD.SYS", dir / "node1/PCBOARD.DAT", dir / "main/USERS"};
    if (kind.usersSysFixture) {
        fs::copy_file(fixtures / kind.usersSysFixture, dir / "node1/USERS.SYS", fs::copy_options::overwrite_existing);
        touched.push_back(dir / "node1/USERS.SYS");
    }
    return touched;
}

template <class Step>
double micros(Step step) {
    auto start = Clock::now();
    step();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Start-up's reader, the session's minutes, and the session end's write-back.
void roundTrip(const Kind& kind) {
    resetSession();
    DoorSession& s = session();
    s.dropFilePath = s.dropFileOpenPath = kind.usersSysFixture ? "node1/USERS.SYS" : "node1/PCBOARD.SYS";
    kind.usersSysFixture ? readUsersSys() : readPcboardSys();
    s.minutesLeft = 40;
    s.minutesUsed = 3;
    writeBackDropFile();
}

// Every file the round trip touches read whole and written to a new file beside the others,
// in this process: the system calls a copy cannot do without.
void copyInProcess(const std::vector<fs::path>& files, const fs::path& dir) {
    char buf[4096];
    for (const fs::path& f : files) {
        int in = open(f.c_str(), O_RDONLY | O_CLOEXEC);
        int out = open((dir / f.filename()).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (in < 0 || out < 0) std::abort();
        for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;)
            if (write(out, buf, static_cast<size_t>(n)) != n) std::abort();
        close(in);
        close(out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dropbinary_bench DIR [REPS]\n");
        return 2;
    }
    fs::path root = fs::absolute(argv[1]);
    int reps = argc > 2 ? std::atoi(argv[2]) : 2000;
    PosixFiles files;
    RealClock clock;
    setPlatform(Platform{.clock = &clock, .files = &files});
    unsetenv("PCBDAT");
    try {
        for (const Kind& kind : kinds) {
            fs::path dir = root / kind.dir;
            std::vector<fs::path> touched = layOut(dir, kind);
            fs::path copies = dir / "copies";
            fs::path dropFile = kind.usersSysFixture ? touched.back() : touched.front();
            fs::current_path(dir);
            std::vector<double> door, cp, inProcess;
            for (int i = 0; i < reps; ++i) {
                door.push_back(micros([&] { roundTrip(kind); }));
                // Each copy goes to a new file, as a first copy does, not over the last one.
                fs::remove_all(copies);
                fs::create_directories(copies);
                cp.push_back(micros([&] { copyWithCp(dropFile, copies / "cp"); }));
                inProcess.push_back(micros([&] { copyInProcess(touched, copies); }));
            }
            Spread d = spreadOf(door), c = spreadOf(cp), p = spreadOf(inProcess);
            std::printf("dropfiles\t%s\t%d reps\tread+write-back %.1f us (IQR %.1f)\tcp of %s %.1f us (IQR %.1f)"
                        "\tcopy of its %zu files in process %.1f us (IQR %.1f)\n",
                        kind.name, reps, d.median, d.iqr, dropFile.filename().c_str(), c.median, c.iqr,
                        touched.size(), p.median, p.iqr);
            std::fflush(stdout);
        }
    } catch (const DoorError& e) {
        std::fprintf(stderr, "drop file error %d at %d\n", e.code, e.location);
        return 1;
    }
    return 0;
}
