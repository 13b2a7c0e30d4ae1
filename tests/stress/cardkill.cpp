// The card file under SIGKILL: writer processes save cards through the door's own append
// while the parent kills one of them at a random moment, again and again; then the file is
// read as a browse reads it. Every save that returned must be read back whole, in each
// writer's order, and nothing else may be read as a card but saves that were cut off after
// their write had gone through whole. Prints the kills, the saves and the misread cards;
// exits 1 when any card was misread or lost.
//
// usage: cardkill [--kills N] [--writers W] [--round K] [--seed S] [--dir DIR]
//   K kills make one round on a fresh file (default 250), so the files stay small.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "door/cardfile.h"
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
[[noreturn]] void writerLoop(int writer, long first, Progress& progress) {
    for (long n = first;; ++n) {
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

// What the parent knows of each card number of each writer.
enum class Fate : char { none, saved, uncertain };

struct Tally {
    long kills = 0, saved = 0, cutWhole = 0, misread = 0, lost = 0, strayBytes = 0, damagedRounds = 0;
};

struct Writers {
    std::vector<pid_t> pids;
    std::vector<std::vector<Fate>> fates;
    Progress* progress;
};

pid_t startWriter(Writers& w, int i) {
    long first = w.progress[i].started.load() + 1;
    w.progress[i].done.store(first - 1);
    w.progress[i].started.store(first - 1);
    pid_t pid = fork();
    if (pid == 0) writerLoop(i, first, w.progress[i]);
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

// Reads the round's file as a browse does and checks every card against what was saved.
void checkRound(Writers& w, Tally& t) {
    std::vector<long> lastRead(w.fates.size(), -1);
    std::vector<std::vector<bool>> seen(w.fates.size());
    long cardsRead = 0;
    CardFile file = openCardFileForRead();
    while (!cardFileAtEnd(file)) {
        CardBlock card = readCardBlock(file);
        int writer = -1;
        long number = -1;
        const std::string& tagged = card[12];
        if (tagged.size() < 65 || std::sscanf(tagged.c_str() + 65, "W%d N%ld", &writer, &number) != 2 || writer < 0 ||
            writer >= static_cast<int>(w.fates.size()) || number < 0 ||
            number >= static_cast<long>(w.fates[writer].size()) || card != formatCardLines(taggedCard(writer, number)) ||
            w.fates[writer][number] == Fate::none || number <= lastRead[writer]) {
            ++t.misread;
            continue;
        }
        ++cardsRead;
        lastRead[writer] = number;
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
            if (w.fates[i][n] == Fate::saved && (n >= seen[i].size() || !seen[i][n])) ++t.lost;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--kills") o.kills = std::atol(v.c_str());
        else if (k == "--writers") o.writers = std::atoi(v.c_str());
        else if (k == "--round") o.round = std::atol(v.c_str());
        else if (k == "--seed") o.seed = static_cast<unsigned>(std::atol(v.c_str()));
        else if (k == "--dir") o.dir = v;
        else {
            std::fprintf(stderr, "usage: cardkill [--kills N] [--writers W] [--round K] [--seed S] [--dir DIR]\n");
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
    std::mt19937 random(o.seed);
    Tally t;
    try {
        while (t.kills < o.kills) {
            fs::remove(cardFileName);
            Writers w{std::vector<pid_t>(static_cast<size_t>(o.writers)),
                      std::vector<std::vector<Fate>>(static_cast<size_t>(o.writers)), new (shared) Progress[o.writers]};
            for (int i = 0; i < o.writers; ++i) {
                w.progress[i].started.store(-1);
                w.pids[static_cast<size_t>(i)] = startWriter(w, i);
            }
            for (long k = 0; k < o.round && t.kills < o.kills; ++k) {
                timespec pause{0, static_cast<long>(random() % 400'000)};
                nanosleep(&pause, nullptr);
                int i = static_cast<int>(random() % static_cast<unsigned>(o.writers));
                killWriter(w, i, t);
                w.pids[static_cast<size_t>(i)] = startWriter(w, i);
            }
            for (int i = 0; i < o.writers; ++i) killWriter(w, i, t);
            checkRound(w, t);
        }
    } catch (const DoorError& e) {
        std::fprintf(stderr, "cardkill: reading the card file: error %d\n", e.code);
        return 2;
    }
    if (o.dir.empty()) fs::remove_all(dir);
    std::printf("cardkill: %ld kills, %ld completed saves read back, %ld cut-off saves read whole, "
                "%ld misread cards, %ld lost saves; %ld stray bytes in %ld of the rounds' files\n",
                t.kills, t.saved, t.cutWhole, t.misread, t.lost, t.strayBytes, t.damagedRounds);
    return t.misread == 0 && t.lost == 0 ? 0 : 1;
}
