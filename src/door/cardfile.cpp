#include "door/cardfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/blockappend.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/openfiles.h"
#include "platform/platform.h"

namespace vellumet {

namespace {

// Code page 437 box characters of the card frame.
const Text topLeft = "\xC9", topRight = "\xBB", bottomLeft = "\xC8", bottomRight = "\xBC";
const Text vertical = "\xBA";
const char horizontal = '\xCD';
constexpr int innerWidth = 76;
constexpr size_t chunkSize = 4096;

Text spaces(long n) { return Text(n > 0 ? static_cast<size_t>(n) : 0, ' '); }

long lengthOf(const Text& t) { return static_cast<long>(t.size()); }

// A frame row with one text against each margin, two spaces in from the frame.
Text splitRow(const Text& left, const Text& right) {
    return vertical + "  " + left + spaces(innerWidth - 4 - lengthOf(left) - lengthOf(right)) + right + "  " +
           vertical;
}

Text emptyRow() { return vertical + spaces(innerWidth) + vertical; }

// Where each text of a card goes: a row with one text against each margin, a centred row,
// or a line of its own below the box.
enum class RowKind { split, centred, plain };
struct CardRow {
    int line;  // from 0
    RowKind kind;
    Text BusinessCard::*first;
    Text BusinessCard::*second = nullptr;
};
constexpr CardRow cardRows[] = {
    {1, RowKind::split, &BusinessCard::upperLeft, &BusinessCard::upperRight},
    {4, RowKind::centred, &BusinessCard::centerText},
    {5, RowKind::centred, &BusinessCard::address},
    {6, RowKind::centred, &BusinessCard::cityStateZip},
    {9, RowKind::split, &BusinessCard::contact, &BusinessCard::phone},
    {11, RowKind::plain, &BusinessCard::description1},
    {12, RowKind::plain, &BusinessCard::description2},
};

Text trimmed(std::string_view t) {
    size_t from = t.find_first_not_of(' ');
    if (from == std::string_view::npos) return "";
    return Text(t.substr(from, t.find_last_not_of(' ') + 1 - from));
}

// A row's text inside the frame bars and the two blanks that margin texts keep from them.
std::string_view betweenBars(std::string_view row) {
    if (row.starts_with(vertical)) row.remove_prefix(1);
    if (row.ends_with(vertical)) row.remove_suffix(1);
    return row;
}

// The two margin texts of a row: the gap between them is the row's longest run of blanks
// (at least 20 wide in the door's layout, as no text is longer than 26).
std::pair<Text, Text> splitTexts(std::string_view inner) {
    size_t best = 0, bestAt = inner.size(), run = 0;
    for (size_t i = 0; i <= inner.size(); ++i) {
        if (i < inner.size() && inner[i] == ' ') {
            ++run;
            continue;
        }
        if (run > best) best = run, bestAt = i - run;
        run = 0;
    }
    if (best == 0) return {trimmed(inner), ""};
    return {trimmed(inner.substr(0, bestAt)), trimmed(inner.substr(bestAt + best))};
}

// The box's top and bottom lines, by which the reader knows a card.
const Text& topRule() {
    static const Text rule = topLeft + Text(innerWidth, horizontal) + topRight;
    return rule;
}
const Text& bottomRule() {
    static const Text rule = bottomLeft + Text(innerWidth, horizontal) + bottomRight;
    return rule;
}

[[noreturn]] void raiseErrno(int err) { throw DoorError{errorCodeOfErrno(err)}; }

// One line of the card file as the reader keeps it, however long it is: the first card
// line's width of its text, and of a longer line also the last. CRs are dropped, so CR LF
// and LF-only files read alike. A NUL is what a save cut short leaves where the rest of
// its card belongs; no card holds one.
struct ScannedLine {
    Text head, tail;
    size_t length = 0;      // bytes without the CRs
    bool hasNul = false;

