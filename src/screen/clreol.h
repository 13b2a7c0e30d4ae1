// Clearing to the end of a line on both screens.
#pragma once
#include "dropfiles/session.h"

namespace vellumet {

void clrEol(Int16 row, Int16 col, Int16 bg);

}  // namespace vellumet
