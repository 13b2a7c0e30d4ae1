// Feeds arbitrary bytes to the ANSI interpreter and checks that the cursor never leaves
// the screen. The first byte picks the scrolling region and where the input is split.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/ansi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vellumet;
    if (size == 0) return 0;
    ScreenModel screen;
    screen.scrollBottom = (data[0] & 1) ? screenRows : 23;
    AnsiInterpreter interpreter;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t split = bytes.empty() ? 0 : (data[0] >> 1) % (bytes.size() + 1);
    for (std::string_view part : {bytes.substr(0, split), bytes.substr(split)}) {
        interpreter.feed(screen, part);
        if (!ScreenModel::onScreen(screen.cursorRow, screen.cursorCol)) std::abort();
    }
    return 0;
}
