// Interprets the byte stream the door writes to its local console into a ScreenModel:
// CUP/HVP, SGR 0 1 5 30-37 40-47, ED 2J, EL K, CR, LF within the scrolling region, BS,
// BEL, FF. Any other byte is shown as its CP437 glyph; unknown sequences are dropped.
#pragma once
#include <string>
#include <string_view>

#include "console/screenmodel.h"

namespace vellumet {

class AnsiInterpreter {
public:
    void feed(ScreenModel& screen, std::string_view bytes);

private:
    enum class State { text, escape, csi };
    void printable(ScreenModel& s, unsigned char c);
    void lineFeed(ScreenModel& s);
    void control(ScreenModel& s, unsigned char c);
    void finishCsi(ScreenModel& s, char final);
    int param(size_t i, int dflt) const;

    State state_ = State::text;
    std::string params_;
};

}  // namespace vellumet
