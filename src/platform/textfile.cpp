#include "platform/textfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/platform.h"

namespace vellumet {

namespace {

constexpr char endOfFileMark = 26;
constexpr size_t chunkSize = 16384;

// Keeps `fd` open for one operation and closes it on every way out.
struct OpenFile {
    Files& files;
    int fd;
    ~OpenFile() {
        if (fd >= 0) files.close(fd);
    }
};

// Writes all of `bytes` from `offset` on; a short write with no errno is a full disk.
int writeAllAt(Files& files, int fd, const std::string& bytes, off_t offset) {
    size_t done = 0;
    while (done < bytes.size()) {
        errno = 0;
        ssize_t n = files.pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (n < 0) return errno ? errno : EIO;
        if (n == 0) return ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// The whole contents of an open file, read from its start.
int readAll(Files& files, int fd, std::string& out) {
    out.clear();
    char buf[chunkSize];
    for (;;) {
        ssize_t n = files.pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()));
        if (n < 0) return errno ? errno : EIO;
        if (n == 0) return 0;
        out.append(buf, static_cast<size_t>(n));
    }
}

// The file a path finally names: a drop file reached through a symbolic link is replaced
// where it really lies, so the link stays a link.
std::string realFileOf(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char real[PATH_MAX];
    return ::realpath(path.c_str(), real) ? std::string(real) : path;
}

std::string baseNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary files of `target` are named "." + its name + "." + process + "." + serial.
std::string temporaryPrefix(const std::string& target) { return "." + baseNameOf(target) + "."; }

// The process number of a temporary file's name (the part after temporaryPrefix), or -1
// when the name is not of that form.
long processOfTemporary(std::string_view rest) {
    size_t dot = rest.find('.');
    auto digits = [](std::string_view t) {
        return !t.empty() && t.size() <= 10 && t.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (dot == std::string_view::npos || !digits(rest.substr(0, dot)) || !digits(rest.substr(dot + 1))) return -1;
    return std::stol(std::string(rest.substr(0, dot)));
}

bool processRuns(long pid) { return pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// Creates a temporary file beside `target`, hidden and named after it and this process,
// so that nothing that looks for drop files by name ever takes it for one.
int createTemporaryBeside(Files& files, const std::string& target, std::string& tempPath) {
    static unsigned serial = 0;
    std::string stem = directoryOf(target) + "/" + temporaryPrefix(target) + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = stem + std::to_string(serial++);
        int fd = files.open(tempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The directory entry of a rename reaches the disk only when the directory is flushed.
// Some file systems cannot flush a directory; the file's own data is already safe then.
void flushDirectory(Files& files, const std::string& dir) {
    int fd = files.open(dir, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return;
    files.sync(fd);
    files.close(fd);
}

// Writes the new contents to a temporary file and renames it over `target`. `old` is the
// open target (or -1 when there is none), whose owner and mode the new file takes.
// Returns -1 when no temporary file could be made, else 0 or an errno.
int replaceByRename(Files& files, const std::string& target, int old, const std::string& bytes) {
    std::string tempPath;
    int fd = createTemporaryBeside(files, target, tempPath);
    if (fd < 0) return -1;
    int err = writeAllAt(files, fd, bytes, 0);
    struct stat st{};
    if (err == 0 && old >= 0 && files.fstat(old, st) == 0) {
        // The owner may not be ours to give; the mode then still keeps the file readable
        // to whoever could read it before.
        (void)files.fchown(fd, st.st_uid, st.st_gid);
        if (files.fchmod(fd, st.st_mode & 07777) != 0) err = errno;
    } else if (err == 0 && old < 0) {
        mode_t mask = ::umask(0);
        ::umask(mask);
        if (files.fchmod(fd, 0666 & ~mask) != 0) err = errno;
    }
    if (err == 0 && files.sync(fd) != 0) err = errno;
    if (files.close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && files.rename(tempPath, target) != 0) err = errno;
    if (err != 0) {
        files.unlink(tempPath);
        return err;
    }
    flushDirectory(files, directoryOf(target));
    return 0;
}

// Rewrites the open file `fd` from its first byte and cuts it to the new length. When that
// fails the old contents are put back, as far as the disk allows. A shorter file gets a
// byte 26 after its new contents until the cut, so that a kill in between leaves the old
// tail behind the end-of-file mark, where no reader that keeps to the mark takes it.
int replaceInPlace(Files& files, int fd, const std::string& bytes) {
    std::string before;
    int err = readAll(files, fd, before);
    if (err != 0) return err;
    err = writeAllAt(files, fd, bytes.size() < before.size() ? bytes + endOfFileMark : bytes, 0);
    if (err == 0 && files.truncate(fd, static_cast<off_t>(bytes.size())) != 0) err = errno;
    if (err == 0 && files.sync(fd) != 0) err = errno;
    if (err != 0) {
        (void)writeAllAt(files, fd, before, 0);
        (void)files.truncate(fd, static_cast<off_t>(before.size()));
        (void)files.sync(fd);
    }
    return err;
}

}  // namespace

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool TextLineSplitter::feed(std::string_view bytes) {
    for (char c : bytes) {
        if (done_) return false;
        if (c == endOfFileMark) {
            done_ = true;
            return false;
        }
        if (c == '\r') continue;
        if (c == '\n') {
            lines_.push_back(std::move(current_));
            current_.clear();
            inLine_ = false;
            if (lines_.size() >= maxLines_) done_ = true;
            continue;
        }
        inLine_ = true;
        if (current_.size() < textLineLimit) current_ += c;
    }
    if (lines_.size() >= maxLines_) done_ = true;
    return !done_;
}

std::vector<std::string> TextLineSplitter::finish() {
    if (inLine_ && lines_.size() < maxLines_) lines_.push_back(std::move(current_));
    current_.clear();
    inLine_ = false;
    done_ = true;
    return std::move(lines_);
}

std::vector<std::string> splitTextLines(std::string_view bytes, size_t maxLines) {
    TextLineSplitter splitter(maxLines);
    splitter.feed(bytes);
    return splitter.finish();
}

int readTextLinesOf(Files& files, int fd, size_t maxLines, std::vector<std::string>& lines) {
    TextLineSplitter splitter(maxLines);
    char buf[chunkSize];
    // The bound holds even for a file that grows while it is read.
    for (off_t left = sessionFileLimit; maxLines > 0 && left > 0;) {
        ssize_t n = files.read(fd, buf, static_cast<size_t>(std::min<off_t>(left, sizeof buf)));
        if (n < 0) return errno ? errno : EIO;
        if (n == 0) break;
        left -= n;
        if (!splitter.feed(std::string_view(buf, static_cast<size_t>(n)))) break;
    }
    lines = splitter.finish();
    return 0;
}

int replaceByRenameBeside(const std::string& path, int oldFd, const std::string& bytes) {
    return replaceByRename(*platform().files, path, oldFd, bytes);
}

int readTextLines(const std::string& path, size_t maxLines, std::vector<std::string>& lines) {
    Files& files = *platform().files;
    OpenFile file{files, openPlainFile(files, path, O_RDONLY, sessionFileLimit)};
    if (file.fd < 0) return errno;
    return readTextLinesOf(files, file.fd, maxLines, lines);
}

void removeLeftoverTemporaries(const std::string& path) { removeLeftoverTemporariesBeside(realFileOf(path)); }

void removeLeftoverTemporariesBeside(const std::string& target) {
    std::string dir = directoryOf(target), prefix = temporaryPrefix(target);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> leftovers;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (!name.starts_with(prefix)) continue;
        long pid = processOfTemporary(name.substr(prefix.size()));
        if (pid > 0 && !processRuns(pid)) leftovers.emplace_back(name);
    }
    ::closedir(d);
    for (const std::string& name : leftovers) (void)platform().files->unlink(dir + "/" + name);
}

int replaceFileWhole(const std::string& path, const std::string& bytes) {
    Files& files = *platform().files;
    std::string target = realFileOf(path);
    OpenFile old{files, files.open(target, O_RDWR | O_NONBLOCK, 0)};
    // A drop file that has gone is written anew; any other refusal stands.
    if (old.fd < 0 && errno != ENOENT) return errno;
    int err = replaceByRename(files, target, old.fd, bytes);
    if (err >= 0) return err;
    if (old.fd < 0) return errno ? errno : EACCES;
    return replaceInPlace(files, old.fd, bytes);
}

}  // namespace vellumet
