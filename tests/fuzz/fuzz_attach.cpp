// Feeds arbitrary bytes to the attach protocol as a peer would send them: the message
// reader, and every payload applied as a picture, as changes and as a list answer. Checks
// that a malformed payload leaves the screen untouched and that the changes between two
// screens always rebuild the second from the first.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/attachproto.h"

namespace {

using namespace vellumet;

void mustHold(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    attach::MessageReader reader;
    size_t half = size / 2;
    reader.feed(bytes.substr(0, half));
    reader.feed(bytes.substr(half));
    ScreenModel screen;
    while (std::optional<attach::Message> m = reader.next()) {
        mustHold(m->payload.size() <= attach::maxPayload);
        ScreenModel before = screen;
        if (!attach::applyChanges(screen, m->payload)) mustHold(screen == before && screen.cells == before.cells);
        before = screen;
        if (!attach::applyPicture(screen, m->payload)) mustHold(screen == before && screen.cells == before.cells);
        if (std::optional<NodeSummary> info = attach::parseInfo(m->payload))
            mustHold(attach::parseInfo(attach::infoPayload(*info)).has_value());
    }

    // The raw bytes as the cells of a second screen: its changes from the first rebuild it.
    ScreenModel other = screen;
    for (size_t i = 0; i + 1 < size && i / 2 < 2000; i += 2)
        other.cells[(i / 2) / 80][(i / 2) % 80] = Cell{data[i], data[i + 1]};
    if (size > 0) other.moveCursor(1 + data[0] % 25, 1 + data[size - 1] % 80);
    ScreenModel rebuilt = screen;
    std::string changes = attach::changesPayload(screen, other);
    if (!changes.empty()) mustHold(attach::applyChanges(rebuilt, changes));
    mustHold(rebuilt.cells == other.cells);
    mustHold(attach::encode(attach::Kind::changes, changes).size() == changes.size() + 3);
    return 0;
}
