// The words every floor speaks: the text and integer widths of the door's fields, and the
// values of its flags.
#pragma once
#include <cstdint>
#include <string>

namespace vellumet {

using Text = std::string;
using Int16 = int16_t;
using Int32 = int32_t;

// Flags read from drop files and display flags are -1 for on and 0 for off.
constexpr Int16 flagOn = -1;
constexpr Int16 flagOff = 0;

}  // namespace vellumet
