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

// The door's bytes as a telnet connection carries them, appended to `out`: every IAC
// (0xFF) doubled and, when the door does not send in binary mode, every CR that LF does not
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

    // Queues the door's offers, the first time only: it echoes, suppresses go-ahead, sends
    // and takes binary, and would like the window size.
    void offerOptions();
    // Takes bytes as read from the socket and appends the caller's data bytes to `data`;
    // commands and subnegotiations are removed, also when split over several calls, and a
    // subnegotiation is acted on only when its option is on for the caller.
    void decode(std::string_view received, std::string& data);
    // Queues the door's bytes for the socket, escaped by escapeOutbound.
    void encode(std::string_view bytes);
    // The same, appended to `wire` instead, after what is queued (which is moved there
    // first, so the order holds).
    void encodeInto(std::string_view bytes, std::string& wire);
    // Everything queued for the socket so far, in order; the queue is emptied.
    std::string takeOutgoing();
    bool hasOutgoing() const { return !outgoing_.empty(); }

    // Whether an option is on for the caller's side (it agreed to do it) or the door's.
    bool callerOption(unsigned char option) const { return callerOn_[option]; }
    bool doorOption(unsigned char option) const { return doorOn_[option]; }
    // Binary holds each way until the caller refuses it (WONT or DONT BINARY, not taken
    // back since): a BBS that hands its socket over has often agreed it with the client
    // already, and a client does not answer a request for a mode in effect. From a caller
    // that will not send binary CR NUL stands for CR; toward one that refused the door's, a
    // bare CR goes as CR NUL.
    bool callerSendsBinary() const { return !callerRefusedBinary_; }
    bool doorSendsBinary() const { return !doorBinaryRefused_; }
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
    bool offered_ = false;
    bool callerRefusedBinary_ = false, doorBinaryRefused_ = false;
    // Options the door does not support that it has refused already, on the caller's side
    // (WILL) and its own (DO): a request asked again is not answered again.
    std::bitset<256> refusedToCaller_, refusedForDoor_;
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
