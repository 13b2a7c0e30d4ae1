// The telnet side of a socket line, free of I/O: bytes read from the socket go in and the
// caller's own bytes come out; the door's bytes go in and what the socket must carry comes
// out (IAC doubled, answers to the caller's negotiation in between). The caller's stream is
// taken apart here, byte by byte; libtelnet sees only its complete negotiation commands,
// keeps the options' states and answers. So nothing the caller sends inside a command or a
// subnegotiation can reach the data, and no feature of the library (compression among them)
// can be switched on by the caller.
#pragma once
#include <bitset>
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
    // commands and subnegotiations are removed, also when split over several calls, and a
    // subnegotiation is acted on only when its option is on for the caller.
    void decode(std::string_view received, std::string& data);
    // Queues the door's bytes for the socket with every 0xFF doubled.
    void encode(std::string_view bytes);
    // Everything queued for the socket so far, in order; the queue is emptied.
    std::string takeOutgoing();
    bool hasOutgoing() const { return !outgoing_.empty(); }

    // Whether an option is on for the caller's side (it agreed to do it) or the door's.
    bool callerOption(unsigned char option) const { return callerOn_[option]; }
    bool doorOption(unsigned char option) const { return doorOn_[option]; }
    // Whether the caller agreed to send in binary; until then its CR NUL stands for CR.
    bool callerSendsBinary() const;
    bool doorSendsBinary() const;
    WindowSize windowSize() const { return window_; }

private:
    // Where the caller's stream stands between two bytes: in its data, after an IAC, after
    // a negotiation verb, at a subnegotiation's option, inside one, or after an IAC inside one.
    enum class Reading : unsigned char { data, command, option, subOption, sub, subCommand };

    static void onEvent(telnet_t*, telnet_event_t* event, void* self);
    void event(const telnet_event_t& ev);
    void readByte(char c);
    void negotiate(char verb, char option);
    void keepSubByte(char c);
    void endSubnegotiation();
    void appendData(std::string_view bytes);

    telnet_t* telnet_ = nullptr;
    std::string outgoing_;
    std::string* data_ = nullptr;  // where decode() is putting data bytes just now
    bool afterCr_ = false;         // the last data byte was CR: a NUL after it is dropped
    std::bitset<256> callerOn_, doorOn_;
    Reading reading_ = Reading::data;
    char verb_ = 0;
    // The subnegotiation being read. Only a short one of an option that is on is kept (the
    // window size needs four bytes); anything longer is read to its end and dropped, so a
    // caller that never ends one costs nothing.
    unsigned char subOption_ = 0;
    char sub_[64] = {};
    size_t subLength_ = 0;
    bool subTooLong_ = false;
    WindowSize window_;
};

}  // namespace vellumet
