/*
 * Checks the two ways a CP437 byte is turned into something a terminal can show: toUnicode gives
 * one Unicode character, and fallback gives a line-drawing glyph together with a plain ASCII
 * character. Two tests compare samples from tables, and the last runs through all 256 codes.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

namespace vellumet {
namespace {

using cp437::LineGlyph;

// Codes below 32 are expected as pictures, not as control characters: 13 is a note, not a carriage
// return. Code 0 becomes a blank.
TEST(Cp437Test, KnownGlyphs) {
    const struct {
        int code;
        char32_t unicode;
    } cases[] = {
        {0, U' '},       {1, U'\u263A'},  {3, U'\u2665'},  {13, U'\u266A'}, {27, U'\u2190'},
        {'A', U'A'},     {'~', U'~'},     {127, U'\u2302'}, {0x80, U'\u00C7'}, {0x9C, U'\u00A3'},
        {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xCD, U'\u2550'},
        {0xD9, U'\u2518'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xE3, U'\u03C0'}, {0xFE, U'\u25A0'},
        {0xFF, U'\u00A0'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cp437::toUnicode(static_cast<uint8_t>(c.code)), c.unicode) << "code " << c.code;
}

// Single and double lines share a glyph but may differ in ASCII: 0xC4 and 0xCD are both hline, yet
// give '-' and '='. Codes without a glyph have LineGlyph::none, and their ASCII character must
// stand alone.
TEST(Cp437Test, FallbackUsesLineDrawingAndAscii) {
    const struct {
        int code;
        LineGlyph line;
        char ascii;
    } cases[] = {
        {'A', LineGlyph::none, 'A'},      {' ', LineGlyph::none, ' '},      {0, LineGlyph::none, ' '},
        {0x18, LineGlyph::none, '^'},     {0x82, LineGlyph::none, 'e'},     {0xC4, LineGlyph::hline, '-'},
        {0xCD, LineGlyph::hline, '='},    {0xB3, LineGlyph::vline, '|'},    {0xBA, LineGlyph::vline, '|'},
        {0xDA, LineGlyph::ulcorner, '+'}, {0xC9, LineGlyph::ulcorner, '+'}, {0xBB, LineGlyph::urcorner, '+'},
        {0xC8, LineGlyph::llcorner, '+'}, {0xD9, LineGlyph::lrcorner, '+'}, {0xCC, LineGlyph::ltee, '+'},
        {0xB4, LineGlyph::rtee, '+'},     {0xD1, LineGlyph::ttee, '+'},     {0xCA, LineGlyph::btee, '+'},
        {0xCE, LineGlyph::plus, '+'},     {0xDB, LineGlyph::block, '#'},    {0xDF, LineGlyph::block, '#'},
        {0xB1, LineGlyph::ckboard, '#'},  {0xE0, LineGlyph::none, 'a'},
    };
    for (const auto& c : cases) {
        cp437::Fallback f = cp437::fallback(static_cast<uint8_t>(c.code));
        EXPECT_EQ(f.line, c.line) << "code " << c.code;
        EXPECT_EQ(f.ascii, c.ascii) << "code " << c.code;
    }
}

TEST(Cp437Test, FallbackIsAlwaysPrintableAscii) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int code = 0; code < 256; ++code) {
        char a = cp437::fallback(static_cast<uint8_t>(code)).ascii;
        EXPECT_TRUE(a >= 0x20 && a <= 0x7E) << "code " << code;
    }
}

}  // namespace
}  // namespace vellumet
