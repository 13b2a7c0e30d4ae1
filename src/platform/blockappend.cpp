#include "platform/blockappend.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/platform.h"

namespace vellumet {

namespace {

constexpr char endOfFileMark = 26;
// How much is read per step when walking back over end-of-file marks.
constexpr size_t backStep = 512;

[[noreturn]] void raiseErrno(int err) { throw DoorError{errorCodeOfErrno(err)}; }

// The bytes of the file before offset `end`, at most `n` of them.
std::string bytesBefore(int fd, off_t end, size_t n) {
    off_t from = end > static_cast<off_t>(n) ? end - static_cast<off_t>(n) : 0;
    std::string buf(static_cast<size_t>(end - from), '\0');
    size_t got = 0;
    while (got < buf.size()) {
        ssize_t k = platform().files->pread(fd, buf.data() + got, buf.size() - got, from + static_cast<off_t>(got));
        if (k < 0) raiseErrno(errno);
        if (k == 0) break;
        got += static_cast<size_t>(k);
    }
    buf.resize(got);
    return buf;
}

// Walks back from `end` over the bytes `skipped` accepts; returns the offset just past the
// last byte it does not accept (0 when it accepts them all).
template <class Skipped>
off_t backOver(int fd, off_t end, Skipped skipped) {
    while (end > 0) {
        std::string chunk = bytesBefore(fd, end, backStep);
        if (chunk.empty()) return end;
        size_t i = chunk.size();
        while (i > 0 && skipped(chunk[i - 1])) --i;
        if (i > 0) return end - static_cast<off_t>(chunk.size() - i);
        end -= static_cast<off_t>(chunk.size());
    }
    return 0;
}

// Where the block goes and what must stand in front of it, once the end has been mended.
struct MendedEnd {
    off_t at;
    std::string prefix;
};

// Where the file ends without what a block written line end first left when a kill came
// between its two writes: NUL bytes where the rest of the block belongs, then its CR LF.
// No record holds a NUL, so that run and its line end are the block, which no reader shows.
off_t endBeforeCutShortBlock(int fd, off_t size, std::string_view tail, const TailMending& mending) {
    if (!tail.ends_with(std::string_view("\0\r\n", 3))) return size;
    off_t nuls = backOver(fd, size - 2, [](char c) { return c == '\0'; });
    return mending.endOfRecordsBefore ? std::min(nuls, mending.endOfRecordsBefore(fd, nuls)) : nuls;
}

// Decides how the end of a file of `size` bytes is mended before a block goes on. The
// file's last bytes are read once, as many as the mending needs.
MendedEnd mendedEnd(int fd, off_t size, const TailMending& mending) {
    if (size == 0) return {0, ""};
    size_t wanted = mending.lacksEmptyLastLine ? mendingTailBytes : mending.lineEndFirst ? 3 : 1;
    std::string tail = bytesBefore(fd, size, wanted);
    off_t end = size;
    if (mending.lineEndFirst) {
        end = endBeforeCutShortBlock(fd, size, tail, mending);
        if (end < size) tail = bytesBefore(fd, end, wanted);
    }
    bool lineEnded = tail.ends_with('\n');
    if (!lineEnded && mending.dropEndOfFileMarks) {
        off_t beforeMarks = endBeforeEndOfFileMarks(fd, end);
        if (beforeMarks < end) tail = bytesBefore(fd, end = beforeMarks, wanted);
        lineEnded = tail.ends_with('\n');
    }
    if (end == 0) return {0, ""};
    if (!lineEnded) return {end, "\r\n"};
    if (mending.lacksEmptyLastLine && mending.lacksEmptyLastLine(tail)) return {end, "\r\n"};
    return {end, ""};
}

// Writes all of `bytes` at `at`; false on a failure or a short write, with errno set.
bool writeAllAt(int fd, std::string_view bytes, off_t at) {
    ssize_t n = platform().files->pwrite(fd, bytes.data(), bytes.size(), at);
    if (n == static_cast<ssize_t>(bytes.size())) return true;
    if (n >= 0) errno = ENOSPC;  // a short write to a regular file: the space ran out
    return false;
}

// The block after the mended end, its line end first, so that until the last write is done
// the bytes still to come read as NUL.
bool writeLineEndFirst(int fd, const MendedEnd& end, std::string_view block) {
    off_t at = end.at;
    if (!end.prefix.empty()) {
        if (!writeAllAt(fd, end.prefix, at)) return false;
        at += static_cast<off_t>(end.prefix.size());
    }
    size_t body = block.size() - 2;
    return writeAllAt(fd, block.substr(body), at + static_cast<off_t>(body)) &&
           writeAllAt(fd, block.substr(0, body), at);
}

// The mended end and the block in one write, for a file opened with O_APPEND.
bool writeInOne(int fd, const MendedEnd& end, std::string_view block) {
    std::string bytes = end.prefix;
    bytes += block;
    ssize_t n = platform().files->write(fd, bytes.data(), bytes.size());
    if (n == static_cast<ssize_t>(bytes.size())) return true;
    if (n >= 0) errno = ENOSPC;
    return false;
}

}  // namespace

FileLock::FileLock(int fd, short type) : fd_(fd) {
    if (platform().files->lock(fd_, type) != 0) raiseErrno(errno);
}

FileLock::~FileLock() { platform().files->lock(fd_, F_UNLCK); }

off_t endBeforeEndOfFileMarks(int fd, off_t size) {
    return backOver(fd, size, [](char c) { return c == endOfFileMark; });
}

// One lock for the whole block, so that a reader holding the shared lock never sees part
// of it; a writer killed in the middle of it leaves an end that the next append mends and
// that readers know for a cut-short block.
void appendBlock(int fd, std::string_view block, const TailMending& mending) {
    FileLock lock(fd, F_WRLCK);
    off_t size = platform().files->sizeOf(fd);
    if (size < 0) raiseErrno(errno);
    appendBlockLocked(fd, size, block, mending);
}

void appendBlockLocked(int fd, off_t size, std::string_view block, const TailMending& mending) {
    Files& files = *platform().files;
    MendedEnd end = mendedEnd(fd, size, mending);
    if (end.at < size && files.truncate(fd, end.at) != 0) raiseErrno(errno);
    bool lineEndFirst = mending.lineEndFirst && block.ends_with("\r\n");
    if (lineEndFirst ? writeLineEndFirst(fd, end, block) : writeInOne(fd, end, block)) return;
    int code = errorCodeOfErrno(errno);
    files.truncate(fd, end.at);
    throw DoorError{code};
}

}  // namespace vellumet
