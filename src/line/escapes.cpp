#include "line/escapes.h"

namespace vellumet {

namespace {

constexpr char esc = '\x1b';
// Longer than any key or report a terminal sends; what runs on past it is dropped up to here.
constexpr size_t mostSequenceBytes = 32;

bool isFinal(unsigned char c) { return c >= 0x40 && c <= 0x7E; }
bool isParamOrIntermediate(unsigned char c) { return c >= 0x20 && c <= 0x3F; }

EscapeScan whole(size_t length) { return {EscapeScan::Kind::whole, length}; }
constexpr EscapeScan incomplete{EscapeScan::Kind::incomplete, 0};

// ESC [ parameters and intermediates, then one final byte.
EscapeScan scanCsi(std::string_view bytes) {
    // The Linux console's F1..F5: ESC [ [ and one letter.
    if (bytes.size() > 2 && bytes[2] == '[') {
        if (bytes.size() < 4) return incomplete;
        return whole(isFinal(static_cast<unsigned char>(bytes[3])) ? 4 : 3);
    }
    for (size_t i = 2; i < bytes.size(); ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (isFinal(c)) return whole(i + 1);
        if (!isParamOrIntermediate(c) || i + 1 >= mostSequenceBytes) return whole(i);
    }
    return incomplete;
}

}  // namespace

EscapeScan scanEscape(std::string_view bytes) {
    if (bytes.empty() || bytes[0] != esc) return {};
    if (bytes.size() < 2) return incomplete;
    if (bytes[1] == '[') return scanCsi(bytes);
    if (bytes[1] != 'O') return {};
    // SS3: ESC O and one character.
    if (bytes.size() < 3) return incomplete;
    auto c = static_cast<unsigned char>(bytes[2]);
    return whole(c >= 0x20 && c <= 0x7E ? 3 : 2);
}

}  // namespace vellumet
