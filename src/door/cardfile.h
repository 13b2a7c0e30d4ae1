// The card record and the shared card file VELLUMET.DAT.
#pragma once
#include <sys/types.h>

#include <array>
#include <string>
#include <vector>

#include "platform/vocabulary.h"

namespace vellumet {

inline constexpr const char* cardFileName = "VELLUMET.DAT";
constexpr int cardLines = 13;

struct BusinessCard {
    Text upperLeft, upperRight, centerText, address, cityStateZip, contact, phone;
    Text description1, description2;
};

using CardBlock = std::array<Text, cardLines>;

// The 13 lines of a card's block, without line ends.
CardBlock formatCardLines(const BusinessCard& card);
// The centred row of a text of at most 26 characters.
Text centredCardRow(const Text& text);
// The texts of a card taken back out of its stored lines. Blanks at the ends of a text
// cannot be told from the frame's padding and are not kept; a line that is not the door's
// own layout gives what it holds between the frame bars, trimmed.
BusinessCard cardOfLines(const CardBlock& lines);

// Where the card reader reports a damaged card file in the error log.
constexpr int cardReaderPlace = 140;

// The card file while it is open. Reading finds each card by its box's top and bottom
// lines and skips whatever lies between cards (a card cut short, stray bytes), so damage
// in one place hides no card after it.
struct CardFile {
    std::string path = cardFileName;
    int fd = -1;
    int openFlags = 0;       // how `path` is opened, again too when a rewrite replaced the file
    long long position = 0;    // just past the last card read
    bool lookedAhead = false;  // `ahead` holds the search from `position`
    bool aheadFound = false;   // that search found a whole card, ending at `aheadEnd`
    long long aheadEnd = 0;
    CardBlock ahead{};
    bool damageSeen = false;   // bytes other than cards and trailing end-of-file marks were met
};

CardFile openCardFileForAppend(const std::string& path = cardFileName);
// Appends the card's block under an exclusive lock, after ending a last line left without
// its line end; a card cut short by a kill holds NUL bytes, which the reader skips, so a
// card is either whole in the file or never shown, and which the next save takes off.
void appendCard(CardFile& file, const BusinessCard& card);
// For a rewrite by the sysop's tools: never through a link and never made anew. The file
// is only read and locked; the rewrite renames a new file over its name.
CardFile openCardFileForRewrite(const std::string& path);
CardFile openCardFileForRead(const std::string& path = cardFileName);
// Reads the next whole card; error 62 when none follows. Each line holds at most the
// card line's width of the stored text.
CardBlock readCardBlock(CardFile& file);
// True when no whole card follows the read position.
bool cardFileAtEnd(CardFile& file);
void closeCardFile(CardFile& file);

// The width of a card line; a longer stored line is cut to it.
constexpr size_t cardLineWidth = 78;

// The exclusive lock of an append or a rewrite, taken on the file that is at the card
// file's path once the lock is held: a rewrite renames a new file over the old one, and a
// writer that opened or waited on the old one moves to the new one (`file.fd` changes).
// What is at the path is looked at without opening it, and the fstat that tells which file
// is open also gives its size, which an append needs anyway: the check costs one stat.
class CardFileLock {
public:
    explicit CardFileLock(CardFile& file);
    ~CardFileLock();
    CardFileLock(const CardFileLock&) = delete;
    CardFileLock& operator=(const CardFileLock&) = delete;
    off_t size() const { return size_; }  // the file's size once the lock was held

private:
    CardFile& file_;
    off_t size_ = 0;
};

// The card file as the reader sees it, for the sysop's tools: where each whole card lies
// and every stretch of bytes the reader skips.
struct StoredCard {
    long long start = 0, end = 0;  // its bytes, from its top line to past its last line end
    CardBlock lines;
    bool lineEndMissing = false;  // the last card of the file, its last line without a line end
};
enum class Damage { tornCard, strayBytes, endOfFileMarks };
struct DamagedStretch {
    long long start = 0, end = 0;
    Damage kind = Damage::strayBytes;
};
struct CardFileMap {
    std::vector<StoredCard> cards;
    std::vector<DamagedStretch> damage;
    long long size = 0;
};
// Reads the whole open card file; the caller holds a lock on it.
CardFileMap mapCardFile(const CardFile& file);
const char* damageName(Damage kind);

}  // namespace vellumet
