// Turns the bytes xterm, VTE, the Linux console, rxvt and tmux/screen send for their keys
// into PC keys in the readKey format (one character, or a zero byte and a scan code). No
// I/O and no clock:
// the caller decides when a lone ESC has waited long enough (flushPendingEscape).
#pragma once
#include <deque>
#include <string>
#include <string_view>

#include "platform/cp437.h"

namespace vellumet {

class KeyDecoder {
public:
    // `utf8`: the terminal speaks UTF-8, and its characters become the CP437 codes the door
    // works in (one CP437 lacks is refused). On any other terminal the bytes above 127 are
    // of a character set the door cannot know, and only the 8-bit meta keys are read.
    explicit KeyDecoder(bool utf8 = false) : utf8_(utf8) {}
    // Takes bytes as the terminal sent them; complete keys queue up for takeKey.
    void feed(std::string_view bytes);
    // The next decoded key, or empty when none is complete.
    std::string takeKey();
    // True while an escape sequence has begun and its next byte is awaited.
    bool pending() const { return state_ != State::ground; }
    // Nothing more came in time: a lone ESC is the ESC key, a partial sequence is dropped.
    void flushPendingEscape();

private:
    enum class State { ground, escape, csi, ss3, consoleFn, discard, metaOrUtf8 };
    void byte(unsigned char c);
    void ground(unsigned char c);
    void finishCsi(char final);
    void finishSs3(char final);
    void extended(int code);
    bool paramsArePlain() const;
    int firstParam() const;

    void character(unsigned char c);

    bool utf8_;
    cp437::Utf8Decoder utf8Decoder_;
    State state_ = State::ground;
    std::string params_;
    bool afterCr_ = false;
    unsigned char metaByte_ = 0;  // an 8-bit Alt letter that may begin a UTF-8 character
    std::deque<std::string> keys_;
};

}  // namespace vellumet
