// The caller's character set: the command line's word, else the terminal's answer to where
// one UTF-8 character left its cursor, and what a UTF-8 caller then sends and types.
#include "frame/framefixture.h"
#include "frame/hgrove.h"
#include "screen/display.h"
#include "serial/serial.h"

namespace vellumet::test {
namespace {

// The question as the caller's terminal receives it: at the home position, where the cursor
// is, one box-drawing line in UTF-8, where the cursor is now.
const std::string question = "\x1b[H\x1b[6n\xE2\x94\x80\x1b[6n";

// Each case scripts the terminal's bytes on a fake line and a fake clock, runs
// decideCallerCharset, then checks the charset chosen, the bytes sent and what is left to read as
// input.
class CharsetProbeTest : public FrameTest {
protected:
    // A remote ANSI caller whose terminal sends `answer` 40 ms after the question.
    void callerAnswering(const std::string& answer, const std::string& commandLine = "DOOR.CFG") {
        frame().commandLine = commandLineOf(commandLine);
        remoteAnsiCaller();
        // An empty answer stands for a terminal that never replies, so nothing is queued on the
        // line.
        if (!answer.empty()) fake.line.type(answer, 40);
    }
    // Drains the line through the door's own serialReadByte until it reports noByte, so it sees
    // what the probe left as input, not the raw bytes the terminal sent.
    std::string typedAfterwards() {
        std::string got;
        for (Int16 b; (b = serialReadByte()) != noByte;) got += static_cast<char>(b);
        return got;
    }
};

TEST_F(CharsetProbeTest, TheCursorsStepDecidesAndWhatTheCharacterLeftIsBlanked) {
    // Whatever the terminal answered, the blank goes by absolute position, where the question
    // was asked: a silent terminal's cursor may have wrapped where backspaces cannot follow.
    const struct {
        const char* terminal;
        std::string answer;
        Charset decided;
        std::string erase;
        int64_t decidedWithinMillis;  // of the question; the answer comes 40 ms after it
    } cases[] = {
        {"UTF-8: one column", "\x1b[1;1R\x1b[1;2R", Charset::utf8, "\x1b[H \x1b[H", 45},
        {"CP437: three bytes, three columns", "\x1b[1;1R\x1b[1;4R", Charset::cp437, "\x1b[H   \x1b[H", 45},
        {"two columns", "\x1b[1;1R\x1b[1;3R", Charset::cp437, "\x1b[H  \x1b[H", 45},
        {"one report only", "\x1b[1;1R", Charset::cp437, "\x1b[H   \x1b[H", 1000},
        {"silent", "", Charset::cp437, "\x1b[H   \x1b[H", 1000},
    };
    for (const auto& c : cases) {
        resetSession();
        SetUp();
        callerAnswering(c.answer);
        int64_t start = fake.clock.nowMillis;
        decideCallerCharset();
        EXPECT_EQ(lineState().callerCharset, c.decided) << c.terminal;
        EXPECT_EQ(fake.line.sent, question + c.erase) << c.terminal;
        EXPECT_LE(elapsedSince(start), c.decidedWithinMillis) << c.terminal;
        EXPECT_GE(elapsedSince(start), c.decidedWithinMillis == 1000 ? 1000 : 40) << c.terminal;
        EXPECT_EQ(row(25)[1], c.decided == Charset::utf8 ? 'U' : ' ') << c.terminal;
        fake.line.sent.clear();
        display("\xC9\xCD", {.col = 1});
        EXPECT_EQ(sent("\u2554\u2550"), c.decided == Charset::utf8) << c.terminal;
        EXPECT_EQ(sent("\xC9\xCD"), c.decided == Charset::cp437) << c.terminal;
    }
}

TEST_F(CharsetProbeTest, KeysTypedWhileTheTerminalAnswersAreKeptInOrder) {
    callerAnswering("x\x1b[1;1Ry\x1b[A\x1b\x1b[1;2R\xC3\xA9z");
    decideCallerCharset();
    EXPECT_EQ(lineState().callerCharset, Charset::utf8);
    EXPECT_EQ(typedAfterwards(), "xy\x1b\x82z") << "an arrow key is taken whole, a lone ESC kept";
}

TEST_F(CharsetProbeTest, TheCommandLineDecidesWithoutAsking) {
    const struct {
        const char* words;
        Charset decided;
    } cases[] = {
        {"DOOR.CFG /UTF8", Charset::utf8},
        {"DOOR.CFG /utf8", Charset::utf8},
        {"DOOR.CFG /CP437", Charset::cp437},
        {"DOOR.CFG /UTF8 /CP437", Charset::cp437},  // the one that changes nothing wins
    };
    for (const auto& c : cases) {
        resetSession();
        SetUp();
        callerAnswering("\x1b[1;1R\x1b[1;2R", c.words);
        decideCallerCharset();
        EXPECT_EQ(lineState().callerCharset, c.decided) << c.words;
        EXPECT_EQ(fake.line.sent, "") << c.words;
        fake.clock.nowMillis += 100;
        EXPECT_EQ(typedAfterwards(), "") << "a report nobody asked for is never typing";
    }
    EXPECT_FALSE(commandLineOf("/utf8/door.cfg").utf8);
}

TEST_F(CharsetProbeTest, OnlyAnAnsiCallerOnALineIsAskedAndOnlyOnce) {
    callerAnswering("");
    session().ansiOn = 0;
    decideCallerCharset();
    EXPECT_EQ(fake.line.sent, "");
    EXPECT_EQ(lineState().callerCharset, Charset::cp437);

    resetSession();
    SetUp();
    localSysop();
    decideCallerCharset();
    EXPECT_EQ(fake.line.sent, "");

    resetSession();
    SetUp();
    callerAnswering("\x1b[1;1R\x1b[1;2R");
    decideCallerCharset();
    fake.line.sent.clear();
    fake.line.type("\x1b[1;1R\x1b[1;4R", 40);
    decideCallerCharset();
    EXPECT_EQ(fake.line.sent, "");
    EXPECT_EQ(lineState().callerCharset, Charset::utf8);
}

TEST_F(CharsetProbeTest, TheChoiceHoldsWhenTheLineIsReopened) {
    callerAnswering("", "DOOR.CFG /UTF8");
    decideCallerCharset();
    Int16 status = 0;
    serialInit({.comPort = 1}, status);
    fake.line.sent.clear();
    serialSendText("\xDB");
    EXPECT_EQ(fake.line.sent, "\u2588");
}

// What a UTF-8 caller types reaches the field as CP437 characters, each counted once;
// what the field cannot hold never gets there.
TEST_F(CharsetProbeTest, AUtf8CallerTypesAccentedLettersIntoAField) {
    callerAnswering("", "DOOR.CFG /UTF8");
    decideCallerCharset();
    fake.line.sent.clear();
    fake.line.type("Jos\xC3");
    fake.line.type("\xA9 \u20AC\u263A\xC3(M\xC3\xBC\xC3\x9F)\r", 300);
    ask(9);
    EXPECT_EQ(screenState().inputResult, "Jos\x82 (M\x81\xE1");
    std::string echoed = std::regex_replace(fake.line.sent, std::regex("\x1b\\[[0-9;]*[mf]"), "");
    EXPECT_EQ(echoed, "Jos\xC3\xA9 (M\xC3\xBC\xC3\x9F\a\r\n") << "echoed as typed; the tenth character rings";
}

// Both kinds of caller type CP437's letters into a text, and neither its box pieces, blocks
// and shades: a description must never look like a card's own border.
TEST_F(CharsetProbeTest, PromptsTakeCp437LettersAndNoBoxPiecesFromEitherCaller) {
    const std::string typed = "\u2554\u2550\u2550\u2550\u2557 Se\u00F1or M\u00FCller \u2591\u2588\u2580!\r";
    const struct {
        const char* words;
        std::string bytes;
    } cases[] = {
        {"DOOR.CFG /UTF8", typed},
        {"DOOR.CFG /CP437", "\xC9\xCD\xCD\xCD\xBB Se\xA4or M\x81ller \xB0\xDB\xDF!\r"},
    };
    for (const auto& c : cases) {
        resetSession();
        SetUp();
        callerAnswering("", c.words);
        decideCallerCharset();
        fake.line.type(c.bytes);
        ask(0);
        EXPECT_EQ(screenState().inputResult, " Se\xA4or M\x81ller !") << c.words;
    }
}

}  // namespace
}  // namespace vellumet::test
