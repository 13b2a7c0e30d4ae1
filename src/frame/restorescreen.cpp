// Putting a saved screen back on both screens.
#include "frame/hgrove.h"
#include "screen/display.h"
#include "screen/scrsave.h"

namespace vellumet {

// Paints a saved screen again through display, one run of equal colours at a time, so the
// caller's screen is rebuilt too. The status rows come back at their next refresh.
void restoreScreen(const SavedScreen& saved) {
    struct Look {
        Int16 fg, bg;
        bool blink;
        bool operator==(const Look&) const = default;
    };
    auto lookOf = [&](size_t i) {
        int attr = saved.cells[i] >> 8;
        return Look{static_cast<Int16>(attr & 15), static_cast<Int16>((attr >> 4) & 7), (attr & 128) != 0};
    };
    auto out = [](const Text& text, const Look& look, Int16 lineBreakAfter) {
        display(text, {.fg = look.fg, .bg = look.bg, .blink = look.blink, .lineBreak = lineBreakAfter != 0});
    };
    clearScreen(colour::black);
    Look previous = lookOf(0);
    Text run;
    for (int row = 1; row <= 23; ++row) {
        for (int col = 1; col <= 80; ++col) {
            size_t i = static_cast<size_t>((row - 1) * 80 + (col - 1));
            Look look = lookOf(i);
            char ch = static_cast<char>(saved.cells[i] & 0xFF);
            if (look == previous) {
                run += ch;
            } else {
                out(run, previous, 0);
                out(Text(1, ch), look, 0);
                run.clear();
            }
            previous = look;
        }
        out(run, previous, row == 23 ? 0 : 1);
        run.clear();
    }
}

}  // namespace vellumet
