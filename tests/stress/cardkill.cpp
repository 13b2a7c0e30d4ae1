// The card file under SIGKILL: writer processes save cards through the door's own append
// while the parent kills one of them at a random moment, again and again; then the file is
// read as a browse reads it. Every save that returned must be read back whole, in each
// writer's order, and nothing else may be read as a card but saves that were cut off after
// their write had gone through whole. After each round's kills one more save is made, and
// it must leave no NUL byte of a save cut short in the file. Prints the kills, the saves,
// the misread cards and the NUL bytes; exits 1 when any card was misread or lost or a NUL
// byte was left.
//
// With --tools one more process runs the sysop's card commands in a loop, removing a card
// at random and running check --repair, and is killed now and then too. Each round then
// ends with check --repair: every card saved must be there exactly once unless it was
// removed, the file must read with no damage, and no copy a killed run left may remain.
//
// usage: cardkill [--kills N] [--writers W] [--round K] [--seed S] [--dir DIR] [--tools]
//   K kills make one round on a fresh file (default 250), so the files stay small.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "door/cardfile.h"
#include "door/cardtools.h"
#include "platform/blockappend.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"

using namespace vellumet;
namespace fs = std::filesystem;

namespace {

struct Options {
    long kills = 1000;
    int writers = 8;
    long round = 250;
    unsigned seed = 1;
    std::string dir;
    bool tools = false;
};

// What a writer has got to, in memory the parent shares: the save it began last and the
// one it finished last.
struct Progress {
    std::atomic<long> started, done;
};

// A card at its longest, as a caller may save it, tagged with its writer and number.
BusinessCard taggedCard(int writer, long number) {
    char tag[32];
    std::snprintf(tag, sizeof tag, "W%02d N%08ld", writer, number);
    return BusinessCard{"Acme Copiers And Printer", tag, "Acme Copiers & Printers Co",
                        "1234 Industrial Parkway Rd", "Springfield, Il 62704-1234", "Jonathan Q. Smithers-Jones",
                        "(217) 555-0123 Ext. 4567", std::string(78, 'd'), std::string(65, 'e') + tag};
}

// The writer process: saves numbered cards from `first` on until it is killed.
[[noreturn]] void writerLoop(int writer, long first, Progress& progress, bool paced) {
    std::mt19937 random(static_cast<unsigned>(writer * 7919 + first));
    for (long n = first;; ++n) {
        // Beside the card commands, writers save as callers do, now and then, so that the
        // commands' rewrites of the whole file meet saves waiting and under way.
        if (paced) {
            timespec pause{0, static_cast<long>(random() % 20'000'000)};
            nanosleep(&pause, nullptr);
        }
        progress.started.store(n);
        try {
            CardFile file = openCardFileForAppend();
            appendCard(file, taggedCard(writer, n));
            closeCardFile(file);
        } catch (const DoorError& e) {
            std::fprintf(stderr, "cardkill: writer %d: error %d\n", writer, e.code);
            _exit(2);
        }
        progress.done.store(n);
    }
}

// The cards the tool process removed, in memory the parent shares: each is marked
// `removing` before the command runs and `removed` once it has succeeded.
enum RemovalState : int { notRemoved, removing, removed };
struct Removal {
    int writer;
    long number;
    std::atomic<int> state;
};
constexpr long removalSlots = 1 << 16;
struct Removals {
    std::atomic<long> count;
    Removal slots[removalSlots];
};

// The writer and number a card of this test carries, or false for any other card.
bool tagOf(const CardBlock& card, int& writer, long& number) {
    const std::string& tagged = card[12];
    return tagged.size() >= 65 && std::sscanf(tagged.c_str() + 65, "W%d N%ld", &writer, &number) == 2;
}

int quietly(const std::vector<std::string>& words) {
    static FILE* null = std::fopen("/dev/null", "w");
    return runCardTool(words, CardToolStreams{.in = nullptr, .out = null, .err = null, .utf8 = false});
}

// The tool process: removes a card at random, and every fourth turn repairs the file.
[[noreturn]] void toolLoop(Removals& removals, unsigned seed) {
    std::mt19937 random(seed);
    for (long turn = 0;; ++turn) {
        if (turn % 4 == 3) {
            quietly({"check", "--repair"});
            continue;
        }
        CardFileMap map;
        try {
            CardFile f = openCardFileForRead();
            {
                FileLock lock(f.fd, F_RDLCK);
                map = mapCardFile(f);
            }
            closeCardFile(f);
        } catch (const DoorError&) {
            continue;  // no card saved yet
        }
        if (map.cards.empty()) continue;
        size_t n = random() % map.cards.size();
        int writer = -1;
        long number = -1;
        if (!tagOf(map.cards[n].lines, writer, number)) continue;
        long slot = removals.count.load();
        if (slot >= removalSlots) continue;
        removals.slots[slot].writer = writer;
        removals.slots[slot].number = number;
        removals.slots[slot].state.store(removing);
        removals.count.store(slot + 1);
        int status = quietly({"remove", std::to_string(n + 1), "--yes", "--no-backup"});
        removals.slots[slot].state.store(status == 0 ? removed : notRemoved);
    }
}

// What the parent knows of each card number of each writer.
enum class Fate : char { none, saved, uncertain };

struct Tally {
    long kills = 0, saved = 0, cutWhole = 0, misread = 0, lost = 0, strayBytes = 0, damagedRounds = 0, nulBytes = 0;
    long toolKills = 0, removed = 0, removedButRead = 0, damagedAfterRepair = 0, leftovers = 0;
};

struct Writers {
    std::vector<pid_t> pids;
    std::vector<std::vector<Fate>> fates;
    Progress* progress;
    Removals* removals = nullptr;  // with --tools
    pid_t tool = -1;
};

void startTool(Writers& w, unsigned seed) {
    w.tool = fork();
    if (w.tool == 0) toolLoop(*w.removals, seed);
    if (w.tool < 0) {
        std::perror("cardkill: fork");
        std::exit(2);
    }
}

void killTool(Writers& w, Tally& t) {
    kill(w.tool, SIGKILL);
    int status = 0;
    waitpid(w.tool, &status, 0);
    if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
        std::fprintf(stderr, "cardkill: the tool process ended on its own\n");
        std::exit(2);
    }
    ++t.toolKills;
}

