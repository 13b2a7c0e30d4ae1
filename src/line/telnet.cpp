#include "line/telnet.h"

#include <libtelnet.h>

#include <algorithm>
#include <cstring>

namespace vellumet {

namespace {

// What the door does on its own side (us) and allows on the caller's (him): the options it
// offers, and the terminal type a client may offer unasked, which costs nothing to allow.
// Everything else the caller offers or asks for is refused by libtelnet.
const telnet_telopt_t supportedOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

// Whether the door's table lets the caller's side (him) or its own (us) turn `option` on.
bool supported(unsigned char option, bool callersSide) {
    for (const telnet_telopt_t* o = supportedOptions; o->telopt >= 0; ++o)
        if (o->telopt == option) return callersSide ? o->him == TELNET_DO : o->us == TELNET_WILL;
    return false;
}

// The two-byte big-endian number at `at` of a subnegotiation.
int wordAt(const char* bytes, size_t at) {
    return static_cast<unsigned char>(bytes[at]) * 256 + static_cast<unsigned char>(bytes[at + 1]);
}

}  // namespace

TelnetCodec::TelnetCodec() { telnet_ = telnet_init(supportedOptions, &TelnetCodec::onEvent, 0, this); }

TelnetCodec::~TelnetCodec() {
    if (telnet_) telnet_free(telnet_);
}

// Once per connection: an offer the caller refused is not made again.
void TelnetCodec::offerOptions() {
    if (!telnet_ || offered_) return;
    offered_ = true;
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
}

void TelnetCodec::decode(std::string_view received, std::string& data) {
    if (!telnet_) return;
    data_ = &data;
    for (char c : received) readByte(c);
    data_ = nullptr;
}

// One byte of the caller's stream. Inside a subnegotiation only IAC SE ends it and IAC IAC
// is a 0xFF of its contents; any other command there stays inside, as does everything up
// to the IAC SE, however long.
void TelnetCodec::readByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    switch (reading_) {
    case Reading::data:
        if (byte == TELNET_IAC) reading_ = Reading::command;
        else appendData(std::string_view(&c, 1));
        break;
    case Reading::command:
        reading_ = Reading::data;
        if (byte == TELNET_IAC) {
            appendData(std::string_view(&c, 1));
        } else if (byte == TELNET_WILL || byte == TELNET_WONT || byte == TELNET_DO || byte == TELNET_DONT) {
            verb_ = c;
            reading_ = Reading::option;
        } else if (byte == TELNET_SB) {
            reading_ = Reading::subOption;
        }
        // Other commands (go-ahead, interrupt, are-you-there, ...) carry nothing for a door.
        break;
    case Reading::option:
        reading_ = Reading::data;
        negotiate(verb_, c);
        break;
    case Reading::subOption:
        subOption_ = byte;
        subLength_ = 0;
        subTooLong_ = false;
        reading_ = Reading::sub;
        break;
    case Reading::sub:
        if (byte == TELNET_IAC) reading_ = Reading::subCommand;
        else keepSubByte(c);
        break;
    case Reading::subCommand:
        reading_ = Reading::sub;
        if (byte == TELNET_IAC) {
            keepSubByte(c);
        } else if (byte == TELNET_SE) {
            reading_ = Reading::data;
            endSubnegotiation();
        }
        break;
    }
}

// libtelnet gets the command whole and answers it from its table of options; it keeps the
// options' states, so a request for a state in effect goes unanswered. Two things it does
// not do are done here: a refusal of an option the door does not support goes once, not
// for every repeat of the request (the telnet rules answer only what changes an option's
// state, so that no two sides can loop and a caller that never reads cannot pile answers
// up), and binary is taken as in effect until refused.
void TelnetCodec::negotiate(char verb, char option) {
    const auto byte = static_cast<unsigned char>(verb);
    const auto o = static_cast<unsigned char>(option);
    const bool callersSide = byte == TELNET_WILL || byte == TELNET_WONT;
    const bool asksOn = byte == TELNET_WILL || byte == TELNET_DO;
    if (o == TELNET_TELOPT_BINARY) (callersSide ? callerRefusedBinary_ : doorBinaryRefused_) = !asksOn;
    if (asksOn && !supported(o, callersSide)) {
        std::bitset<256>& refused = callersSide ? refusedToCaller_ : refusedForDoor_;
        if (refused[o]) return;
        refused[o] = true;
    }
    const char command[3] = {static_cast<char>(TELNET_IAC), verb, option};
    telnet_recv(telnet_, command, sizeof command);
}

