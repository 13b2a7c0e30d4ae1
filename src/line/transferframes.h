// Telling the frames of a caller's transfer program from keys. Once a transfer is over the
// caller's receiver may still send: lrzsz's rz repeats its closing Zmodem header ("**", CAN,
// "B", hex digits, CR, LF or LF|0x80, perhaps XON) seconds apart when it missed the sender's
// "OO", and a cancel is a run of two CAN or more followed by backspaces. Taken as keys, the
// header's letters and digits answer menus. Only a session in which a transfer program has
// run has such frames: until then every byte is a key, at once. A single CAN and the keys
// after it are keys too. Free of I/O: bytes in, keys out.
#pragma once
#include <string>

namespace vellumet {

class TransferFrameFilter {
public:
    // Takes the caller's next byte and appends to `keys` what is now known to be keys: the
    // byte itself, or nothing while it may belong to a frame; stars held back before it
    // come out first when it shows they were the caller's.
    void take(unsigned char byte, std::string& keys);
    // Stars or a CAN are held back: the next byte tells whether a frame begins.
    bool holding() const { return stars_ > 0 || step_ == Step::oneCan; }
    // No byte followed what is held in time: it was the caller's, and goes to `keys`.
    void release(std::string& keys);
    // Forgets what is held and where a frame stood; whether it watches stays.
    void reset() {
        bool watching = watching_;
        *this = TransferFrameFilter{};
        watching_ = watching;
    }
    // A transfer program has run: from now on frames are looked for.
    void watch() { watching_ = true; }

private:
    enum class Step { keys, header, headerCr, headerLf, oneCan, cancel };
    bool watching_ = false;
    Step step_ = Step::keys;
    int stars_ = 0;      // "*" held back
    int headerLen_ = 0;  // type letter and hex digits of the header so far
};

}  // namespace vellumet
