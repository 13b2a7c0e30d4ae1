// scrsave: the local screen as data, big letters, attribute bytes and the small system routines.
#pragma once
#include <array>
#include <cstdint>

#include "platform/vocabulary.h"

namespace vellumet {

// 2000 cells, row by row: character in the low byte, attribute in the high byte.
struct SavedScreen {
    std::array<uint16_t, 2000> cells{};
};

void screenSave(SavedScreen& saved, Int16 page, Int16 fast);
// Draws text in 8 x 8 letters of `fill` on the local screen only.
void bigText(const Text& text, const Text& fill, Int16 row, Int16 col, Int16 attribute);
// Blanks the local cell left of the local cursor; the variables receive its position.
void localBackspace(Int16& row, Int16& col);
void makeAttribute(Int16 fg, Int16 bg, Int16& attribute);
void splitAttribute(Int16& fg, Int16& bg, Int16 attribute);
// The small system routines (systemroutines.cpp).
// Waits n periods of 18 timer ticks.
void waitSeconds(Int16 n);
// -1 when the file can be opened for reading, else 0.
Int16 fileExists(const Text& name);
void dosVersion(Int16& major, Int16& minor);

// Sounds the local console's bell.
void localBell();
// Places the local console's cursor (and shows it).
void setLocalCursor(Int16 row, Int16 col);

// The 8 x 8 font bigText draws with: 8 rows of bits, leftmost pixel in bit 7.
const std::array<uint8_t, 8>& glyphOf(unsigned char c);

}  // namespace vellumet
