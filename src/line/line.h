// The caller's connection: a serial device, standard input/output or a telnet socket.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/processes.h"

namespace vellumet {

class Line : public ChildRelay {
public:
    virtual ~Line() = default;
    // Opens the connection the line was made for; false when it cannot be opened.
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Output is collected, not written: send() appends the bytes to the line's buffer, in
    // order, and pushOutput() writes what the descriptor takes. The serial layer pushes when
    // the door is about to wait (for input, a pause, a child) or the buffer is full, and
    // sleeps on outputFd() while the caller is not taking bytes, so the time rules keep
    // running meanwhile. A line that wraps another (a translating layer) must forward all
    // four, or what it sends would stay in the inner line's buffer.
    //
    // Appends the bytes to the buffer; false (and the bytes dropped) once the carrier is gone.
    virtual bool send(std::string_view bytes) = 0;
    // Writes as much of the buffer as the descriptor takes now, never waiting; false once
    // the carrier is found gone (the rest is dropped).
    virtual bool pushOutput() = 0;
    // Bytes sent and not written yet.
    virtual size_t pendingOutput() const = 0;
    // A descriptor to poll for room to write (POLLOUT), or -1.
    virtual int outputFd() const = 0;
    // Puts the line's own settings back on its open descriptor after an idle stretch (a
    // modem or a driver may have changed them), reopening the device only when the
    // descriptor itself has failed. False when the line cannot be brought back. Nothing is
    // closed otherwise: closing a pty slave hangs up whatever bridges the caller to it.
    virtual bool refreshSettings() { return isOpen(); }
    // One received byte, or -1 when nothing is waiting.
    virtual int readByte() = 0;
    // True while bytes already read from the descriptor wait in the line's own buffer: poll
    // does not see them, so nothing may sleep on the descriptor then.
    virtual bool hasUnread() const = 0;
    // True when the carrier (DCD, or the peer) is gone.
    virtual bool carrierLost() = 0;
    // True when a hang-up always shows on pollFd() (poll reports it even to a wait for
    // input), so that a wait that found nothing there has also found the carrier still
    // there; false where only asking tells, as with DCD.
    virtual bool hangUpShowsInPoll() const { return false; }
    // A descriptor to poll for input, or -1.
    virtual int pollFd() const = 0;
    // The descriptor a child program uses as its standard input and output, or -1
    // when the line cannot be handed over directly.
    virtual int childFd() const = 0;
    // How a child program (a transfer, the sysop's shell) reaches the caller: given the
    // line's descriptor, or relayed through the line when there is none to give.
    virtual ChildStdio childStdio() {
        int fd = childFd();
        return fd >= 0 ? ChildStdio(fd) : ChildStdio::relayed(this);
    }
    // Relays a child's pipes through this line (see relayThroughLine).
    bool pump(int toChild, int fromChild, const ChildStdio& how) override;
};

}  // namespace vellumet
