#include "line/serialline.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "line/lineio.h"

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

// Whether two sets of modes agree in everything a terminal keeps of them.
bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           a.c_line == b.c_line && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Linux's pty slaves: the Unix98 majors and the old BSD-style one.
bool isPtyMajor(unsigned major) { return (major >= 136 && major <= 143) || major == 3; }

}  // namespace

DeviceId deviceOf(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return {};
    return DeviceId{.number = st.st_rdev, .pty = S_ISCHR(st.st_mode) && isPtyMajor(major(st.st_rdev))};
}

bool mayCarryOnAs(const DeviceId& before, int reopened) {
    DeviceId now = deviceOf(reopened);
    return !before.pty && !now.pty && now.number == before.number;
}

SerialLine::~SerialLine() { close(); }

// The device of the described COM port, or -1. O_NONBLOCK keeps the open from waiting for
// DCD when CLOCAL is off.
int SerialLine::openDevice() const {
    if (description_.port < 1 || description_.port > 15) return -1;
    std::string device = deviceName(description_.port);
    int fd;
    do {
        fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A terminal the BBS opened and handed over: used as it is, non-blocking while the door
// has it, and given back with its own flags (the BBS may share the open file).
bool SerialLine::adoptDescriptor() {
    int flags = ::fcntl(description_.descriptor, F_GETFL);
    if (flags < 0) return false;
    savedFlags_ = flags;
    ::fcntl(description_.descriptor, F_SETFL, flags | O_NONBLOCK);
    fd_ = description_.descriptor;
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
    if (description_.descriptor >= 0) {
        if (!adoptDescriptor()) return false;
    } else {
        fd_ = openDevice();
        if (fd_ < 0) return false;
    }
    takeUpDevice();
    return true;
}

// The device just opened on fd_: which it is, whether it has modem lines, and the door's
// modes on it (a device that is not a terminal at all is used as a plain byte stream).
void SerialLine::takeUpDevice() {
    device_ = deviceOf(fd_);
    int lines = 0;
    hasModemLines_ = ::ioctl(fd_, TIOCMGET, &lines) == 0;
    applyModes();
}

// Raw 8-bit at the speed the BBS left (unless the description asks for another), with
// RTS/CTS for flow mode 3 and HUPCL cleared, so that no close of the device hangs up the
// modem. False when the descriptor has failed; a descriptor that is no terminal has no
// modes and is taken as it is. A pty already in these modes is left alone: it has no
// hardware that setting them again could bring back, and the idle refresh would otherwise
// cost three calls more each time (the C library reads the modes around its own set).
bool SerialLine::applyModes() {
    termios now{};
    if (::tcgetattr(fd_, &now) != 0) return errno == ENOTTY || errno == EINVAL;
    termios modes = now;
    modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                             IXOFF | IXANY);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CLOCAL stays as the BBS set it.
    modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | HUPCL | CRTSCTS);
    modes.c_cflag |= CS8 | CREAD;
    if (description_.flowMode == 3) modes.c_cflag |= CRTSCTS;
    if (speed_t speed = termiosSpeed(description_.speed); speed != B0) cfsetspeed(&modes, speed);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    if (device_.pty && sameModes(modes, now)) return true;
    return ::tcsetattr(fd_, TCSANOW, &modes) == 0;
}

// The idle refresh: the settings go back on the open descriptor. Only a descriptor that
// has failed (EIO: a USB adapter unplugged and back) is replaced by opening the device again
// by its path. One the BBS handed over cannot be, and a pty must not be (its number is
// handed to the next pty opened): their failure is a lost carrier.
bool SerialLine::refreshSettings() {
    if (fd_ < 0) return false;
    if (lost_) return false;
    if (applyModes()) return true;
    if (description_.descriptor >= 0 || device_.pty) {
        lost_ = true;
        return false;
    }
    return reopenSameDevice();
}

// Opens the device again by its path, keeping the failed descriptor until the new one is
// known to be the same device: a name can come back on another adapter, another caller's
// line, and then this caller's carrier is lost. A device that does not open at all is
// closed, as a port that cannot be brought back.
bool SerialLine::reopenSameDevice() {
    int fd = openDevice();
    if (fd < 0) {
        close();
        return false;
    }
    if (!mayCarryOnAs(device_, fd)) {
        ::close(fd);
        lost_ = true;
        return false;
    }
    close();
    fd_ = fd;
    takeUpDevice();
    return true;
}

// Closes the port in the door's own modes; a BBS sets its own modes when it takes the port
// back. A descriptor the BBS handed over stays open: it is the BBS's.
void SerialLine::close() {
    if (fd_ < 0) return;
    if (description_.descriptor >= 0)
        ::fcntl(fd_, F_SETFL, savedFlags_);
    else
        ::close(fd_);
    fd_ = -1;
    buffer_.clear();
    out_.clear();
}

bool SerialLine::send(std::string_view bytes) {
    if (fd_ < 0) return true;
    if (lost_) return false;
    out_.add(bytes);
    return true;
}

bool SerialLine::pushOutput() {
    if (fd_ < 0) return true;
    if (lost_) return false;
    if (out_.push(fd_, false) == lineio::WriteBuffer::Push::hungUp) lost_ = true;
    return !lost_;
}

// Hands out one received byte, refilling the buffer with what the device has waiting.
int SerialLine::readByte() {
    if (fd_ < 0) return -1;
    return buffer_.next(fd_, lost_);
}

ChildStdio SerialLine::childStdio() {
    if (fd_ >= 0 && lineio::isPty(fd_)) return ChildStdio::relayed(this);
    return ChildStdio(fd_);
}

// Looks at DCD where the device has modem lines, else at whether the peer hung up.
bool SerialLine::carrierLost() {
    if (fd_ < 0) return false;
    if (lost_) return true;
    int lines = 0;
    if (hasModemLines_) {
        if (::ioctl(fd_, TIOCMGET, &lines) == 0 && !(lines & TIOCM_CD)) lost_ = true;
        return lost_;
    }
    // No modem lines (a pty): the carrier is there until the other side hangs up.
    if (lineio::hungUpWithNothingToRead(fd_)) lost_ = true;
    return lost_;
}

}  // namespace vellumet
