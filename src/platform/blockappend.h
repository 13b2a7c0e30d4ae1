// Appending a block of whole text lines to a file that several processes add to at once
// (the card file, the error log): the block goes on in one write under an exclusive lock,
// so readers see it whole or not at all, and an end left unfinished by a writer that was
// killed in mid-write is mended first, so that it never runs into the new block.
#pragma once
#include <sys/types.h>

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

// How the end of the file is mended before a block is written after it, and how the block
// goes on. An unfinished last line is always ended with CR LF, never cut: a reader may have
// shown it.
// How many of the file's last bytes a mending rule is given.
constexpr size_t mendingTailBytes = 8192;

struct TailMending {
    // Takes trailing DOS end-of-file marks (byte 26) off, so none stands in front of the block.
    bool dropEndOfFileMarks = true;
    // Writes the block's final CR LF first, past the end, and then the rest in front of it,
    // so that a writer killed in mid-block leaves NUL bytes where the rest belongs: a reader
    // tells such a block from a record that only lacks its line end. The next append takes
    // a file's last NUL run and the CR LF after it off (what such a kill left, which no
    // download should carry), from where `endOfRecordsBefore` says. Needs `fd` opened
    // without O_APPEND, records without NUL bytes and a block that ends in CR LF.
    bool lineEndFirst = false;
    // Given the file's last `mendingTailBytes` bytes (ending in a line end), tells whether the last record
    // there lacks an empty last line whose line end was lost; that line end is then added,
    // so the record stays whole in front of the block. Null: never.
    bool (*lacksEmptyLastLine)(std::string_view tail) = nullptr;
    // With `lineEndFirst`: given where the NUL run of a block cut short begins, tells where
    // the last whole record in front of it ends, so that what the killed writer got written
    // of its block goes too. Null: at the NUL run.
    off_t (*endOfRecordsBefore)(int fd, off_t cutShortBlock) = nullptr;
};

// Appends `block` to the file open for reading and writing on `fd` (with O_APPEND unless
// `mending.lineEndFirst`). Under an exclusive lock over the whole file it mends the end as
// `mending` says, then writes the block. A failed or short write is cut back to where the
// block began and raised as a DoorError (61 for a short write, else the errno's code);
// nothing before the block is lost.
void appendBlock(int fd, std::string_view block, const TailMending& mending);
// The same for a caller that already holds the exclusive lock and has read the file's
// `size` under it.
void appendBlockLocked(int fd, off_t size, std::string_view block, const TailMending& mending);

// Where the file of `size` bytes on `fd` ends once a trailing run of end-of-file marks is
// left out: the place of the first mark of that run, or `size` when there is none.
off_t endBeforeEndOfFileMarks(int fd, off_t size);

}  // namespace vellumet
