// The caller's line on standard input and output ("/STDIO"): a pty or pipes from a BBS that
// has already dealt with telnet or SSH. A terminal on standard input is put in raw mode
// while the door has it and given back as it was.
#pragma once
#include <termios.h>

#include "line/line.h"
#include "line/lineio.h"

namespace vellumet {

class StdioLine : public Line {
public:
    // Standard input and output; tests hand over other descriptors.
    explicit StdioLine(int inFd = 0, int outFd = 1) : inFd_(inFd), outFd_(outFd) {}
    ~StdioLine() override;
    StdioLine(const StdioLine&) = delete;
    StdioLine& operator=(const StdioLine&) = delete;

    bool open() override;
    void close() override;
    bool isOpen() const override { return open_; }
    bool send(std::string_view bytes) override;
    bool pushOutput() override;
    size_t pendingOutput() const override { return out_.pending(); }
    int outputFd() const override { return open_ && !lost_ ? outFd_ : -1; }
    int readByte() override;
    bool hasUnread() const override { return !buffer_.empty(); }
    bool carrierLost() override;
    // Once the caller has gone, standard input stays readable (end of file) for ever;
    // nothing polls it then, so no wait can spin on it.
    int pollFd() const override { return open_ && !lost_ ? inFd_ : -1; }
    int childFd() const override { return -1; }
    // A transfer program gets standard input and output as they are, still in raw mode,
    // unless they are a pty: then it gets pipes that the door relays. Its standard error
    // stays the door's (a BBS log or /dev/null, never the caller).
    ChildStdio childStdio() override;

private:
    void takeWhatIsWaiting();

    int inFd_, outFd_;
    bool open_ = false;
    bool lost_ = false;
    bool restoreModes_ = false;
    termios savedModes_{};
    int savedInFlags_ = 0, savedOutFlags_ = 0;
    lineio::ReadBuffer buffer_;
    lineio::WriteBuffer out_;
};

}  // namespace vellumet
