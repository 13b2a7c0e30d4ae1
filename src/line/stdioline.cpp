#include "line/stdioline.h"

#include <fcntl.h>
#include <unistd.h>

#include "line/lineio.h"
#include "platform/signals.h"

namespace vellumet {

namespace {

// Raw 8-bit: no echo, no line editing, no signals from keys, no CR or LF translation either
// way. The speed and the modem settings of the pty stay as the BBS made them.
termios rawModes(termios modes) {
    modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                             IXON | IXOFF | IXANY | IUCLC | IMAXBEL);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    modes.c_cflag |= CS8 | CREAD;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    return modes;
}

}  // namespace

StdioLine::~StdioLine() { close(); }

// Takes standard input and output: both must be open; a terminal goes into raw mode.
bool StdioLine::open() {
    close();
    lost_ = false;
    int inFlags = ::fcntl(inFd_, F_GETFL), outFlags = ::fcntl(outFd_, F_GETFL);
    if (inFlags < 0 || outFlags < 0) return false;
    savedInFlags_ = inFlags;
    savedOutFlags_ = outFlags;
    if (::isatty(inFd_) && ::tcgetattr(inFd_, &savedModes_) == 0) {
        termios raw = rawModes(savedModes_);
        restoreModes_ = ::tcsetattr(inFd_, TCSANOW, &raw) == 0;
        if (restoreModes_) signals::restoreOnFatal(inFd_, savedModes_);
    }
    // Reads must never wait: the input loop asks whenever it passes.
    ::fcntl(inFd_, F_SETFL, inFlags | O_NONBLOCK);
    ::fcntl(outFd_, F_SETFL, outFlags | O_NONBLOCK);
    open_ = true;
    takeWhatIsWaiting();
    return true;
}

// Standard input already at its end (</dev/null, a BBS in socket mode with the switch left
// on) is readable to poll for ever, and only a read shows the end: found here, the session
// ends at its first look at the line, not at the input loop's next check up to 30 s later.
// What the read finds waiting is kept for the first reads.
void StdioLine::takeWhatIsWaiting() {
    size_t got = 0;
    lineio::Read r = lineio::readSome(inFd_, buffer_.bytes, sizeof buffer_.bytes, false, got);
    buffer_.pos = 0;
    buffer_.len = got;
    lost_ = r == lineio::Read::hungUp;
}

// Gives the terminal back in the mode the BBS left it, and the descriptors their flags.
void StdioLine::close() {
    if (!open_) return;
    if (restoreModes_) {
        ::tcsetattr(inFd_, TCSANOW, &savedModes_);
        signals::forgetTerminal(inFd_);
    }
    restoreModes_ = false;
    ::fcntl(inFd_, F_SETFL, savedInFlags_);
    ::fcntl(outFd_, F_SETFL, savedOutFlags_);
    open_ = false;
    buffer_.clear();
    out_.clear();
}

bool StdioLine::send(std::string_view bytes) {
    if (!open_) return true;
    if (lost_) return false;
    out_.add(bytes);
    return true;
}

bool StdioLine::pushOutput() {
    if (!open_) return true;
    if (lost_) return false;
    if (out_.push(outFd_, false) == lineio::WriteBuffer::Push::hungUp) lost_ = true;
    return !lost_;
}

// Hands out one received byte, refilling the buffer with what standard input has waiting;
// end of file and EIO (the pty's other side closed) mean the caller has gone.
int StdioLine::readByte() {
    if (!open_) return -1;
    return buffer_.next(inFd_, lost_);
}

// Gone when either side hung up: input at end of file with nothing left to read, or output
// whose reader has closed (a pipe reports that as an error on the write end).
bool StdioLine::carrierLost() {
    if (!open_) return false;
    if (!lost_ && buffer_.empty() && lineio::hungUpWithNothingToRead(inFd_)) lost_ = true;
    if (!lost_ && lineio::hungUpWithNothingToRead(outFd_)) lost_ = true;
    return lost_;
}

ChildStdio StdioLine::childStdio() {
    if (lineio::isPty(inFd_) || lineio::isPty(outFd_)) return ChildStdio::relayed(this);
    ChildStdio s;
    s.in = inFd_;
    s.out = outFd_;
    return s;
}

}  // namespace vellumet
