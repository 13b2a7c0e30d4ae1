/*
 * Passes writes on to real files until a byte budget, shared by write and pwrite, runs out.
 */
#include "support/failingfiles.h"

#include <algorithm>
#include <cerrno>

namespace vellumet {

ssize_t FailingFiles::allow(size_t n) {
    if (writeBudget < 0 || n == 0) return static_cast<ssize_t>(n);
    if (writeBudget == 0) {
        errno = failErrno;
        return -1;
    }
    return static_cast<ssize_t>(std::min(n, static_cast<size_t>(writeBudget)));
}

ssize_t FailingFiles::write(int fd, const void* buf, size_t n) {
    ssize_t k = allow(n);
    if (k < 0) return -1;
    ssize_t w = PosixFiles::write(fd, buf, static_cast<size_t>(k));
    // Only bytes really written are charged: with a budget of 10, three writes of 8 give 8, then
    // 2, then -1 with failErrno.
    if (w > 0 && writeBudget >= 0) writeBudget -= w;
    return w;
}

ssize_t FailingFiles::pwrite(int fd, const void* buf, size_t n, off_t at) {
    ssize_t k = allow(n);
    if (k < 0) return -1;
    ssize_t w = PosixFiles::pwrite(fd, buf, static_cast<size_t>(k), at);
    if (w > 0 && writeBudget >= 0) writeBudget -= w;
    return w;
}

}  // namespace vellumet
