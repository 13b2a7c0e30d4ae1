// The sysop's local keyboard.
#pragma once
#include <string>

namespace vellumet {

// PC key codes: a character gives its code, an extended key 256 x its scan code.
namespace keys {
constexpr int backspace = 8, enter = 13, escape = 27;
constexpr int up = 0x4800, down = 0x5000, left = 0x4B00, right = 0x4D00, home = 0x4700;
constexpr int f3 = 0x3D00, f4 = 0x3E00, f5 = 0x3F00, f7 = 0x4100, f8 = 0x4200, f9 = 0x4300,
              f10 = 0x4400;
constexpr int altX = 0x2D00, altN = 0x3100;
}  // namespace keys

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // The next key as the PC reported it: one character, or a zero byte and a scan
    // code for an extended key; empty when no key is waiting.
    virtual std::string readKey() = 0;
    // A descriptor to poll for keys, or -1 when there is no local keyboard.
    virtual int pollFd() const = 0;
};

}  // namespace vellumet
