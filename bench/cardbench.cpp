// Card file costs against the file's size: adding one card and reading the first card of a
// file of 10 cards and of one of 100,000 cards should cost the same, as neither ought to
// look at the cards already there. The same holds for a damaged file: reading a first card
// that lies behind 300 stray bytes, and a save that must first take off what a killed save
// left at the end, cost the same on both sizes.
//
// usage: cardbench DIR [REPS]   makes DIR/small and DIR/large, prints one line per figure;
//        cardbench --make DIR N  only writes a card file of N numbered cards into DIR.
// Both files stay in the page cache, so the figures are the door's own work and the
// system calls, not the disk. The two sizes are measured in turn, rep by rep, so that a
// slow stretch of the machine falls on both alike.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/cardfile.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "benchutil.h"

using namespace vellumet;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A card like one a caller would type, every field at its longest; the upper right text
// carries the card's number, so that a browse over the pty can tell one card from the next.
BusinessCard sampleCard(long number = 0) {
    char numbered[32];
    std::snprintf(numbered, sizeof numbered, "Card No. %06ld", number);
    return BusinessCard{"Acme Copiers And Printer", numbered, "Acme Copiers & Printers Co",
                        "1234 Industrial Parkway Rd", "Springfield, Il 62704-1234", "Jonathan Q. Smithers-Jones",
                        "(217) 555-0123 Ext. 4567", std::string(78, 'd'), std::string(78, 'e')};
}

// The bytes of one card block as appendCard writes them.
std::string blockBytes(const BusinessCard& card) {
    std::string bytes;
    for (const Text& line : formatCardLines(card)) bytes += line + "\r\n";
    return bytes;
}

// 300 bytes that are no card, as a damaged copy may hold.
std::string strayBytes() {
    std::string stray;
    for (int i = 0; i < 300; ++i) stray += static_cast<char>((i * 37 + 11) % 256);
    return stray;
}

// Writes a card file of `cards` numbered cards, 1 first, into `dir`, in large writes,
// behind `front`.
void makeCardFile(const fs::path& dir, long cards, const std::string& front = "") {
    fs::create_directories(dir);
    std::ofstream out(dir / cardFileName, std::ios::binary | std::ios::trunc);
    std::string batch = front;
    for (long number = 1; number <= cards; ++number) {
        batch += blockBytes(sampleCard(number));
        if (batch.size() >= (1u << 20) || number == cards) {
            out.write(batch.data(), static_cast<std::streamsize>(batch.size()));
            batch.clear();
        }
    }
}

// Microseconds one run of `step` takes in the card file's directory, after `prepare`.
template <class Prepare, class Step>
double timeIn(const fs::path& dir, Prepare prepare, Step step) {
    fs::current_path(dir);
    prepare();
    auto start = Clock::now();
    step();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Opens the card file, appends one card and closes it, as a saved card entry does.
void appendOneCard() {
    static const BusinessCard card = sampleCard();
    CardFile file = openCardFileForAppend();
    appendCard(file, card);
    closeCardFile(file);
}

// Leaves the end of the card file as a save killed between its two writes does: its line
// end written past the end, NUL bytes where the rest of its card belongs.
void leaveCutShortSave() {
    static const std::string cut = std::string(blockBytes(sampleCard()).size() - 2, '\0') + "\r\n";
    std::ofstream(cardFileName, std::ios::binary | std::ios::app) << cut;
}

void nothing() {}

// Opens the card file and reads its first card and whether another follows, as a browse
// does up to its first prompt and its first M.
void readFirstCard() {
    CardFile file = openCardFileForRead();
    CardBlock block = readCardBlock(file);
    if (block[0].empty() || cardFileAtEnd(file)) std::abort();
    closeCardFile(file);
}

// The real file calls, counted: every call a save makes through the file layer, and of
// them those that look at which file is open or at its size (fstat, stat).
struct CountingFiles : PosixFiles {
    int calls = 0, looks = 0;
    int open(const std::string& path, int flags, mode_t mode) override { return ++calls, PosixFiles::open(path, flags, mode); }
    ssize_t pread(int fd, void* buf, size_t n, off_t at) override { return ++calls, PosixFiles::pread(fd, buf, n, at); }
    ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) override {
        return ++calls, PosixFiles::pwrite(fd, buf, n, at);
    }
    int close(int fd) override { return ++calls, PosixFiles::close(fd); }
    int truncate(int fd, off_t size) override { return ++calls, PosixFiles::truncate(fd, size); }
    int tryLockRange(int fd, short type, off_t start, off_t length) override {
        return ++calls, PosixFiles::tryLockRange(fd, type, start, length);
    }
    off_t sizeOf(int fd) override { return ++calls, ++looks, PosixFiles::sizeOf(fd); }
    int fstat(int fd, struct stat& st) override { return ++calls, ++looks, PosixFiles::fstat(fd, st); }
    int stat(const std::string& path, struct stat& st) override { return ++calls, ++looks, PosixFiles::stat(path, st); }
};

