// Feeds arbitrary text and arguments to display, as a caller's typed card text or a
// damaged card file would reach it, and checks that the local model stays whole.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frame/hgrove.h"
#include "support/fakes.h"
#include "screen/display.h"
#include "serial/serial.h"
#include "support/callerline.h"

namespace {

// Small signed values around the meaningful range, so edge rows and columns are hit often.
vellumet::TextCase caseOf(uint8_t byte) {
    switch (byte & 3) {
        case 1:
            return vellumet::TextCase::upper;
        case 2:
            return vellumet::TextCase::lower;
        default:
            return vellumet::TextCase::keep;
    }
}

vellumet::Int16 argumentOf(uint8_t byte) { return static_cast<vellumet::Int16>(static_cast<int8_t>(byte)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vellumet;
    constexpr size_t argumentCount = 10;
    if (size < argumentCount) return 0;
    FakePlatform fake;
    resetSession();
    DoorSession& s = session();
    s.localMode = data[9] & 1;
    s.ansiOn = (data[9] & 2) ? flagOn : 0;
    s.colorOn = (data[9] & 4) ? flagOn : 0;
    s.localDisplayOn = flagOn;
    if (s.localMode == 0) test::openCallerOnCom1();
    std::string text(reinterpret_cast<const char*>(data + argumentCount), size - argumentCount);
    display(text, {.fg = argumentOf(data[0]), .bg = argumentOf(data[1]), .blink = (data[2] & 1) != 0,
                   .bell = (data[3] & 1) != 0, .row = argumentOf(data[4]), .col = argumentOf(data[5]),
                   .lineBreak = (data[6] & 3) != 0, .centre = (data[7] & 1) != 0, .textCase = caseOf(data[8]),
                   .colorCodes = ((data[8] >> 2) & 1) != 0});
    const ScreenModel& screen = fake.console.screen();
    if (!ScreenModel::onScreen(screen.cursorRow, screen.cursorCol)) std::abort();
    return 0;
}
