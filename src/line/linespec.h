// The value that names the caller's line: which kind it is and how it is to be opened.
// Start-up fills one from the command line and the drop file; serialInit completes it with
// its own settings and hands it to the line factory.
#pragma once
#include <cstdint>

namespace vellumet {

enum class LineKind { none, serial };

struct LineSpec {
    LineKind kind = LineKind::none;
    int16_t port = 0;      // COM port number, 1 = COM1; 0 opens nothing
    bool fossil = false;   // "/FD": the FOSSIL behaviour of the serial layer
    int32_t speed = 0;     // bits per second; 0 keeps the speed the BBS set
    int16_t flowMode = 3;  // 3: RTS/CTS hardware flow control; anything else: none

    bool operator==(const LineSpec&) const = default;
};

}  // namespace vellumet
