#include "console/console.h"

#include "console/ansi.h"
#include "platform/signals.h"

namespace vellumet {

// No terminal of its own to give back.
void Console::stopForJobControl() { signals::stopForJobControl(); }

void Console::moveCursor(int row, int col) {
    if (unread_.empty()) {
        screen_.moveCursor(row, col);
        return;
    }
    unread_ += "\x1b[" + std::to_string(row) + ';' + std::to_string(col) + 'H';
}

void Console::returnCursor(int row, int col) {
    if (unread_.empty()) {
        screen_.returnCursor(row, col);
        return;
    }
    unread_ += "\x1b[" + std::to_string(row) + ';' + std::to_string(col) + 'R';
}

// The attribute as the SGR that sets exactly it: reset, colours, then bright and blink.
void Console::setTextAttr(uint8_t attr) {
    if (unread_.empty()) {
        screen_.textAttr = attr;
        return;
    }
    unread_ += "\x1b[0;3";
    unread_ += static_cast<char>('0' + pcColourOfAnsi[attr & 7]);
    unread_ += ";4";
    unread_ += static_cast<char>('0' + pcColourOfAnsi[(attr >> 4) & 7]);
    if (attr & 0x08) unread_ += ";1";
    if (attr & 0x80) unread_ += ";5";
    unread_ += 'm';
}

void Console::catchUp() {
    interpreter_.feedLatest(screen_, unread_);
    unread_.clear();
}

}  // namespace vellumet