// How each card stands after the tool process's removals: removed for sure, or perhaps.
enum class Removed : char { no, perhaps, yes };
std::vector<std::vector<Removed>> removalsOf(const Writers& w) {
    std::vector<std::vector<Removed>> out(w.fates.size());
    for (size_t i = 0; i < out.size(); ++i) out[i].resize(w.fates[i].size(), Removed::no);
    if (!w.removals) return out;
    for (long k = 0; k < w.removals->count.load(); ++k) {
        const Removal& r = w.removals->slots[k];
        if (r.writer < 0 || r.writer >= static_cast<int>(out.size()) || r.number < 0 ||
            r.number >= static_cast<long>(out[r.writer].size()))
            continue;
        int state = r.state.load();
        Removed& mark = out[r.writer][r.number];
        if (state == removed) mark = Removed::yes;
        else if (state == removing && mark == Removed::no) mark = Removed::perhaps;
    }
    return out;
}

pid_t startWriter(Writers& w, int i) {
    long first = w.progress[i].started.load() + 1;
    w.progress[i].done.store(first - 1);
    w.progress[i].started.store(first - 1);
    pid_t pid = fork();
    if (pid == 0) writerLoop(i, first, w.progress[i], w.removals != nullptr);
    if (pid < 0) {
        std::perror("cardkill: fork");
        std::exit(2);
    }
    return pid;
}

