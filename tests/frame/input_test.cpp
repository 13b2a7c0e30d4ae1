#include <algorithm>
#include <functional>

#include "console/keyboard.h"
#include "frame/framefixture.h"
#include "frame/hgrove.h"
#include "screen/display.h"
#include "serial/serial.h"

namespace vellumet::test {
namespace {

// Bytes from the caller that arrive together, `afterMillis` after the ones before.
struct Piece {
    std::string bytes;
    int64_t afterMillis;
};

// What a caller types into one text prompt, and the answer it must give.
struct TypedCase {
    const char* name;
    std::vector<Piece> typed;
    std::string result;
    std::string sent = {};  // the echo, when it is not the result's
};

class InputTest : public FrameTest {
protected:
    // Each case typed at a prompt of a caller without ANSI, read as a descriptor is read:
    // the answer, echoed as it is kept.
    void expectAnswersEchoed(const std::vector<TypedCase>& cases, bool afterATransfer = false) {
        for (const TypedCase& c : cases) {
            SCOPED_TRACE(c.name);
            remotePlainCaller();
            if (afterATransfer) serialWatchTransferFrames();
            fake.line.readsAhead = true;
            for (const Piece& p : c.typed) fake.line.type(p.bytes, p.afterMillis);
            ask(0);
            EXPECT_EQ(screenState().inputResult, c.result);
            EXPECT_EQ(fake.line.sent, c.sent.empty() ? c.result + "\r\n" : c.sent) << "echoed";
            fake.line.incoming.clear();
            fake.line.unread.clear();
        }
    }
};

// What a caller without ANSI types and gets back: the sent bytes are the visible text alone.
TEST_F(InputTest, EditingRulesOnAPlainTerminal) {
    struct Case {
        Int16 maxLength, autoReturn, echo;
        std::string typed, result, sent;
    } cases[] = {
        {0, 0, 1, "abc\r", "abc", "abc\r\n"},
        {0, 0, 1, "\r", "", "\r\n"},
        {0, 0, 1, "ab\bc\r", "ac", "ab\b \bc\r\n"},
        {0, 0, 1, "\b\b\r", "", "\r\n"},  // nothing to take back: nothing is sent
        {5, 0, 1, "abcdefg\r", "abcde", "abcde\a\r\n"},  // keys refused together: one bell
        {5, 0, 1, "abcdef\bg\r", "abcdg", "abcde\a\b \bg\r\n"},
        {1, 1, 1, "xy", "x", "x\r\n"},
        {3, 1, 1, "ab\bcd", "acd", "ab\b \bcd\r\n"},
        {0, 0, 1, "a\x01\x1b\tb\r", "ab", "ab\r\n"},
        {0, 0, 1, "a\x80\xb3\xff" "b\r", "a\x80" "b", "a\x80" "b\r\n"},  // a letter, a box piece, a blank
        {0, 0, 1, "ab\x7f" "c\r", "ac", "ab\b \bc\r\n"},
        {0, 0, 1, "50%^x^\r", "50%^x^", "50%^x^\r\n"},  // echoed literally, never as colour codes
        {0, 0, 0, "secret\r", "secret", "\r\n"},
        {0, 0, 0, "se\bx\r", "sx", "\b \b\r\n"},
    };
    for (const Case& c : cases) {
        remotePlainCaller();
        fake.line.type(c.typed);
        ask(c.maxLength, 180, c.autoReturn, c.echo);
        EXPECT_EQ(screenState().inputResult, c.result) << c.typed;
        EXPECT_EQ(fake.line.sent, c.sent) << c.typed;
        fake.line.incoming.clear();
    }
}

// Each Enter a terminal may send ends one answer, and the byte that completes it is not
// taken as a second Enter at the next prompt, however the bytes fall into reads.
TEST_F(InputTest, EveryFormOfEnterEndsOneAnswer) {
    struct Case {
        const char* name;
        std::vector<Piece> typed;
        std::vector<std::string> answers;
    } cases[] = {
        {"CR", {{"ab\rcd\r", 0}}, {"ab", "cd"}},
        {"CR NUL", {{std::string("ab\r\0cd\r\0", 8), 0}}, {"ab", "cd"}},
        {"CR LF", {{"ab\r\ncd\r\n", 0}}, {"ab", "cd"}},
        {"bare LF", {{"ab\ncd\n", 0}}, {"ab", "cd"}},
        {"CR LF split over reads", {{"ab\r", 0}, {"\ncd\r", 1500}, {"\n", 1500}}, {"ab", "cd"}},
        {"CR NUL split over reads", {{"ab\r", 0}, {std::string("\0cd", 3), 1500}, {"\r", 0}}, {"ab", "cd"}},
        {"empty answers", {{"\r\r\n\n", 0}}, {"", "", ""}},
        {"Backspace as BS and as DEL", {{"abx\b" "c\x7f\x7f" "d\r", 0}}, {"ad"}},
    };
    for (const Case& c : cases) {
        remotePlainCaller();
        for (const Piece& p : c.typed) fake.line.type(p.bytes, p.afterMillis);
        for (const std::string& expected : c.answers) {
            ask(0);
            EXPECT_EQ(screenState().inputResult, expected) << c.name;
        }
        fake.clock.nowMillis += 5000;
        EXPECT_EQ(serialReadByte(), noByte) << c.name << ": the byte after the last CR is dropped";
        EXPECT_TRUE(fake.line.incoming.empty()) << c.name;
        fake.line.incoming.clear();
    }
}

// A NUL (Ctrl+@, Ctrl+Space) is a byte like any other: ignored where the prompt takes no
// control bytes, and the keys after it, read from the line with it, are taken at once.
TEST_F(InputTest, ANulIsIgnoredAndTheKeysAfterItComeAtOnce) {
    struct Case {
        std::string typed;
        Int16 maxLength, autoReturn;
        std::string result;
    } cases[] = {
        {std::string("\0ab\r", 4), 0, 0, "ab"},
        {std::string("a\0b\0c\0\r", 7), 0, 0, "abc"},
        {std::string("\0\0\0d", 4), 1, 1, "d"},
        {std::string("\r\0\0x", 4), 1, 1, ""},  // the NUL that pairs with CR, then one more
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        remotePlainCaller();
        fake.line.readsAhead = true;
        fake.line.type(c.typed);
        int64_t start = fake.clock.nowMillis;
        fake.waiter.waits = 0;
        ask(c.maxLength, 180, c.autoReturn);
        EXPECT_EQ(screenState().inputResult, c.result);
        EXPECT_EQ(elapsedSince(start), 0);
        EXPECT_EQ(fake.waiter.waits, 0) << "the loop slept while the line held bytes";
        fake.line.incoming.clear();
        fake.line.unread.clear();
    }
}

// What a caller's transfer program sends once a transfer is over is never taken as keys:
// lrzsz's rz repeats its closing Zmodem header ("**", CAN, "B", hex, CR, LF|0x80) when the
// sender's "OO" went by unread, and a cancel is a run of two CAN or more followed by
// backspaces. A star or a single Ctrl+X of the caller's own, alone or followed by anything
// else, is still a key.
TEST_F(InputTest, TransferFramesNeverActAsKeys) {
    const std::string closing = "**\x18" "B0800000000022d\r\x8a";
    const std::string ready = "**\x18" "B0100000023be50\r\x8a\x11";
    const std::string cancel = std::string(10, '\x18') + std::string(10, '\b');
    const std::vector<TypedCase> cases = {
        {"closing header amid typing", {{"ab" + closing + "c\r", 0}}, "abc"},
        {"header that asks for a file, with XON", {{ready + "x\r", 0}}, "x"},
        {"header ended by a plain LF", {{"**\x18" "B0800000000022d\r\ny\r", 0}}, "y"},
        {"header split over reads",
         {{"*", 0}, {"*", 30}, {"\x18" "B08", 30}, {"00000000022d\r", 30}, {"\x8a", 30}, {"z\r", 1000}}, "z"},
        {"the same header twice, ten seconds apart", {{closing, 0}, {closing, 10'000}, {"w\r", 1000}}, "w"},
        {"cancel sequence", {{"ab" + cancel + "c\r", 0}}, "abc"},
        {"more stars before CAN", {{"a***\x18" "B0800000000022d\r\x8a" "b\r", 0}}, "ab"},
        {"stars of the caller's own", {{"**x*\r", 0}}, "**x*"},
        {"a star that ends the typing", {{"a*", 0}, {"\r", 5000}}, "a*"},
        {"a star before Enter", {{"a*\r", 0}}, "a*"},
        {"a stray Ctrl+X and the keys after it", {{"abc\x18\b\b\bd\r", 0}}, "d", "abc\b \b\b \b\b \bd\r\n"},
        {"a Ctrl+X alone before Enter", {{"ab\x18", 0}, {"\r", 5000}}, "ab"},
    };
    expectAnswersEchoed(cases, true);
}

// A session in which no transfer program has run has no frames to tell from keys: a star
// answers at once, and a Ctrl+X is a key like any other, the Backspaces after it erasing.
TEST_F(InputTest, WithoutADownloadNothingIsTakenForAFrame) {
    struct Case {
        const char* typed;
        Int16 maxLength, autoReturn;
        std::string result, sent;
    } cases[] = {
        {"*", 1, 1, "*", "*\r\n"},
        {"abc\x18\b\b\b\r", 0, 0, "", "abc\b \b\b \b\b \b\r\n"},
        {"**\x18" "B0800000000022d\r", 0, 0, "**B0800000000022d", "**B0800000000022d\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        remotePlainCaller();
        fake.line.readsAhead = true;
        fake.line.type(c.typed);
        int64_t start = fake.clock.nowMillis;
        ask(c.maxLength, 180, c.autoReturn);
        EXPECT_EQ(screenState().inputResult, c.result);
        EXPECT_EQ(fake.line.sent, c.sent);
        EXPECT_EQ(elapsedSince(start), 0) << "a key was held back";
        fake.line.incoming.clear();
        fake.line.unread.clear();
    }
}

// Once a transfer has run, a star held back to see whether a frame follows is given to a
// one-key prompt as soon as it is plainly the caller's: within a fifth of a second when
// nothing follows.
TEST_F(InputTest, AStarAloneAnswersAOneKeyPromptAtOnce) {
    remotePlainCaller();
    serialWatchTransferFrames();
    fake.line.readsAhead = true;
    fake.line.type("*");
    int64_t start = fake.clock.nowMillis;
    ask(1, 180, 1);
    EXPECT_EQ(screenState().inputResult, "*");
    EXPECT_LE(elapsedSince(start), 200);
}

// An idle prompt wakes for its checks; after a wake whose poll found nothing on the line
// the pass neither reads the line nor, where a hang-up shows in poll (a pty, a socket),
// asks for the carrier: each would be a system call at every wake of an idle node. DCD
// shows only when asked, so a line with modem lines is still asked at each wake. The port
// refreshes at 50 and 110 s idle ask once each after putting the settings back. The answer
// typed later is read as ever.
TEST_F(InputTest, APassAfterAQuietWaitLooksOnlyWhereThePollCannotTell) {
    struct Case {
        bool hangUpShows;
        int asksPerQuietWake;
    } cases[] = {{true, 0}, {false, 1}};
    constexpr int portRefreshAsks = 2;
    for (const Case& c : cases) {
        remotePlainCaller();
        fake.line.descriptor = 40;
        fake.line.hangUpShows = c.hangUpShows;
        fake.waiter.reports = true;
        fake.line.type("ok\r", 160'000);
        int quietWakes = 0, readsAfterQuiet = 0, asksAfterQuiet = 0;
        int readsAtEnd = -1, asksAtEnd = -1;
        fake.waiter.watch = [&](unsigned, bool ended) {
            bool quiet = fake.waiter.lastWait().known && !fake.waiter.lastWait().mayBeReady(40);
            if (ended && quiet) {
                ++quietWakes;
                readsAtEnd = fake.line.reads;
                asksAtEnd = fake.line.carrierAsks;
            } else if (!ended && readsAtEnd >= 0) {
                readsAfterQuiet += fake.line.reads - readsAtEnd;
                asksAfterQuiet += fake.line.carrierAsks - asksAtEnd;
                readsAtEnd = -1;
            }
        };
        ask(10, 0);
        fake.waiter.watch = nullptr;
        EXPECT_EQ(screenState().inputResult, "ok");
        EXPECT_GE(quietWakes, 3) << "hang-up in poll " << c.hangUpShows;
        EXPECT_EQ(readsAfterQuiet, 0) << "hang-up in poll " << c.hangUpShows;
        EXPECT_EQ(asksAfterQuiet, c.asksPerQuietWake * quietWakes + portRefreshAsks)
            << "hang-up in poll " << c.hangUpShows;
    }
}

TEST_F(InputTest, TheSysopTypesIntoTheSameLine) {
    remotePlainCaller();
    fake.line.type("ab");
    fake.keyboard.key("c", 10);
    fake.keyboard.extended(0x3B, 10);  // F1: not a character, not a sysop key
    fake.line.type("d\r", 100);
    ask(10);
    EXPECT_EQ(screenState().inputResult, "abcd");
    EXPECT_EQ(fake.line.sent, "abcd\r\n");
}

TEST_F(InputTest, AReceivedStarIsDroppedOnlyInFossilMode) {
    for (Int16 fossil : {0, 1}) {
        remotePlainCaller();
        frame().useFossil = fossil;
        fake.line.type("a*b\r");
        ask(10);
        EXPECT_EQ(screenState().inputResult, fossil == 1 ? "ab" : "a*b");
    }
}

// The sysop's keyboard gives CP437 (a UTF-8 terminal's characters already turned into it):
// its letters are typed into a line as a caller's are, in a local session and in chat,
// and its box pieces are refused as a caller's are.
TEST_F(InputTest, TheSysopTypesAccentedLettersLocallyAndInChat) {
    for (bool chat : {false, true}) {
        SCOPED_TRACE(chat ? "chat" : "local session");
        if (chat) {
            remoteAnsiCaller();
            frame().inChat = 1;
        } else {
            localSysop();
        }
        for (char c : std::string("Caf\x82\xCD Owner\r")) fake.keyboard.key(std::string(1, c));
        if (chat)
            ask(0, 0, 1);
        else
            ask(0);
        EXPECT_EQ(screenState().inputResult, "Caf\x82 Owner");
        frame().inChat = 0;
    }
}

TEST_F(InputTest, SuppressNewlineEndsOneInputWithoutALineBreak) {
    remotePlainCaller();
    screenState().cursorRow = 5;
    frame().suppressNewline = 1;
    fake.line.type("a\r");
    ask(10);
    EXPECT_EQ(fake.line.sent, "a");
    EXPECT_EQ(screenState().cursorRow, 5);
    EXPECT_EQ(frame().suppressNewline, 0);
    fake.line.type("b\r");
    ask(10);
    EXPECT_EQ(fake.line.sent, "ab\r\n");
    EXPECT_EQ(screenState().cursorRow, 6);
}

// Ten-character words typed after a two-column prompt: the wrap happens when the cursor
// reaches column 80, at the last space.
TEST_F(InputTest, WordWrapMovesTheLastWordAndJoinsTheLinesAtTheEnd) {
    remoteAnsiCaller();
    std::string words;
    for (int i = 0; i < 8; ++i) words += "abcdefghi ";
    fake.line.type(words + "tail\r");
    getInput({.timeoutSecs = 180, .echoFg = colour::lightGreen, .prompt = "> ", .promptFg = colour::lightCyan,
              .promptRow = 1, .promptCol = 1});
    EXPECT_EQ(screenState().inputResult, words + "tail");
    std::string firstLine = "> ";
    for (int i = 0; i < 7; ++i) firstLine += "abcdefghi ";
    EXPECT_EQ(trimmedRow(1), firstLine.substr(0, firstLine.size() - 1));
    EXPECT_EQ(trimmedRow(2), "abcdefghi tail");
    EXPECT_EQ(screenState().cursorRow, 3);
}

TEST_F(InputTest, BackspaceIntoAWrappedLineTakesItBack) {
    remoteAnsiCaller();
    std::string words;
    for (int i = 0; i < 7; ++i) words += "abcdefghi ";
    fake.line.type(words + "abcdefg" + std::string(7, '\b'));
    untilIdle([&] {
        getInput({.timeoutSecs = 180, .echoFg = colour::lightGreen, .prompt = "> ", .promptFg = colour::lightCyan,
                  .promptRow = 1, .promptCol = 1});
    });
    EXPECT_EQ(screenState().inputResult, words);
    EXPECT_EQ(screenState().cursorRow, 1);
    EXPECT_EQ(screenState().cursorCol, 3 + 70);  // after the trailing space of the first line
    EXPECT_EQ(trimmedRow(2), "");
}

// 79 characters from column 1: the closing space brings the cursor to column 80.
std::string lineEndingInASpaceAtTheEdge() {
    std::string line;
    for (int i = 0; i < 7; ++i) line += "abcdefghi ";
    return line + "abcdefgh ";
}

// The wrap leaves an empty tail, so the backspace removes nothing and takes the whole line
// back with the cursor after its trailing space.
TEST_F(InputTest, ASpaceThatWrapsLeavesAnEmptyTailAndBackspaceReturnsAfterIt) {
    remoteAnsiCaller();
    std::string line = lineEndingInASpaceAtTheEdge();
    fake.line.type(line + "\b");
    untilIdle([&] { ask(0); });
    EXPECT_EQ(screenState().inputResult, line);
    EXPECT_EQ(screenState().cursorRow, 1);
    EXPECT_EQ(screenState().cursorCol, 80);
    EXPECT_EQ(fake.line.sent.find("\b \b"), std::string::npos);
}

TEST_F(InputTest, TypingAfterTheTakenBackLineWrapsWithoutAStrayCharacter) {
    remoteAnsiCaller();
    std::string line = lineEndingInASpaceAtTheEdge();
    fake.line.type(line + "\bZ\r");
    ask(0);
    EXPECT_EQ(screenState().inputResult, line + "Z");
    EXPECT_EQ(trimmedRow(1), line.substr(0, 78));
    EXPECT_EQ(trimmedRow(2), "Z");
}

TEST_F(InputTest, BackspaceBlanksTheLastCharacterOnTheLocalScreen) {
    struct Case {
        std::string typed, row1;
    } cases[] = {
        {"abc\b", "ab"},
        {"abc\b\bd", "ad"},
        {std::string(80, 'x') + "\b", std::string(79, 'x')},
        {std::string(80, 'x') + "\b\b", std::string(78, 'x')},
    };
    for (const Case& c : cases) {
        remoteAnsiCaller();
        screen().clearRows(1, 23, 0x07);
        screenState().cursorRow = screenState().cursorCol = 1;
        fake.line.type(c.typed + "\r");
        ask(0);
        EXPECT_EQ(trimmedRow(1), c.row1) << c.typed.size();
    }
}

TEST_F(InputTest, AWordLongerThanTheLineIsNotBroken) {
    remoteAnsiCaller();
    fake.line.type(std::string(90, 'x') + "\r");
    ask(0);
    EXPECT_EQ(screenState().inputResult, std::string(90, 'x'));
    EXPECT_EQ(screen().at(1, 80).ch, 'x');
    EXPECT_EQ(trimmedRow(2), "");
}

TEST_F(InputTest, TwentyWrappedLinesRefuseFurtherCharacters) {
    remotePlainCaller();
    std::string tenWords;
    for (int i = 0; i < 8; ++i) tenWords += "abcdefghi ";
    std::string typed;
    for (int i = 0; i < 22; ++i) typed += tenWords;
    fake.line.type(typed + "\r");
    ask(0);
    EXPECT_LT(screenState().inputResult.size(), typed.size());
    EXPECT_EQ(screenState().inputResult, typed.substr(0, screenState().inputResult.size()));
    EXPECT_NE(fake.line.sent.find('\a'), std::string::npos);
}

TEST_F(InputTest, EscapeEndsAChatLineOnlyFromTheSysop) {
    remoteAnsiCaller();
    frame().inChat = 1;
    fake.line.type("hi\x1b");
    fake.keyboard.key("\x1b", 100);
    ask(0, 0, 1);
    EXPECT_EQ(screenState().inputResult, "\x1b");
    EXPECT_EQ(screenState().cursorRow, 1);  // no line break

    frame().inChat = 0;
    fake.keyboard.key("\x1b");
    fake.line.type("ok\r", 100);
    ask(0);
    EXPECT_EQ(screenState().inputResult, "ok");
}

// The caller's line is read as text only: bytes that spell a PC extended key or a terminal
// key sequence never reach the sysop's key table.
TEST_F(InputTest, CallerBytesNeverActAsSysopKeys) {
    remotePlainCaller();
    std::string typed = std::string("\0B", 2) + std::string("\0?", 2) + "\x1b[A\x1b[B\r";
    fake.line.type(typed);
    ask(0);
    EXPECT_EQ(screenState().inputResult, "B?");
    EXPECT_EQ(session().sysopTimeAdjust, 0);
    EXPECT_EQ(frame().keyCode, keys::enter);
    EXPECT_TRUE(fake.line.isOpen());
}

// A key the caller's terminal sends as an escape sequence (cursor keys in their CSI and SS3
// forms, function keys, a cursor report arriving late) is taken whole and never stored: no
// prompt of the door uses one. An ESC that nothing follows soon is a key on its own.
TEST_F(InputTest, EscapeSequencesFromTheCallerAreTakenWholeAndNeverStored) {
    const std::vector<TypedCase> cases = {
        {"cursor keys", {{"a\x1b[A\x1b[Db\x1b[B\x1b[C\r", 0}}, "ab"},
        {"application cursor keys", {{"a\x1bOAb\x1bOD\r", 0}}, "ab"},
        {"a cursor report", {{"x\x1b[12;40Ry\r", 0}}, "xy"},
        {"keys with modifiers and function keys", {{"a\x1b[1;5C\x1b[15~\x1b[?1;2cb\r", 0}}, "ab"},
        {"a sequence split over reads", {{"a\x1b", 0}, {"[", 30}, {"1", 30}, {"2;4", 30}, {"0R", 30}, {"b\r", 30}}, "ab"},
        {"ESC alone", {{"a\x1b", 0}, {"b\r", 1000}}, "ab"},
        {"ESC and a letter", {{"a\x1bxb\r", 0}}, "axb"},
        {"ESC twice and a sequence", {{"a\x1b\x1b\x1b[Ab\r", 0}}, "ab"},
        {"a sequence cut by Enter", {{"ab\x1b[1\r", 0}}, "ab"},
    };
    expectAnswersEchoed(cases);
}

// An ESC pressed alone waits a moment for the rest of a sequence, never longer: the
// prompt's own time-out and a key typed after it come when they would have.
TEST_F(InputTest, AnEscAloneDoesNotHoldThePrompt) {
    remotePlainCaller();
    fake.line.type("\x1b");
    int64_t start = fake.clock.nowMillis;
    ask(0, 180);
    EXPECT_EQ(screenState().inputResult, "-1");
    EXPECT_LE(elapsedSince(start), 182'000);

    remotePlainCaller();
    fake.line.type("\x1b");
    fake.line.type("y", 300);
    start = fake.clock.nowMillis;
    ask(1, 180, 1);
    EXPECT_EQ(screenState().inputResult, "y");
    EXPECT_EQ(elapsedSince(start), 300);
}

// A caller who pastes into a full field gets one bell for all the keys read together, not
// a cursor move, a colour and a bell for each: a flood in must not become twenty times the
// flood out.
TEST_F(InputTest, RefusedKeysReadTogetherGetOneAnswer) {
    remoteAnsiCaller();
    fake.line.readsAhead = true;
    fake.line.type("abcde" + std::string(1000, 'x'));
    fake.line.type(std::string(1000, 'y'), 1000);
    fake.line.type("\b\b" "fg" + std::string(500, 'z'), 1000);
    fake.line.type("\r", 1000);
    ask(5);
    EXPECT_EQ(screenState().inputResult, "abcfg");
    EXPECT_EQ(std::count(fake.line.sent.begin(), fake.line.sent.end(), '\a'), 3);
    EXPECT_LT(fake.line.sent.size(), 400u) << testing::PrintToString(fake.line.sent);
}

TEST_F(InputTest, ThePromptsOwnTimeOutIgnoresTyping) {
    for (Int32 timeout : {180, -180}) {
        remotePlainCaller();
        for (int i = 0; i < 30; ++i) fake.line.type("a", 7000);
        int64_t start = fake.clock.nowMillis;
        ask(0, timeout);
        EXPECT_EQ(screenState().inputResult, "-1") << timeout;
        EXPECT_EQ(elapsedSince(start), 181'000) << timeout;
        EXPECT_EQ(fake.line.sent.find("\r\n"), std::string::npos);  // no line break
        fake.line.incoming.clear();
    }
}

TEST_F(InputTest, ThePromptsTimeOutCountsOnPastMidnight) {
    remotePlainCaller();
    fake.clock.set(23, 59, 0);
    giveMinutes(999);
    int64_t start = fake.clock.nowMillis;
    ask(1, 180, 1);
    EXPECT_EQ(screenState().inputResult, "-1");
    EXPECT_EQ(elapsedSince(start), 181'000);
}

// One idle prompt, from its start to its end or a time limit.
struct IdleCase {
    const char* what;
    bool remote;
    LocalTime start;       // hour, minute, second and millisecond of the wall clock
    Int32 timeoutSecs;     // the prompt's own
    Int16 minutesLeft;
    int64_t keyAfterMillis;  // a caller's key this long after the start, or -1
};

// What the sysop and the caller could see change, by second of the wall clock.
struct Change {
    int64_t second;
    std::string state;
    bool operator==(const Change&) const = default;
};

[[maybe_unused]] void PrintTo(const Change& c, std::ostream* os) {
    std::string tail = c.state.substr(c.state.size() > 60 ? c.state.size() - 60 : 0);
    for (char& ch : tail)
        if (static_cast<unsigned char>(ch) < 32) ch = '.';
    *os << "\n  in second " << c.second << " (" << c.state.size() << " bytes): ..." << tail;
}

class IdleWakeTest : public FrameTest {
protected:
    int64_t wallSecond() const { return (fake.clock.wallAtZeroMillis + fake.clock.nowMillis) / 1000; }


    // Everything a check can change: what the caller was sent, the line's opens, the
    // minutes, the answer; and the status rows, cleared after each look, so that each
    // redraw counts even when it draws the same text.
    std::string state(std::string& status) {
        status = row(24) + row(25);
        if (status.find_first_not_of(' ') == std::string::npos) status.clear();
        screen().clearRows(24, 25, 0x07);
        return fake.line.sent + "|" + std::to_string(fake.line.opens) + "|" + std::to_string(session().minutesLeft) +
               "|" + screenState().inputResult;
    }

    // Runs the prompt of `c` from a fresh session and lists, for each wake of the input
    // loop, what its pass changed, by the second it woke in; the way it ended comes last.
    std::vector<Change> run(const IdleCase& c, bool everySecond, int offsetMillis, int& wakes) {
        resetSession();
        SetUp();
        fake.line.sent.clear();
        fake.line.incoming.clear();
        screen().clearRows(1, 25, 0x07);
        fake.clock.set(c.start.hour, c.start.minute, c.start.second);
        fake.clock.nowMillis += c.start.millisecond;
        platform().wakeOffsetMillis = offsetMillis;
        if (c.remote) {
            remoteAnsiCaller();
        } else {
            localSysop();
            session().callerBaud = "LOCAL";
        }
        fake.line.opens = 0;
        giveMinutes(c.minutesLeft);
        if (c.keyAfterMillis >= 0) fake.line.type("a", c.keyAfterMillis);
        std::vector<Change> changes;
        std::string last;
        int64_t wokeIn = wallSecond();
        wakes = 0;
        auto look = [&] {
            std::string status;
            std::string now = state(status);
            if (now != last) changes.push_back({wokeIn % 86400, now});
            if (!status.empty()) changes.push_back({wokeIn % 86400, "status " + status});
            last = now;
        };
        fake.waiter.wakeEverySecond = everySecond;
        fake.waiter.watch = [&](unsigned what, bool ended) {
            if (!(what & waitLine)) return;  // a fixed wait inside a step, not the loop's
            if (!ended) return look();
            wokeIn = wallSecond();
            ++wakes;
        };
        fake.waiter.limitMillis = fake.clock.nowMillis + 400'000;
        std::string ending = "returned";
        try {
            ask(0, c.timeoutSecs);
        } catch (const DoorExit&) {
            ending = "door ended";
        } catch (const FakeTimeLimitReached&) {
            ending = "still waiting";
        }
        look();
        changes.push_back({wokeIn % 86400, ending});
        fake.waiter.watch = nullptr;
        fake.waiter.wakeEverySecond = false;
        return changes;
    }
};

// Every check fires in the second it would fire in if the loop woke once a second: the
// status refresh on each multiple of 30 (and the minutes and clock it draws), the port
// refresh windows of a remote session, inactivity, the time limit, the prompt's time-out,
// across midnight and with the wake-up anywhere in the second. Yet the loop sleeps through
// the seconds in between.
TEST_F(IdleWakeTest, TheInputLoopWakesOnlyWhenACheckCanActAndEachCheckFiresInTheSameSecond) {
    const IdleCase cases[] = {
        {"remote, no time-out: inactivity", true, {.hour = 10, .minute = 0, .second = 5}, 0, 999, -1},
        {"remote, a menu prompt's time-out", true, {.hour = 10, .minute = 0, .second = 5, .millisecond = 250},
         180, 999, -1},
        {"remote, a negative time-out", true, {.hour = 10, .minute = 0, .second = 29, .millisecond = 999}, -45, 999,
         -1},
        {"local: no port refresh", false, {.hour = 10, .minute = 0, .second = 17, .millisecond = 600}, 0, 999, -1},
        {"remote, past midnight", true, {.hour = 23, .minute = 59, .second = 40}, 0, 999, -1},
        {"remote, starting at midnight", true, {.hour = 0, .minute = 0, .second = 0}, 0, 999, -1},
        {"remote, time runs out", true, {.hour = 10, .minute = 0, .second = 5}, 0, 3, -1},
        {"local, time runs out", false, {.hour = 10, .minute = 0, .second = 59, .millisecond = 500}, 0, 3, -1},
        {"remote, a key after 70 s", true, {.hour = 10, .minute = 0, .second = 5}, 0, 999, 70'400},
        {"remote, a key in the first window", true, {.hour = 10, .minute = 0, .second = 5}, 0, 999, 52'100},
    };
    for (const IdleCase& c : cases) {
        int everySecond = 0, wakes = 0, offsetWakes = 0;
        std::vector<Change> reference = run(c, true, 0, everySecond);
        EXPECT_EQ(run(c, false, 0, wakes), reference) << c.what;
        EXPECT_EQ(run(c, false, 737, offsetWakes), reference) << c.what << ", waking 737 ms into the second";
        EXPECT_LT(wakes * 5, everySecond) << c.what;
        EXPECT_LT(offsetWakes * 5, everySecond) << c.what;
    }
}

// A local prompt with nothing to do between status refreshes wakes once a minute: with
// nothing read since the refresh at the full minute, the one at the half minute would draw
// the same bar and count the same minute.
TEST_F(InputTest, AnIdleLocalPromptWakesOnceAMinute) {
    localSysop();
    session().callerBaud = "LOCAL";
    fake.clock.set(10, 0, 0);
    fake.waiter.waits = 0;
    fake.waiter.limitMillis = fake.clock.nowMillis + 299'500;
    EXPECT_THROW(ask(0, 0), FakeTimeLimitReached);
    EXPECT_EQ(fake.waiter.waits, 5);
}

// The refresh at the half minute still comes whenever it would show something new: after
// a caller's key, after the sysop's Home (the user-data page comes back), and when the wall
// clock the bar shows was read before the full minute had come on it (it trails the
// session clock, which NTP's slewing can make it do by a second or more in an hour).
TEST_F(InputTest, TheHalfMinuteRefreshComesWhenTheBarWouldChange) {
    struct Case {
        const char* what;
        std::function<void(FakePlatform&)> before;  // between 10:00:00 and 10:00:30
        bool redrawn;
    } cases[] = {
        {"nothing happens", [](FakePlatform&) {}, false},
        {"a caller's key", [](FakePlatform& f) { f.line.type("a", 10'000); }, true},
        {"the sysop's Home", [](FakePlatform& f) { f.keyboard.extended(keys::home, 10'000); }, true},
        {"the wall clock trails by 1.5 s", [](FakePlatform& f) { f.clock.wallAtZeroMillis -= 1'500; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetSession();
        SetUp();
        remoteAnsiCaller();
        session().userName = "ANN";
        fake.clock.set(10, 0, 0);
        fake.clock.nowMillis -= 100;  // the prompt starts in 09:59:59
        startSessionClock();
        giveMinutes(60);
        c.before(fake);
        int64_t start = fake.clock.nowMillis;
        bool cleared = false;
        // Once the bar of the full minute is drawn, the test blanks it: what stands there at
        // 10:00:30.5 was drawn at the half minute.
        fake.waiter.watch = [&](unsigned what, bool ended) {
            if ((what & waitLine) && !ended && !cleared && elapsedSince(start) >= 100) {
                screen().clearRows(24, 25, 0x07);
                cleared = true;
            }
        };
        fake.waiter.limitMillis = start + 30'600;
        EXPECT_THROW(ask(0, 0), FakeTimeLimitReached);
        fake.waiter.watch = nullptr;
        EXPECT_EQ(row(24).find("ANN") != std::string::npos || row(24).find("Add Time") != std::string::npos,
                  c.redrawn);
        if (c.redrawn) {
            EXPECT_EQ(row(25).substr(74, 5), "10:00");
        }
    }
}

TEST_F(InputTest, TheStatusLineIsRedrawnWhenTheSecondsReachAMultipleOfThirty) {
    localSysop();
    fake.clock.set(10, 0, 5);
    giveMinutes(60);
    session().userName = "ANN";
    struct Case {
        int64_t stopAfterMillis;
        bool drawn;
    } cases[] = {{24'500, false}, {25'500, true}};
    for (const Case& c : cases) {
        screen().clearRows(24, 25, 0x07);
        int64_t start = fake.clock.nowMillis;
        fake.clock.set(10, 0, 5);
        fake.waiter.limitMillis = start + c.stopAfterMillis;
        EXPECT_THROW(ask(0, 0), FakeTimeLimitReached);
        EXPECT_EQ(row(24).find("ANN") != std::string::npos, c.drawn) << c.stopAfterMillis;
    }
}

TEST_F(InputTest, MinutesLeftIsAtMostThirtySecondsOld) {
    localSysop();
    fake.clock.set(10, 0, 0);
    giveMinutes(60);
    int64_t start = fake.clock.nowMillis;
    struct Case {
        int64_t at;
        Int16 minutesLeft;
    } cases[] = {{59'500, 60}, {60'500, 59}, {120'500, 58}};
    for (const Case& c : cases) {
        fake.waiter.limitMillis = start + c.at;
        EXPECT_THROW(ask(0, 0), FakeTimeLimitReached);
        EXPECT_EQ(session().minutesLeft, c.minutesLeft) << c.at;
    }
}

}  // namespace
}  // namespace vellumet::test
