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

// Letters of CP437 (ASCII's and the accented and Greek ones above 127).
bool isLetter(uint8_t code);
// The other case of a letter where CP437 holds both (é and É, ü and Ü, ...); any other code
// as it is.
uint8_t upperCase(uint8_t code);
uint8_t lowerCase(uint8_t code);
// A code above 127 that a person may type into a text: letters, digits, punctuation and
// symbols, not the shades, box pieces and blocks (nor the square and the no-break space)
// that the door's screens and card borders are made of.
bool isTypedText(uint8_t code);

// Appends one Unicode character (below U+10000) as UTF-8.
void appendUtf8(std::string& out, char32_t c);

// The stand-in for a CP437 code where only ASCII and line drawing can be shown.
Fallback fallback(uint8_t code);

}  // namespace vellumet::cp437
