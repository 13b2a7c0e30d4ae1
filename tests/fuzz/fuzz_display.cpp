// Feeds arbitrary text and arguments to display, as a caller's typed card text or a
// damaged card file would reach it, and checks that the local model stays whole.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/fakes.h"
#include "screen/display.h"
#include "serial/serial.h"

namespace {

// Small signed values around the meaningful range, so edge rows and columns are hit often.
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
    Int16 status = 0;
    if (s.localMode == 0) serialInit(1, status, 0, 0, 0, 3, 0);
    std::string text(reinterpret_cast<const char*>(data + argumentCount), size - argumentCount);
    display(text, argumentOf(data[0]), argumentOf(data[1]), data[2] & 1, data[3] & 1, argumentOf(data[4]),
            argumentOf(data[5]), data[6] & 3, data[7] & 1, data[8] & 3, (data[8] >> 2) & 1);
    const ScreenModel& screen = fake.console.screen();
    if (!ScreenModel::onScreen(screen.cursorRow, screen.cursorCol)) std::abort();
    return 0;
}
