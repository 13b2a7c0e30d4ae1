#include "platform/blockappend.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/platform.h"

namespace vellumet {

namespace {

constexpr char endOfFileMark = 26;
// How much of the file's end a mending rule gets to see, and how much is read per step
// when walking back over marks or an unfinished line.
constexpr size_t tailWindow = 8192, backStep = 512;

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

// Decides how the end of a file of `size` bytes is mended before a block goes on.
MendedEnd mendedEnd(int fd, off_t size, const TailMending& mending) {
    if (size == 0) return {0, ""};
    // The usual end, a whole line, costs one small read.
    if (bytesBefore(fd, size, 1) == "\n") return {size, ""};
    off_t end = size;
    if (mending.dropEndOfFileMarks) end = backOver(fd, end, [](char c) { return c == endOfFileMark; });
    if (end == 0) return {0, ""};
    std::string tail = bytesBefore(fd, end, tailWindow);
    if (tail.empty() || tail.back() == '\n') return {end, ""};
    bool fromFileStart = static_cast<off_t>(tail.size()) == end;
    if (mending.cutUnfinishedLine && mending.cutUnfinishedLine(tail, fromFileStart))
        return {backOver(fd, end, [](char c) { return c != '\n'; }), ""};
    return {end, "\r\n"};
}

}  // namespace

FileLock::FileLock(int fd, short type) : fd_(fd) {
    if (platform().files->lock(fd_, type) != 0) raiseErrno(errno);
}

FileLock::~FileLock() { platform().files->lock(fd_, F_UNLCK); }

// One write for the whole block, so that a reader holding the shared lock never sees part
// of it; a writer killed in the middle of it leaves an unfinished end that the next
// append mends.
void appendBlock(int fd, std::string_view block, const TailMending& mending) {
    Files& files = *platform().files;
    FileLock lock(fd, F_WRLCK);
    off_t size = files.sizeOf(fd);
    if (size < 0) raiseErrno(errno);
    MendedEnd end = mendedEnd(fd, size, mending);
    if (end.at < size && files.truncate(fd, end.at) != 0) raiseErrno(errno);
    std::string bytes = end.prefix;
    bytes += block;
    ssize_t n = files.write(fd, bytes.data(), bytes.size());
    if (n == static_cast<ssize_t>(bytes.size())) return;
    // A short write to a regular file means the space ran out before the block did.
    int code = n < 0 ? errorCodeOfErrno(errno) : errors::diskFull;
    files.truncate(fd, end.at);
    throw DoorError{code};
}

}  // namespace vellumet