    ScannedLine() { head.reserve(cardLineWidth); }
    // Starts the next line, keeping the room the last one took.
    void clear() {
        head.clear();
        tail.clear();
        length = 0;
        hasNul = false;
    }
    void add(char c) {
        if (c == '\0') hasNul = true;
        if (c == '\r') return;
        ++length;
        if (head.size() < cardLineWidth) {
            head += c;
            return;
        }
        if (tail.empty()) tail = head;
        tail += c;
        if (tail.size() >= 2 * cardLineWidth) tail.erase(0, tail.size() - cardLineWidth);
    }
    // Adds a stretch of a line at once; bytes the reader treats specially go one by one.
    void addRun(const char* p, size_t n) {
        size_t plain = n > 0 && p[n - 1] == '\r' ? n - 1 : n;  // the CR of a CR LF
        if (std::memchr(p, '\r', plain) || std::memchr(p, '\0', plain)) plain = 0;
        if (plain > 0) {
            length += plain;
            size_t take = std::min(plain, cardLineWidth - std::min(head.size(), cardLineWidth));
            head.append(p, take);
            if (take < plain) {
                if (tail.empty()) tail = head;
                tail.append(p + take, plain - take);
                if (tail.size() >= 2 * cardLineWidth) tail.erase(0, tail.size() - cardLineWidth);
            }
        }
        for (size_t i = plain; i < n; ++i) add(p[i]);
    }
    // A card's first line, alone or run on from stray bytes in front of it.
    bool endsInTopRule() const {
        const Text& end = length > cardLineWidth ? tail : head;
        return end.size() >= cardLineWidth && end.compare(end.size() - cardLineWidth, cardLineWidth, topRule()) == 0;
    }
    bool isBottomRule() const { return length == cardLineWidth && head == bottomRule(); }
};

// Reads the card file line by line from an offset up to an end, a chunk at a time. As the
// DOS line reader has it, the bytes after the last LF are a line too, the file's last.
class LineScanner {
public:
    LineScanner(int fd, long long from, long long end) : fd_(fd), next_(from), bufAt_(from), end_(end) {}
    // False at the end.
    bool next(ScannedLine& line) {
        line.clear();
        lineStart_ = next_;
        bool any = false;
        for (;;) {
            if (pos_ == len_ && !fill()) {
                next_ = lineEnd_ = bufAt_ + static_cast<long long>(pos_);
                if (any) lastEnded_ = false;
                return any;
            }
            any = true;
            const char* from = buf_ + pos_;
            const char* lf = static_cast<const char*>(std::memchr(from, '\n', len_ - pos_));
            size_t run = lf ? static_cast<size_t>(lf - from) : len_ - pos_;
            line.addRun(from, run);
            pos_ += run;
            if (lf) {
                lineEnd_ = bufAt_ + static_cast<long long>(pos_);
                lastEnded_ = true;
                ++pos_;
                next_ = bufAt_ + static_cast<long long>(pos_);
                return true;
            }
        }
    }
    // Where the line after the last one read starts.
    long long offset() const { return next_; }
    // Where the last line read starts, and where its LF (or the end) is.
    long long lineStart() const { return lineStart_; }
    long long lineEnd() const { return lineEnd_; }
    // Whether the last line read had its line end.
    bool lastLineEnded() const { return lastEnded_; }

private:
    bool fill() {
        bufAt_ += static_cast<long long>(len_);
        len_ = pos_ = 0;
        if (bufAt_ >= end_) return false;
        size_t want = static_cast<size_t>(std::min<long long>(sizeof buf_, end_ - bufAt_));
        ssize_t n = platform().files->pread(fd_, buf_, want, static_cast<off_t>(bufAt_));
        if (n < 0) raiseErrno(errno);
        len_ = static_cast<size_t>(n);
        pos_ = 0;
        return n > 0;
    }

