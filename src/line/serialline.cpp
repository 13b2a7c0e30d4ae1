#include "line/serialline.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "line/lineio.h"
#include "platform/signals.h"

namespace vellumet {

namespace {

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

// The device of the described COM port. O_NONBLOCK keeps the open from waiting for DCD when
// CLOCAL is off.
bool SerialLine::openDevice() {
    if (spec_.port < 1 || spec_.port > 15) return false;
    std::string device = deviceName(spec_.port);
    int fd;
    do {
        fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    fd_ = fd;
    return true;
}

// A terminal the BBS opened and handed over: used as it is, non-blocking while the door
// has it, and given back with its own flags (the BBS may share the open file).
bool SerialLine::adoptDescriptor() {
    int flags = ::fcntl(spec_.descriptor, F_GETFL);
    if (flags < 0) return false;
    savedFlags_ = flags;
    ::fcntl(spec_.descriptor, F_SETFL, flags | O_NONBLOCK);
    fd_ = spec_.descriptor;
    return true;
}

// Chooses the device a COM port number stands for.
std::string SerialLine::deviceName(int comPort) {
    std::string var = "VELLUMET_COM" + std::to_string(comPort);
    const char* named = std::getenv(var.c_str());
    if (named && *named) return named;
    return "/dev/ttyS" + std::to_string(comPort - 1);
}

// Opens the port's device and puts it in raw 8-bit mode, at the speed the BBS left it
// unless the description asks for another.
bool SerialLine::open() {
    close();
    lost_ = false;
    if (spec_.descriptor >= 0) {
        if (!adoptDescriptor()) return false;
    } else if (!openDevice()) {
        return false;
    }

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
// A descriptor the BBS handed over stays open, so that the idle refresh can take it again.
void SerialLine::close() {
    if (fd_ < 0) return;
    if (spec_.descriptor >= 0)
        ::fcntl(fd_, F_SETFL, savedFlags_);
    else
        ::close(fd_);
    fd_ = -1;
    buffer_.clear();
}

// Writes every byte, sleeping while the device is full; stops at a lost carrier. A stop
// asked for by a signal drops the rest; only a hang-up counts as lost.
bool SerialLine::send(std::string_view bytes) {
    if (fd_ < 0) return true;
    if (lost_) return false;
    lineio::Sent sent = lineio::writeAll(fd_, bytes, false, [this] { return carrierLost(); });
    if (sent == lineio::Sent::hungUp || (sent == lineio::Sent::stopped && signals::hangupPending())) lost_ = true;
    return !lost_;
}

// Hands out one received byte, refilling the buffer with what the device has waiting.
int SerialLine::readByte() {
    if (fd_ < 0) return -1;
    return buffer_.next(fd_, lost_);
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
    if (lineio::hungUpWithNothingToRead(fd_)) lost_ = true;
    return lost_;
}

}  // namespace vellumet