// The calls of one save on the small file. The save before the check for a file replaced
// meanwhile looked once (the size, under the lock); the check may add one look, no more.
void countSaveCalls(const fs::path& small) {
    Platform before = platform(), counted = before;
    CountingFiles files;
    counted.files = &files;
    fs::current_path(small);
    setPlatform(counted);
    appendOneCard();
    setPlatform(before);
    std::printf("cards\tsave calls\tcalls %d\tlooks %d\tlooks before the file-replaced check 1\n", files.calls,
                files.looks);
}

// Times `step` on both files, alternating, and prints the medians and their ratio.
template <class Prepare, class Step>
void compare(const char* what, const fs::path& small, const fs::path& large, int reps, Prepare prepare, Step step) {
    std::vector<double> onSmall, onLarge;
    for (int i = 0; i < reps; ++i) {
        onSmall.push_back(timeIn(small, prepare, step));
        onLarge.push_back(timeIn(large, prepare, step));
    }
    Spread s = spreadOf(onSmall), l = spreadOf(onLarge);
    std::printf("cards\t%s\t%d reps\t10 cards %.2f us (IQR %.2f)\t100000 cards %.2f us (IQR %.2f)\tratio %.2f\n",
                what, reps, s.median, s.iqr, l.median, l.iqr, l.median / s.median);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: cardbench DIR [REPS]\n");
        return 2;
    }
    if (argc == 4 && std::string(argv[1]) == "--make") {
        makeCardFile(argv[2], std::atol(argv[3]));
        return 0;
    }
    fs::path dir = fs::absolute(argv[1]);
    int reps = argc > 2 ? std::atoi(argv[2]) : 2000;
    PosixFiles files;
    Platform host;
    host.files = &files;
    setPlatform(host);

    fs::path small = dir / "small", large = dir / "large";
    makeCardFile(small, 10);
    makeCardFile(large, 100000);
    std::printf("cards\tfile sizes\t\t10 cards %ju bytes\t100000 cards %ju bytes\n",
                static_cast<uintmax_t>(fs::file_size(small / cardFileName)),
                static_cast<uintmax_t>(fs::file_size(large / cardFileName)));
    fs::path smallDamaged = dir / "small-damaged", largeDamaged = dir / "large-damaged";
    makeCardFile(smallDamaged, 10, strayBytes());
    makeCardFile(largeDamaged, 100000, strayBytes());
    try {
        compare("read first card", small, large, reps, nothing, readFirstCard);
        compare("append one card", small, large, reps, nothing, appendOneCard);
        compare("read first card behind 300 stray bytes", smallDamaged, largeDamaged, reps, nothing, readFirstCard);
        compare("append after a cut-short save", small, large, reps, leaveCutShortSave, appendOneCard);
        countSaveCalls(small);
    } catch (const DoorError& e) {
        std::fprintf(stderr, "card file error %d\n", e.code);
        return 1;
    }
    return 0;
}