// Kills a writer, waits for it and books what it got done.
void killWriter(Writers& w, int i, Tally& t) {
    kill(w.pids[i], SIGKILL);
    int status = 0;
    waitpid(w.pids[i], &status, 0);
    if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
        std::fprintf(stderr, "cardkill: writer %d ended on its own\n", i);
        std::exit(2);
    }
    ++t.kills;
    long started = w.progress[i].started.load(), done = w.progress[i].done.load();
    std::vector<Fate>& fates = w.fates[i];
    if (static_cast<long>(fates.size()) <= started) fates.resize(static_cast<size_t>(started) + 1, Fate::none);
    for (long n = done; n >= 0 && fates[static_cast<size_t>(n)] == Fate::none; --n) fates[static_cast<size_t>(n)] = Fate::saved;
    if (started > done) fates[static_cast<size_t>(started)] = Fate::uncertain;
}

// The next save after the kills, as the next caller makes it, booked as the first
// writer's next card; then the NUL bytes a save cut short left, which that save must have
// taken off, are counted.
void saveAfterTheKills(Writers& w, Tally& t) {
    long n = w.progress[0].started.load() + 1;
    CardFile file = openCardFileForAppend();
    appendCard(file, taggedCard(0, n));
    closeCardFile(file);
    w.progress[0].started.store(n);
    w.fates[0].resize(static_cast<size_t>(n) + 1, Fate::none);
    w.fates[0][static_cast<size_t>(n)] = Fate::saved;
    std::ifstream in(cardFileName, std::ios::binary);
    t.nulBytes += std::count(std::istreambuf_iterator<char>(in), {}, '\0');
}

