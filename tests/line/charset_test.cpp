// The caller's character set: CP437 out as UTF-8 and UTF-8 in as CP437, byte streams as
// the line carries them, and the line that translates them.
#include "line/charset.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cp437.h"
#include "support/fakes.h"

namespace vellumet {
namespace {

// The result holds only this call's bytes because appendUtf8OfCp437 adds to the string it is
// given, which starts empty here.
std::string utf8Of(std::string_view cp437) {
    std::string out;
    appendUtf8OfCp437(cp437, out);
    return out;
}

// Every CP437 byte a stream of UTF-8 bytes decodes to, fed one byte at a time.
std::string decoded(std::string_view utf8, Utf8Decoder& decoder) {
    std::string out;
    for (char c : utf8) {
        // The cast keeps bytes from 0x80 up from turning negative where char is signed. A call
        // gives either one CP437 byte or `nothing`, so the three bytes of U+2550 add a single 0xCD
        // to the string.
        int b = decoder.feed(static_cast<uint8_t>(c));
        if (b != Utf8Decoder::nothing) out += static_cast<char>(b);
    }
    return out;
}

// Each call has its own decoder, so a sequence left unfinished at the end of one case cannot spill
// into the next.
std::string decoded(std::string_view utf8) {
    Utf8Decoder decoder;
    return decoded(utf8, decoder);
}

TEST(CharsetTest, OutputTurnsEveryHighCodeIntoItsUtf8FormAndLeavesTheRestAlone) {
    // The row with a zero byte gives its length, since a string built from the bare literal would
    // end at the zero.
    const struct {
        std::string cp437, utf8;
    } cases[] = {
        {"plain text\r\n", "plain text\r\n"},
        {"\xC9\xCD\xBB", "\u2554\u2550\u2557"},
        {"\xB0\xB1\xB2\xDB", "\u2591\u2592\u2593\u2588"},
        {"Jos\x82 M\x81ller", "Jos\u00E9 M\u00FCller"},
        {"\xFF", "\u00A0"},
        // Escape sequences and control bytes go out as they are, the glyphs of the PC's
        // control codes are never drawn: the terminal acts on them.
        {"\x1b[1;37;44m\xBA\x1b[0m", "\x1b[1;37;44m\u2551\x1b[0m"},
        {"\x1b[2J\x07\b \b\x0c", "\x1b[2J\x07\b \b\x0c"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\x7f", "\x7f"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8Of(c.cp437), c.utf8) << c.cp437;
}

TEST(CharsetTest, EveryHighCodeComesBackAsItself) {
    for (int code = 128; code < 256; ++code) {
        std::string_view form = utf8OfCp437(static_cast<uint8_t>(code));
        // Code 0x82 goes out as C3 A9 and must come back as 0x82 alone: the comparison is with a
        // one-byte string, so a surplus byte fails too.
        EXPECT_EQ(decoded(form), std::string(1, static_cast<char>(code))) << code;
        EXPECT_EQ(cp437::fromUnicode(cp437::toUnicode(static_cast<uint8_t>(code))), code);
    }
}

TEST(CharsetTest, InputTakesCharactersWithACp437FormAndDropsTheRest) {
    // U+263A is the glyph of code 1 and U+2302 that of code 127, so mapping them back would turn a
    // typed symbol into a control byte. Some literals are written in two pieces because a hex
    // escape would otherwise swallow a following letter such as b.
    const struct {
        const char* why;
        std::string utf8, cp437;
    } cases[] = {
        {"ASCII", "Ann Lee\r", "Ann Lee\r"},
        {"accented letters", "Jos\u00E9 \u00C7a \u00FC\u00DF", "Jos\x82 \x80\x61 \x81\xE1"},
        {"box and block", "\u2554\u2588", "\xC9\xDB"},
        {"no CP437 form: refused", "a\u20ACb\u4E2Dc\U0001F600d", "abcd"},
        {"PC glyphs of control codes are not keys", "\u263A\u266A\u2302x", "x"},
        {"a stray continuation byte", "a\x80\xBF" "b", "ab"},
        {"a cut-off sequence keeps the byte that cut it", "\xC3" "a\xE2\x94" "b\xE2\x94\xC3\xA9", "ab\x82"},
        {"overlong forms", "\xC0\xAF\xC1\xBF\xE0\x80\xAF\xF0\x80\x80\xAF" "z", "z"},
        {"surrogates and past U+10FFFF", "\xED\xA0\x80\xF4\x90\x80\x80\xF5\x80\x80\x80" "z", "z"},
        {"bytes that begin nothing", "\xFE\xFF" "z", "z"},
        {"control bytes", "\x1b[A\x7f\b\r\n", "\x1b[A\x7f\b\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.utf8), c.cp437) << c.why;
}

TEST(CharsetTest, ACharacterSplitAcrossReadsIsDecodedWhole) {
    const std::string whole = "\u00E9\u2550\u00A0";  // two, three and two bytes
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        // Both halves go through one decoder, which holds the begun character between the calls.
        // With the cut at 3 the first half gives 0x82 and leaves E2 pending, and 95 90 then
        // completes 0xCD.
        Utf8Decoder decoder;
        std::string got = decoded(whole.substr(0, cut), decoder);
        got += decoded(whole.substr(cut), decoder);
        EXPECT_EQ(got, "\x82\xCD\xFF") << "cut at " << cut;
    }
}

// The line as the door sees it, over a fake line.
class CharsetLineTest : public ::testing::Test {
protected:
    // The order matters: inner is built from clock, and line, declared last, is destroyed while
    // the line it wraps still exists.
    FakeClock clock;
    FakeLine inner{clock};
    CharsetLine line;

    void SetUp() override {
        ASSERT_TRUE(inner.open());
        line.wrap(&inner, Charset::utf8);
    }
    std::string readAll() {
        std::string got;
        // Byte 0 is data and does not end the loop; only a negative result does.
        for (int b; (b = line.readByte()) >= 0;) got += static_cast<char>(b);
        return got;
    }
};

TEST_F(CharsetLineTest, SendsUtf8AndReadsCp437OnlyWhenTheCallerSpeaksUtf8) {
    line.send("\xC9\xCD\x1b[0m");
    inner.type("\xC3\xA9");
    EXPECT_EQ(inner.sent, "\u2554\u2550\x1b[0m");
    EXPECT_EQ(readAll(), "\x82");

    line.useCharset(Charset::cp437);
    inner.sent.clear();
    line.send("\xC9\xCD");
    inner.type("\xC3\xA9");
    EXPECT_EQ(inner.sent, "\xC9\xCD");
    EXPECT_EQ(readAll(), "\xC3\xA9");
}

TEST_F(CharsetLineTest, AFirstHalfWaitsForTheRestAndBytesGivenBackComeFirst) {
    inner.type("\xE2\x95");
    // E2 95 is two thirds of U+2550, so there is no byte to hand out yet, and -1 here means "not
    // now", with the half character kept.
    EXPECT_EQ(line.readByte(), -1);
    inner.type("\x90z");
    EXPECT_EQ(readAll(), "\xCDz");

    inner.type("y");
    // Bytes given back are still UTF-8 and pass through the decoder: C3 A9 becomes 0x82, and both
    // it and x come before the y that was already waiting.
    line.unread("\xC3\xA9x");
    EXPECT_EQ(readAll(), "\x82xy");
}

TEST_F(CharsetLineTest, AChildProgramIsGivenTheLineUnderneath) {
    EXPECT_EQ(line.childStdio().relayThrough, &inner);
    inner.childDescriptor = 7;
    EXPECT_EQ(line.childStdio().in, 7);
    EXPECT_EQ(line.childFd(), 7);
}

}  // namespace
}  // namespace vellumet
