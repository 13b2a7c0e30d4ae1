// Appending a block of whole text lines to a file that several processes add to at once
// (the card file, the error log): the block goes on in one write under an exclusive lock,
// so readers see it whole or not at all, and an end left unfinished by a writer that was
// killed in mid-write is mended first, so that it never runs into the new block.
#pragma once
#include <string_view>

namespace vellumet {

// Holds an fcntl lock over the whole file for the length of one operation: F_WRLCK for an
// append, F_RDLCK for a reader that must not see one half done. A failure to lock is raised
// as a DoorError.
class FileLock {
public:
    FileLock(int fd, short type);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

// How the end of the file is mended before a block is written after it.
struct TailMending {
    // Takes trailing DOS end-of-file marks (byte 26) off, so none stands in front of the block.
    bool dropEndOfFileMarks = true;
    // Given the file's last bytes up to its end, which lie in a line without a line end,
    // tells whether that line must be cut off rather than ended with CR LF: ending it could
    // make a cut-short record look complete. `fromFileStart` is true when `tail` is the
    // whole file. Null: the line is always ended.
    bool (*cutUnfinishedLine)(std::string_view tail, bool fromFileStart) = nullptr;
};

// Appends `block` to the file open for reading and writing with O_APPEND on `fd`. Under an exclusive lock over the
// whole file it mends the end as `mending` says, then writes the block in one write. A
// failed or short write is cut back to where the block began and raised as a DoorError
// (61 for a short write, else the errno's code); nothing before the block is lost.
void appendBlock(int fd, std::string_view block, const TailMending& mending);

}  // namespace vellumet
