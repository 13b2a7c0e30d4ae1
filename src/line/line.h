// The caller's connection: a serial device, standard input/output or a telnet socket.
#pragma once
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
    // Sends all bytes in order; returns false (and drops the rest) once the carrier is gone.
    virtual bool send(std::string_view bytes) = 0;
    // One received byte, or -1 when nothing is waiting.
    virtual int readByte() = 0;
    // True when the carrier (DCD, or the peer) is gone.
    virtual bool carrierLost() = 0;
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
    bool pump(int toChild, int fromChild) override;
};

}  // namespace vellumet
