// The telnet side of a socket line, free of I/O: bytes read from the socket go in and the
// caller's own bytes come out; the door's bytes go in and what the socket must carry comes
// out (IAC doubled, answers to the caller's negotiation in between). libtelnet parses the
// protocol; this class keeps the options the door wants and what the caller agreed to.
#pragma once
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace vellumet {

// The caller's window as its NAWS report gave it; 0 while none has come.
struct WindowSize {
    int columns = 0;
    int rows = 0;
};

// The door's bytes as a telnet connection carries them, appended to `out`: every IAC
// (0xFF) doubled and, unless the door sends in binary mode, every CR that LF does not
// follow sent as CR NUL, as a network terminal reads CR alone. A CR at the end of `bytes`
// is followed by NUL too: what comes next is not known yet, and CR NUL LF still reads as
// CR then LF. Text and relayed transfers both go through here.
void escapeOutbound(std::string_view bytes, bool binary, std::string& out);

class TelnetCodec {
public:
    TelnetCodec();
    ~TelnetCodec();
    TelnetCodec(const TelnetCodec&) = delete;
    TelnetCodec& operator=(const TelnetCodec&) = delete;

    // Queues the door's offers: it echoes, suppresses go-ahead, sends and takes binary,
    // and would like the window size.
    void offerOptions();
    // Takes bytes as read from the socket and appends the caller's data bytes to `data`;
    // commands and subnegotiations are removed, also when split over several calls.
    void decode(std::string_view received, std::string& data);
    // Queues the door's bytes for the socket, escaped by escapeOutbound.
    void encode(std::string_view bytes);
    // The same, appended to `wire` instead, after what is queued (which is moved there
    // first, so the order holds).
    void encodeInto(std::string_view bytes, std::string& wire);
    // Everything queued for the socket so far, in order; the queue is emptied.
    std::string takeOutgoing();
    bool hasOutgoing() const { return !outgoing_.empty(); }

    // Whether the caller agreed to send in binary; until then its CR NUL stands for CR.
    bool callerSendsBinary() const { return callerBinary_; }
    bool doorSendsBinary() const { return doorBinary_; }
    WindowSize windowSize() const { return window_; }

private:
    static void onEvent(telnet_t*, telnet_event_t* event, void* self);
    void event(const telnet_event_t& ev);
    void appendData(std::string_view bytes);

    telnet_t* telnet_ = nullptr;
    std::string outgoing_;
    std::string* data_ = nullptr;  // where decode() is putting data bytes just now
    bool afterCr_ = false;         // the last data byte was CR: a NUL after it is dropped
    bool callerBinary_ = false, doorBinary_ = false;
    WindowSize window_;
};

}  // namespace vellumet
