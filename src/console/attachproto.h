// The attach protocol between a running node and `vellumet --attach`: framed messages over
// a UNIX stream socket, and the screen pictures they carry. No I/O here: bytes in,
// messages and screens out, so the fuzz target and the tests drive it directly.
//
// A message is one type byte, a 16-bit little-endian payload length and the payload.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "console/attach.h"
#include "console/screenmodel.h"

namespace vellumet::attach {

enum class Kind : char {
    attach = 'A',   // console -> door: show me the screen and take my keys
    list = 'L',     // console -> door: say who is on the node, then hang up
    key = 'K',      // console -> door: one key in readKey format
    shellDone = 'E',// console -> door: the shell ended ("0"), or could not start ("1")
    picture = 'P',  // door -> console: the whole screen
    changes = 'C',  // door -> console: the cursor, then runs of changed cells
    shell = 'S',    // door -> console: run the sysop's shell in this directory, then answer E
    info = 'I',     // door -> console: caller, minutes left, idle seconds (tab-separated)
    refused = 'R',  // door -> console: why the connection is turned away; then it closes
};

struct Message {
    Kind kind;
    std::string payload;
};

constexpr size_t maxPayload = 16384;

// One message as bytes on the wire.
std::string encode(Kind kind, std::string_view payload);

// Collects bytes from the socket and hands out whole messages. A frame of an unknown kind
// or too long marks the stream broken: the other side does not speak this protocol.
class MessageReader {
public:
    void feed(std::string_view bytes);
    std::optional<Message> next();
    bool broken() const { return broken_; }

private:
    std::string buffer_;
    bool broken_ = false;
};

// The whole screen: the cursor (row, column, visible) and the 2000 cells.
std::string picturePayload(const ScreenModel& screen);
// What changed from `before` to `after`: the cursor, then each run of changed cells as
// row, column, count and the cells. Empty when nothing visible changed.
std::string changesPayload(const ScreenModel& before, const ScreenModel& after);
// Applies a picture or changes payload to a screen; false (screen untouched) when malformed.
bool applyPicture(ScreenModel& screen, std::string_view payload);
bool applyChanges(ScreenModel& screen, std::string_view payload);

// The list answer, and reading it back.
std::string infoPayload(const NodeSummary& info);
std::optional<NodeSummary> parseInfo(std::string_view payload);

}  // namespace vellumet::attach
