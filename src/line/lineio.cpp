#include "line/lineio.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/signals.h"

namespace vellumet::lineio {

namespace {

// How long a full line sleeps before it looks at the carrier again, for a line whose flow
// control holds output back and which no hang-up will wake.
constexpr int sendRecheckMillis = 1000;

enum class Wait { writable, hungUp, stopped };

Wait waitWritable(int fd, const std::function<bool()>& carrierGone) {
    for (;;) {
        if (signals::stopPending()) return Wait::stopped;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {signals::wakeFd(), POLLIN, 0}};
        nfds_t n = signals::wakeFd() >= 0 ? 2 : 1;
        int ready = ::poll(fds, n, sendRecheckMillis);
        int pollErr = errno;  // emptying the self-pipe sets errno too
        if (ready != 0) signals::drainWakeFd();
        if (ready < 0) {
            if (pollErr == EINTR) continue;
            return Wait::hungUp;
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return Wait::hungUp;
        if (fds[0].revents & POLLOUT) return Wait::writable;
        if (carrierGone && carrierGone()) return Wait::hungUp;
    }
}

}  // namespace

bool isHangupError(int err) { return err == EIO || err == EPIPE || err == ECONNRESET || err == ENXIO; }

Sent writeAll(int fd, std::string_view bytes, bool isSocket, const std::function<bool()>& carrierGone) {
    size_t done = 0;
    while (done < bytes.size()) {
        const char* from = bytes.data() + done;
        size_t left = bytes.size() - done;
        ssize_t n = isSocket ? ::send(fd, from, left, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd, from, left);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            Wait w = waitWritable(fd, carrierGone);
            if (w == Wait::writable) continue;
            return w == Wait::stopped ? Sent::stopped : Sent::hungUp;
        }
        // Any other failure of the descriptor leaves nothing to talk to.
        return Sent::hungUp;
    }
    return Sent::all;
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
    return bytes[pos++];
}

bool hungUpWithNothingToRead(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0) return false;
    if (pfd.revents & (POLLERR | POLLNVAL)) return true;
    return (pfd.revents & POLLHUP) && !(pfd.revents & POLLIN);
}

}  // namespace vellumet::lineio
