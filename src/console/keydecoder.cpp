#include "console/keydecoder.h"

#include <array>
#include <utility>

#include "console/keyboard.h"

namespace vellumet {

namespace {

constexpr unsigned char esc = 27;
constexpr size_t maxParamChars = 16;

constexpr int f1 = 0x3B00, f2 = 0x3C00, f6 = 0x4000;

// Keys sent as CSI number "~": VT220 and xterm, the Linux console and tmux/screen for
// Home and F5..F10, rxvt for F1..F4 as well.
constexpr std::array<std::pair<int, int>, 12> tildeKeys = {{
    {1, keys::home}, {7, keys::home}, {11, f1}, {12, f2}, {13, keys::f3}, {14, keys::f4},
    {15, keys::f5}, {17, f6}, {18, keys::f7}, {19, keys::f8}, {20, keys::f9}, {21, keys::f10},
}};

// Keys sent as CSI or SS3 followed by one letter (cursor keys, Home, xterm's F1..F4).
constexpr std::array<std::pair<char, int>, 9> letterKeys = {{
    {'A', keys::up}, {'B', keys::down}, {'C', keys::right}, {'D', keys::left},
    {'H', keys::home}, {'P', f1}, {'Q', f2}, {'R', keys::f3}, {'S', keys::f4},
}};

// The Linux text console's F1..F5, sent as CSI "[" and a letter.
constexpr std::array<std::pair<char, int>, 5> consoleFnKeys = {{
    {'A', f1}, {'B', f2}, {'C', keys::f3}, {'D', keys::f4}, {'E', keys::f5},
}};

// Keys sent as ESC and a letter (the terminal's Alt or Meta key), or as the letter with
// its eighth bit set (a meta key that sends 8-bit input).
constexpr std::array<std::pair<char, int>, 4> altKeys = {{
    {'x', keys::altX}, {'X', keys::altX}, {'n', keys::altN}, {'N', keys::altN},
}};

constexpr unsigned char meta = 0x80;

// A meta byte that can also begin a UTF-8 character waits for the next byte to tell.
bool canBeginUtf8(unsigned char c) { return c >= 0xC2 && c <= 0xF4; }
bool continuesUtf8(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The value for `key` in a table of pairs, or 0 when it is not there.
template <typename Table, typename Key>
int lookUp(const Table& table, Key key) {
    for (const auto& [k, code] : table)
        if (k == key) return code;
    return 0;
}

bool isFinal(unsigned char c) { return c >= 0x40 && c <= 0x7E; }
bool isParamOrIntermediate(unsigned char c) { return c >= 0x20 && c <= 0x3F; }

}  // namespace

void KeyDecoder::feed(std::string_view bytes) {
    for (unsigned char c : bytes) byte(c);
}

std::string KeyDecoder::takeKey() {
    if (keys_.empty()) return {};
    std::string key = std::move(keys_.front());
    keys_.pop_front();
    return key;
}

void KeyDecoder::flushPendingEscape() {
    if (state_ == State::escape) keys_.emplace_back(1, static_cast<char>(esc));
    if (state_ == State::metaOrUtf8) extended(lookUp(altKeys, static_cast<char>(metaByte_ & 0x7F)));
    state_ = State::ground;
}

// Queues an extended key (256 x scan code) as a zero byte and its scan code.
void KeyDecoder::extended(int code) {
    keys_.push_back(std::string{'\0', static_cast<char>(code >> 8)});
}

// Advances the sequence state by one byte. A control byte inside a sequence ends the
// sequence unseen and then counts as itself, as terminals do with C0 controls.
void KeyDecoder::byte(unsigned char c) {
    switch (state_) {
        case State::ground: ground(c); return;
        case State::escape:
            if (c == esc) {
                keys_.emplace_back(1, static_cast<char>(esc));  // ESC ESC: the first one was a key
                return;
            }
            state_ = State::ground;
            params_.clear();
            if (c == '[') state_ = State::csi;
            else if (c == 'O') state_ = State::ss3;
            else if (int code = lookUp(altKeys, static_cast<char>(c))) extended(code);
            // any other ESC-prefixed key (Alt+something) is not a PC key here: dropped
            return;
        case State::csi:
        case State::ss3:
        case State::discard:
            if (state_ == State::csi && c == '[' && params_.empty()) {
                state_ = State::consoleFn;
            } else if (isFinal(c)) {
                State was = state_;
                state_ = State::ground;
                if (was == State::csi) finishCsi(static_cast<char>(c));
                else if (was == State::ss3) finishSs3(static_cast<char>(c));
            } else if (isParamOrIntermediate(c)) {
                if (params_.size() < maxParamChars) params_ += static_cast<char>(c);
                else state_ = State::discard;  // overlong: swallowed up to its final byte
            } else {
                state_ = State::ground;
                ground(c);
            }
            return;
        case State::metaOrUtf8:
            state_ = State::ground;
            if (continuesUtf8(c)) {
                // A UTF-8 character after all: its bytes are characters, as any other.
                character(metaByte_);
                character(c);
            } else {
                extended(lookUp(altKeys, static_cast<char>(metaByte_ & 0x7F)));
                ground(c);
            }
            return;
        case State::consoleFn:
            state_ = State::ground;
            if (c >= 0x20 && c <= 0x7E) {
                if (int code = lookUp(consoleFnKeys, static_cast<char>(c))) extended(code);
            } else {
                ground(c);
            }
            return;
    }
}

// A byte outside any sequence.
void KeyDecoder::ground(unsigned char c) {
    bool wasCr = std::exchange(afterCr_, false);
    switch (c) {
        case esc: state_ = State::escape; return;
        case 0: return;  // no PC key sends a lone zero byte
        case 8:
        case 127: keys_.emplace_back(1, static_cast<char>(keys::backspace)); return;
        case 13:
            afterCr_ = true;
            keys_.emplace_back(1, static_cast<char>(keys::enter));
            return;
        case 10:
            if (!wasCr) keys_.emplace_back(1, static_cast<char>(keys::enter));  // CR LF is one ENTER
            return;
        default:
            if (c >= meta) {
                if (int code = lookUp(altKeys, static_cast<char>(c & 0x7F))) {
                    if (!utf8_ || !canBeginUtf8(c)) {
                        extended(code);
                    } else {
                        metaByte_ = c;
                        state_ = State::metaOrUtf8;
                    }
                    return;
                }
            }
            character(c);
            return;
    }
}

// A character byte: ASCII as it is; above 127 part of a UTF-8 character, queued as its
// CP437 code once whole, on a UTF-8 terminal, and dropped on any other.
void KeyDecoder::character(unsigned char c) {
    if (c < meta) {
        utf8Decoder_.reset();
        keys_.emplace_back(1, static_cast<char>(c));
        return;
    }
    if (!utf8_) return;
    if (int code = utf8Decoder_.feed(c); code != cp437::Utf8Decoder::nothing)
        keys_.emplace_back(1, static_cast<char>(code));
}

// Parameters made only of digits and semicolons (the modifier forms); anything else marks
// a private or unknown sequence.
bool KeyDecoder::paramsArePlain() const {
    for (char ch : params_)
        if ((ch < '0' || ch > '9') && ch != ';') return false;
    return true;
}

int KeyDecoder::firstParam() const {
    int v = 0;
    for (char ch : params_) {
        if (ch == ';') break;
        v = v * 10 + (ch - '0');
        if (v > 1000) return -1;
    }
    return v;
}

// A complete CSI sequence: a key when it is one of ours (modifiers ignored), else nothing.
void KeyDecoder::finishCsi(char final) {
    if (!paramsArePlain()) return;
    int code = 0;
    if (final == '~') code = lookUp(tildeKeys, firstParam());
    else if (int p = firstParam(); p == 0 || p == 1) code = lookUp(letterKeys, final);
    if (code) extended(code);
}

// A complete SS3 sequence (application cursor keys and F1..F4).
void KeyDecoder::finishSs3(char final) {
    if (!paramsArePlain()) return;
    if (int code = lookUp(letterKeys, final)) extended(code);
}

}  // namespace vellumet
