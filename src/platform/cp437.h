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

// The CP437 code of a Unicode character above ASCII, or -1 when CP437 has none that a
// person can type: the PC glyphs of the control codes (1..31, 127) read as keys, never as
// characters, so they are refused too.
int fromUnicode(char32_t code);

// Takes UTF-8 bytes one at a time (a caller's line, the sysop's terminal) and gives back the
// CP437 byte of each whole character. A character split across reads is kept until its last
// byte comes.
class Utf8Decoder {
public:
    // What one byte completes: a CP437 byte (0..255), or `nothing` when the character is
    // not yet whole, was malformed (dropped), or has no CP437 form (refused). A malformed
    // sequence is dropped without taking the byte that ended it: a lead or ASCII byte after
    // a cut-off sequence is still read.
    static constexpr int nothing = -1;
    int feed(uint8_t byte);
    // Forgets a character begun and not finished (a line closed or reopened).
    void reset() { need_ = 0; }

private:
    int finish();
    char32_t code_ = 0;
    char32_t lowest_ = 0;  // the smallest code the length may carry: below it is overlong
    int need_ = 0;         // continuation bytes still to come
};

// Appends one Unicode character (below U+10000) as UTF-8.
void appendUtf8(std::string& out, char32_t c);

// The stand-in for a CP437 code where only ASCII and line drawing can be shown.
Fallback fallback(uint8_t code);

}  // namespace vellumet::cp437
