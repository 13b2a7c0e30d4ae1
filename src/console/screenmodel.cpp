/*
 * Edits a grid of character cells addressed by 1-based row and column, and reports in text how two
 * grids differ. Writing and scrolling leave the cursor alone; moving it is a separate call.
 * Out-of-range positions are clamped or skipped on writes, but rowText needs a row from 1 to 25.
 */
#include "console/screenmodel.h"

#include <algorithm>

namespace vellumet {

void ScreenModel::moveCursor(int row, int col) {
    cursorRow = std::clamp(row, 1, screenRows);
    cursorCol = std::clamp(col, 1, screenCols);
    // Even a move to the same place cancels the wrap, which is why returnCursor skips this call
    // then.
    pendingWrap = false;
}

void ScreenModel::putText(int row, int col, std::string_view text, uint8_t attr) {
    for (unsigned char c : text) {
        // Column advances past hidden cells too: text starting at column -1 shows from its third
        // character.
        if (onScreen(row, col)) at(row, col) = Cell{c, attr};
        ++col;
    }
}

void ScreenModel::clearRows(int top, int bottom, uint8_t attr) {
    for (int r = std::max(top, 1); r <= std::min(bottom, screenRows); ++r)
        for (int c = 1; c <= screenCols; ++c) at(r, c) = Cell{' ', attr};
}

void ScreenModel::scrollUp(int top, int bottom, uint8_t attr) {
    top = std::max(top, 1);
    bottom = std::min(bottom, screenRows);
    // Index r holds row r + 1, so each row takes the one below; going upwards from the bottom
    // would copy the last row everywhere.
    for (int r = top; r < bottom; ++r) cells[r - 1] = cells[r];
    // An empty range must not blank the bottom row.
    if (bottom >= top) clearRows(bottom, bottom, attr);
}

std::string ScreenModel::rowText(int row) const {
    std::string text;
    for (int c = 1; c <= screenCols; ++c) text += static_cast<char>(at(row, c).ch);
    return text;
}

namespace {
std::string printableRow(const ScreenModel& s, int row) {
    std::string text = s.rowText(row);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '#';
    return text;
}
}  // namespace

std::string describeDifference(const ScreenModel& expected, const ScreenModel& actual) {
    std::string out;
    int listed = 0;
    for (int r = 1; r <= screenRows; ++r)
        for (int c = 1; c <= screenCols; ++c) {
            const Cell& e = expected.at(r, c);
            const Cell& a = actual.at(r, c);
            // Only differing cells count towards the limit of 40.
            if (e == a || ++listed > 40) continue;
            out += "row " + std::to_string(r) + " col " + std::to_string(c) + ": expected " +
                   std::to_string(e.ch) + "/" + std::to_string(e.attr) + ", got " + std::to_string(a.ch) +
                   "/" + std::to_string(a.attr) + "\n";
        }
    if (expected.cursorRow != actual.cursorRow || expected.cursorCol != actual.cursorCol)
        out += "cursor: expected " + std::to_string(expected.cursorRow) + "," + std::to_string(expected.cursorCol) +
               ", got " + std::to_string(actual.cursorRow) + "," + std::to_string(actual.cursorCol) + "\n";
    out += "expected screen:\n";
    for (int r = 1; r <= screenRows; ++r) out += "|" + printableRow(expected, r) + "|\n";
    out += "actual screen:\n";
    for (int r = 1; r <= screenRows; ++r) out += "|" + printableRow(actual, r) + "|\n";
    return out;
}

}  // namespace vellumet
