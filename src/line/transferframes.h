// Telling the frames of a caller's transfer program from keys. Once a transfer is over the
// caller's receiver may still send: lrzsz's rz repeats its closing Zmodem header ("**", CAN,
// "B", hex digits, CR, LF or LF|0x80, perhaps XON) seconds apart when it missed the sender's
// "OO", and a cancel is a run of CAN followed by backspaces. Taken as keys, the header's
// letters and digits answer menus. Free of I/O: bytes in, keys out.
#pragma once
#include <string>

namespace vellumet {

class TransferFrameFilter {
public:
    // Takes the caller's next byte and appends to `keys` what is now known to be keys: the
    // byte itself, or nothing while it may belong to a frame; stars held back before it
    // come out first when it shows they were the caller's.
    void take(unsigned char byte, std::string& keys);
    // Stars are held back: the next byte tells whether a frame begins.
    bool holding() const { return stars_ > 0; }
    // No byte followed the held stars in time: they were the caller's, and go to `keys`.
    void release(std::string& keys);
    void reset() { *this = TransferFrameFilter{}; }

private:
    enum class Step { keys, header, headerCr, headerLf, cancel };
    Step step_ = Step::keys;
    int stars_ = 0;      // "*" held back
    int headerLen_ = 0;  // type letter and hex digits of the header so far
};

}  // namespace vellumet
