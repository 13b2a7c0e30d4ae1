#include "line/linechoice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vellumet {

DescriptorKind descriptorKind(int fd) {
    struct stat st{};
    if (fd < 0 || ::fcntl(fd, F_GETFD) < 0 || ::fstat(fd, &st) != 0) return DescriptorKind::notOpen;
    if (S_ISSOCK(st.st_mode)) return DescriptorKind::socket;
    // A character device that is no terminal, such as /dev/null, falls through to other.
    if (S_ISCHR(st.st_mode) && ::isatty(fd)) return DescriptorKind::terminal;
    return DescriptorKind::other;
}

int connectToLocalPort(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A signal leaves the connect going on in the kernel; on Linux a blocking connect asked
    // again waits for that one to finish and answers as it would have.
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

namespace {

LineChoice onLine(const LineDescription& lineDescription) {
    LineChoice c;
    c.lineDescription = lineDescription;
    return c;
}

LineChoice refused(const std::string& why) {
    LineChoice c;
    c.refusal = why;
    return c;
}

LineChoice localSession() {
    LineChoice c;
    c.local = true;
    return c;
}

std::string named(int fd) { return "DOOR32.SYS names descriptor " + std::to_string(fd); }

// The line for the descriptor DOOR32.SYS names.
LineChoice fromDoor32(const LineFacts& f, DescriptorKind (*kindOf)(int)) {
    // A negative number never reaches kindOf, so a replacement classifier need not handle one.
    DescriptorKind kind = f.descriptor >= 0 ? kindOf(f.descriptor) : DescriptorKind::notOpen;
    switch (kind) {
        case DescriptorKind::socket:
            // Telnet unless the command line or the BBS's environment says its relay speaks it.
            return onLine({.kind = LineKind::socket, .descriptor = f.descriptor,
                           .telnet = !f.rawSwitch && !f.bbsRelays});
        case DescriptorKind::terminal:
            // Descriptors 0 to 2 are refused only while the sysop's screen is drawn there;
            // otherwise a terminal on them becomes a serial line.
            if (f.descriptor <= 2 && f.consoleOnStdio)
                return refused(named(f.descriptor) +
                               ", the door's own terminal; start the door with /STDIO for a caller there");
            return onLine({.kind = LineKind::serial, .descriptor = f.descriptor});
        case DescriptorKind::other:
            return refused(named(f.descriptor) + ", which is neither a socket nor a terminal");
        case DescriptorKind::notOpen:
            break;
    }
    // Line 1 "0" without a usable descriptor: the BBS says nobody is on a line.
    if (f.commType == 0) return localSession();
    // With comm type 2, descriptor -1 is refused here and a closed descriptor 5 just below.
    if (f.descriptor < 0)
        return refused("DOOR32.SYS names no descriptor (line 2 is " + std::to_string(f.descriptor) +
                       "); for a caller on standard input and output start the door with /STDIO");
    return refused(named(f.descriptor) + ", which is not open");
}

// The connection the door made for "/CONNECT=PORT": a raw socket, the BBS speaking telnet
// (or whatever its callers use) itself.
LineChoice fromConnection(const LineFacts& f) {
    const std::string named = "/CONNECT=" + std::to_string(f.connectPort);
    if (f.stdioSwitch) return refused("/STDIO and " + named + " name two different lines");
    if (f.connectPort == 0) return refused("/CONNECT= names no port (1 to 65535)");
    if (f.connection < 0)
        return refused("no connection to 127.0.0.1:" + std::to_string(f.connectPort) + " (" +
                       std::strerror(f.connectErrno) + ")");
    return onLine({.kind = LineKind::socket, .descriptor = f.connection, .telnet = false});
}

}  // namespace

LineChoice decideCallerLine(const LineFacts& facts, DescriptorKind (*kindOf)(int)) {
    if (facts.connectPort >= 0) return fromConnection(facts);
    if (facts.stdioSwitch) return onLine({.kind = LineKind::stdio});
    if (facts.door32) return fromDoor32(facts, kindOf);
    return onLine({.kind = LineKind::serial});
}

}  // namespace vellumet
