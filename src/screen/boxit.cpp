// boxit: a framed box with an optional title, fill and shadow, drawn through display.
#include "screen/boxit.h"

#include "console/console.h"
#include "console/screenmodel.h"
#include "platform/platform.h"
#include "screen/display.h"
#include "screen/scrsave.h"

namespace vellumet {

namespace {

// The fields are filled by position in styleOf, so their order here must match the order of the
// values there.
struct BoxStyle {
    unsigned char topLeft, topRight, bottomLeft, bottomRight, vertical, horizontal, leftOfTitle, rightOfTitle;
};

BoxStyle styleOf(Int16 style) {
    switch (style) {
        case 1: return {218, 191, 192, 217, 179, 196, 180, 195};
        case 2: return {201, 187, 200, 188, 186, 205, 181, 198};
        case 3: return {214, 183, 211, 189, 186, 196, 180, 195};
        case 4: return {213, 184, 212, 190, 179, 205, 181, 198};
        // An unknown style still draws its frame, in blanks, so the cells under the border are
        // overwritten.
        default: return {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    }
}

// A count of zero or less gives an empty text; cast to size_t unchecked, a negative one would
// become a huge length.
Text repeat(unsigned char c, int n) { return n > 0 ? Text(static_cast<size_t>(n), static_cast<char>(c)) : Text{}; }
Text one(unsigned char c) { return Text(1, static_cast<char>(c)); }

// A run of cells on one row, from one column to another.
struct RowRun {
    Int16 row, fromCol, toCol;
};

// The shadow cells of one row, read from the local screen and written back darker.
void shadowRun(const RowRun& run, Int16 shadowBg) {
    const ScreenModel& s = platform().console->screen();
    Text chars;
    Int16 shadowFg = colour::darkGrey;
    for (Int16 c = run.fromCol; c <= run.toCol; ++c) {
        // Cells past the screen edge are dropped, so a box against the right side gets a narrower
        // shadow or none.
        if (c > screenCols || run.row > screenRows || run.row < 1 || c < 1) continue;
        const Cell& cell = s.at(run.row, c);
        chars += static_cast<char>(cell.ch);
        Int16 cellFg = static_cast<Int16>(cell.attr & 15);
        // The whole run is shown in one colour, so the last cell read decides it: 14 becomes 6,
        // while 0 to 8 give dark grey.
        shadowFg = cellFg >= 9 ? static_cast<Int16>(cellFg - 8) : colour::darkGrey;
    }
    // Even an empty text would make display move the tracked cursor, so an empty run is not shown.
    if (!chars.empty()) display(chars, {.fg = shadowFg, .bg = shadowBg, .row = run.row, .col = run.fromCol});
}

}  // namespace

// Draws a framed box through display, so both screens get it.
void boxIt(const Box& box) {
    BoxStyle b = styleOf(box.frameStyle);
    const Style frame{.fg = box.fg, .bg = box.bg};  // goes on where the last piece ended
    auto frameAt = [&](Int16 row, Int16 col) { return Style{.fg = box.fg, .bg = box.bg, .row = row, .col = col}; };
    int w = box.right - box.left - 1;
    bool shadow = box.shadowBg >= 0 && box.shadowBg <= 7;
    bool fill = box.fillFg != 0 || box.fillBg != 0;
    auto shadowFrom = static_cast<Int16>(box.right + 1), shadowTo = static_cast<Int16>(box.right + 2);
    // A title needs four columns of the inner width for its two blanks and two joints; a longer
    // one is left out, not cut.
    Text shown = static_cast<int>(box.title.size()) > w - 4 ? Text{} : box.title;
    if (!shown.empty()) {
        Text t = " " + shown + " ";
        int spare = w - static_cast<int>(t.size());
        // With left 1, right 20 and a title of 5 letters, w is 18, t takes 7 and spare is 11, so u
        // is 4. The odd column goes to the right: 1+4+1+7+1+5+1 = 20.
        int u = spare / 2 - 1;
        display(one(b.topLeft) + repeat(b.horizontal, u) + one(b.leftOfTitle), frameAt(box.top, box.left));
        display(t, {.fg = box.titleFg, .bg = box.titleBg});
        display(one(b.rightOfTitle) + repeat(b.horizontal, spare % 2 != 0 ? u + 1 : u) + one(b.topRight), frame);
    } else {
        display(one(b.topLeft) + repeat(b.horizontal, w) + one(b.topRight), frameAt(box.top, box.left));
    }
    for (Int16 r = static_cast<Int16>(box.top + 1); r <= box.bottom - 1; ++r) {
        display(one(b.vertical), frameAt(r, box.left));
        if (fill) display(repeat(static_cast<unsigned char>(box.fillChar), w), {.fg = box.fillFg, .bg = box.fillBg});
        // Placed by column, because without a fill the cursor still stands just after the left
        // side.
        display(one(b.vertical), frameAt(r, box.right));
        if (shadow) shadowRun({.row = r, .fromCol = shadowFrom, .toCol = shadowTo}, box.shadowBg);
    }
    display(one(b.bottomLeft) + repeat(b.horizontal, w) + one(b.bottomRight), frameAt(box.bottom, box.left));
    if (shadow) {
        shadowRun({.row = box.bottom, .fromCol = shadowFrom, .toCol = shadowTo}, box.shadowBg);
        shadowRun({.row = static_cast<Int16>(box.bottom + 1), .fromCol = static_cast<Int16>(box.left + 2), .toCol = shadowTo},
                  box.shadowBg);
    }
    // Each display call ends by setting the plain attribute, so the fill colours are set last: 14
    // on 1 gives 30.
    if (fill) platform().console->screen().textAttr = static_cast<uint8_t>((box.fillFg & 15) | ((box.fillBg & 7) << 4));
}

}  // namespace vellumet
