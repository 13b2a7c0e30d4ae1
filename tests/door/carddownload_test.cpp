// The download menu: the transfer command, the program run for it, and where its stdio goes.
#include <vector>

#include "door/cardscreens.h"
#include "door/screenfixture.h"
#include "platform/signals.h"

namespace vellumet::test {
namespace {

using Argv = std::vector<std::string>;

const std::string menuLines[4] = {
    "<1>.......... Download Business Cards Data Using Xmodem.",
    "<2>.......... Download Business Cards Data Using Ymodem.",
    "<3>.......... Download Business Cards Data Using Zmodem.",
    "<Q>......... Quit This Menu And Return To The Main Menu.",
};
// Matched to menuLines by index; the lines stand on rows 8 to 11.
const int menuColours[4] = {12, 15, 9, 12};
const std::string announcement = "Preparing To Send VELLUMET.DAT Now!";

// A function rather than a constant, because the caller's first name is read from the session at
// the time of the check.
std::string downloadPrompt() {
    return session().firstName + ", Press < Q > To Quit, Or < 1 - 3 > To Proceed With Download: ";
}

// A process runner that also keeps the descriptor each child was given.
struct StdioRecordingRunner : FakeProcessRunner {
    int run(const Argv& argv, const ChildStdio& stdio) override {
        // Only the input descriptor is noted; the base runner still records the arguments and
        // supplies the result.
        fds.push_back(stdio.in);
        return FakeProcessRunner::run(argv, stdio);
    }
    std::vector<int> fds;
};

// A console with a terminal that notes when it is handed to a child.
struct TerminalLikeConsole : HeadlessConsole {
    void suspend() override {
        suspended = true;
        ++suspends;
    }
    void resume() override {
        suspended = false;
        ++resumes;
    }
    int terminalFd() const override { return 7; }
    // The flag tells the state at a given moment, such as while the child runs; the counters tell
    // how often the terminal was lent and taken back.
    bool suspended = false;
    int suspends = 0, resumes = 0;
};

class CardDownloadTest : public ScreenTest {
protected:
    void SetUp() override {
        // The base fixture is set up first so that the recording runner put in place afterwards is
        // the one that stays. GoogleTest builds a new fixture for each test, so the runner's
        // records start empty.
        ScreenTest::SetUp();
        platform().processes = &runner;
    }
    Ended download(std::initializer_list<std::string> list, int64_t stopMillis = 60'000) {
        keys(list);
        stopAfter(stopMillis);
        return run(cardDownload);
    }
    void expectMenu() {
        EXPECT_EQ(screen().at(6, 2).ch, 201) << dump();
        EXPECT_EQ(screen().at(6, 78).ch, 187);
        EXPECT_EQ(screen().at(13, 2).ch, 200);
        EXPECT_EQ(screen().at(13, 78).ch, 188);
        // The row string counts from 0, so index 2 is column 3. The 75 characters fill columns 3
        // to 77, between the corners at 2 and 78.
        EXPECT_EQ(row(13).substr(2, 75), std::string(75, '\xCD'));
        for (int r = 7; r <= 12; ++r) {
            expectCells(r, 2, "\xBA", 15, 0);
            expectCells(r, 78, "\xBA", 15, 0);
        }
        const std::string title = " Business Card Download Menu ";
        size_t at = row(6).find(title);
        ASSERT_NE(at, std::string::npos) << dump();
        expectCells(6, int(at) + 1, title, 14, 0);
        for (int i = 0; i < 4; ++i) {
            std::string expected = centredRow(menuLines[i]);
            // Indexes 1 and 77 are columns 2 and 78, where the frame's sides cross the otherwise
            // blank margins of the centred line.
            expected[1] = expected[77] = '\xBA';
            EXPECT_EQ(row(8 + i), expected) << "row " << 8 + i;
            expectCells(8 + i, centreCol(menuLines[i]), menuLines[i], menuColours[i], 0);
        }
        // Only column 1 and the prompt itself are compared; the rest of the row is left open.
        EXPECT_EQ(row(16).substr(0, 1 + downloadPrompt().size()), " " + downloadPrompt());
        expectCells(16, 2, downloadPrompt(), 10, 0);
    }

