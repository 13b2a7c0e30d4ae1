#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vellumet::cp437 {

namespace {

// Codes 0..31: the glyphs the PC shows for control codes (0 shows blank).
constexpr std::array<char16_t, 32> lowGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// Codes 128..255.
constexpr std::array<char16_t, 128> highGlyphs = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// ASCII look-alikes of codes 0..31, 127 and 128..255, one character per code.
constexpr char lowAscii[] = " oo*****#o#????*><|!PS-|^v><L-^v";
constexpr char highAscii[] =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--?" "?!<>"
    "###|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBGnEsutFOOd8fen"
    "=+><()/~o..vn2* ";
static_assert(sizeof lowAscii == 33 && sizeof highAscii == 129);

// Line glyphs of codes 0xB0..0xDF, the shades, box pieces and blocks.
using G = LineGlyph;
constexpr std::array<LineGlyph, 48> boxGlyphs = {
    G::ckboard,  G::ckboard,  G::ckboard,  G::vline,    G::rtee,     G::rtee,     G::rtee,     G::urcorner,
    G::urcorner, G::rtee,     G::vline,    G::urcorner, G::lrcorner, G::lrcorner, G::lrcorner, G::urcorner,
    G::llcorner, G::btee,     G::ttee,     G::ltee,     G::hline,    G::plus,     G::ltee,     G::ltee,
    G::llcorner, G::ulcorner, G::btee,     G::ttee,     G::ltee,     G::hline,    G::plus,     G::btee,
    G::btee,     G::ttee,     G::ttee,     G::llcorner, G::llcorner, G::ulcorner, G::ulcorner, G::plus,
    G::plus,     G::lrcorner, G::ulcorner, G::block,    G::block,    G::block,    G::block,    G::block,
};

// The letters CP437 holds in both cases, small and capital.
constexpr std::array<std::pair<uint8_t, uint8_t>, 10> casePairs = {{
    {0x87, 0x80},  // ç Ç
    {0x81, 0x9A},  // ü Ü
    {0x82, 0x90},  // é É
    {0x84, 0x8E},  // ä Ä
    {0x86, 0x8F},  // å Å
    {0x91, 0x92},  // æ Æ
    {0x94, 0x99},  // ö Ö
    {0xA4, 0xA5},  // ñ Ñ
    {0xE5, 0xE4},  // σ Σ
    {0xED, 0xE8},  // φ Φ
}};

// Unicode back to CP437 for codes 128..255, sorted by Unicode for a binary search.
using Reverse = std::array<std::pair<char32_t, uint8_t>, 128>;
const Reverse& reverseTable() {
    static const Reverse table = [] {
        Reverse all{};
        for (unsigned code = 128; code < 256; ++code)
            all[code - 128] = {toUnicode(static_cast<uint8_t>(code)), static_cast<uint8_t>(code)};
        std::sort(all.begin(), all.end());
        return all;
    }();
    return table;
}

bool isAsciiLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool isLetter(uint8_t code) {
    if (code < 128) return isAsciiLetter(code);
    // Ç..Ü, ƒ, á..Ñ, and α..δ, φ, ε.
    return code <= 0x9A || code == 0x9F || (code >= 0xA0 && code <= 0xA5) || (code >= 0xE0 && code <= 0xEB) ||
           code == 0xED || code == 0xEE;
}

uint8_t upperCase(uint8_t code) {
    if (code >= 'a' && code <= 'z') return static_cast<uint8_t>(code - 'a' + 'A');
    for (auto [small, capital] : casePairs)
        if (code == small) return capital;
    return code;
}

uint8_t lowerCase(uint8_t code) {
    if (code >= 'A' && code <= 'Z') return static_cast<uint8_t>(code - 'A' + 'a');
    for (auto [small, capital] : casePairs)
        if (code == capital) return small;
    return code;
}

char32_t toUnicode(uint8_t code) {
    if (code < 32) return lowGlyphs[code];
    if (code == 127) return 0x2302;
    if (code < 128) return code;
    return highGlyphs[code - 128];
}

Fallback fallback(uint8_t code) {
    if (code < 32) return {G::none, lowAscii[code]};
    if (code == 127) return {G::none, '^'};
    if (code < 128) return {G::none, static_cast<char>(code)};
    LineGlyph line = (code >= 0xB0 && code <= 0xDF) ? boxGlyphs[code - 0xB0] : G::none;
    return {line, highAscii[code - 128]};
}

int fromUnicode(char32_t code) {
    const Reverse& table = reverseTable();
    auto at = std::lower_bound(table.begin(), table.end(), std::pair<char32_t, uint8_t>{code, 0});
    return at != table.end() && at->first == code ? at->second : -1;
}

int Utf8Decoder::feed(uint8_t byte) {
    if (byte >= 0x80 && byte <= 0xBF) {
        if (need_ == 0) return nothing;  // a continuation byte with nothing begun
        code_ = (code_ << 6) | (byte & 0x3Fu);
        return --need_ == 0 ? finish() : nothing;
    }
    // Anything else ends a character still waiting for its continuation bytes: that one
    // was cut off and is dropped, and this byte is read on its own.
    need_ = 0;
    if (byte < 0x80) return byte;
    if (byte >= 0xC2 && byte <= 0xDF) {
        code_ = byte & 0x1Fu, need_ = 1, lowest_ = 0x80;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        code_ = byte & 0x0Fu, need_ = 2, lowest_ = 0x800;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        code_ = byte & 0x07u, need_ = 3, lowest_ = 0x10000;
    }
    // 0xC0, 0xC1 and 0xF5..0xFF begin nothing valid: dropped.
    return nothing;
}

// An overlong form, a surrogate or a code past U+10FFFF is malformed; a sound character
// with no CP437 form is refused. Either way nothing reaches the door.
int Utf8Decoder::finish() {
    if (code_ < lowest_ || (code_ >= 0xD800 && code_ <= 0xDFFF) || code_ > 0x10FFFF) return nothing;
    return fromUnicode(code_);
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace vellumet::cp437
