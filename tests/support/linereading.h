// Reading what the door's side of a caller's line receives, as the door would, with a
// bound on the wait so a test that expects too much fails instead of hanging.
#pragma once
#include <poll.h>

#include <string>
#include <string_view>

#include "line/line.h"

namespace vellumet::test {

// What the door reads from the line, waiting up to two seconds at a time for `n` bytes.
inline std::string readFrom(Line& line, size_t n) {
    std::string got;
    while (got.size() < n) {
        int b = line.readByte();
        if (b >= 0) {
            got += static_cast<char>(b);
            continue;
        }
        if (line.pollFd() < 0) break;
        pollfd p{line.pollFd(), POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
    }
    return got;
}

// Sends the bytes and writes them out, waiting up to two seconds at a time for room, as the
// serial layer would; false once the line finds the caller gone.
inline bool sendNow(Line& line, std::string_view bytes) {
    if (!line.send(bytes)) return false;
    while (line.pendingOutput() > 0) {
        if (!line.pushOutput()) return false;
        if (line.pendingOutput() == 0 || line.outputFd() < 0) break;
        pollfd p{line.outputFd(), POLLOUT, 0};
        if (poll(&p, 1, 2000) <= 0) break;
    }
    return line.pushOutput();
}

}  // namespace vellumet::test