    StdioRecordingRunner runner;
};

TEST_F(CardDownloadTest, MenuLayout) {
    scribble();
    EXPECT_EQ(download({}), Ended::stopped);
    expectMenu();
    expectBlankRows(1, 5);
    expectBlankRows(14, 15);
    expectBlankRows(17, 23);
}

TEST_F(CardDownloadTest, CommandTextAndTheProgramRunForIt) {
    struct Case {
        Int16 comPort;
        std::string key, letters, command;
        bool dszInstalled;
        Argv argv;
        bool escape = false;  // "/ESCAPE"
    };
    const Case cases[] = {
        {2, "3", " sz ", "DSZ port 2 sz VELLUMET.DAT", true, {"dsz", "port", "2", "sz", "VELLUMET.DAT"}},
        {1, "2", " sb ", "DSZ port 1 sb VELLUMET.DAT", true, {"dsz", "port", "1", "sb", "VELLUMET.DAT"}},
        {1, "1", " sx ", "DSZ port 1 sx VELLUMET.DAT", true, {"dsz", "port", "1", "sx", "VELLUMET.DAT"}},
        {2, "1", " sx ", "DSZ port 2 sx VELLUMET.DAT", false, {"sx", "VELLUMET.DAT"}},
        {2, "2", " sb ", "DSZ port 2 sb VELLUMET.DAT", false, {"sb", "VELLUMET.DAT"}},
        {2, "3", " sz ", "DSZ port 2 sz VELLUMET.DAT", false, {"sz", "VELLUMET.DAT"}},
        // For a BBS whose layer is not 8-bit clean lrzsz's Zmodem escapes every control
        // character; its Xmodem and Ymodem have no such mode, and the command stays as built.
        {2, "3", " sz ", "DSZ port 2 sz VELLUMET.DAT", false, {"sz", "-e", "VELLUMET.DAT"}, true},
        {2, "2", " sb ", "DSZ port 2 sb VELLUMET.DAT", false, {"sb", "VELLUMET.DAT"}, true},
        {2, "1", " sx ", "DSZ port 2 sx VELLUMET.DAT", false, {"sx", "VELLUMET.DAT"}, true},
        {2, "3", " sz ", "DSZ port 2 sz VELLUMET.DAT", true, {"dsz", "port", "2", "sz", "VELLUMET.DAT"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        session().comPort = c.comPort;
        frame().commandLine.escape = c.escape;
        EXPECT_EQ(downloadCommand(c.letters), c.command);
        runner.installed = c.dszInstalled ? Argv{"dsz", "sz"} : Argv{"sx", "sb", "sz"};
        runner.runs.clear();
        EXPECT_EQ(download({c.key, "\r", "q"}), Ended::returned);
        EXPECT_EQ(runner.runs, std::vector<Argv>{c.argv});
    }
}

TEST_F(CardDownloadTest, AnnouncementStandsAloneWhileTheProgramRuns) {
    ScreenModel during;
    runner.onRun = [&](const Argv&) {
        // The screen is copied while the program runs, because the menu is drawn over the
        // announcement afterwards.
        during = screen();
        return 0;
    };
    EXPECT_EQ(download({"3", "\r", "q"}), Ended::returned);
    ASSERT_EQ(runner.runs.size(), 1u);
    // The expect helpers read the current screen, so the copy is put back in its place before they
    // are called.
    screen() = during;
    expectBlankRows(1, 10);
    expectCentred(11, announcement, 14, 0);
    expectBlankRows(12, 23);
}

TEST_F(CardDownloadTest, MissingOrFailingProgramComesBackToTheMenu) {
    // Not found, failed and succeeded are all meant to end at the same menu. No Q is queued, so
    // the run stops there with the menu still showing.
    for (int result : {-1, 1, 0}) {
        SCOPED_TRACE(result);
        runner.result = result;
        runner.runs.clear();
        scribble();
        EXPECT_EQ(download({"1", "\r"}), Ended::stopped);
        EXPECT_EQ(runner.runs.size(), 1u);
        expectMenu();
        fake.keyboard.keys.clear();
    }
}

TEST_F(CardDownloadTest, LocalSessionLendsTheTerminalToTheChild) {
    TerminalLikeConsole console;
    platform().console = &console;
    bool suspendedDuringRun = false;
    runner.onRun = [&](const Argv&) {
        // Sampled inside the run, because the counters alone would also fit a terminal taken back
        // before the child had started.
        suspendedDuringRun = console.suspended;
        return 0;
    };
    EXPECT_EQ(download({"2", "\r", "q"}), Ended::returned);
    EXPECT_EQ(runner.fds, std::vector<int>{7});
    EXPECT_TRUE(suspendedDuringRun);
    EXPECT_EQ(console.suspends, 1);
    EXPECT_EQ(console.resumes, 1);
}

TEST_F(CardDownloadTest, RemoteSessionGivesTheChildTheLine) {
    // The line's descriptor differs from the console's 7, so the recorded value shows which of the
    // two the child was given.
    fake.line.childDescriptor = 9;
    TerminalLikeConsole console;
    platform().console = &console;
    remoteAnsiCaller();
    EXPECT_EQ(download({"3", "\r", "q"}), Ended::returned);
    EXPECT_EQ(runner.fds, std::vector<int>{9});
    EXPECT_EQ(console.suspends, 0);
}

// What the caller's program sends after the sender has ended must not answer the menu.
TEST_F(CardDownloadTest, LeftoversOfTheTransferAreNotTakenAsAnswers) {
    fake.line.childDescriptor = 9;
    remoteAnsiCaller();
    runner.onRun = [this](const auto&) {
        fake.line.type("OO");
        // These bytes come 300 ms after the first two and restart the quiet second, so the drain
        // ends 1,300 ms after the program. The Q is timed at 2,000 ms, after that.
        fake.line.type("\x18\x18x", 300);
        return 0;
    };
    fake.keyboard.key("3");
    fake.keyboard.key("\r");
    fake.keyboard.key("q", 2000);
    EXPECT_EQ(download({}), Ended::returned);
    EXPECT_EQ(runner.runs.size(), 1u);
    EXPECT_EQ(fake.line.sent.find("Invalid Input!"), std::string::npos);
    // An empty queue shows that the leftovers were read and dropped, not merely left waiting.
    EXPECT_TRUE(fake.line.incoming.empty());
}

// The receiver's leftovers are dropped until the line has been quiet for a second, for
// five seconds at the most; then the menu is back and answers at once.
TEST_F(CardDownloadTest, LeftoversAreDroppedUntilASecondOfQuietForFiveSecondsAtMost) {
    struct Case {
        const char* name;
        std::vector<int64_t> leftoversAt;  // ms after the program ended, one byte each
        // The menu is due one second after the last leftover byte: with bytes at 0, 800 and 1600
        // ms that is 2600 ms. The steady stream is cut off at 5000.
        int64_t menuAt;
    } cases[] = {
        {"nothing", {}, 1000},
        {"closing bytes", {0, 0, 0}, 1000},
        {"bytes now and then", {0, 800, 1600}, 2600},
        {"a receiver that never stops", {}, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.line.childDescriptor = 9;
        remoteAnsiCaller();
        fake.line.incoming.clear();
        int64_t ended = 0;
        runner.onRun = [&](const Argv&) {
            ended = fake.clock.nowMillis;
            int64_t last = 0;
            for (int64_t at : c.leftoversAt) {
                // The fake line takes the delay since the previous byte, so times of 0, 800 and
                // 1600 are passed on as 0, 800 and 800.
                fake.line.type("7", at - last);
                last = at;
            }
            // The endless case also has an empty list and is told from "nothing" by its menu time.
            // Forty bytes 250 ms apart last ten seconds, past the five-second limit and without a
            // quiet second.
            if (c.leftoversAt.empty() && c.menuAt == 5000)
                for (int i = 0; i < 40; ++i) fake.line.type("7", 250);
            return 0;
        };
        runner.runs.clear();
        fake.keyboard.keys.clear();
        keys({"3", "\r", "q"});
        EXPECT_EQ(run(cardDownload), Ended::returned);
        EXPECT_EQ(runner.runs.size(), 1u);
        // The Q is already queued, so the time from the program's end to the return is the length
        // of the drain alone.
        EXPECT_EQ(fake.clock.nowMillis - ended, c.menuAt);
    }
}

// rz sends its closing header again ten and twenty seconds later when it missed the
// sender's "OO": long after the drain, the menu still never takes it as answers (its "2"
// once started a Ymodem send nobody asked for).
TEST_F(CardDownloadTest, AClosingHeaderRepeatedLaterIsNeverAnAnswer) {
    fake.line.childDescriptor = 9;
    remoteAnsiCaller();
    // The literal is split after \x18 because the B that follows is a hex digit and would be read
    // as part of the escape.
    const std::string closing = "**\x18" "B0800000000022d\r\x8a";
    runner.onRun = [&](const Argv&) {
        fake.line.readsAhead = true;
        // The drain is over after one quiet second, so both headers reach the waiting prompt. Each
        // holds a 2 and a CR, which taken as keys would start a Ymodem send. The Q sent five
        // seconds later on the same line must still be obeyed.
        fake.line.type(closing, 10'000);
        fake.line.type(closing, 10'000);
        fake.line.type("q", 5000);
        return 0;
    };
    keys({"3", "\r"});
    EXPECT_EQ(run(cardDownload), Ended::returned);
    EXPECT_EQ(runner.runs.size(), 1u);
    EXPECT_EQ(fake.line.sent.find("Invalid Input!"), std::string::npos);
}

// A hang-up signalled while the transfer runs (the runner has ended the child by then)
// ends the door at once as a lost carrier does, without waiting for the line to go quiet.
TEST_F(CardDownloadTest, AHangupDuringTheTransferEndsTheDoorAsALostCarrier) {
    fake.line.childDescriptor = 9;
    remoteAnsiCaller();
    keys({"3", "\r"});
    int64_t runEnded = 0;
    runner.onRun = [&](const Argv&) {
        signals::setHangup(true);
        runEnded = fake.clock.nowMillis;
        // 128 plus the signal number is the usual exit status for a program ended by a signal,
        // here a hang-up.
        return 128 + 1;
    };
    EXPECT_EQ(run(cardDownload), Ended::doorExit);
    signals::setHangup(false);
    EXPECT_EQ(runner.runs.size(), 1u);
    // Less than a second means that not even the shortest drain was waited for.
    EXPECT_LT(fake.clock.nowMillis - runEnded, 1000);
    EXPECT_EQ(row(10).substr(19, 30), "Carrier lost ... Loading Local");
    EXPECT_FALSE(fake.line.isOpen());
}

// A telnet line cannot be handed to the program: the door relays between them instead,
// and the sysop's terminal stays out of it.
TEST_F(CardDownloadTest, RemoteLineThatCannotBeHandedOverIsRelayed) {
    TerminalLikeConsole console;
    platform().console = &console;
    remoteAnsiCaller();
    EXPECT_EQ(download({"3", "\r", "q"}), Ended::returned);
    ASSERT_EQ(runner.stdios.size(), 1u);
    // Unlike the tests above, no child descriptor is set on the line, so the child's stdio must
    // name the line object to relay through instead.
    EXPECT_EQ(runner.stdios[0].relayThrough, &fake.line);
    EXPECT_EQ(console.suspends, 0);
}

TEST_F(CardDownloadTest, EnterAloneAsksAgainAndAWrongKeyIsRefusedForThreeSeconds) {
    remoteAnsiCaller();
    int64_t start = fake.clock.nowMillis;
    EXPECT_EQ(download({"\r", "q"}), Ended::returned);
    // Enter alone costs no time on the fake clock and sends no bell, so it is not treated as a
    // wrong key.
    EXPECT_EQ(fake.clock.nowMillis, start);
    EXPECT_EQ(fake.line.sent.find('\a'), std::string::npos);

    // The message's 14 characters and 65 spaces make 79 cells, enough to cover the prompt from
    // column 2 to the right edge.
    const std::string refused = "Invalid Input!" + std::string(65, ' ');
    fake.keyboard.keys.clear();
    fake.line.sent.clear();
    // Stops at 2.9 and 3.1 seconds bracket the three-second refusal: the message is still up at
    // the first, and the menu is whole again at the second.
    EXPECT_EQ(download({"x"}, 2900), Ended::stopped);
    EXPECT_EQ(row(16), rowWith(2, refused));
    expectCells(16, 2, refused, 12, 0);
    // The caller must receive the padding first, then the colour reset, and the bell last.
    EXPECT_NE(fake.line.sent.find("Invalid Input!" + std::string(65, ' ') + "\x1b[0m\a"), std::string::npos);

    fake.keyboard.keys.clear();
    EXPECT_EQ(download({"x"}, 3100), Ended::stopped);
    expectMenu();
    EXPECT_EQ(row(16), rowWith(2, downloadPrompt()));
}

TEST_F(CardDownloadTest, QuitAndSilence) {
    scribble();
    EXPECT_EQ(download({"q"}), Ended::returned);
    expectBlankRows(1, 23);
    EXPECT_TRUE(runner.runs.empty());

    int64_t start = fake.clock.nowMillis;
    // The usual 60-second stop is raised to 200 seconds so that the 180 seconds of silence can end
    // the visit first.
    EXPECT_EQ(download({}, 200'000), Ended::doorExit);
    EXPECT_GE(fake.clock.nowMillis - start, 180'000);
    EXPECT_TRUE(runner.runs.empty());
}

}  // namespace
}  // namespace vellumet::test
