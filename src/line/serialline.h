// The caller's line on a serial device (a modem or null-modem port, or a pty standing in
// for one).
#pragma once
#include <sys/types.h>

#include <string>

#include "line/line.h"
#include "line/lineio.h"
#include "line/linedescription.h"

namespace vellumet {

// The device a line's descriptor is open on: its device number, and whether it is a pty.
struct DeviceId {
    dev_t number = 0;
    bool pty = false;
};
DeviceId deviceOf(int fd);
// Whether the device just opened again by its path on `reopened` may carry on a session that
// was on `before`: only the very device that was open, and never a pty, whose number goes to
// the next pty opened on the machine (another caller's line).
bool mayCarryOnAs(const DeviceId& before, int reopened);

class SerialLine : public Line {
public:
    // The device of the described COM port, or the terminal descriptor it names, with its
    // speed and flow mode (3: RTS/CTS).
    explicit SerialLine(const LineDescription& lineDescription) : description_(lineDescription) {}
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
    // A pty's other side closing is a hang-up poll reports; DCD is not.
    bool hangUpShowsInPoll() const override { return !hasModemLines_; }
    int pollFd() const override { return fd_; }
    int childFd() const override { return fd_; }
    // A transfer program gets the device itself, or pipes that the door relays when the
    // device is a pty.
    ChildStdio childStdio() override;

    // The device for COM port `comPort`: $VELLUMET_COM<n> when set, else /dev/ttyS<n-1>.
    static std::string deviceName(int comPort);

private:
    int openDevice() const;
    bool reopenSameDevice();
    void takeUpDevice();
    bool adoptDescriptor();
    bool applyModes();

    LineDescription description_;
    int fd_ = -1;
    bool lost_ = false;
    int savedFlags_ = 0;       // the handed-over descriptor's file status flags
    bool hasModemLines_ = false;  // DCD can be read (TIOCMGET); a pty has none
    DeviceId device_;             // what was opened, which a reopen must find again
    lineio::ReadBuffer buffer_;
    lineio::WriteBuffer out_;
};

}  // namespace vellumet
