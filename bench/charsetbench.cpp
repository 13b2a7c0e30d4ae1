// What the caller's character set costs: the same visit (title, main menu, a browsed card,
// the menu again) for a caller sent UTF-8 and for one sent CP437, and one typed line of 70
// characters read from each. Translation happens only where bytes enter and leave the line,
// so the screens ought to cost a few percent more at most, and a typed line the same.
//
// usage: charsetbench DIR [REPS]   prints one line per figure.
// The door runs in this process on the test platform (a clock that moves only when the door
// waits, a sysop's screen without a terminal), its caller on a real socket line whose other
// end a thread drains, so the figures are the door's own work: its screens, the sysop's
// screen beside them, the translation and the system calls that carry the bytes. The two
// character sets are measured in turn, rep by rep, so that a slow stretch of the machine
// falls on both alike.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchutil.h"
#include "door/cardfile.h"
#include "door/quintar.h"
#include "frame/hgrove.h"
#include "platform/openfiles.h"
#include "serial/serial.h"
#include "support/fakes.h"

using namespace vellumet;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The caller's end of the socket: `door` is handed to the door as its line, `caller` types
// and reads what the door sent. The socket holds far more than one visit sends, and it is
// emptied between two measurements, so no reader's scheduling falls inside one.
struct CallerSocket {
    int door = -1, caller = -1;
    CallerSocket() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) std::abort();
        door = fds[0], caller = fds[1];
    }
    ~CallerSocket() {
        ::close(door);
        ::close(caller);
    }
    void type(const std::string& keys) const {
        if (::write(caller, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::abort();
    }
    // Everything sent so far.
    std::string take() const {
        char buf[65536];
        std::string got;
        for (ssize_t n; (n = ::read(caller, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        return got;
    }
    // Reads everything sent so far; how many bytes that was.
    size_t drain() const {
        char buf[65536];
        size_t total = 0;
        for (ssize_t n; (n = ::read(caller, buf, sizeof buf)) > 0;) total += static_cast<size_t>(n);
        return total;
    }
};

// A session as start-up leaves it for a remote ANSI caller on the (fake) serial line, the
// character set given on the command line.
void remoteCaller(const CallerSocket& line, const char* charsetSwitch) {
    resetSession();
    DoorSession& s = session();
    frame().commandLine = commandLineOf(std::string("DOOR.CFG ") + charsetSwitch);
    s.firstName = "Ann";
    s.userName = "Ann Lee";
    s.bbsName = "The Grove BBS";
    s.comPort = 1;
    s.localMode = 0;
    s.ansiOn = flagOn;
    s.colorOn = flagOn;
    s.localDisplayOn = flagOn;
    s.minutesLeftAtEntry = 60;
    s.doorStartMinute = clockMinutesNow();
    lineState().callerLine = LineDescription{.kind = LineKind::socket, .descriptor = line.door, .telnet = false};
    Int16 status = 0;
    serialInit({.comPort = 1}, status);
    decideCallerCharset();
}

// Runs `step` until the door would wait for input that never comes; microseconds taken.
template <class Step>
double timed(FakePlatform& fake, Step step) {
    fake.waiter.limitMillis = fake.clock.nowMillis + 500;
    auto start = Clock::now();
    try {
        step();
    } catch (const FakeTimeLimitReached&) {
    } catch (const DoorExit&) {
        std::fprintf(stderr, "charsetbench: the door ended\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The visit: ENTER at the title, B for the first card, Q back to the menu.
double visit(FakePlatform& fake, const CallerSocket& line, const char* charsetSwitch, size_t& sent) {
    remoteCaller(line, charsetSwitch);
    line.drain();
    line.type("\rbq");
    double us = timed(fake, [] { titleScreen(); });
    closeAllFiles();
    sent = line.drain();
    return us;
}

double typedLine(FakePlatform& fake, const CallerSocket& line, const char* charsetSwitch, const std::string& typed) {
    remoteCaller(line, charsetSwitch);
    line.drain();
    line.type(typed + "\r");
    double us = timed(fake, [] {
        getInput({.maxLength = 78, .timeoutSecs = 180, .echoFg = colour::lightGreen});
        // One line is all that was typed: wait for the next, which never comes.
        getInput({.maxLength = 78, .timeoutSecs = 180});
    });
    line.drain();
    return us;
}

// A paste of 78 keys and `extra` more into a field of 78, read in one batch, then ENTER:
// what the door sent back, and how many bells (a refused key's answer) of it.
void flood(FakePlatform& fake, const CallerSocket& line, size_t extra) {
    remoteCaller(line, "/CP437");
    line.drain();
    line.type(std::string(78, 'x') + std::string(extra, 'y') + "\r");
    timed(fake, [] {
        getInput({.maxLength = 78, .timeoutSecs = 180});
        getInput({.maxLength = 78, .timeoutSecs = 180});  // its wait sends what the first answered
    });
    std::string answer = line.take();
    std::printf("charset\tflood of %zu keys into a full field, one batch\tbells %zu\tbytes out %zu\n", extra,
                static_cast<size_t>(std::count(answer.begin(), answer.end(), '\a')), answer.size());
}

void makeCardFile(const fs::path& dir) {
    fs::create_directories(dir);
    std::ofstream out(dir / cardFileName, std::ios::binary | std::ios::trunc);
    BusinessCard card{"Caf\x82 Ol\x82", "Andr\x82", "Frapp\x82 Souffl\x82", "7 Via Caff\x8A",
                      "Paris 75001", "Jos\x82", "555-0199", "\x85 La Carte", "Open Six Days A Week"};
    for (const Text& line : formatCardLines(card)) out << line << "\r\n";
}

void report(const char* what, const std::vector<double>& cp437, const std::vector<double>& utf8, const char* extra) {
    Spread a = spreadOf(cp437), b = spreadOf(utf8);
    std::printf("charset\t%s\tCP437 %.1f us (iqr %.1f)\tUTF-8 %.1f us (iqr %.1f)\tratio %.3f%s\n", what, a.median,
                a.iqr, b.median, b.iqr, b.median / a.median, extra);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: charsetbench DIR [REPS]\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const int reps = argc > 2 ? std::atoi(argv[2]) : 2000;
    makeCardFile(dir);
    fs::current_path(dir);
    FakePlatform fake;
    CallerLineMaker realLines;
    platform().lineMaker = &realLines;
    CallerSocket line;

    const std::string ascii(70, 'x');
    std::string accented;  // 70 characters, one in seven accented: 80 bytes of UTF-8
    for (int i = 0; i < 70; ++i) accented += i % 7 == 3 ? "\xC3\xA9" : "x";

    std::vector<double> screens437, screens8, line437, line8, lineAccented;
    size_t bytes437 = 0, bytes8 = 0;
    for (int i = 0; i < reps; ++i) {
        screens437.push_back(visit(fake, line, "/CP437", bytes437));
        screens8.push_back(visit(fake, line, "/UTF8", bytes8));
        line437.push_back(typedLine(fake, line, "/CP437", ascii));
        line8.push_back(typedLine(fake, line, "/UTF8", ascii));
        lineAccented.push_back(typedLine(fake, line, "/UTF8", accented));
    }
    char sizes[96];
    std::snprintf(sizes, sizeof sizes, "\tbytes sent %zu / %zu", bytes437, bytes8);
    report("screens: title, menu, card, menu", screens437, screens8, sizes);
    report("typed line of 70 ASCII characters", line437, line8, "");
    report("typed line with 10 accented letters (UTF-8) against ASCII (CP437)", line437, lineAccented, "");
    flood(fake, line, 1000);
    return 0;
}
