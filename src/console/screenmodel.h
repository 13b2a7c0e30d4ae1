// The local 80 x 25 text screen as cells of a CP437 character and a PC attribute byte.
// Pure data: no I/O happens here, so tests compare screens with ==.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellumet {

constexpr int screenRows = 25;
constexpr int screenCols = 80;

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;  // bits 0-3 foreground, 4-6 background, 7 blink
    bool operator==(const Cell&) const = default;
};

struct ScreenModel {
    std::array<std::array<Cell, screenCols>, screenRows> cells{};
    int cursorRow = 1, cursorCol = 1;  // 1-based
    bool cursorVisible = true;
    uint8_t textAttr = 0x07;            // attribute of the next character written
    int scrollTop = 1, scrollBottom = 23;
    bool pendingWrap = false;           // last column written; the next character wraps first
    int bells = 0;                      // BEL characters written to the local console

    // Screens are equal when they look the same: cells and where the cursor stands.
    bool operator==(const ScreenModel& o) const {
        return cells == o.cells && cursorRow == o.cursorRow && cursorCol == o.cursorCol;
    }

    Cell& at(int row, int col) { return cells[row - 1][col - 1]; }
    const Cell& at(int row, int col) const { return cells[row - 1][col - 1]; }
    static bool onScreen(int row, int col) {
        return row >= 1 && row <= screenRows && col >= 1 && col <= screenCols;
    }

    // Places the cursor, limited to the screen.
    void moveCursor(int row, int col);
    // Puts the cursor back at a tracked place; a cursor already there keeps a pending wrap,
    // so a character just written to the last column can still be backspaced over there.
    void returnCursor(int row, int col) {
        if (row != cursorRow || col != cursorCol) moveCursor(row, col);
    }
    // Writes characters into cells from (row, col) without moving the cursor; clipped.
    void putText(int row, int col, std::string_view text, uint8_t attr);
    // Fills rows top..bottom with blanks in `attr`.
    void clearRows(int top, int bottom, uint8_t attr);
    // Scrolls rows top..bottom up by one line, blanking the bottom one in `attr`.
    void scrollUp(int top, int bottom, uint8_t attr);
    // Characters of one row as text (for test dumps and matching).
    std::string rowText(int row) const;
};

// Cells that differ between two screens, listed as text, with a dump of both screens.
std::string describeDifference(const ScreenModel& expected, const ScreenModel& actual);

}  // namespace vellumet
