// The 8 x 8 font: printable codes drawn and distinct, the rest blank, letters kept apart.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "screen/scrsave.h"

namespace vellumet {
namespace {

using Glyph = std::array<uint8_t, 8>;

// True when none of the eight rows has a pixel set.
bool blank(const Glyph& glyph) {
    for (uint8_t row : glyph) {
        if (row != 0) return false;
    }
    return true;
}

TEST(Font, PrintableCodesAreDrawnExceptSpace) {
    EXPECT_TRUE(blank(glyphOf(' ')));
    for (unsigned c = 33; c <= 126; ++c) {
        EXPECT_FALSE(blank(glyphOf(static_cast<unsigned char>(c)))) << "code " << c;
    }
}

TEST(Font, ControlAndHighCodesAreBlank) {
    // The counter is wider than the code on purpose: an unsigned char would wrap from 255 to 0 and
    // the loop would never end.
    for (unsigned c = 0; c <= 255; ++c) {
        if (c >= 32 && c <= 126) continue;
        EXPECT_TRUE(blank(glyphOf(static_cast<unsigned char>(c)))) << "code " << c;
    }
}

TEST(Font, PrintableGlyphsDifferFromEachOther) {
    for (unsigned a = 32; a <= 126; ++a) {
        // Starting at a + 1 compares each pair once and no glyph with itself.
        for (unsigned b = a + 1; b <= 126; ++b) {
            EXPECT_NE(glyphOf(static_cast<unsigned char>(a)), glyphOf(static_cast<unsigned char>(b)))
                << "codes " << a << " and " << b;
        }
    }
}

// Bit 0 is the rightmost pixel and row 7 the lowest, so glyphs set side by side or stacked keep a
// gap.
TEST(Font, RightColumnAndBottomRowStayBlank) {
    for (unsigned c = 0; c <= 255; ++c) {
        const Glyph& glyph = glyphOf(static_cast<unsigned char>(c));
        EXPECT_EQ(glyph[7], 0) << "code " << c;
        for (uint8_t row : glyph) EXPECT_EQ(row & 0x01, 0) << "code " << c;
    }
}

// Bit 7 is the leftmost pixel. '/' starts at 0x04, the sixth column, and moves left to 0x80 in row
// 5, so a mirrored or upside-down table fails here. 0xFC sets the six left pixels.
TEST(Font, RowsRunTopDownWithLeftmostPixelHigh) {
    struct Case {
        unsigned char c;
        Glyph rows;
    };
    const Case cases[] = {
        {'L', {0x80, 0x80, 0x80, 0x80, 0x80, 0xFC, 0x00, 0x00}},
        {'/', {0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0x00}},
        {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFC, 0x00}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(glyphOf(test.c), test.rows) << test.c;
    }
}

}  // namespace
}  // namespace vellumet