    int fd_;
    long long next_, bufAt_, end_, lineStart_ = 0, lineEnd_ = 0;
    bool lastEnded_ = false;
    size_t len_ = 0, pos_ = 0;
    char buf_[chunkSize];
};

// How far back from the end of the file a save looks for a card's box bottom.
constexpr long long lookBackLimit = mendingTailBytes - 1;

// Where a top line run on from stray bytes begins: the line's last 78 bytes that are not
// CRs, however many CRs stand among them.
long long topRuleStart(int fd, long long lineEnd) {
    char buf[2 * cardLineWidth];
    size_t rule = 0;
    for (long long at = lineEnd; at > 0;) {
        long long from = std::max(0LL, at - static_cast<long long>(sizeof buf));
        ssize_t n = platform().files->pread(fd, buf, static_cast<size_t>(at - from), static_cast<off_t>(from));
        if (n < 0) raiseErrno(errno);
        for (long long i = n; i > 0;)
            if (buf[--i] != '\r' && ++rule == cardLineWidth) return from + i;
        at = from;
    }
    return 0;
}

// What a search for the next card found.
struct FoundCard {
    bool found = false;
    long long start = 0, end = 0;  // from its top line to just past its last line
    bool lineEndMissing = false;
    CardBlock lines;
    bool damage = false;
};

// The lines read from a top line on, as far as they go towards a whole card.
struct CardWindow {
    FoundCard card;
    int count = 0;                                // lines read, the top line included
    std::array<long long, cardLines> lineStart{};  // where each begins (a top line: where its rule begins)
    std::array<bool, cardLines> isTop{};           // which end in a top line
};

// Where the line `scanner` read last starts, for a top line where its rule starts.
long long startOfLineRead(int fd, const LineScanner& scanner, const ScannedLine& line) {
    bool runOnTop = line.length > cardLineWidth && line.endsInTopRule();
    return runOnTop ? topRuleStart(fd, scanner.lineEnd()) : scanner.lineStart();
}

// Reads on from the top line `line` that `scanner` has just read: nine lines, the box's
// bottom line and two description lines make the card whole. Stops at a line that cannot
// belong to it (a NUL, a tenth line that is not the bottom line) and at the end.
CardWindow readCardWindow(int fd, LineScanner& scanner, ScannedLine& line) {
    CardWindow w;
    w.card.start = w.lineStart[0] = startOfLineRead(fd, scanner, line);
    w.card.lines[0] = topRule();
    w.isTop[0] = true;
    w.count = 1;
    while (w.count < cardLines) {
        if (!scanner.next(line)) {
            if (w.count == cardLines - 1 && scanner.lastLineEnded() && scanner.offset() - w.card.start <= lookBackLimit) {
                // The last card of the file, its empty last line's line end lost. (A save
                // judges this from the file's last few KB, hence the bound.)
                w.card.lines[w.count] = "";
                w.card.found = w.card.lineEndMissing = true;
                w.card.end = scanner.offset();
            }
            return w;
        }
        int i = w.count++;
        w.lineStart[i] = startOfLineRead(fd, scanner, line);
        w.isTop[i] = line.endsInTopRule();
        if (line.hasNul || (i == 10 && !line.isBottomRule())) return w;
        w.card.lines[i] = line.head;
    }
    w.card.found = true;
    w.card.lineEndMissing = !scanner.lastLineEnded();
    w.card.end = scanner.offset();
    return w;
}

// Whether the lines `scanner` has read end as a card does: at the end of the file, or
// where a card's top line follows.
bool endsAsACardDoes(LineScanner& scanner) {
    ScannedLine next;
    return !scanner.next(next) || next.endsInTopRule();
}

// Whether a whole card that ends as a card does begins at `start`, where a line ending in
// a top line begins.
bool wholeCardAt(int fd, long long start, long long end) {
    LineScanner scanner(fd, start, end);
    ScannedLine line;
    return scanner.next(line) && readCardWindow(fd, scanner, line).card.found && endsAsACardDoes(scanner);
}

// The description line of a whole window at which a card begins instead, or 0: when the
// window does not end as a card does and a whole card that does begins at its line 11 or
// 12. So a card cut short after its box's bottom line (or in its last line) gives way to
// the card after it, whose top line stands where a description belongs. A description
// typed to look like a top line is followed by the next card's frame rows, never by a
// whole card; and lines a later save adds never make an inner card of this kind (one that
// ends in the new card's lines does not end as a card does), so no save changes what
// is read before it.
int cardBegunInDescription(int fd, const CardWindow& w, LineScanner& scanner, long long end) {
    if (!w.isTop[11] && !w.isTop[12]) return 0;
    if (endsAsACardDoes(scanner)) return 0;
    for (int i : {11, 12})
        if (w.isTop[i] && wholeCardAt(fd, w.lineStart[i], end)) return i;
    return 0;
}

// Where the search goes on after a window that is no card: at the first top line inside
// it, or after its last line.
long long afterFailedWindow(const CardWindow& w, const LineScanner& scanner) {
    for (int i = 1; i < w.count; ++i)
        if (w.isTop[i]) return w.lineStart[i];
    return scanner.offset();
}

// Finds the next whole card from `from`: a top line, nine lines, a bottom line and two
// description lines. The 13 lines of a whole card are its own, whatever its descriptions
// look like; a card without its bottom line or with a NUL in it is dropped and the search
// goes on at a top line inside it, so a card cut short never takes lines of the next. A
// trailing run of end-of-file marks is no part of the file.
FoundCard findNextCard(int fd, long long from) {
    off_t size = platform().files->sizeOf(fd);
    if (size < 0) raiseErrno(errno);
    long long end = endBeforeEndOfFileMarks(fd, size);
    bool damage = false;
    for (;;) {
        LineScanner scanner(fd, from, end);
        ScannedLine line;
        bool atTop = false;
        while (!atTop && scanner.next(line)) {
            atTop = line.endsInTopRule();
            if (!atTop || line.length > cardLineWidth) damage = true;
        }
        if (!atTop) {
            FoundCard none;
            none.damage = damage;
            return none;
        }
        CardWindow w = readCardWindow(fd, scanner, line);
        int inner = w.card.found ? cardBegunInDescription(fd, w, scanner, end) : 0;
        if (w.card.found && inner == 0) {
            w.card.damage = damage;
            return std::move(w.card);
        }
        damage = true;
        from = w.card.found ? w.lineStart[static_cast<size_t>(inner)] : afterFailedWindow(w, scanner);
    }
}

// Searches from the read position once and keeps what it found until the card is read.
void lookAhead(CardFile& file) {
    if (file.lookedAhead) return;
    FoundCard next;
    {
        FileLock lock(file.fd, F_RDLCK);
        next = findNextCard(file.fd, file.position);
    }
    file.lookedAhead = true;
    file.aheadFound = next.found;
    file.aheadEnd = next.end;
    file.ahead = std::move(next.lines);
    if (next.damage) file.damageSeen = true;
}

}  // namespace

// Draws a card as the 13 text lines stored in the card file.
CardBlock formatCardLines(const BusinessCard& card) {
    CardBlock lines;
    lines.fill(emptyRow());
    lines[0] = topRule();
    lines[10] = bottomRule();
    for (const CardRow& row : cardRows) {
        const Text& first = card.*row.first;
        lines[row.line] = row.kind == RowKind::split     ? splitRow(first, card.*row.second)
                          : row.kind == RowKind::centred ? centredCardRow(first)
                                                         : first;
    }
    return lines;
}

// Takes the texts back out of the rows the layout puts them in.
BusinessCard cardOfLines(const CardBlock& lines) {
    BusinessCard card;
    for (const CardRow& row : cardRows) {
        const Text& line = lines[row.line];
        if (row.kind == RowKind::plain) {
            card.*row.first = line;
        } else if (row.kind == RowKind::centred) {
            card.*row.first = trimmed(betweenBars(line));
        } else {
            auto [left, right] = splitTexts(betweenBars(line));
            card.*row.first = left;
            card.*row.second = right;
        }
    }
    return card;
}

// Centres a text in the card frame, the odd column falling to its right.
Text centredCardRow(const Text& text) {
    long pad = (26 - lengthOf(text)) / 2;
    return vertical + spaces(25 + pad) + text + spaces(pad + 25) + (text.size() % 2 ? " " : "") + vertical;
}

// The last lines, at most 13, of a stretch that ends in a line end, without their LFs; the
// first may be the end of a longer line.
struct LastLines {
    std::array<std::string_view, cardLines> line;
    size_t count = 0;
    std::string_view operator[](size_t fromFirst) const { return line[cardLines - count + fromFirst]; }
};
LastLines lastLinesOf(std::string_view bytes) {
    LastLines r;
    size_t end = bytes.size() - 1;  // the last LF
    while (r.count < cardLines) {
        const void* lf = end == 0 ? nullptr : ::memrchr(bytes.data(), '\n', end);
        size_t begin = lf ? static_cast<size_t>(static_cast<const char*>(lf) - bytes.data()) + 1 : 0;
        r.line[cardLines - ++r.count] = bytes.substr(begin, end - begin);
        if (!lf) break;
        end = begin - 1;
    }
    return r;
}

// Whether a stored line, read as the reader reads it (CRs dropped), is `rule` or, with
// `orEndsIn`, ends in it.
bool lineIsRule(std::string_view line, const Text& rule, bool orEndsIn) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    Text kept;
    if (line.find('\r') != std::string_view::npos) {
        for (char c : line)
            if (c != '\r') kept += c;
        line = kept;
    }
    return orEndsIn ? line.ends_with(rule) : line == rule;
}

