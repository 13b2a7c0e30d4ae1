#include "screen/boxit.h"

#include "console/console.h"
#include "console/screenmodel.h"
#include "platform/platform.h"
#include "screen/display.h"
#include "screen/scrsave.h"

namespace vellumet {

namespace {

struct BoxStyle {
    unsigned char topLeft, topRight, bottomLeft, bottomRight, vertical, horizontal, leftOfTitle, rightOfTitle;
};

BoxStyle styleOf(Int16 style) {
    switch (style) {
        case 1: return {218, 191, 192, 217, 179, 196, 180, 195};
        case 2: return {201, 187, 200, 188, 186, 205, 181, 198};
        case 3: return {214, 183, 211, 189, 186, 196, 180, 195};
        case 4: return {213, 184, 212, 190, 179, 205, 181, 198};
        default: return {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    }
}

Text repeat(unsigned char c, int n) { return n > 0 ? Text(static_cast<size_t>(n), static_cast<char>(c)) : Text{}; }
Text one(unsigned char c) { return Text(1, static_cast<char>(c)); }

void piece(const Text& text, Int16 fg, Int16 bg, Int16 row, Int16 col) {
    display(text, {.fg = fg, .bg = bg, .row = row, .col = col});
}

// The shadow cells of one row, read from the local screen and written back darker.
void shadowRun(Int16 row, Int16 fromCol, Int16 toCol, Int16 shadowBg) {
    const ScreenModel& s = platform().console->screen();
    Text chars;
    Int16 shadowFg = 8;
    for (Int16 c = fromCol; c <= toCol; ++c) {
        if (c > screenCols || row > screenRows || row < 1 || c < 1) continue;
        const Cell& cell = s.at(row, c);
        chars += static_cast<char>(cell.ch);
        Int16 cellFg = static_cast<Int16>(cell.attr & 15);
        shadowFg = cellFg >= 9 ? static_cast<Int16>(cellFg - 8) : Int16{8};
    }
    if (!chars.empty()) piece(chars, shadowFg, shadowBg, row, fromCol);
}

}  // namespace

// Draws a framed box through display, so both screens get it.
void boxIt(const Box& box) {
    const auto [top, left, bottom, right, frameStyle, fg, bg, fillFg, fillBg, fillChar, shadowBg, title, titleFg,
                titleBg] = box;
    BoxStyle b = styleOf(frameStyle);
    int w = right - left - 1;
    bool shadow = shadowBg >= 0 && shadowBg <= 7;
    bool fill = fillFg != 0 || fillBg != 0;
    Text shown = static_cast<int>(title.size()) > w - 4 ? Text{} : title;
    if (!shown.empty()) {
        Text t = " " + shown + " ";
        int spare = w - static_cast<int>(t.size());
        int u = spare / 2 - 1;
        piece(one(b.topLeft) + repeat(b.horizontal, u) + one(b.leftOfTitle), fg, bg, top, left);
        piece(t, titleFg, titleBg, 0, 0);
        piece(one(b.rightOfTitle) + repeat(b.horizontal, spare % 2 != 0 ? u + 1 : u) + one(b.topRight), fg, bg, 0, 0);
    } else {
        piece(one(b.topLeft) + repeat(b.horizontal, w) + one(b.topRight), fg, bg, top, left);
    }
    for (Int16 r = static_cast<Int16>(top + 1); r <= bottom - 1; ++r) {
        piece(one(b.vertical), fg, bg, r, left);
        if (fill) piece(repeat(static_cast<unsigned char>(fillChar), w), fillFg, fillBg, 0, 0);
        piece(one(b.vertical), fg, bg, r, right);
        if (shadow) shadowRun(r, static_cast<Int16>(right + 1), static_cast<Int16>(right + 2), shadowBg);
    }
    piece(one(b.bottomLeft) + repeat(b.horizontal, w) + one(b.bottomRight), fg, bg, bottom, left);
    if (shadow) {
        shadowRun(bottom, static_cast<Int16>(right + 1), static_cast<Int16>(right + 2), shadowBg);
        shadowRun(static_cast<Int16>(bottom + 1), static_cast<Int16>(left + 2), static_cast<Int16>(right + 2), shadowBg);
    }
    if (fill) platform().console->screen().textAttr = static_cast<uint8_t>((fillFg & 15) | ((fillBg & 7) << 4));
}

}  // namespace vellumet
