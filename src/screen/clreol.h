// clreol: clearing to the end of a line on both screens.
#pragma once
#include "platform/vocabulary.h"

namespace vellumet {

void clrEol(Int16 row, Int16 col, Int16 bg);

}  // namespace vellumet
