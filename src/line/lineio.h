// Writing to and reading from the descriptor of a caller's line, shared by every line kind:
// output that the descriptor cannot take at once waits in poll, never spins, never drops.
#pragma once
#include <cstddef>
#include <functional>
#include <string_view>

namespace vellumet::lineio {

// Whether a read or write error means the other end is gone.
bool isHangupError(int err);

enum class Sent { all, hungUp, stopped };

// Writes every byte to `fd` (with send() when it is a socket, so no SIGPIPE and no change to
// the descriptor's flags), sleeping in poll while it is full. Stops early when the other end
// hangs up, when a stop signal (SIGHUP, SIGTERM) arrives, or when `carrierGone`, asked once a
// second while the line is full, says the caller has gone.
Sent writeAll(int fd, std::string_view bytes, bool isSocket, const std::function<bool()>& carrierGone);

enum class Read { data, nothing, hungUp };

// One non-blocking read of up to `size` bytes into `buffer`; `got` is the count read.
Read readSome(int fd, unsigned char* buffer, size_t size, bool isSocket, size_t& got);

// What a line has read from its descriptor and not handed out yet.
struct ReadBuffer {
    unsigned char bytes[4096];
    size_t pos = 0, len = 0;

    bool empty() const { return pos == len; }
    void clear() { pos = len = 0; }
    // The next byte, reading what `fd` has waiting when none is left; -1 when nothing is
    // waiting. `lost` is set once the other end has gone, and no read is tried after that.
    int next(int fd, bool& lost);
};

// True when poll shows `fd` hung up or failed with nothing left to read.
bool hungUpWithNothingToRead(int fd);

}  // namespace vellumet::lineio
