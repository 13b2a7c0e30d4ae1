// Feeds arbitrary bytes from a caller to the telnet codec, whole and split at points the
// input chooses, and checks that both give the same data, that the data is never longer
// than what came in, and that the door's own bytes go out with exactly every 0xFF doubled.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "line/telnet.h"

namespace {

// The data and answers for `bytes`, handed over in reads of the lengths `cuts` gives.
struct Result {
    std::string data, answers;
};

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
    r.answers = codec.takeOutgoing();
    return r;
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

    // Going out: IAC doubled, and outside binary mode a CR that LF does not follow as CR NUL.
    for (bool binary : {false, true}) {
        vellumet::TelnetCodec door;
        if (binary) {
            std::string ignored;
            door.decode(std::string_view("\xff\xfd\x00", 3), ignored);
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
