// Interprets the byte stream the door writes to its local console into a ScreenModel:
// CUP/HVP, SGR 0 1 5 30-37 40-47, ED 2J, EL K, CR, LF within the scrolling region, BS,
// BEL, FF, and the console's own CSI R (see Console). Any other byte is shown as its CP437 glyph; unknown sequences are dropped.
#pragma once
#include <string>
#include <string_view>

#include "console/screenmodel.h"

namespace vellumet {

// ANSI colour order (black red green yellow blue magenta cyan white) to PC colour numbers;
// the mapping is its own inverse, so it also turns a PC colour into ANSI's.
inline constexpr uint8_t pcColourOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

class AnsiInterpreter {
public:
    void feed(ScreenModel& screen, std::string_view bytes);
    // The same screen as feed, for less: what an erase of the whole display later in
    // `bytes` overwrites is only skimmed for what outlives it (the colour, the bells, the
    // parser's own state).
    void feedLatest(ScreenModel& screen, std::string_view bytes);

private:
    enum class State { text, escape, csi };
    void skim(ScreenModel& s, std::string_view bytes);
    // One byte of an escape sequence; `draw` false acts only on what outlives a clear.
    void sequenceByte(ScreenModel& s, unsigned char c, bool draw);
    void printable(ScreenModel& s, unsigned char c);
    void lineFeed(ScreenModel& s);
    void control(ScreenModel& s, unsigned char c);
    void finishCsi(ScreenModel& s, char final);
    int param(size_t i, int dflt) const;

    State state_ = State::text;
    std::string params_;
};

}  // namespace vellumet