// True when the file ends in the first 12 lines of a card: a last card whose empty last line
// lost its line end (an editor that drops the file's final line end). When the last 13
// lines are a whole card they are that card, whatever its descriptions look like.
bool lacksEmptyLastLine(std::string_view tail) {
    LastLines lines = lastLinesOf(tail);
    auto cardBeginsLinesFromEnd = [&](size_t n) {
        if (lines.count < n) return false;
        size_t first = lines.count - n;
        // The first line may hold stray bytes in front of the top line.
        const char* from = lines[first + 1].data();
        if (std::memchr(from, '\0', static_cast<size_t>(tail.data() + tail.size() - from))) return false;
        return lineIsRule(lines[first], topRule(), true) && lineIsRule(lines[first + 10], bottomRule(), false);
    };
    return !cardBeginsLinesFromEnd(cardLines) && cardBeginsLinesFromEnd(cardLines - 1);
}

// Where the last whole card in front of `limit` ends, looked for in the last few KB before
// it: the file's start when it holds none before, `limit` when those KB hold none.
off_t endOfCardsBefore(int fd, off_t limit) {
    long long at = std::max<long long>(0, limit - lookBackLimit), last = at == 0 ? 0 : limit;
    for (FoundCard next; (next = findNextCard(fd, at)).found && next.end <= limit; at = next.end) last = next.end;
    return static_cast<off_t>(last);
}

