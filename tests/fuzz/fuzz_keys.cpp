// Feeds arbitrary bytes to the key decoder, for a UTF-8 terminal and for any other, whole
// and byte by byte, and checks that both give the same keys and that every key is one character or a zero byte and a scan code.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/keydecoder.h"

namespace {

std::vector<std::string> decode(std::string_view bytes, bool byteByByte, bool utf8) {
    vellumet::KeyDecoder d(utf8);
    std::vector<std::string> keys;
    auto drain = [&] {
        for (std::string k = d.takeKey(); !k.empty(); k = d.takeKey()) keys.push_back(k);
    };
    if (byteByByte)
        for (size_t i = 0; i < bytes.size(); ++i) {
            d.feed(bytes.substr(i, 1));
            drain();
        }
    else
        d.feed(bytes);
    if (d.pending()) d.flushPendingEscape();
    if (d.pending()) std::abort();
    drain();
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (bool utf8 : {false, true}) {
        std::vector<std::string> keys = decode(bytes, false, utf8);
        if (keys != decode(bytes, true, utf8)) std::abort();
        if (keys.size() > size) std::abort();
        for (const std::string& k : keys) {
            bool character = k.size() == 1 && k[0] != '\0';
            bool extended = k.size() == 2 && k[0] == '\0' && k[1] != '\0';
            if (!character && !extended) std::abort();
        }
    }
    return 0;
}