// Reads the round's file as a browse does and checks every card against what was saved.
void checkRound(Writers& w, Tally& t) {
    if (w.removals) {
        quietly({"check", "--repair", "--no-backup"});
        // That run took away the copies the killed runs left.
        for (const auto& entry : fs::directory_iterator("."))
            if (entry.path().filename().string().starts_with(".VELLUMET.")) ++t.leftovers;
        CardFile f = openCardFileForRead();
        FileLock lock(f.fd, F_RDLCK);
        if (!mapCardFile(f).damage.empty()) ++t.damagedAfterRepair;
    }
    std::vector<std::vector<Removed>> removedCards = removalsOf(w);
    std::vector<long> lastRead(w.fates.size(), -1);
    std::vector<std::vector<bool>> seen(w.fates.size());
    long cardsRead = 0;
    CardFile file = openCardFileForRead();
    while (!cardFileAtEnd(file)) {
        CardBlock card = readCardBlock(file);
        int writer = -1;
        long number = -1;
        if (!tagOf(card, writer, number) || writer < 0 ||
            writer >= static_cast<int>(w.fates.size()) || number < 0 ||
            number >= static_cast<long>(w.fates[writer].size()) || card != formatCardLines(taggedCard(writer, number)) ||
            w.fates[writer][number] == Fate::none || number <= lastRead[writer]) {
            ++t.misread;
            continue;
        }
        ++cardsRead;
        lastRead[writer] = number;
        if (removedCards[writer][number] == Removed::yes) ++t.removedButRead;
        if (seen[writer].size() <= static_cast<size_t>(number)) seen[writer].resize(static_cast<size_t>(number) + 1);
        seen[writer][number] = true;
        if (w.fates[writer][number] == Fate::uncertain) ++t.cutWhole;
        else ++t.saved;
    }
    if (file.damageSeen) ++t.damagedRounds;
    long blockSize = 0;
    for (const Text& line : formatCardLines(taggedCard(0, 0))) blockSize += static_cast<long>(line.size()) + 2;
    t.strayBytes += static_cast<long>(fs::file_size(cardFileName)) - cardsRead * blockSize;
    closeCardFile(file);
    for (size_t i = 0; i < w.fates.size(); ++i)
        for (size_t n = 0; n < w.fates[i].size(); ++n)
            if (removedCards[i][n] == Removed::yes) ++t.removed;
            else if (w.fates[i][n] == Fate::saved && removedCards[i][n] == Removed::no &&
                     (n >= seen[i].size() || !seen[i][n]))
                ++t.lost;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        if (k == "--tools") {
            o.tools = true;
            continue;
        }
        if (i + 1 == argc) k = "";  // an option without its value
        std::string v = k.empty() ? "" : argv[++i];
        if (k == "--kills") o.kills = std::atol(v.c_str());
        else if (k == "--writers") o.writers = std::atoi(v.c_str());
        else if (k == "--round") o.round = std::atol(v.c_str());
        else if (k == "--seed") o.seed = static_cast<unsigned>(std::atol(v.c_str()));
        else if (k == "--dir") o.dir = v;
        else {
            std::fprintf(stderr,
                         "usage: cardkill [--kills N] [--writers W] [--round K] [--seed S] [--dir DIR] [--tools]\n");
            std::exit(2);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    std::string dir = o.dir;
    if (dir.empty()) {
        std::string tmpl = (fs::temp_directory_path() / "vellumet-cardkill-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return 2;
        dir = tmpl;
    }
    fs::create_directories(dir);
    fs::current_path(dir);
    PosixFiles files;
    setPlatform(Platform{.files = &files});
    void* shared = mmap(nullptr, sizeof(Progress) * static_cast<size_t>(o.writers), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return 2;
    void* sharedRemovals = o.tools ? mmap(nullptr, sizeof(Removals), PROT_READ | PROT_WRITE,
                                          MAP_SHARED | MAP_ANONYMOUS, -1, 0)
                                   : nullptr;
    if (sharedRemovals == MAP_FAILED) return 2;
    std::mt19937 random(o.seed);
    Tally t;
    try {
        while (t.kills < o.kills) {
            fs::remove(cardFileName);
            Writers w{std::vector<pid_t>(static_cast<size_t>(o.writers)),
                      std::vector<std::vector<Fate>>(static_cast<size_t>(o.writers)), new (shared) Progress[o.writers]};
            if (o.tools) w.removals = new (sharedRemovals) Removals{};
            for (int i = 0; i < o.writers; ++i) {
                w.progress[i].started.store(-1);
                w.pids[static_cast<size_t>(i)] = startWriter(w, i);
            }
            if (o.tools) startTool(w, static_cast<unsigned>(random()));
            for (long k = 0; k < o.round && t.kills < o.kills; ++k) {
                // The card commands rewrite the whole file: they get more time between kills.
                timespec pause{0, static_cast<long>(random() % (o.tools ? 10'000'000 : 400'000))};
                nanosleep(&pause, nullptr);
                if (o.tools && k % 10 == 9) {
                    killTool(w, t);
                    startTool(w, static_cast<unsigned>(random()));
                    continue;
                }
                int i = static_cast<int>(random() % static_cast<unsigned>(o.writers));
                killWriter(w, i, t);
                w.pids[static_cast<size_t>(i)] = startWriter(w, i);
            }
            for (int i = 0; i < o.writers; ++i) killWriter(w, i, t);
            if (o.tools) killTool(w, t);
            saveAfterTheKills(w, t);
            checkRound(w, t);
        }
    } catch (const DoorError& e) {
        std::fprintf(stderr, "cardkill: reading the card file: error %d\n", e.code);
        return 2;
    }
    if (o.dir.empty()) fs::remove_all(dir);
    std::printf("cardkill: %ld kills, %ld completed saves read back, %ld cut-off saves read whole, "
                "%ld misread cards, %ld lost saves; %ld stray bytes in %ld of the rounds' files, "
                "%ld NUL bytes after the next save\n",
                t.kills, t.saved, t.cutWhole, t.misread, t.lost, t.strayBytes, t.damagedRounds, t.nulBytes);
    if (o.tools)
        std::printf("cardkill: the card commands, killed %ld times, removed %ld cards; %ld removed cards read, "
                    "%ld rounds with damage after check --repair, %ld copies of killed runs left\n",
                    t.toolKills, t.removed, t.removedButRead, t.damagedAfterRepair, t.leftovers);
    bool sound = t.misread == 0 && t.lost == 0 && t.nulBytes == 0 && t.removedButRead == 0 &&
                 t.damagedAfterRepair == 0 && t.leftovers == 0;
    return sound ? 0 : 1;
}
