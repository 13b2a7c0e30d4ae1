// Feeds bytes from a caller to the telnet codec and checks properties of what comes out:
// - arbitrary bytes, whole and split at points the input chooses, give the same data and
//   answers, the data is never longer than what came in, and no option the door neither
//   offers nor supports ever turns on, on either side;
// - a stream built from the input out of data, commands, negotiation and subnegotiations
//   (with any contents, the last one perhaps long and never ended) gives exactly its data
//   bytes: nothing inside a command or a subnegotiation reaches the input;
// - the door's own bytes go out with exactly every 0xFF doubled (and CR NUL for a bare CR
//   toward a caller that refused binary).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "line/telnet.h"

namespace {

constexpr char IAC = '\xff', SB = '\xfa', SE = '\xf0';

// The data and answers for `bytes`, handed over in reads of the lengths `cuts` gives.
struct Result {
    std::string data, answers;
};

bool onlyAgreedOptionsAreOn(const vellumet::TelnetCodec& codec) {
    for (int option = 0; option < 256; ++option) {
        auto o = static_cast<unsigned char>(option);
        bool callerMay = o == 0 || o == 3 || o == 24 || o == 31;  // BINARY, SGA, TTYPE, NAWS
        bool doorMay = o == 0 || o == 1 || o == 3;                 // BINARY, ECHO, SGA
        if ((codec.callerOption(o) && !callerMay) || (codec.doorOption(o) && !doorMay)) return false;
    }
    return true;
}

Result decode(std::string_view bytes, std::string_view cuts) {
    vellumet::TelnetCodec codec;
    codec.offerOptions();
    codec.takeOutgoing();
    Result r;
    size_t at = 0, cut = 0;
    while (at < bytes.size()) {
        size_t n = cuts.empty() ? bytes.size() : 1 + static_cast<unsigned char>(cuts[cut++ % cuts.size()]) % 16;
        n = std::min(n, bytes.size() - at);
        codec.decode(bytes.substr(at, n), r.data);
        at += n;
    }
    if (!onlyAgreedOptionsAreOn(codec)) std::abort();
    r.answers = codec.takeOutgoing();
    return r;
}

// A caller's stream made from `input`, and the data bytes the door must find in it. NUL is
// left out of the data so that the CR NUL rule does not enter into it.
struct Built {
    std::string stream, data;
};

Built build(std::string_view input) {
    Built b;
    size_t at = 0;
    auto next = [&]() -> unsigned char { return at < input.size() ? static_cast<unsigned char>(input[at++]) : 0; };
    while (at < input.size()) {
        unsigned char kind = next();
        switch (kind % 5) {
        case 0: {  // one data byte; 0xFF goes doubled
            char c = static_cast<char>(next());
            if (c == '\0') c = 'a';
            b.stream += c;
            if (c == IAC) b.stream += IAC;
            b.data += c;
            break;
        }
        case 1: {  // a command other than SB: go-ahead, interrupt, a stray SE, ...
            char verb = static_cast<char>(0xf0 + next() % 10);
            b.stream += std::string{IAC, verb};
            break;
        }
        case 2:  // negotiation of any option
            b.stream += std::string{IAC, static_cast<char>(0xfb + next() % 4), static_cast<char>(next())};
            break;
        default: {  // a subnegotiation of any option with any contents, IACs doubled, an
                    // IAC before anything but SE or IAC left as it is
            b.stream += std::string{IAC, SB, static_cast<char>(next())};
            size_t length = next() % 24;
            for (size_t i = 0; i < length && at < input.size(); ++i) {
                char c = static_cast<char>(next());
                b.stream += c;
                if (c == IAC) {
                    char after = static_cast<char>(next());
                    b.stream += after == SE ? IAC : after;
                }
            }
            // The last one may go on for far longer than the codec keeps and never end.
            if (at >= input.size() && (kind & 0x40)) {
                b.stream += std::string(1000, 'S');
                return b;
            }
            b.stream += std::string{IAC, SE};
            break;
        }
        }
    }
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(raw), size);
    // The first up-to-8 bytes choose the read lengths; the rest is what the caller sent.
    size_t cutBytes = std::min<size_t>(size, 8);
    std::string_view cuts = input.substr(0, cutBytes), bytes = input.substr(cutBytes);

    Result once = decode(bytes, {});
    Result split = decode(bytes, cuts);
    if (once.data != split.data || once.answers != split.answers) std::abort();
    if (once.data.size() > bytes.size()) std::abort();

    Built built = build(bytes);
    if (decode(built.stream, {}).data != built.data) std::abort();
    if (decode(built.stream, cuts).data != built.data) std::abort();

    // Going out: IAC doubled, and toward a caller that refused binary a CR that LF does not
    // follow as CR NUL.
    for (bool binary : {false, true}) {
        vellumet::TelnetCodec door;
        if (!binary) {
            std::string ignored;
            door.decode(std::string_view("\xff\xfe\x00", 3), ignored);
            door.takeOutgoing();
        }
        door.encode(bytes);
        std::string wire = door.takeOutgoing();
        std::string expected;
        for (size_t i = 0; i < bytes.size(); ++i) {
            expected += bytes[i];
            if (bytes[i] == '\xff') expected += bytes[i];
            if (!binary && bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) expected += '\0';
        }
        if (wire != expected) std::abort();
    }
    return 0;
}
