// Temporary stand-in for the POSIX file layer so the card-file tests can run on this
// branch; the real implementation replaces this file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/files.h"

namespace vellumet {

int PosixFiles::open(const std::string& path, int flags, mode_t mode) { return ::open(path.c_str(), flags, mode); }
ssize_t PosixFiles::read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ssize_t PosixFiles::write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
ssize_t PosixFiles::pread(int fd, void* buf, size_t n, off_t at) { return ::pread(fd, buf, n, at); }
ssize_t PosixFiles::pwrite(int fd, const void* buf, size_t n, off_t at) { return ::pwrite(fd, buf, n, at); }
int PosixFiles::close(int fd) { return ::close(fd); }
int PosixFiles::truncate(int fd, off_t size) { return ::ftruncate(fd, size); }
int PosixFiles::sync(int fd) { return ::fsync(fd); }
int PosixFiles::rename(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()); }

int PosixFiles::lock(int fd, short type) {
    struct flock fl{};
    // The braces leave l_start and l_len zero, which fcntl takes as the whole file, bytes appended
    // later included.
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    int rc;
    // A signal can end the wait with EINTR before the lock is granted, so ask again; other errors
    // return with errno set.
    do rc = ::fcntl(fd, F_SETLKW, &fl);
    while (rc == -1 && errno == EINTR);
    return rc;
}

off_t PosixFiles::sizeOf(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Grants how many of n bytes may be written and charges them to writeBudget before the write
// happens; a negative budget is unlimited. With 10 left, two requests of 8 get 8 and then 2, and a
// third fails with failErrno.
ssize_t FailingFiles::allow(size_t n) {
    if (writeBudget < 0) return static_cast<ssize_t>(n);
    if (writeBudget == 0) {
        errno = failErrno;
        return -1;
    }
    long k = std::min(writeBudget, static_cast<long>(n));
    writeBudget -= k;
    return k;
}

ssize_t FailingFiles::write(int fd, const void* buf, size_t n) {
    ssize_t k = allow(n);
    // A cut request becomes a short write; a refused one makes no real call, so errno keeps
    // failErrno.
    return k < 0 ? k : PosixFiles::write(fd, buf, static_cast<size_t>(k));
}

ssize_t FailingFiles::pwrite(int fd, const void* buf, size_t n, off_t at) {
    ssize_t k = allow(n);
    // Draws on the same budget as write, wherever `at` points.
    return k < 0 ? k : PosixFiles::pwrite(fd, buf, static_cast<size_t>(k), at);
}

}  // namespace vellumet
