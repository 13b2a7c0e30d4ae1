#include "line/serialline.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/signals.h"

namespace vellumet {

namespace {

// How long a blocked send sleeps before it looks at the carrier again, for a port whose
// flow control holds output back and which no hang-up will wake.
constexpr int sendRecheckMillis = 1000;

// Errors of a read or write that mean the other end is gone.
bool isHangupError(int err) { return err == EIO || err == EPIPE || err == ECONNRESET || err == ENXIO; }

struct SpeedSetting {
    int32_t bitsPerSecond;
    speed_t setting;
};
constexpr SpeedSetting speedSettings[] = {
    {300, B300},     {1200, B1200},   {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600},   {115200, B115200}, {230400, B230400},
};

// The termios speed for bits per second; B0 (keep the device's speed) for 0 and for a rate
// that no serial port runs at.
speed_t termiosSpeed(int32_t bitsPerSecond) {
    for (const SpeedSetting& s : speedSettings)
        if (s.bitsPerSecond == bitsPerSecond) return s.setting;
    return B0;
}

}  // namespace

SerialLine::~SerialLine() { close(); }

// Chooses the device a COM port number stands for.
std::string SerialLine::deviceName(int comPort) {
    std::string var = "VELLUMET_COM" + std::to_string(comPort);
    const char* named = std::getenv(var.c_str());
    if (named && *named) return named;
    return "/dev/ttyS" + std::to_string(comPort - 1);
}

// Opens the port's device and puts it in raw 8-bit mode, at the speed the BBS left it
// unless the spec asks for another.
bool SerialLine::open() {
    close();
    lost_ = false;
    if (spec_.port < 1 || spec_.port > 15) return false;
    std::string device = deviceName(spec_.port);
    // O_NONBLOCK keeps the open from waiting for DCD when CLOCAL is off.
    int fd;
    do {
        fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    fd_ = fd;

    termios modes{};
    if (::tcgetattr(fd_, &modes) == 0) {
        modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                                 ICRNL | IXON | IXOFF | IXANY);
        modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        // CLOCAL stays as the BBS set it. HUPCL goes, so that closing the port for the
        // idle refresh does not drop the caller.
        modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | HUPCL | CRTSCTS);
        modes.c_cflag |= CS8 | CREAD;
        if (spec_.flowMode == 3) modes.c_cflag |= CRTSCTS;
        if (speed_t speed = termiosSpeed(spec_.speed); speed != B0) cfsetspeed(&modes, speed);
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
        ::tcsetattr(fd_, TCSANOW, &modes);
    }
    // A device that is not a terminal at all is used as a plain byte stream.
    return true;
}

// Closes the port in the door's own modes. Giving it back in the BBS's modes would leave
// it cooked, echoing and turning CR into LF for the two seconds of an idle refresh, so
// that the keys a caller types then would come back at them and Enter would be lost; a
// BBS sets its own modes when it takes the port back.
void SerialLine::close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    bufferPos_ = bufferLen_ = 0;
}

// Remembers a lost carrier when an error says the other end is gone.
void SerialLine::markLostOn(int err) {
    if (isHangupError(err)) lost_ = true;
}

// Sleeps until the device takes more output; false once there is no point in waiting.
bool SerialLine::waitWritable() {
    for (;;) {
        if (signals::stopPending()) return false;
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {signals::wakeFd(), POLLIN, 0}};
        nfds_t n = signals::wakeFd() >= 0 ? 2 : 1;
        int ready = ::poll(fds, n, sendRecheckMillis);
        if (ready != 0) signals::drainWakeFd();
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            lost_ = true;
            return false;
        }
        if (fds[0].revents & POLLOUT) return true;
        if (carrierLost()) return false;
    }
}

// Writes every byte, sleeping while the device is full; stops at a lost carrier.
bool SerialLine::send(std::string_view bytes) {
    if (fd_ < 0) return true;
    if (lost_) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            // A stop asked for by a signal drops the rest; only a hang-up counts as lost.
            if (!waitWritable()) {
                if (signals::hangupPending()) lost_ = true;
                return !lost_;
            }
            continue;
        }
        // Any other failure of the device leaves nothing to talk to.
        lost_ = true;
        return false;
    }
    return true;
}

// Hands out one received byte, refilling the buffer with what the device has waiting.
int SerialLine::readByte() {
    if (fd_ < 0) return -1;
    if (bufferPos_ == bufferLen_) {
        if (lost_) return -1;
        ssize_t n;
        do {
            n = ::read(fd_, buffer_, sizeof buffer_);
        } while (n < 0 && errno == EINTR);
        if (n == 0) {
            lost_ = true;  // end of file: the other end has hung up
            return -1;
        }
        if (n < 0) {
            markLostOn(errno);
            return -1;
        }
        bufferPos_ = 0;
        bufferLen_ = static_cast<size_t>(n);
    }
    return buffer_[bufferPos_++];
}

// Looks at DCD where the device has modem lines, else at whether the peer hung up.
bool SerialLine::carrierLost() {
    if (fd_ < 0) return false;
    if (lost_) return true;
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) == 0) {
        if (!(lines & TIOCM_CD)) lost_ = true;
        return lost_;
    }
    // No modem lines (a pty): the carrier is there until the other side hangs up.
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) lost_ = true;
    return lost_;
}

}  // namespace vellumet