// Opens the card file with `flags`.
CardFile openCardFile(const std::string& path, int flags) {
    int fd = platform().files->open(path, flags | O_CLOEXEC, 0644);
    if (fd < 0) raiseErrno(errno);
    trackFile(fd);
    return CardFile{.path = path, .fd = fd, .openFlags = flags};
}

// Opens the card file for adding cards, creating it when it does not exist yet.
CardFile openCardFileForAppend(const std::string& path) { return openCardFile(path, O_RDWR | O_CREAT); }

// Write access only for the lock, which a door's save takes too; O_NONBLOCK so that a FIFO
// put at the name cannot hold the tool.
CardFile openCardFileForRewrite(const std::string& path) {
    return openCardFile(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
}

// Whether the file `open` describes is still the one at `path`.
bool stillAtPath(const std::string& path, const struct stat& open) {
    struct stat st{};
    return platform().files->stat(path, st) == 0 && st.st_dev == open.st_dev && st.st_ino == open.st_ino;
}

CardFileLock::CardFileLock(CardFile& file) : file_(file) {
    Files& files = *platform().files;
    for (;;) {
        if (files.lock(file_.fd, F_WRLCK) != 0) raiseErrno(errno);
        struct stat open{};
        if (files.fstat(file_.fd, open) != 0) {
            int err = errno;
            files.lock(file_.fd, F_UNLCK);
            raiseErrno(err);
        }
        size_ = open.st_size;
        if (stillAtPath(file_.path, open)) return;
        // Replaced while this writer waited: the old file is no longer the card file.
        CardFile atPath;
        try {
            atPath = openCardFile(file_.path, file_.openFlags);
        } catch (const DoorError&) {
            files.lock(file_.fd, F_UNLCK);
            throw;
        }
        closeCardFile(file_);
        file_.fd = atPath.fd;
    }
}

CardFileLock::~CardFileLock() { platform().files->lock(file_.fd, F_UNLCK); }

// Adds one card so that another node never sees part of it, so that no unfinished end left
// by another writer runs into it, and so that a save cut short is known by what it leaves.
void appendCard(CardFile& file, const BusinessCard& card) {
    Text bytes;
    for (const Text& line : formatCardLines(card)) bytes += line + "\r\n";
    CardFileLock lock(file);
    appendBlockLocked(file.fd, lock.size(), bytes,
                      TailMending{.dropEndOfFileMarks = true,
                                  .lineEndFirst = true,
                                  .lacksEmptyLastLine = lacksEmptyLastLine,
                                  .endOfRecordsBefore = endOfCardsBefore});
}

// Opens the card file for browsing from its first card.
CardFile openCardFileForRead(const std::string& path) { return openCardFile(path, O_RDONLY); }

// Reads the next whole card and moves past it.
CardBlock readCardBlock(CardFile& file) {
    lookAhead(file);
    file.lookedAhead = false;
    if (!file.aheadFound) throw DoorError{errors::inputPastEnd};
    file.position = file.aheadEnd;
    return std::move(file.ahead);
}

// Tells whether another whole card follows; damage or an unfinished end counts as the end.
bool cardFileAtEnd(CardFile& file) {
    lookAhead(file);
    return !file.aheadFound;
}

// Closes the card file and stops tracking it.
void closeCardFile(CardFile& file) {
    if (file.fd < 0) return;
    platform().files->close(file.fd);
    untrackFile(file.fd);
    file.fd = -1;
}

// What kind of damage a skipped stretch is: a card cut short (its top line, or the NULs a
// save killed in mid-card leaves), end-of-file marks alone, or anything else.
Damage damageOf(int fd, long long start, long long end) {
    char buf[chunkSize];
    bool onlyMarks = true, anyMark = false;
    for (long long at = start; at < end;) {
        size_t want = static_cast<size_t>(std::min<long long>(sizeof buf, end - at));
        ssize_t n = platform().files->pread(fd, buf, want, static_cast<off_t>(at));
        if (n < 0) raiseErrno(errno);
        if (n == 0) break;
        std::string_view got(buf, static_cast<size_t>(n));
        if (at == start && got.starts_with(topLeft + horizontal)) return Damage::tornCard;
        if (got.find('\0') != std::string_view::npos) return Damage::tornCard;
        if (got.find_first_not_of("\x1a\r\n") != std::string_view::npos) onlyMarks = false;
        if (got.find('\x1a') != std::string_view::npos) anyMark = true;
        at += n;
    }
    return onlyMarks && anyMark ? Damage::endOfFileMarks : Damage::strayBytes;
}

CardFileMap mapCardFile(const CardFile& file) {
    CardFileMap map;
    off_t size = platform().files->sizeOf(file.fd);
    if (size < 0) raiseErrno(errno);
    map.size = size;
    auto skipped = [&](long long from, long long to) {
        if (to > from) map.damage.push_back({.start = from, .end = to, .kind = damageOf(file.fd, from, to)});
    };
    long long at = 0;
    for (;;) {
        FoundCard next = findNextCard(file.fd, at);
        if (!next.found) break;
        skipped(at, next.start);
        map.cards.push_back({.start = next.start,
                             .end = next.end,
                             .lines = std::move(next.lines),
                             .lineEndMissing = next.lineEndMissing});
        at = next.end;
    }
    skipped(at, endBeforeEndOfFileMarks(file.fd, size));
    return map;
}

const char* damageName(Damage kind) {
    switch (kind) {
        case Damage::tornCard: return "torn card";
        case Damage::endOfFileMarks: return "end-of-file marks";
        case Damage::strayBytes: break;
    }
    return "stray bytes";
}

}  // namespace vellumet
