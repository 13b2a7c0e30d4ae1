// The caller's line on a serial device (a modem or null-modem port, or a pty standing in
// for one).
#pragma once
#include <string>

#include "line/line.h"
#include "line/lineio.h"
#include "line/linedescription.h"

namespace vellumet {

class SerialLine : public Line {
public:
    // The device of the described COM port, or the terminal descriptor it names, with its
    // speed and flow mode (3: RTS/CTS).
    explicit SerialLine(const LineDescription& lineDescription) : spec_(lineDescription) {}
    ~SerialLine() override;
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    bool open() override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }
    bool send(std::string_view bytes) override;
    bool pushOutput() override;
    size_t pendingOutput() const override { return out_.pending(); }
    int outputFd() const override { return fd_; }
    bool refreshSettings() override;
    int readByte() override;
    bool hasUnread() const override { return !buffer_.empty(); }
    bool carrierLost() override;
    int pollFd() const override { return fd_; }
    int childFd() const override { return fd_; }

    // The device for COM port `comPort`: $VELLUMET_COM<n> when set, else /dev/ttyS<n-1>.
    static std::string deviceName(int comPort);

private:
    bool openDevice();
    bool adoptDescriptor();
    bool applyModes();

    LineDescription spec_;
    int fd_ = -1;
    bool lost_ = false;
    int savedFlags_ = 0;       // the handed-over descriptor's file status flags
    bool hasModemLines_ = false;  // DCD can be read (TIOCMGET); a pty has none
    lineio::ReadBuffer buffer_;
    lineio::WriteBuffer out_;
};

}  // namespace vellumet
