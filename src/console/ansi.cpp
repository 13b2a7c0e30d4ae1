#include "console/ansi.h"

#include <algorithm>

namespace vellumet {

namespace {
constexpr unsigned char esc = 27;
// Parameter characters past this limit are dropped, yet the sequence still runs with those kept,
// so endless digits cannot grow params_.
constexpr size_t maxParamChars = 32;
}  // namespace

void AnsiInterpreter::feed(ScreenModel& s, std::string_view bytes) {
    for (unsigned char c : bytes) {
        if (state_ != State::text)
            sequenceByte(s, c, true);
        else if (c == esc)
            state_ = State::escape;
        else if (c == 7 || c == 8 || c == 10 || c == 12 || c == 13 || c == 0)
            control(s, c);
        else
            printable(s, c);
    }
}

// A BEL inside a sequence rings as well, as on a VT terminal (and the sequence is dropped).
void AnsiInterpreter::sequenceByte(ScreenModel& s, unsigned char c, bool draw) {
    if (c == 7 && draw) ++s.bells;
    if (state_ == State::escape) {
        state_ = c == '[' ? State::csi : State::text;  // other escapes are not used by the door
        params_.clear();
    } else if ((c >= '0' && c <= '9') || c == ';' || c == '?') {
        if (params_.size() < maxParamChars) params_ += static_cast<char>(c);
    } else if (c >= 0x40 && c <= 0x7E) {
        if (draw || c == 'm') finishCsi(s, static_cast<char>(c));
        state_ = State::text;
    } else if (c == esc) {
        state_ = State::escape;
    } else if (c < 0x20 || c > 0x7E) {
        state_ = State::text;  // broken sequence: drop it
    }
}

namespace {

// True when `bytes` at `at` holds a whole SGR that begins with a reset (CSI 0 m, CSI 0;...m)
// and no ESC comes just before it, so that the colour after it owes nothing to what came
// before: from text or from inside a sequence, its ESC starts a new one.
bool resetsColourAt(std::string_view bytes, size_t at) {
    if (at > 0 && static_cast<unsigned char>(bytes[at - 1]) == esc) return false;
    size_t i = at + 3;
    if (i >= bytes.size() || (bytes[i] != ';' && bytes[i] != 'm')) return false;
    while (i < bytes.size() && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';')) ++i;
    return i < bytes.size() && bytes[i] == 'm';
}

}  // namespace

// The cells and the cursor of everything before the last whole-display erase are
// overwritten by it, so only the colour and the bells are taken from there, the colour from
// the last reset of it on. A byte just before the erase that is ESC may leave the parser in
// the middle of an escape, where the erase would read differently: then everything is fed.
void AnsiInterpreter::feedLatest(ScreenModel& s, std::string_view bytes) {
    size_t erase = bytes.rfind("\x1b[2J");
    if (erase != std::string_view::npos && erase > 0 && static_cast<unsigned char>(bytes[erase - 1]) != esc) {
        skim(s, bytes.substr(0, erase));
        bytes.remove_prefix(erase);
    }
    feed(s, bytes);
}

void AnsiInterpreter::skim(ScreenModel& s, std::string_view bytes) {
    s.bells += static_cast<int>(std::count(bytes.begin(), bytes.end(), '\a'));
    for (size_t at = bytes.rfind("\x1b[0"); at != std::string_view::npos && at > 0; at = bytes.rfind("\x1b[0", at - 1)) {
        if (resetsColourAt(bytes, at)) {
            state_ = State::text;
            bytes.remove_prefix(at);
            break;
        }
    }
    for (size_t i = 0; i < bytes.size();) {
        if (state_ != State::text) {
            sequenceByte(s, static_cast<unsigned char>(bytes[i++]), false);
            continue;
        }
        size_t next = bytes.find(static_cast<char>(esc), i);
        if (next == std::string_view::npos) return;
        state_ = State::escape;
        i = next + 1;
    }
}

