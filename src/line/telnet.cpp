#include "line/telnet.h"

#include <libtelnet.h>

#include <algorithm>
#include <cstring>

namespace vellumet {

namespace {

// What the door does on its own side (us) and allows on the caller's (him). Everything
// else the caller offers or asks for is refused by libtelnet.
const telnet_telopt_t supportedOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

// The two-byte big-endian number at `at` of a subnegotiation.
int wordAt(const char* bytes, size_t at) {
    return static_cast<unsigned char>(bytes[at]) * 256 + static_cast<unsigned char>(bytes[at + 1]);
}

}  // namespace

TelnetCodec::TelnetCodec() { telnet_ = telnet_init(supportedOptions, &TelnetCodec::onEvent, 0, this); }

TelnetCodec::~TelnetCodec() {
    if (telnet_) telnet_free(telnet_);
}

void TelnetCodec::offerOptions() {
    if (!telnet_) return;
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
}

// libtelnet's recovery from a malformed sequence inside a subnegotiation depends on where
// its input buffer ended, so the same bytes could give different data depending on how the
// reads fell. Handing it one byte at a time makes the result depend on the bytes alone;
// what a caller sends is keystrokes and transfer acknowledgements, so the cost is nothing.
void TelnetCodec::decode(std::string_view received, std::string& data) {
    if (!telnet_) return;
    data_ = &data;
    for (const char& c : received) telnet_recv(telnet_, &c, 1);
    data_ = nullptr;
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
        // otherwise cost a scan per byte.
        for (const char* stretch = std::min(end, special + 64); special < stretch; ++special) {
            char c = *special;
            *to++ = c;
            if (c == '\xFF')
                *to++ = '\xFF';
            else if (!binary && c == '\r' && (special + 1 == end || special[1] != '\n'))
                *to++ = '\0';
        }
        at = special;
    }
    out.resize(static_cast<size_t>(to - out.data()));
}

void TelnetCodec::encode(std::string_view bytes) {
    if (telnet_ && !bytes.empty()) escapeOutbound(bytes, doorBinary_, outgoing_);
}

void TelnetCodec::encodeInto(std::string_view bytes, std::string& wire) {
    wire += outgoing_;
    outgoing_.clear();
    if (telnet_) escapeOutbound(bytes, doorBinary_, wire);
}

std::string TelnetCodec::takeOutgoing() {
    std::string out;
    out.swap(outgoing_);
    return out;
}

void TelnetCodec::onEvent(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<TelnetCodec*>(self)->event(*event);
}

// A caller that has not agreed to binary sends CR as CR NUL (the network virtual terminal's
// rule); the NUL is not the caller's, so it goes, also when it comes in the next read.
void TelnetCodec::appendData(std::string_view bytes) {
    if (!data_) return;
    for (char c : bytes) {
        bool dropped = afterCr_ && c == '\0' && !callerBinary_;
        afterCr_ = c == '\r';
        if (!dropped) *data_ += c;
    }
}

// libtelnet reports each piece of the stream; only data, the options that change how bytes
// are read, and the window size matter to the door.
void TelnetCodec::event(const telnet_event_t& ev) {
    switch (ev.type) {
    case TELNET_EV_DATA:
        appendData(std::string_view(ev.data.buffer, ev.data.size));
        break;
    case TELNET_EV_SEND:
        outgoing_.append(ev.data.buffer, ev.data.size);
        break;
    case TELNET_EV_WILL:
        if (ev.neg.telopt == TELNET_TELOPT_BINARY) callerBinary_ = true;
        break;
    case TELNET_EV_WONT:
        if (ev.neg.telopt == TELNET_TELOPT_BINARY) callerBinary_ = false;
        break;
    case TELNET_EV_DO:
        if (ev.neg.telopt == TELNET_TELOPT_BINARY) doorBinary_ = true;
        break;
    case TELNET_EV_DONT:
        if (ev.neg.telopt == TELNET_TELOPT_BINARY) doorBinary_ = false;
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (ev.sub.telopt == TELNET_TELOPT_NAWS && ev.sub.size >= 4)
            window_ = WindowSize{.columns = wordAt(ev.sub.buffer, 0), .rows = wordAt(ev.sub.buffer, 2)};
        break;
    default:
        // Other commands (go-ahead, interrupt, are-you-there, ...) carry nothing for a door,
        // and libtelnet's warnings about malformed sequences need no answer.
        break;
    }
}

}  // namespace vellumet
