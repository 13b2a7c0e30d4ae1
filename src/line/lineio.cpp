/*
 * Moves bytes between a line's descriptor and its buffers, reducing each system call's result to
 * progress, nothing possible now, or other end gone. Output queues in add and leaves through push;
 * readSome fetches input in blocks, which next hands out singly. Sockets are told on each call not
 * to wait; other descriptors must already be non-blocking.
 */
#include "line/lineio.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>


namespace vellumet::lineio {

bool isHangupError(int err) { return err == EIO || err == EPIPE || err == ECONNRESET || err == ENXIO; }

void WriteBuffer::add(std::string_view bytes) {
    // Written bytes stay in the store until all are out: after 300 of 1000 go, pos_ is 300 and new
    // bytes land behind the other 700.
    if (pos_ == bytes_.size()) clear();
    bytes_.append(bytes);
}

WriteBuffer::Push WriteBuffer::push(int fd, bool isSocket) {
    while (pos_ < bytes_.size()) {
        const char* from = bytes_.data() + pos_;
        size_t left = bytes_.size() - pos_;
        ssize_t n = isSocket ? ::send(fd, from, left, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd, from, left);
        if (n > 0) {
            pos_ += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A zero return sets no errno, so n is tested first.
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return Push::full;
        // Any other failure of the descriptor leaves nothing to talk to.
        clear();
        return Push::hungUp;
    }
    clear();
    return Push::done;
}

Read readSome(int fd, unsigned char* buffer, size_t size, bool isSocket, size_t& got) {
    got = 0;
    for (;;) {
        ssize_t n = isSocket ? ::recv(fd, buffer, size, MSG_DONTWAIT) : ::read(fd, buffer, size);
        if (n > 0) {
            got = static_cast<size_t>(n);
            return Read::data;
        }
        if (n == 0) return Read::hungUp;  // end of file: the other end has gone
        if (errno == EINTR) continue;
        return isHangupError(errno) ? Read::hungUp : Read::nothing;
    }
}

int ReadBuffer::next(int fd, bool& lost) {
    if (empty()) {
        if (lost) return -1;
        size_t got = 0;
        Read r = readSome(fd, bytes, sizeof bytes, false, got);
        if (r != Read::data) {
            lost = r == Read::hungUp;
            return -1;
        }
        pos = 0;
        len = got;
    }
    // The bytes are unsigned, so 0xFF comes out as 255, distinct from -1.
    return bytes[pos++];
}

// Unix 98 pty slaves are character devices of majors 136 to 143.
bool isPty(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    unsigned maj = major(st.st_rdev);
    return maj >= 136 && maj <= 143;
}

bool hungUpWithNothingToRead(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0) return false;
    if (pfd.revents & (POLLERR | POLLNVAL)) return true;
    // A hang-up with POLLIN set still has input to deliver, so it does not count yet.
    return (pfd.revents & POLLHUP) && !(pfd.revents & POLLIN);
}

}  // namespace vellumet::lineio
