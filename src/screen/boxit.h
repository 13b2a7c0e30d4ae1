// A framed box with an optional title, fill and shadow, drawn through display.
#pragma once
#include "dropfiles/session.h"

namespace vellumet {

void boxIt(Int16 top, Int16 left, Int16 bottom, Int16 right, Int16 style, Int16 fg, Int16 bg,
           Int16 fillFg, Int16 fillBg, Int16 fillChar, Int16 shadowBg, const Text& title,
           Int16 titleFg, Int16 titleBg);

}  // namespace vellumet
