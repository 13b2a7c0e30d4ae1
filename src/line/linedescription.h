// The description of the caller's line: which kind it is and how it is to be opened.
// Start-up fills one from the command line and the drop file; serialInit completes it with
// its own settings and hands it to the line factory.
#pragma once
#include <cstdint>

namespace vellumet {

// serial: a device, or a terminal descriptor the BBS handed over; stdio: descriptors 0 and 1;
// socket: a socket descriptor the BBS handed over.
enum class LineKind { none, serial, stdio, socket };

struct LineDescription {
    LineKind kind = LineKind::none;
    int16_t port = 0;      // COM port number, 1 = COM1; 0 opens nothing
    bool fossil = false;   // "/FD": the FOSSIL behaviour of the serial layer
    int32_t speed = 0;     // bits per second; 0 keeps the speed the BBS set
    int16_t flowMode = 3;  // 3: RTS/CTS hardware flow control; anything else: none
    int descriptor = -1;   // an inherited descriptor (socket, or serial terminal) instead of a device
    bool telnet = false;   // the socket line speaks telnet to the caller

    bool operator==(const LineDescription&) const = default;
};

}  // namespace vellumet