void TelnetCodec::keepSubByte(char c) {
    if (subLength_ < sizeof sub_) sub_[subLength_++] = c;
    else subTooLong_ = true;
}

// The caller reports only on options it agreed to; the window size is all the door uses.
void TelnetCodec::endSubnegotiation() {
    if (subTooLong_ || !callerOn_[subOption_]) return;
    if (subOption_ == TELNET_TELOPT_NAWS && subLength_ == 4)
        window_ = WindowSize{.columns = wordAt(sub_, 0), .rows = wordAt(sub_, 2)};
}

void escapeOutbound(std::string_view bytes, bool binary, std::string& out) {
    // Room for the worst case (every byte doubled), written through a pointer and cut back
    // to what was written: no growth, and no per-byte append, however rich in 0xFF.
    size_t start = out.size();
    out.resize(start + 2 * bytes.size());
    char* to = out.data() + start;
    const char* at = bytes.data();
    const char* end = at + bytes.size();
    while (at < end) {
        // Runs without a byte to escape are copied whole; memchr scans a word at a time.
        const char* special = binary ? static_cast<const char*>(std::memchr(at, 0xFF, static_cast<size_t>(end - at)))
                                     : std::find_if(at, end, [](char c) { return c == '\r' || c == '\xFF'; });
        if (special == nullptr) special = end;
        std::memcpy(to, at, static_cast<size_t>(special - at));
        to += special - at;
        if (special == end) break;
        // From an escape on, a short stretch goes byte by byte: data rich in 0xFF would
        // otherwise cost a scan per byte. In binary each byte is written twice and the
        // second kept only after a 0xFF, without a branch a random byte would mispredict.
        const char* stretch = std::min(end, special + 64);
        if (binary) {
            for (; special < stretch; ++special) {
                char c = *special;
                to[0] = c;
                to[1] = c;
                to += 1 + (c == '\xFF');
            }
        }
        for (; special < stretch; ++special) {
            char c = *special;
            *to++ = c;
            if (c == '\xFF')
                *to++ = '\xFF';
            else if (c == '\r' && (special + 1 == end || special[1] != '\n'))
                *to++ = '\0';
        }
        at = special;
    }
    out.resize(static_cast<size_t>(to - out.data()));
}

void TelnetCodec::encode(std::string_view bytes) {
    if (telnet_ && !bytes.empty()) escapeOutbound(bytes, doorSendsBinary(), outgoing_);
}

void TelnetCodec::encodeInto(std::string_view bytes, std::string& wire) {
    wire += outgoing_;
    outgoing_.clear();
    if (telnet_) escapeOutbound(bytes, doorSendsBinary(), wire);
}

std::string TelnetCodec::takeOutgoing() {
    std::string out;
    out.swap(outgoing_);
    return out;
}

void TelnetCodec::onEvent(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<TelnetCodec*>(self)->event(*event);
}

// A caller that will not send binary sends CR as CR NUL (the network virtual terminal's
// rule); the NUL is not the caller's, so it goes, also when it comes in the next read.
void TelnetCodec::appendData(std::string_view bytes) {
    if (!data_) return;
    for (char c : bytes) {
        bool dropped = afterCr_ && c == '\0' && !callerSendsBinary();
        afterCr_ = c == '\r';
        if (!dropped) *data_ += c;
    }
}

// libtelnet reports the door's bytes escaped for the socket, its answers, and each option
// that went on or off.
void TelnetCodec::event(const telnet_event_t& ev) {
    switch (ev.type) {
    case TELNET_EV_SEND:
        outgoing_.append(ev.data.buffer, ev.data.size);
        break;
    case TELNET_EV_WILL:
        callerOn_[ev.neg.telopt] = true;
        break;
    case TELNET_EV_WONT:
        callerOn_[ev.neg.telopt] = false;
        break;
    case TELNET_EV_DO:
        doorOn_[ev.neg.telopt] = true;
        break;
    case TELNET_EV_DONT:
        doorOn_[ev.neg.telopt] = false;
        break;
    default:
        // libtelnet is handed whole negotiation commands only: nothing else comes.
        break;
    }
}

}  // namespace vellumet
