// scrsave: the local screen as data (saved cells, big letters, the local backspace), attribute
// bytes, and the local bell and cursor; the unit's system routines are in systemroutines.cpp.
#include "screen/scrsave.h"

#include <algorithm>

#include "console/console.h"
#include "console/screenmodel.h"
#include "platform/platform.h"

namespace vellumet {

namespace {
ScreenModel& local() { return platform().console->screen(); }
}  // namespace

// Copies the local text screen, cell by cell; there is one display page and no snow.
void screenSave(SavedScreen& saved, Int16, Int16) {
    const ScreenModel& s = local();
    for (int r = 1; r <= screenRows; ++r)
        for (int c = 1; c <= screenCols; ++c) {
            const Cell& cell = s.at(r, c);
            saved.cells[(r - 1) * screenCols + (c - 1)] = static_cast<uint16_t>(cell.ch | (cell.attr << 8));
        }
}

// Draws a text in 8 x 8 letters made of one fill character, on the local screen only.
void bigText(const Text& text, const Text& fill, Int16 row, Int16 col, Int16 attribute) {
    ScreenModel& s = local();
    unsigned char fillChar = fill.empty() ? 219 : static_cast<unsigned char>(fill[0]);
    for (size_t j = 0; j < text.size(); ++j) {
        const auto& glyph = glyphOf(static_cast<unsigned char>(text[j]));
        for (int i = 0; i < 8; ++i)
            for (int b = 0; b < 8; ++b) {
                if ((glyph[i] & (0x80 >> b)) == 0) continue;
                int r = row + i;
                int c = col + 8 * static_cast<int>(j) + b;
                if (ScreenModel::onScreen(r, c)) s.at(r, c) = Cell{fillChar, static_cast<uint8_t>(attribute)};
            }
    }
}

// Blanks the cell left of the local cursor, wrapping to the end of the row above.
void localBackspace(Int16& row, Int16& col) {
    ScreenModel& s = local();
    int r = s.cursorRow;
    // After the last column the cursor waits past it: the cell to blank is that column.
    int c = s.pendingWrap ? screenCols + 1 : s.cursorCol;
    if (c > 1) {
        --c;
    } else if (r > 1) {
        --r;
        c = screenCols;
    }
    s.at(r, c) = Cell{' ', s.textAttr};
    s.moveCursor(r, c + 1);
    if (c == screenCols) s.pendingWrap = true;
    row = static_cast<Int16>(r);
    col = static_cast<Int16>(c);
}

void makeAttribute(Int16 fg, Int16 bg, Int16& attribute) {
    attribute = static_cast<Int16>((fg & 15) | ((bg & 15) * 16) | ((fg & 16) != 0 ? 128 : 0));
}

void splitAttribute(Int16& fg, Int16& bg, Int16 attribute) {
    fg = static_cast<Int16>((attribute & 15) + ((attribute & 128) != 0 ? 16 : 0));
    bg = static_cast<Int16>((attribute / 16) & 7);
}

void localBell() { platform().console->write("\a"); }

void setLocalCursor(Int16 row, Int16 col) {
    ScreenModel& s = local();
    s.moveCursor(row, col);
    s.cursorVisible = true;
}

}  // namespace vellumet
