// The caller's line on a socket the BBS handed over (named in DOOR32.SYS). With telnet on,
// the door speaks the protocol itself; raw, it passes bytes as they are, for a BBS whose
// own relay already speaks telnet to the caller.
#pragma once
#include <memory>
#include <string>

#include "line/line.h"
#include "line/lineio.h"
#include "line/telnet.h"

namespace vellumet {

class SocketLine : public Line {
public:
    SocketLine(int descriptor, bool telnet) : fd_(descriptor), telnet_(telnet) {}
    ~SocketLine() override = default;
    SocketLine(const SocketLine&) = delete;
    SocketLine& operator=(const SocketLine&) = delete;

    bool open() override;
    // The socket stays open: the idle refresh takes it again, and the BBS owns it.
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    bool send(std::string_view bytes) override;
    bool pushOutput() override;
    size_t pendingOutput() const override { return out_.pending(); }
    int outputFd() const override { return open_ && !lost_ ? fd_ : -1; }
    int readByte() override;
    bool hasUnread() const override { return dataPos_ < data_.size(); }
    bool carrierLost() override;
    // The peer's reset or shutdown makes the socket readable (or hung up) to poll.
    bool hangUpShowsInPoll() const override { return true; }
    int pollFd() const override { return open_ && !lost_ ? fd_ : -1; }
    // Raw, a transfer program can use the socket itself; with telnet it is relayed.
    int childFd() const override { return telnet_ ? -1 : fd_; }

    const TelnetCodec* telnet() const { return codec_.get(); }

private:
    void takeTelnet();
    bool refill();

    int fd_;
    bool telnet_;
    bool open_ = false;
    bool lost_ = false;
    std::unique_ptr<TelnetCodec> codec_;  // made at the first open, kept across reopens
    std::string data_;                    // what the caller sent, not yet handed out
    size_t dataPos_ = 0;
    lineio::WriteBuffer out_;
};

}  // namespace vellumet
