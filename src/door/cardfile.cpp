#include "door/cardfile.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/errors.h"
#include "frame/openfiles.h"
#include "platform/platform.h"

namespace vellumet {

namespace {

// Code page 437 box characters of the card frame.
const Text topLeft = "\xC9", topRight = "\xBB", bottomLeft = "\xC8", bottomRight = "\xBC";
const Text vertical = "\xBA";
const char horizontal = '\xCD';
constexpr int innerWidth = 76;
constexpr char endOfFileMark = 26;
constexpr size_t chunkSize = 4096;

Text spaces(long n) { return Text(n > 0 ? static_cast<size_t>(n) : 0, ' '); }

long lengthOf(const Text& t) { return static_cast<long>(t.size()); }

// A frame row with one text against each margin, two spaces in from the frame.
Text splitRow(const Text& left, const Text& right) {
    return vertical + "  " + left + spaces(innerWidth - 4 - lengthOf(left) - lengthOf(right)) + right + "  " +
           vertical;
}

Text emptyRow() { return vertical + spaces(innerWidth) + vertical; }

[[noreturn]] void raiseErrno(int err) { throw DoorError{errorCodeOfErrno(err)}; }

// Holds an fcntl lock over the whole card file for the length of one operation.
class FileLock {
public:
    FileLock(int fd, short type) : fd_(fd) {
        if (platform().files->lock(fd_, type) != 0) raiseErrno(errno);
    }
    ~FileLock() { platform().files->lock(fd_, F_UNLCK); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

// Finds the complete block that starts at `from` and returns the offset just past it, or
// -1 when fewer than 13 complete lines follow; the lines go to `out` when it is given.
// A line ends at LF; CRs are dropped, so CR LF and LF-only files read alike. A byte 26
// is the end-of-file mark of a DOS text file and ends the data wherever it stands.
long long scanBlock(int fd, long long from, CardBlock* out) {
    char buf[chunkSize];
    long long at = from;
    int line = 0;
    Text current;
    while (true) {
        ssize_t n = platform().files->pread(fd, buf, sizeof buf, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            raiseErrno(errno);
        }
        if (n == 0) return -1;
        for (ssize_t i = 0; i < n; ++i) {
            char c = buf[i];
            if (c == endOfFileMark) return -1;
            if (c == '\r') continue;
            if (c != '\n') {
                if (out) current += c;
                continue;
            }
            if (out) (*out)[static_cast<size_t>(line)] = std::move(current);
            current.clear();
            if (++line == cardLines) return at + i + 1;
        }
        at += n;
    }
}

}  // namespace

// Draws a card as the 13 text lines stored in the card file.
CardBlock formatCardLines(const BusinessCard& card) {
    Text rule(innerWidth, horizontal);
    return CardBlock{
        topLeft + rule + topRight,
        splitRow(card.upperLeft, card.upperRight),
        emptyRow(),
        emptyRow(),
        centredCardRow(card.centerText),
        centredCardRow(card.address),
        centredCardRow(card.cityStateZip),
        emptyRow(),
        emptyRow(),
        splitRow(card.contact, card.phone),
        bottomLeft + rule + bottomRight,
        card.description1,
        card.description2,
    };
}

// Centres a text in the card frame, the odd column falling to its right.
Text centredCardRow(const Text& text) {
    long pad = (26 - lengthOf(text)) / 2;
    return vertical + spaces(25 + pad) + text + spaces(pad + 25) + (text.size() % 2 ? " " : "") + vertical;
}

// Opens the card file for adding cards, creating it when it does not exist yet.
CardFile openCardFileForAppend() {
    int fd = platform().files->open(cardFileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) raiseErrno(errno);
    trackFile(fd);
    return CardFile{fd, 0, 0};
}

// Adds one card so that another node never sees part of it: one write under the
// exclusive lock, and a failed or short write is cut off again before the failure is raised.
void appendCard(CardFile& file, const BusinessCard& card) {
    Text bytes;
    for (const Text& line : formatCardLines(card)) bytes += line + "\r\n";
    Files& files = *platform().files;
    FileLock lock(file.fd, F_WRLCK);
    off_t before = files.sizeOf(file.fd);
    if (before < 0) raiseErrno(errno);
    ssize_t n;
    do n = files.write(file.fd, bytes.data(), bytes.size());
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(bytes.size())) return;
    // A short write to a regular file means the space ran out before the card did.
    int code = n < 0 ? errorCodeOfErrno(errno) : errors::diskFull;
    files.truncate(file.fd, before);
    throw DoorError{code};
}

// Opens the card file for browsing from its first card.
CardFile openCardFileForRead() {
    int fd = platform().files->open(cardFileName, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) raiseErrno(errno);
    trackFile(fd);
    return CardFile{fd, 0, 0};
}

// Reads the card at the read position and moves past it.
CardBlock readCardBlock(CardFile& file) {
    CardBlock block;
    long long next;
    {
        FileLock lock(file.fd, F_RDLCK);
        next = scanBlock(file.fd, file.position, &block);
    }
    if (next < 0) {
        file.end = file.position;
        throw DoorError{errors::inputPastEnd};
    }
    file.position = file.end = next;
    return block;
}

// Tells whether another whole card follows; a damaged or unfinished tail counts as the end.
bool cardFileAtEnd(CardFile& file) {
    long long next;
    {
        FileLock lock(file.fd, F_RDLCK);
        next = scanBlock(file.fd, file.position, nullptr);
    }
    file.end = next < 0 ? file.position : next;
    return next < 0;
}

// Closes the card file and stops tracking it.
void closeCardFile(CardFile& file) {
    if (file.fd < 0) return;
    platform().files->close(file.fd);
    untrackFile(file.fd);
    file.fd = -1;
}

}  // namespace vellumet
