// Text files as the door reads and replaces them. Reading: a line ends at LF, every CR is
// dropped (so CR LF and LF-only files read alike), a last line without an end still
// counts, a byte 26 (the DOS end-of-file mark) ends the data, and every other byte, NUL and
// bytes above 127 included, is kept. Replacing: the new contents land whole or not at all.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace vellumet {

// No line the door reads is anywhere near this long; the rest of a longer line is skipped,
// so a file of one huge line costs no more memory than this.
constexpr size_t textLineLimit = 8192;

// Gathers lines from bytes handed in piece by piece, up to `maxLines` lines.
class TextLineSplitter {
public:
    explicit TextLineSplitter(size_t maxLines) : maxLines_(maxLines) {}
    // Takes the next piece of the file; false once no more lines are wanted.
    bool feed(std::string_view bytes);
    // The lines read, the last one included when it had no line end.
    std::vector<std::string> finish();

private:
    size_t maxLines_;
    std::vector<std::string> lines_;
    std::string current_;
    bool inLine_ = false, done_ = false;
};

// The lines of bytes already in memory, by the same rules.
std::vector<std::string> splitTextLines(std::string_view bytes, size_t maxLines);

// Reads at most `maxLines` lines of the file at `path` into `lines`; the file must be a
// regular file of at most sessionFileLimit bytes (openPlainFile). Returns 0, or the errno
// of the call that failed (nothing is kept then).
int readTextLines(const std::string& path, size_t maxLines, std::vector<std::string>& lines);
// The same from a file already open, read from where it stands, never past the bound.
int readTextLinesOf(Files& files, int fd, size_t maxLines, std::vector<std::string>& lines);

// The directory a path's last name is in ("." for a bare name).
std::string directoryOf(const std::string& path);

// Replaces the file at `path` with `bytes`: a temporary file beside it is written, flushed
// to disk, given the old file's owner and permission bits and renamed over it, and the
// directory is flushed. A drop file that cannot be opened for writing is refused before
// anything is written. When the directory takes no new file (a node directory locked down)
// but the file itself is writable, the file is rewritten in place instead: then a kill
// between the write and the cut leaves the new contents, a byte 26, and the old tail. Returns 0, or
// the errno of the step that failed; the old file is then as it was and no temporary file
// is left behind.
int replaceFileWhole(const std::string& path, const std::string& bytes);

// The rename half of that alone, for a file the caller holds open and locked on `oldFd`
// (which gives the owner and mode): no other descriptor of the file is opened, so the
// caller's fcntl lock stays. The name itself is replaced, in its own directory: a link
// there is replaced, never written through, and the new file is made under a fresh name
// that no link can stand at. Returns 0, -1 when no temporary file could be made, or an errno.
int replaceByRenameBeside(const std::string& path, int oldFd, const std::string& bytes);

// Removes what a write-back of `path` killed before its rename left beside it: temporary
// files of that drop file's own hidden name whose process no longer runs. Nothing else is
// touched, and a failure to remove one is no failure of the session.
void removeLeftoverTemporaries(const std::string& path);
// The same for the names that replaceByRenameBeside replaces: beside the name itself, a
// link at it not followed.
void removeLeftoverTemporariesBeside(const std::string& path);

}  // namespace vellumet
