/*
 * Packs the messages that pass between a node and its console, and unpacks them again. Each
 * message is a kind byte, a two-byte length and a payload. encode builds one, while MessageReader
 * gathers stream bytes through feed and hands out whole messages through next. The other functions
 * make and read the payloads: a full picture, the changes between two screens, or a node's
 * summary. The reading functions refuse malformed payloads through their return value.
 */
#include "console/attachproto.h"

#include <charconv>

namespace vellumet::attach {

namespace {

// next treats any other kind byte as a broken stream, so a new kind needs its letter here too.
constexpr std::string_view knownKinds = "ALKEPCSIR";
constexpr size_t headerSize = 3;
constexpr size_t cursorSize = 3;
constexpr size_t cellCount = static_cast<size_t>(screenRows) * screenCols;

// Row and column take one byte each, so neither may exceed 255.
void putCursor(std::string& out, const ScreenModel& s) {
    out += static_cast<char>(s.cursorRow);
    out += static_cast<char>(s.cursorCol);
    out += static_cast<char>(s.cursorVisible ? 1 : 0);
}

// Reads the cursor from the start of a payload; false when it is not a place on the screen.
bool takeCursor(std::string_view payload, int& row, int& col, bool& visible) {
    if (payload.size() < cursorSize) return false;
    // Without the unsigned cast, a byte above 127 could become a negative row.
    row = static_cast<unsigned char>(payload[0]);
    col = static_cast<unsigned char>(payload[1]);
    visible = payload[2] != 0;
    return ScreenModel::onScreen(row, col);
}

void putCell(std::string& out, Cell c) {
    out += static_cast<char>(c.ch);
    out += static_cast<char>(c.attr);
}

// Does no bounds check: callers make sure that `bytes` holds 2 * i + 2 bytes.
Cell cellAt(std::string_view bytes, size_t i) {
    return Cell{static_cast<uint8_t>(bytes[2 * i]), static_cast<uint8_t>(bytes[2 * i + 1])};
}

}  // namespace

std::string encode(Kind kind, std::string_view payload) {
    // A longer payload is cut, not refused. The length goes out low byte first: 300 is sent as
    // 0x2C 0x01.
    size_t n = std::min(payload.size(), maxPayload);
    std::string out;
    out.reserve(headerSize + n);
    out += static_cast<char>(kind);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out.append(payload.substr(0, n));
    return out;
}

void MessageReader::feed(std::string_view bytes) {
    if (!broken_) buffer_.append(bytes);
}

// An empty result means either that more bytes are needed or that the stream is broken; broken()
// tells which.
std::optional<Message> MessageReader::next() {
    if (broken_ || buffer_.size() < headerSize) return std::nullopt;
    char kind = buffer_[0];
    size_t length = static_cast<unsigned char>(buffer_[1]) | (static_cast<size_t>(static_cast<unsigned char>(buffer_[2])) << 8);
    // Judged from the header alone, without waiting for the payload. The stream has no marker to
    // find the next message by, so the reader stays broken and feed ignores later bytes.
    if (knownKinds.find(kind) == std::string_view::npos || length > maxPayload) {
        broken_ = true;
        buffer_.clear();
        return std::nullopt;
    }
    if (buffer_.size() < headerSize + length) return std::nullopt;
    Message m{static_cast<Kind>(kind), buffer_.substr(headerSize, length)};
    // Bytes of following messages stay buffered, so callers repeat next until it returns nothing.
    buffer_.erase(0, headerSize + length);
    return m;
}

std::string picturePayload(const ScreenModel& screen) {
    std::string out;
    out.reserve(cursorSize + 2 * cellCount);
    putCursor(out, screen);
    for (const auto& row : screen.cells)
        for (Cell c : row) putCell(out, c);
    return out;
}

// The result is empty when nothing differs. A moved or newly hidden cursor alone still gives a
// payload, with no runs.
std::string changesPayload(const ScreenModel& before, const ScreenModel& after) {
    std::string runs;
    for (int r = 1; r <= screenRows; ++r) {
        int c = 1;
        while (c <= screenCols) {
            if (before.at(r, c) == after.at(r, c)) {
                ++c;
                continue;
            }
            int start = c;
            while (c <= screenCols && before.at(r, c) != after.at(r, c)) ++c;
            // A run is row, first column, cell count, then two bytes per cell, and never crosses a
            // row. If columns 5 to 7 of row 2 differ, it starts 2, 5, 3 and six cell bytes follow.
            runs += static_cast<char>(r);
            runs += static_cast<char>(start);
            runs += static_cast<char>(c - start);
            for (int i = start; i < c; ++i) putCell(runs, after.at(r, i));
        }
    }
    bool cursorMoved = before.cursorRow != after.cursorRow || before.cursorCol != after.cursorCol ||
                       before.cursorVisible != after.cursorVisible;
    if (runs.empty() && !cursorMoved) return {};
    std::string out;
    putCursor(out, after);
    return out + runs;
}

bool applyPicture(ScreenModel& screen, std::string_view payload) {
    int row, col;
    bool visible;
    // The size must match exactly, which keeps every cellAt below within the payload.
    if (payload.size() != cursorSize + 2 * cellCount || !takeCursor(payload, row, col, visible)) return false;
    std::string_view cells = payload.substr(cursorSize);
    for (size_t i = 0; i < cellCount; ++i) screen.cells[i / screenCols][i % screenCols] = cellAt(cells, i);
    screen.moveCursor(row, col);
    screen.cursorVisible = visible;
    return true;
}

bool applyChanges(ScreenModel& screen, std::string_view payload) {
    int row, col;
    bool visible;
    if (!takeCursor(payload, row, col, visible)) return false;
    // Checked whole before anything is changed, so a bad message leaves the screen as it was.
    std::string_view runs = payload.substr(cursorSize);
    for (size_t at = 0; at < runs.size();) {
        if (runs.size() - at < 3) return false;
        int r = static_cast<unsigned char>(runs[at]), c = static_cast<unsigned char>(runs[at + 1]);
        size_t n = static_cast<unsigned char>(runs[at + 2]);
        // A run of 3 cells from column 5 ends at 5 - 1 + 3 = 7, which must not pass the last
        // column. The size test above keeps the subtraction of 3 from wrapping round.
        if (n == 0 || !ScreenModel::onScreen(r, c) || c - 1 + n > static_cast<size_t>(screenCols) ||
            runs.size() - at - 3 < 2 * n)
            return false;
        at += 3 + 2 * n;
    }
    // This pass repeats no checks and relies on the first having walked the same runs.
    for (size_t at = 0; at < runs.size();) {
        int r = static_cast<unsigned char>(runs[at]), c = static_cast<unsigned char>(runs[at + 1]);
        size_t n = static_cast<unsigned char>(runs[at + 2]);
        std::string_view cells = runs.substr(at + 3, 2 * n);
        for (size_t i = 0; i < n; ++i) screen.at(r, c + static_cast<int>(i)) = cellAt(cells, i);
        at += 3 + 2 * n;
    }
    screen.moveCursor(row, col);
    screen.cursorVisible = visible;
    return true;
}

std::string infoPayload(const NodeSummary& info) {
    // Tabs separate the fields, so one inside the name would shift those after it.
    std::string name = info.userName;
    for (char& ch : name)
        if (ch == '\t' || ch == '\n') ch = ' ';
    std::string payload = name + "\t" + std::to_string(info.minutesLeft) + "\t" + std::to_string(info.idleSeconds);
    return info.charset.empty() ? payload : payload + "\t" + info.charset;
}

std::optional<NodeSummary> parseInfo(std::string_view payload) {
    size_t tab1 = payload.find('\t');
    if (tab1 == std::string_view::npos) return std::nullopt;
    size_t tab2 = payload.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) return std::nullopt;
    NodeSummary info;
    info.userName = std::string(payload.substr(0, tab1));
    auto number = [](std::string_view text, int& out) {
        auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), out);
        // The number must fill its whole field: "12x" and an empty field are both refused.
        return err == std::errc{} && end == text.data() + text.size();
    };
    // The character set came later: a node started before it answers without one.
    size_t tab3 = payload.find('\t', tab2 + 1);
    if (tab3 != std::string_view::npos) info.charset = std::string(payload.substr(tab3 + 1));
    // Without a third tab, tab3 is npos and the count becomes huge; substr then stops at the end
    // of the payload, so the idle seconds are still read whole.
    if (!number(payload.substr(tab1 + 1, tab2 - tab1 - 1), info.minutesLeft) ||
        !number(payload.substr(tab2 + 1, tab3 - tab2 - 1), info.idleSeconds))
        return std::nullopt;
    return info;
}

}  // namespace vellumet::attach
