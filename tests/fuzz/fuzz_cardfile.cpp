// Feeds arbitrary bytes to the card reader as VELLUMET.DAT, then saves a card after them and
// reads the file again: every card read holds its box's top and bottom lines and no line
// wider than a card line, and after the save exactly the same cards are read, the new one
// after them, and a file that was whole cards alone still is. So no damage makes the reader
// show part of a card, or a save lose one or leave stray bytes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/cardfile.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/openfiles.h"
#include "platform/platform.h"

namespace {

using namespace vellumet;

// The card file lives in a scratch directory, made once, that each run works in; the
// fuzzer's own directory is the working directory between runs, as it reads its corpus
// by relative paths.
class ScratchDirectory {
public:
    ScratchDirectory() {
        // Removed again when the fuzzer ends.
        static const struct Made {
            std::string path;
            ~Made() { std::filesystem::remove_all(path); }
        } made{[] {
            char tmpl[] = "/tmp/vellumet-fuzz-cards-XXXXXX";
            if (!mkdtemp(tmpl)) std::abort();
            return std::string(tmpl);
        }()};
        const std::string& path = made.path;
        static PosixFiles files;
        setPlatform(Platform{.files = &files});
        home_ = open(".", O_RDONLY | O_DIRECTORY);
        if (home_ < 0 || chdir(path.c_str()) != 0) std::abort();
    }
    ~ScratchDirectory() {
        if (fchdir(home_) != 0) std::abort();
        close(home_);
    }

private:
    int home_;
};

CardFileMap mapOfFile() {
    CardFile f = openCardFileForRead();
    CardFileMap map = mapCardFile(f);
    closeCardFile(f);
    return map;
}

std::vector<CardBlock> readAll() {
    std::vector<CardBlock> cards;
    CardFile f = openCardFileForRead();
    while (!cardFileAtEnd(f)) cards.push_back(readCardBlock(f));
    closeCardFile(f);
    return cards;
}

const BusinessCard saved{"Saved", "After", "The Damage", "1 Main St", "Springfield", "Ann", "555-0100",
                         "described", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScratchDirectory scratch;
    std::ofstream(cardFileName, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const CardBlock box = formatCardLines(BusinessCard{});
    try {
        std::vector<CardBlock> before = readAll();
        bool damaged = false;
        {
            // The sysop's map of the file finds the same cards, its stretches in order.
            CardFileMap map = mapOfFile();
            damaged = !map.damage.empty();
            if (map.cards.size() != before.size()) std::abort();
            long long at = 0;
            for (size_t i = 0; i < map.cards.size(); ++i) {
                if (map.cards[i].lines != before[i] || map.cards[i].start < at) std::abort();
                at = map.cards[i].end;
                (void)cardOfLines(map.cards[i].lines);
            }
            for (const DamagedStretch& d : map.damage)
                if (d.start >= d.end || d.end > map.size) std::abort();
        }
        for (const CardBlock& card : before) {
            if (card[0] != box[0] || card[10] != box[10]) std::abort();
            for (const Text& line : card)
                if (line.size() > cardLineWidth) std::abort();
        }
        CardFile out = openCardFileForAppend();
        appendCard(out, saved);
        closeCardFile(out);
        std::vector<CardBlock> after = readAll();
        before.push_back(formatCardLines(saved));
        if (after != before) std::abort();
        // A save after whole cards alone adds no byte but its card.
        if (!damaged && !mapOfFile().damage.empty()) std::abort();
    } catch (const DoorError&) {
        std::abort();
    }
    closeAllFiles();
    return 0;
}
