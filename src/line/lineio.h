// Writing to and reading from the descriptor of a caller's line, shared by every line kind:
// output collects in the line's buffer and goes out in as few writes as the descriptor takes.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vellumet::lineio {

// Whether a read or write error means the other end is gone.
bool isHangupError(int err);

// What a line has collected for the caller and not written yet. Bytes are written from
// the front in as few calls as the descriptor takes; the store is reused, so a session's
// output costs no allocation once the buffer has grown to a screen.
class WriteBuffer {
public:
    void add(std::string_view bytes);
    // The store itself, for a caller that appends to it directly (an escaping routine),
    // after whatever is still pending.
    std::string& tail() {
        if (pos_ == bytes_.size()) clear();
        return bytes_;
    }
    size_t pending() const { return bytes_.size() - pos_; }
    void clear() {
        bytes_.clear();
        pos_ = 0;
    }

    enum class Push { done, full, hungUp };
    // Writes what `fd` takes now without waiting (with send() when it is a socket, so no
    // SIGPIPE and no change to the descriptor's flags). `full`: some is left for later.
    Push push(int fd, bool isSocket);

private:
    std::string bytes_;
    size_t pos_ = 0;
};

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

// True when `fd` is the slave side of a pty. A program given one to write to can lose its
// own last bytes: a drain there does not wait for the other side to take them in, and the
// flush that transfer programs do as they end throws away what it has not.
bool isPty(int fd);

// True when poll shows `fd` hung up or failed with nothing left to read.
bool hungUpWithNothingToRead(int fd);

}  // namespace vellumet::lineio
