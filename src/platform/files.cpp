#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/lockwait.h"
#include "platform/platform.h"
#include "platform/textutil.h"

namespace vellumet {

namespace {

// Repeats a call that a signal interrupted (the door's handlers do not restart calls).
template <typename Call>
auto retried(Call call) {
    decltype(call()) r;
    do {
        r = call();
    } while (r < 0 && errno == EINTR);
    return r;
}

bool exists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

bool sameIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size(); ++i)
        if (b[i] == '\0' || lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return b[i] == '\0';
}

// The entry of `dir` whose name equals `name` without regard to case; empty when none.
std::string findIgnoringCase(const std::string& dir, const std::string& name) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return {};
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (sameIgnoringCase(name, e->d_name)) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

// Files the door opens are not handed to the programs it runs, hence O_CLOEXEC.
int PosixFiles::open(const std::string& path, int flags, mode_t mode) {
    return retried([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
}

ssize_t PosixFiles::read(int fd, void* buf, size_t n) {
    return retried([&] { return ::read(fd, buf, n); });
}

ssize_t PosixFiles::write(int fd, const void* buf, size_t n) {
    return retried([&] { return ::write(fd, buf, n); });
}

ssize_t PosixFiles::pread(int fd, void* buf, size_t n, off_t at) {
    return retried([&] { return ::pread(fd, buf, n, at); });
}

ssize_t PosixFiles::pwrite(int fd, const void* buf, size_t n, off_t at) {
    return retried([&] { return ::pwrite(fd, buf, n, at); });
}

// Not retried: Linux has released the descriptor even when close reports EINTR.
int PosixFiles::close(int fd) { return ::close(fd); }

int PosixFiles::truncate(int fd, off_t size) {
    return retried([&] { return ::ftruncate(fd, size); });
}

int PosixFiles::sync(int fd) {
    return retried([&] { return ::fsync(fd); });
}

int PosixFiles::rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str());
}

int Files::lock(int fd, short type) { return lockRange(fd, type, 0, 0); }

int Files::lockRange(int fd, short type, off_t start, off_t length) {
    return waitForLock(*this, fd, type, start, length);
}

// Never F_SETLKW: a lock another process keeps for ever would make the door deaf to its
// signals and its caller's line; waitForLock does the waiting.
int PosixFiles::tryLockRange(int fd, short type, off_t start, off_t length) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    return retried([&] { return ::fcntl(fd, F_SETLK, &fl); });
}

off_t PosixFiles::sizeOf(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return -1;
    return st.st_size;
}

int PosixFiles::fstat(int fd, struct stat& st) { return ::fstat(fd, &st); }

int PosixFiles::stat(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st); }

int PosixFiles::fchmod(int fd, mode_t mode) {
    return retried([&] { return ::fchmod(fd, mode); });
}

int PosixFiles::fchown(int fd, uid_t owner, gid_t group) {
    return retried([&] { return ::fchown(fd, owner, group); });
}

int PosixFiles::unlink(const std::string& path) { return ::unlink(path.c_str()); }

int openPlainFile(Files& files, const std::string& path, int flags, off_t maxBytes) {
    int fd = files.open(path, flags | O_NONBLOCK, 0);
    if (fd < 0) return -1;
    struct stat st{};
    int refusal = 0;
    if (files.fstat(fd, st) != 0)
        refusal = errno;
    else if (!S_ISREG(st.st_mode))
        refusal = EINVAL;
    else if (maxBytes > 0 && st.st_size > maxBytes)
        refusal = EOVERFLOW;
    if (refusal == 0) return fd;
    files.close(fd);
    errno = refusal;
    return -1;
}

bool canOpenToRead(const std::string& typed) {
    std::string used = typed.substr(0, typed.find('\0'));
    if (used.empty()) return false;
    Files& files = *platform().files;
    // O_NONBLOCK: a FIFO at the path exists, and must not hold the door until a writer comes.
    int fd = files.open(resolvePath(used), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) return false;
    files.close(fd);
    return true;
}

bool sameOpenFile(int fdA, int fdB) {
    struct stat a{}, b{};
    if (::fstat(fdA, &a) != 0 || ::fstat(fdB, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

void closeOnExecFrom(unsigned first, unsigned last) {
    if (first > last || ::close_range(first, last, CLOSE_RANGE_CLOEXEC) == 0) return;
    // A kernel before 5.11: each descriptor by itself, up to the process's limit.
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (long fd = first; fd < max && fd <= static_cast<long>(last); ++fd) {
        int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace

void closeOnExecInherited(int keep) {
    if (keep < 3) {
        closeOnExecFrom(3, ~0U);
        return;
    }
    closeOnExecFrom(3, static_cast<unsigned>(keep) - 1);
    closeOnExecFrom(static_cast<unsigned>(keep) + 1, ~0U);
}

// Finds the file a DOS-style path names on a case-sensitive file system.
std::string resolvePath(const std::string& typed) {
    std::string path = typed;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty() || exists(path)) return path;

    std::vector<std::string> parts;
    for (size_t at = 0; at <= path.size();) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }

    std::string out = path[0] == '/' ? "/" : "";
    for (const std::string& part : parts) {
        if (part == ".") continue;
        std::string dir = out.empty() ? "." : out;
        std::string prefix = (out.empty() || out.back() == '/') ? out : out + "/";
        std::string name = part;
        if (part != ".." && !exists(prefix + part)) {
            name = findIgnoringCase(dir, part);
            if (name.empty()) return path;
        }
        out = prefix + name;
    }
    if (path.back() == '/' && !out.empty() && out.back() != '/') out += '/';
    return out;
}

}  // namespace vellumet
