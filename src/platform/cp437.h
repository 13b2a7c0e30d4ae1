// The PC character set: each CP437 code as Unicode, and what to draw instead on a
// terminal that cannot show Unicode (its line-drawing set, or a near ASCII character).
#pragma once
#include <cstdint>
#include <string>

namespace vellumet::cp437 {

// The terminal's line-drawing glyphs the fallback may use; double lines share the single ones.
enum class LineGlyph : uint8_t {
    none, hline, vline, ulcorner, urcorner, llcorner, lrcorner, ltee, rtee, ttee, btee, plus,
    block, ckboard,
};

// What a non-Unicode terminal shows for one code: the line glyph when there is one, and
// in any case a printable ASCII character to fall back on.
struct Fallback {
    LineGlyph line = LineGlyph::none;
    char ascii = '?';
};

// The Unicode character a CP437 code shows as (0 as a space, 1..31 and 127 as the PC glyphs).
char32_t toUnicode(uint8_t code);

// Appends one Unicode character (below U+10000) as UTF-8.
void appendUtf8(std::string& out, char32_t c);

// The stand-in for a CP437 code where only ASCII and line drawing can be shown.
Fallback fallback(uint8_t code);

}  // namespace vellumet::cp437