// Writes one glyph; a character after the last column wraps first, like a VT terminal.
void AnsiInterpreter::printable(ScreenModel& s, unsigned char c) {
    // The wrap waits for the next glyph, so filling the last column of the bottom row does not
    // scroll by itself.
    if (s.pendingWrap) {
        s.pendingWrap = false;
        s.cursorCol = 1;
        lineFeed(s);
    }
    s.at(s.cursorRow, s.cursorCol) = Cell{c, s.textAttr};
    if (s.cursorCol == screenCols)
        s.pendingWrap = true;
    else
        ++s.cursorCol;
}

void AnsiInterpreter::lineFeed(ScreenModel& s) {
    // Only the region's bottom row scrolls. Below the region the cursor moves down and then stays
    // on the last row.
    if (s.cursorRow == s.scrollBottom)
        s.scrollUp(s.scrollTop, s.scrollBottom, s.textAttr & 0x70);
    else if (s.cursorRow < screenRows)
        ++s.cursorRow;
}

void AnsiInterpreter::control(ScreenModel& s, unsigned char c) {
    switch (c) {
        case 7: ++s.bells; break;
        case 8:
            // With a wrap pending the cursor still stands on the last column, so backspace only
            // cancels the wrap.
            if (s.cursorCol > 1 && !s.pendingWrap) --s.cursorCol;
            s.pendingWrap = false;
            break;
        case 10:
            s.pendingWrap = false;
            lineFeed(s);
            break;
        case 12:
            s.clearRows(s.scrollTop, s.scrollBottom, s.textAttr);
            s.moveCursor(s.scrollTop, 1);
            break;
        case 13:
            s.pendingWrap = false;
            s.cursorCol = 1;
            break;
        default: break;
    }
}

// Skips `index` semicolons and reads up to the next one. With "5;;7", index 0 gives 5, index 2
// gives 7, and indexes 1 and 3 give `dflt`.
int AnsiInterpreter::param(size_t index, int dflt) const {
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        start = params_.find(';', start);
        if (start == std::string::npos) return dflt;
        ++start;
    }
    size_t end = params_.find(';', start);
    std::string_view p(params_);
    p = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (p.empty()) return dflt;
    int v = 0;
    for (char ch : p) {
        if (ch < '0' || ch > '9') return dflt;
        // Capping at each digit keeps a long number from overflowing int.
        v = std::min(v * 10 + (ch - '0'), 9999);
    }
    return v;
}

void AnsiInterpreter::finishCsi(ScreenModel& s, char final) {
    if (!params_.empty() && params_[0] == '?') return;  // private modes are not modelled
    switch (final) {
        case 'H':
        case 'f': s.moveCursor(param(0, 1), param(1, 1)); break;
        // A terminal sends CSI R (its cursor report), none shows it; the console's own
        // stream uses it for returnCursor, kept in order with what was written.
        case 'R': s.returnCursor(param(0, 1), param(1, 1)); break;
        case 'J':
            // The PC console's erase-display also homes the cursor.
            if (param(0, 0) == 2) {
                s.clearRows(1, screenRows, s.textAttr);
                s.moveCursor(1, 1);
            }
            break;
        case 'K':
            for (int c = s.cursorCol; c <= screenCols; ++c) s.at(s.cursorRow, c) = Cell{' ', s.textAttr};
            break;
        case 'm': {
            size_t count = static_cast<size_t>(std::count(params_.begin(), params_.end(), ';')) + 1;
            for (size_t i = 0; i < count; ++i) {
                int p = param(i, 0);
                if (p == 0) s.textAttr = 0x07;
                else if (p == 1) s.textAttr |= 0x08;
                else if (p == 5) s.textAttr |= 0x80;
                else if (p >= 30 && p <= 37) s.textAttr = static_cast<uint8_t>((s.textAttr & 0xF8) | pcColourOfAnsi[p - 30]);
                else if (p >= 40 && p <= 47) s.textAttr = static_cast<uint8_t>((s.textAttr & 0x8F) | (pcColourOfAnsi[p - 40] << 4));
            }
            break;
        }
        default: break;
    }
}

}  // namespace vellumet
