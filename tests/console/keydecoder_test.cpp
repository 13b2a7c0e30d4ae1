#include "console/keydecoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/keyboard.h"

namespace vellumet {
namespace {

// An extended key is a zero char followed by the high byte of the code, so 0x4000 gives 00 40 and
// the low byte is dropped. The braces matter: with parentheses the zero would be taken as a repeat
// count and the string would be empty.
std::string ext(int code) { return std::string{'\0', static_cast<char>(code >> 8)}; }
std::string ch(char c) { return std::string(1, c); }

// Every key the decoder gives for `input`, the waiting time running out at the end.
std::vector<std::string> decode(const std::string& input, bool byteByByte, bool utf8 = false) {
    KeyDecoder d(utf8);
    std::vector<std::string> keys;
    auto drain = [&] {
        for (std::string k = d.takeKey(); !k.empty(); k = d.takeKey()) keys.push_back(k);
    };
    if (byteByByte) {
        for (char c : input) {
            d.feed(std::string_view(&c, 1));
            drain();
        }
    } else {
        d.feed(input);
        drain();
    }
    if (d.pending()) d.flushPendingEscape();
    drain();
    return keys;
}

struct KeyCase {
    std::string input;
    std::vector<std::string> keys;
};

TEST(KeyDecoderTest, DecodesTerminalKeysToPcKeys) {
    const std::string e = "\x1b";
    const std::vector<KeyCase> cases = {
        {e + "[A", {ext(keys::up)}},        {e + "[B", {ext(keys::down)}},
        {e + "[D", {ext(keys::left)}},      {e + "[C", {ext(keys::right)}},
        {e + "OA", {ext(keys::up)}},        {e + "OB", {ext(keys::down)}},
        {e + "OD", {ext(keys::left)}},      {e + "OC", {ext(keys::right)}},
        {e + "[1;5A", {ext(keys::up)}},     {e + "[1;3D", {ext(keys::left)}},
        {e + "[H", {ext(keys::home)}},      {e + "[1~", {ext(keys::home)}},
        {e + "[7~", {ext(keys::home)}},     {e + "OH", {ext(keys::home)}},
        {e + "[1;2H", {ext(keys::home)}},
        {e + "OR", {ext(keys::f3)}},        {e + "[13~", {ext(keys::f3)}},
        {e + "[[C", {ext(keys::f3)}},       {e + "[1;2R", {ext(keys::f3)}},
        {e + "OS", {ext(keys::f4)}},        {e + "[14~", {ext(keys::f4)}},
        {e + "[[D", {ext(keys::f4)}},
        {e + "[15~", {ext(keys::f5)}},      {e + "[[E", {ext(keys::f5)}},
        {e + "[15;2~", {ext(keys::f5)}},
        {e + "[17~", {ext(0x4000)}},        {e + "[18~", {ext(keys::f7)}},
        {e + "[19~", {ext(keys::f8)}},      {e + "[20~", {ext(keys::f9)}},
        {e + "[21~", {ext(keys::f10)}},
        {e + "x", {ext(keys::altX)}},       {e + "X", {ext(keys::altX)}},
        {e + "n", {ext(keys::altN)}},       {e + "N", {ext(keys::altN)}},
        {"\x7f", {ch(8)}},                  {"\x08", {ch(8)}},
        {"\r", {ch(13)}},                   {"\n", {ch(13)}},
        {"\r\n", {ch(13)}},                 {"\r\r", {ch(13), ch(13)}},
        {"\n\n", {ch(13), ch(13)}},         {"a\nb", {ch('a'), ch(13), ch('b')}},
        {"aZ9 ", {ch('a'), ch('Z'), ch('9'), ch(' ')}},
        {"\xe9\x80", {}},  // high bytes of a character set that is not UTF-8: unknown
        {"\x03\x1a", {ch(3), ch(26)}},
        {std::string(1, '\0'), {}},
        // a lone ESC is a key once the wait is over
        {e, {ch(27)}},
        {e + e, {ch(27), ch(27)}},
        {e + e + "[A", {ch(27), ext(keys::up)}},
        // unknown, private and malformed sequences leave nothing behind
        {e + "[3~a", {ch('a')}},            {e + "[24~a", {ch('a')}},
        {e + "OTa", {ch('a')}},             {e + "[[Fa", {ch('a')}},
        {e + "[5Aa", {ch('a')}},            {e + "[?1;2ca", {ch('a')}},
        {e + "[<0;10;5Ma", {ch('a')}},      {e + "[Ia", {ch('a')}},
        {e + "qa", {ch('a')}},              {e + "[99999Aa", {ch('a')}},
        {e + "[" + std::string(40, '1') + "~a", {ch('a')}},
        {e + "[" + std::string(40, ';') + "Aa", {ch('a')}},
        {e + "[1", {}},                     {e + "O", {}},
        {e + "[", {}},                      {e + "[1\r", {ch(13)}},
        {e + "[1" + e + "[B", {ext(keys::down)}},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(decode(c.input, false), c.keys) << "whole: " << testing::PrintToString(c.input);
        EXPECT_EQ(decode(c.input, true), c.keys) << "byte by byte: " << testing::PrintToString(c.input);
    }
}

// Every sysop key as the common terminals send it: xterm and VTE (SS3 F1-F4, CSI ~ for
// F5-F10, CSI H / SS3 H for Home), the Linux console (CSI [ A-E, CSI 1~), rxvt (CSI 11~-14~,
// CSI 7~), tmux and screen (SS3 F1-F4, CSI 1~ for Home), Alt as ESC prefix or 8-bit meta.
TEST(KeyDecoderTest, TheSysopKeysOfTheCommonTerminals) {
    const std::string e = "\x1b";
    const int f1 = 0x3B00, f2 = 0x3C00, f6 = 0x4000;
    // The 8-bit meta forms are the letter with its top bit set: 'x' is 0x78 and becomes 0xF8, 'n'
    // 0x6E becomes 0xEE, 'N' 0x4E becomes 0xCE.
    struct Form {
        const char* terminal;
        std::string bytes;
        int code;
    } forms[] = {
        {"xterm/VTE/tmux F1", e + "OP", f1},        {"xterm/VTE/tmux F2", e + "OQ", f2},
        {"xterm/VTE/tmux F3", e + "OR", keys::f3},  {"xterm/VTE/tmux F4", e + "OS", keys::f4},
        {"xterm shifted F3", e + "[1;2R", keys::f3}, {"xterm F5", e + "[15~", keys::f5},
        {"xterm F6", e + "[17~", f6},               {"xterm F7", e + "[18~", keys::f7},
        {"xterm F8", e + "[19~", keys::f8},         {"xterm F9", e + "[20~", keys::f9},
        {"xterm F10", e + "[21~", keys::f10},       {"xterm ctrl F10", e + "[21;5~", keys::f10},
        {"console F1", e + "[[A", f1},              {"console F2", e + "[[B", f2},
        {"console F3", e + "[[C", keys::f3},        {"console F4", e + "[[D", keys::f4},
        {"console F5", e + "[[E", keys::f5},        {"rxvt F1", e + "[11~", f1},
        {"rxvt F2", e + "[12~", f2},                {"rxvt F3", e + "[13~", keys::f3},
        {"rxvt F4", e + "[14~", keys::f4},          {"xterm Home", e + "[H", keys::home},
        {"xterm app Home", e + "OH", keys::home},   {"console/tmux/screen Home", e + "[1~", keys::home},
        {"rxvt Home", e + "[7~", keys::home},       {"arrow up", e + "[A", keys::up},
        {"app arrow up", e + "OA", keys::up},       {"arrow down", e + "[B", keys::down},
        {"arrow right", e + "[C", keys::right},     {"arrow left", e + "OD", keys::left},
        {"Alt+x as ESC x", e + "x", keys::altX},    {"Alt+n as ESC n", e + "n", keys::altN},
        {"Alt+X shifted", e + "X", keys::altX},     {"Alt+x 8-bit meta", "\xf8", keys::altX},
        {"Alt+n 8-bit meta", "\xee", keys::altN},   {"Alt+N 8-bit meta", "\xce", keys::altN},
    };
    for (const Form& f : forms) {
        // The comparison is with a list of exactly one key, so a stray extra key fails as well as
        // a wrong one.
        EXPECT_EQ(decode(f.bytes, false), std::vector<std::string>{ext(f.code)}) << f.terminal;
        EXPECT_EQ(decode(f.bytes, true), std::vector<std::string>{ext(f.code)}) << f.terminal;
    }
}

// On a UTF-8 terminal the sysop's characters become CP437, with the table the caller's line
// uses; one CP437 lacks is refused. A meta byte that begins a UTF-8 character stays a
// character when the character follows.
TEST(KeyDecoderTest, AUtf8TerminalsCharactersAreTakenAsCp437) {
    const std::vector<KeyCase> cases = {
        {"Caf\xc3\xa9 Owner", {ch('C'), ch('a'), ch('f'), ch('\x82'), ch(' '), ch('O'), ch('w'), ch('n'),
                               ch('e'), ch('r')}},
        {"M\xc3\xbc\xc3\x9f", {ch('M'), ch('\x81'), ch('\xe1')}},  // Müß
        {"\xce\xa3", {ch('\xe4')}},                                  // Greek capital sigma
        {"\xce\xbd", {}},                                            // Greek nu: not in CP437
        {"\xee\x80\x80", {}},                                        // a private-use character
        {"\xee" "a", {ext(keys::altN), ch('a')}},
        {"\xc3\xb8", {}},                                            // o with stroke
        {"\xe2\x82\xac", {}},                                        // the euro sign
        {"\xc3" "a", {ch('a')}},                                      // cut off: dropped
        {"\xf8", {ext(keys::altX)}},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(decode(c.input, false, true), c.keys) << testing::PrintToString(c.input);
        EXPECT_EQ(decode(c.input, true, true), c.keys) << testing::PrintToString(c.input);
    }
}

TEST(KeyDecoderTest, LoneEscapeWaitsUntilFlushed) {
    KeyDecoder d;
    d.feed("\x1b");
    EXPECT_TRUE(d.pending());
    // No key may come out yet, since a following [ could still turn the ESC into the start of an
    // arrow key.
    EXPECT_EQ(d.takeKey(), "");
    d.flushPendingEscape();
    EXPECT_FALSE(d.pending());
    EXPECT_EQ(d.takeKey(), "\x1b");
    // Flushing must also forget the unfinished sequence. If the decoder still remembered ESC [,
    // the 'A' fed next would come out as Up instead of a letter.
    d.feed("\x1b[");
    d.flushPendingEscape();
    d.feed("A");
    EXPECT_EQ(d.takeKey(), "A");
}

}  // namespace
}  // namespace vellumet
