#include "screen/localscreen.h"

#include "console/console.h"
#include "console/screenmodel.h"
#include "platform/platform.h"
#include "screen/scrsave.h"

namespace vellumet {

// Writes through the console's own interpreter, so the text wraps and scrolls there.
void localPrint(const Text& text, Int16 fg, Int16 bg, bool lineEnd) {
    Console& console = *platform().console;
    Int16 attribute = 0;
    makeAttribute(fg, bg, attribute);
    console.setTextAttr(static_cast<uint8_t>(attribute));
    console.write(text);
    if (lineEnd) console.write("\r\n");
    console.setTextAttr(0x0F);
}

// Places the local cursor first, then writes as localPrint does.
void localPrintAt(const Text& text, const LocalText& at) {
    platform().console->moveCursor(at.row, at.col);
    localPrint(text, at.fg, at.bg, at.lineEnd);
}

// Leaves the status rows alone: they still tell the sysop whose session this was.
void localClear() {
    ScreenModel& screen = platform().console->screen();
    screen.clearRows(1, 23, 0x07);
    screen.moveCursor(1, 1);
}

// The banner the error trap and the failed write-back show before their one-line text.
void showErrorBanner() {
    localClear();
    localBell();
    constexpr Int16 blinkingWhiteOnRed = 0x80 | colour::red << 4 | colour::white;
    bigText("ERROR!", "#", 8, 20, blinkingWhiteOnRed);
}

}  // namespace vellumet
