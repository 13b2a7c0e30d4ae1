// boxit: a framed box with an optional title, fill and shadow, drawn through display.
#pragma once
#include "platform/vocabulary.h"

namespace vellumet {

// Where the box goes and how it looks. A shadow colour outside 0..7 draws no shadow; a
// fill colour pair of 0, 0 leaves the inside as it is.
struct Box {
    Int16 top = 1, left = 1, bottom = 3, right = 3;
    Int16 frameStyle = 1;  // 1 single, 2 double, 3 double sides, 4 double top and bottom, else blank
    Int16 fg = 15, bg = 0;
    Int16 fillFg = 0, fillBg = 0;
    Int16 fillChar = ' ';
    Int16 shadowBg = -1;
    Text title{};
    Int16 titleFg = 14, titleBg = 0;
};

void boxIt(const Box& box);

}  // namespace vellumet
