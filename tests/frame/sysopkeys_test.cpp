/*
 * Scripts a sysop's keyboard and a caller's serial line, then checks what the sysop's keys do to a
 * door session while it waits for input. A test first queues keys and bytes with delays in
 * milliseconds on a fake clock, then calls an input such as `ask`, during which the door works
 * through them. State is checked once the input has returned. Whatever shows only in between, such
 * as the chat screen, is sampled by a `fake.waiter.watch` hook or inside `fake.processes.onRun`,
 * so hooks must be set before the input starts. Keys can also come from an attached console, and
 * the last test feeds key sequences through the caller's line, where they must do nothing.
 */
#include <algorithm>
#include <functional>
#include <random>

#include "console/keyboard.h"
#include "frame/framefixture.h"
#include "frame/hgrove.h"
#include "screen/display.h"

namespace vellumet::test {
namespace {

class SysopKeysTest : public FrameTest {
protected:
    // The sysop presses keys one after the other, then ENTER.
    void sysopPresses(std::initializer_list<int> codes) {
        // The delay of a key counts from the key queued before it, so the codes arrive in list
        // order, 10 ms apart.
        for (int code : codes) fake.keyboard.extended(code, 10);
        fake.keyboard.key("\r", 10);
        // ENTER ends this input, so on return every queued key has been handled and its effect can
        // be checked.
        ask(10);
    }

    // Columns 71 to 73 of row 25, with the number right-aligned: 60 minutes reads " 60", leading
    // blank included.
    std::string minutesLeftShown() { return row(25).substr(70, 3); }

    // A console attached to a remote caller's session, with an hour on the clock; it is
    // detached again when the test ends.
    struct AttachedConsole {
        // The platform is copied, changed in one field and set again, which keeps the other fakes
        // in place. It holds a pointer to the `attach` member, so this object must outlive every
        // input that uses the console.
        explicit AttachedConsole(SysopKeysTest& test) {
            Platform p = platform();
            p.attach = &attach;
            setPlatform(p);
            test.remoteAnsiCaller();
            test.giveMinutes(60);
        }
        // The body of a destructor runs before the members are destroyed, so the platform has let
        // go of `attach` by the time it dies.
        ~AttachedConsole() {
            Platform p = platform();
            p.attach = nullptr;
            setPlatform(p);
        }
        FakeAttachPoint attach;
    };

    // The sysop ends a chat with ESC `afterMillis` after the last key, then answers its pause
    // prompt with ENTER; a second later the caller finishes the input the chat interrupted.
    void endChatAfter(int64_t afterMillis) {
        fake.keyboard.key("\x1b", afterMillis);
        fake.keyboard.key("\r", 1'000);
        // `type` takes a delay, not a moment: it counts from the last byte queued, or from now
        // when there is none or it is already past. Subtracting that base turns the keyboard's
        // absolute time into such a delay. With no bytes queued, the clock at 0 and ENTER due at
        // 4,000, the delay is 5,000.
        int64_t lineBase = fake.line.incoming.empty() ? fake.clock.nowMillis
                                                      : std::max(fake.line.incoming.back().atMillis, fake.clock.nowMillis);
        fake.line.type("\r", fake.keyboard.keys.back().atMillis + 1'000 - lineBase);
    }

    // The sysop keeps a chat alive by typing a letter every four minutes for `minutes`
    // minutes, then ends it with ESC and the pause prompt with ENTER.
    void chatFor(int minutes) {
        fake.keyboard.extended(keys::f10);
        int64_t typed = 0;
        // The strict comparison leaves a remainder for ESC. For 15 minutes (900,000 ms) three
        // letters take 720,000 and ESC follows 180,000 later; for 10 minutes two letters take
        // 480,000 and ESC follows after 120,000; for 0 no letter is typed and ESC comes at once.
        while (typed + 240'000 < minutes * 60'000LL) {
            fake.keyboard.key("a", 240'000);
            typed += 240'000;
        }
        endChatAfter(minutes * 60'000LL - typed);
        ask(10);
    }

    // Records whether a local row ever began with `text` while the door waited.
    std::function<void()> watchFor(const std::string& text, bool& seen) {
        return [this, text, &seen] { seen = seen || shownLocally(text); };
    }
};

TEST_F(SysopKeysTest, UpThreeTimesGivesFifteenMinutesOnTheStatusLineAtOnce) {
    remoteAnsiCaller();
    giveMinutes(60);
    statusLine();
    EXPECT_EQ(minutesLeftShown(), " 60");
    fake.keyboard.extended(keys::up);
    fake.keyboard.extended(keys::up);
    fake.keyboard.extended(keys::up);
    bool seen = false;
    // The hook samples the status line during the wait, since a look after `ask` could not tell
    // when the number changed.
    fake.waiter.watch = [&](unsigned, bool) { seen = seen || minutesLeftShown() == " 75"; };
    // The caller's ENTER is held back 100 ms, which gives the door a wait in which to show the new
    // time.
    fake.line.type("\r", 100);
    ask(10);
    EXPECT_TRUE(seen) << "shown before the caller's next key";
    // The adjustment counts minutes taken away, so time given is negative: three presses of 5 make
    // -15, and 60 - (-15) = 75.
    EXPECT_EQ(session().sysopTimeAdjust, -15);
    EXPECT_EQ(session().minutesLeft, 75);
}

TEST_F(SysopKeysTest, TimeLevelAndStatusKeys) {
    // Each case starts from adjustment 0, level 20 and page 0. DOWN adds 5 to the adjustment and
    // UP takes 5 off, so DOWN, UP, UP gives 5 - 5 - 5 = -5. HOME switches between pages 0 and 1,
    // and in the last case UP brings page 0 back by itself.
    struct Case {
        std::initializer_list<int> codes;
        Int16 timeAdjust;
        Int32 level;
        Int16 statusPage;
        std::string row24start;
    } cases[] = {
        {{keys::down}, 5, 20, 0, "1 (LOCAL) SysOp"},
        {{keys::down, keys::up, keys::up}, -5, 20, 0, "1 (LOCAL) SysOp"},
        {{keys::right, keys::right}, 0, 22, 0, "1 (LOCAL) SysOp"},
        {{keys::left}, 0, 19, 0, "1 (LOCAL) SysOp"},
        {{keys::home}, 0, 20, 1, "1  \x18 = Add Time"},
        {{keys::home, keys::home}, 0, 20, 0, "1 (LOCAL) SysOp"},
        {{keys::home, keys::up}, -5, 20, 0, "1 (LOCAL) SysOp"},
    };
    for (const Case& c : cases) {
        // The keys change running values, so a case must not inherit the adjustment, level or page
        // of the one before. The reset takes the whole session back, which is why the fixture's
        // `SetUp` is run again after it.
        resetSession();
        SetUp();
        localSysop();
        session().nodeNumber = 1;
        session().userName = "SysOp";
        session().callerBaud = "LOCAL";
        session().securityLevel = 20;
        for (int code : c.codes) fake.keyboard.extended(code, 10);
        fake.keyboard.key("\r", 10);
        ask(10);
        EXPECT_EQ(session().sysopTimeAdjust, c.timeAdjust);
        EXPECT_EQ(session().securityLevel, c.level);
        EXPECT_EQ(screenState().statusPage, c.statusPage);
        EXPECT_EQ(row(24).substr(0, c.row24start.size()), c.row24start);
    }
}

// F3, F4 and F7 toggle their flag and show it on the key-help page.
TEST_F(SysopKeysTest, TheBbsFlagsToggleAndShowTheKeyHelp) {
    // The pointer to member lets one loop set and read a different flag of the session in each
    // case.
    struct Case {
        int code;
        Int16 DoorSession::*flag;
        size_t column;  // where the help page shows it
    } cases[] = {
        {keys::f3, &DoorSession::printerOn, 12},
        {keys::f4, &DoorSession::pageBell, 24},
        {keys::f7, &DoorSession::callerAlarm, 47},
    };
    for (const Case& c : cases) {
        localSysop();
        session().*c.flag = flagOff;
        screenState().statusPage = 1;  // the help page already up: the key shows it again, not hides it
        sysopPresses({c.code});
        EXPECT_EQ(session().*c.flag, flagOn);
        EXPECT_EQ(screenState().statusPage, 1);
        // `column` counts from 1 like the screen, while `substr` counts from 0: column 12 is index
        // 11.
        EXPECT_EQ(row(25).substr(c.column - 1, 1), "Y");
        sysopPresses({c.code});
        EXPECT_EQ(session().*c.flag, flagOff);
        EXPECT_EQ(row(25).substr(c.column - 1, 1), "N");
    }
}

TEST_F(SysopKeysTest, AltXAndAltNToggleOnlyForTheTwoPcboardTypes) {
    // `once` and `twice` are the flag after the first and the second press, a blank meaning not
    // set. Types 1 and 2 set and clear it; 0, 3, 5 and 10 leave the blank alone.
    struct Case {
        Int16 type;
        int code;
        std::string once, twice;
    } cases[] = {
        {1, keys::altX, "X", " "}, {2, keys::altX, "X", " "}, {1, keys::altN, "N", " "},
        {2, keys::altN, "N", " "}, {3, keys::altX, " ", " "}, {0, keys::altN, " ", " "},
        {5, keys::altX, " ", " "}, {10, keys::altN, " ", " "},
    };
    for (const Case& c : cases) {
        localSysop();
        session().dropFileType = c.type;
        session().sysopNextFlag = " ";
        // Starting on page 1 gives the check for page 0 its meaning: the key must have put the
        // status line back.
        screenState().statusPage = 1;
        sysopPresses({c.code});
        EXPECT_EQ(session().sysopNextFlag, c.once) << c.type;
        EXPECT_EQ(screenState().statusPage, 0) << "the status line is redrawn whatever the type";
        sysopPresses({c.code});
        EXPECT_EQ(session().sysopNextFlag, c.twice) << c.type;
    }
    // The loop ended on type 10, for which the key does nothing, so a type that accepts it is set
    // again.
    session().dropFileType = 1;
    session().sysopNextFlag = "N";
    sysopPresses({keys::altX});
    EXPECT_EQ(session().sysopNextFlag, "X") << "one flag replaces the other";
}

TEST_F(SysopKeysTest, F9SwitchesTheLocalDisplayOffAndOn) {
    remoteAnsiCaller();
    display("some text", {.fg = colour::yellow, .lineBreak = true});
    statusLine();
    sysopPresses({keys::f9});
    EXPECT_EQ(session().localDisplayOn, flagOff);
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(trimmedRow(r), "") << r;
    EXPECT_FALSE(screen().cursorVisible);
    // The size is noted so that growth proves output still goes to the caller, while the rows
    // below prove that none of it shows locally.
    size_t sentBefore = fake.line.sent.size();
    fake.line.type("xy\r");
    ask(10);
    EXPECT_GT(fake.line.sent.size(), sentBefore) << "the caller's screen goes on";
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(trimmedRow(r), "") << r;
    sysopPresses({keys::f9});
    EXPECT_EQ(session().localDisplayOn, flagOn);
    EXPECT_EQ(screen().at(24, 40).attr, 0x70);
    EXPECT_NE(trimmedRow(25), "");
    // Scrolling has to stop at row 23 again, or text would push the status rows 24 and 25 off the
    // screen.
    EXPECT_EQ(screen().scrollBottom, 23);
    EXPECT_TRUE(screen().cursorVisible);
}

TEST_F(SysopKeysTest, AChatGivesTheMinutesItLastedBackEvenAcrossMidnight) {
    struct Case {
        // The second case runs from 23:55 to 00:05, where the seconds of the day fall from 86,100
        // to 300. A plain difference would be negative, yet ten minutes must be given back. The
        // third case ends at once and gives back nothing.
        int hour, minute, minutes;
    } cases[] = {{14, 50, 15}, {23, 55, 10}, {9, 0, 0}};
    for (const Case& c : cases) {
        remoteAnsiCaller();
        fake.clock.set(c.hour, c.minute, 0);
        giveMinutes(500);
        // All cases run in one session, so the minutes credited by the previous chat are removed
        // first.
        session().sysopTimeAdjust = 0;
        chatFor(c.minutes);
        EXPECT_EQ(session().sysopTimeAdjust, -c.minutes) << c.hour << ":" << c.minute;
        EXPECT_EQ(screenState().inputResult, "") << "the chat's minutes are not the prompt's time-out";
        EXPECT_EQ(frame().inChat, 0);
        // The time is built with two digits for hour and minute: 9 and 0 give "09:00".
        EXPECT_TRUE(sent("Sysop CHAT active at " + std::string(c.hour < 10 ? "0" : "") +
                         std::to_string(c.hour) + ":" + std::to_string(c.minute / 10) +
                         std::to_string(c.minute % 10)));
        EXPECT_TRUE(sent("Sysop CHAT ended at "));
        // Dropping the output keeps the next case from finding this chat's messages.
        fake.line.sent.clear();
    }
}

// Both sides type into the same line in colour 10, wrapped at the last space; ESC ends
// the chat, and the interrupted input carries on with what had been typed.
TEST_F(SysopKeysTest, ChatSharesOneLineAndGivesTheInputBack) {
    remoteAnsiCaller();
    // These two letters come before F10 and so belong to the interrupted input. The "c" sent after
    // the chat joins them, which makes the result "abc".
    fake.line.type("ab");
    fake.keyboard.extended(keys::f10, 10);
    fake.line.type("hi ", 100);
    fake.keyboard.key("S", 200);
    fake.keyboard.key("Y", 10);
    fake.keyboard.key("\r", 10);
    // 40 letters, a blank and 45 letters make 86 characters, too many for an 80-column row: the
    // w's stay on row 4 and the z's move whole to row 5.
    fake.line.type(std::string(40, 'w') + " " + std::string(45, 'z'), 500);
    fake.keyboard.key("\x1b", 2'000);
    fake.keyboard.key("\r", 100);
    fake.line.type("c\r", 3'000);
    bool chatShown = false;
    fake.waiter.watch = [&](unsigned, bool) {
        // Row 3 holds text from both sides: column 1 is the caller's "h" and column 4 the sysop's
        // "S", so the two attribute checks cover one letter of each.
        chatShown = chatShown || (trimmedRow(3) == "hi SY" && row(4).substr(0, 40) == std::string(40, 'w') &&
                                  trimmedRow(5) == std::string(45, 'z') && screen().at(3, 1).attr == 0x0A &&
                                  screen().at(3, 4).attr == 0x0A);
    };
    ask(10);
    EXPECT_TRUE(chatShown) << "both sides in light green, the long line wrapped at its last space";
    EXPECT_EQ(screenState().inputResult, "abc");
    // This is the ANSI sequence for bright green on black directly before the "S", so the sysop's
    // typing reaches the caller in the chat colour too.
    EXPECT_TRUE(sent(ESC + "[1;32;40mS"));
}

TEST_F(SysopKeysTest, F10DuringChatDoesNothing) {
    remoteAnsiCaller();
    fake.keyboard.extended(keys::f10);
    fake.keyboard.extended(keys::f10, 1'000);
    endChatAfter(1'000);
    ask(10);
    size_t first = fake.line.sent.find("Sysop CHAT active");
    EXPECT_NE(first, std::string::npos);
    // The search resumes one character past the first heading, so a hit would mean that the second
    // F10 had opened another chat.
    EXPECT_EQ(fake.line.sent.find("Sysop CHAT active", first + 1), std::string::npos);
    EXPECT_EQ(frame().inChat, 0);
}

TEST_F(SysopKeysTest, F5DuringChatReturnsToTheChatScreen) {
    remoteAnsiCaller();
    fake.keyboard.extended(keys::f10);
    fake.line.type("hello", 1'000);
    fake.keyboard.extended(keys::f5, 2'000);
    fake.keyboard.key("\r", 1'000);  // after the shell: the pause prompt
    endChatAfter(5'000);
    bool shellRan = false, backInChat = false;
    fake.processes.onRun = [&](const std::vector<std::string>&) {
        shellRan = true;
        return 0;
    };
    fake.waiter.watch = [&](unsigned, bool) {
        // The chat looked the same before the shell, so the screen counts only once `shellRan` is
        // set. The heading must still carry the time the chat began.
        backInChat = backInChat || (shellRan && row(1).starts_with("Sysop CHAT active at 10:00") &&
                                    trimmedRow(3) == "hello" && frame().inChat == 1);
    };
    ask(10);
    EXPECT_TRUE(shellRan);
    EXPECT_TRUE(backInChat);
}

TEST_F(SysopKeysTest, WithTheDisplayOffChatShowsLocallyAndTheDisplayIsBlankAfter) {
    remoteAnsiCaller();
    fake.keyboard.extended(keys::f9);
    fake.keyboard.extended(keys::f10, 1'000);
    fake.line.type("caller here", 2'000);
    endChatAfter(3'000);
    bool seen = false;
    // Both texts must be on the local screen at the same moment, although F9 has already switched
    // the display off.
    fake.waiter.watch = [&](unsigned, bool) { seen = seen || (shownLocally("Sysop CHAT active at") && shownLocally("caller here")); };
    ask(10);
    EXPECT_TRUE(seen);
    EXPECT_EQ(session().localDisplayOn, flagOff);
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(trimmedRow(r), "") << r;
}

TEST_F(SysopKeysTest, F8DuringAnyInputEndsWithTheFarewell) {
    struct Case {
        const char* what;
        std::function<void()> input;
    } cases[] = {
        {"menu key", [this] { ask(1, 180, 1); }},
        {"text field", [this] { ask(30); }},
        {"pause prompt", [] { pressEnter(); }},
        {"chat", [this] {
             fake.keyboard.extended(keys::f10);
             ask(10);
         }},
    };
    for (const Case& c : cases) {
        remoteAnsiCaller();
        // The previous case ended the door in this same frame, so its end and chat marks are
        // cleared before the next input; keys it left unread are dropped as well.
        frame().ending = false;
        frame().inChat = 0;
        fake.keyboard.keys.clear();
        fake.keyboard.extended(keys::f8, 1'000);
        fake.line.type("abc", 2'000);
        expectEnd(c.input);
        EXPECT_TRUE(sent("Thank you for using ")) << c.what;
        EXPECT_TRUE(sent("reloads.")) << c.what;
    }
}

TEST_F(SysopKeysTest, TheShellTellsTheCallerAndPutsTheInputBack) {
    remoteAnsiCaller();
    display("before", {.fg = colour::yellow, .row = 5, .col = 10});
    fake.line.type("par");
    fake.keyboard.extended(keys::f5, 100);
    // F5 comes at 100 ms and the hook below moves the clock on by 590,000, so this ENTER at
    // 600,100 answers the pause prompt about ten seconds after the shell returns.
    fake.keyboard.key("\r", 600'000);  // the shell took ten minutes: no inactivity end
    fake.line.type("tial\r", 601'000);
    std::vector<std::string> shell;
    int64_t ranAt = 0;
    fake.processes.onRun = [&](const std::vector<std::string>& argv) {
        shell = argv;
        // Checked inside the hook, this shows that the caller is told before the shell takes over,
        // not just at some time.
        EXPECT_TRUE(sent("Sysop has exited to DOS ..."));
        for (int r = 1; r <= 25; ++r) EXPECT_EQ(trimmedRow(r), "") << "the shell has the whole screen";
        // Moving the clock by hand plays the time spent in the shell, during which the door itself
        // does not wait.
        fake.clock.nowMillis += 590'000;
        ranAt = fake.clock.nowMillis;
        return 0;
    };
    ::setenv("SHELL", "/bin/bash", 1);
    ask(20);
    ::unsetenv("SHELL");
    ASSERT_EQ(shell, std::vector<std::string>{"/bin/bash"});
    EXPECT_TRUE(sent("I'm back. Thanks for waiting!"));
    // "par" was typed before the shell and "tial" after it; the joined word shows that the input
    // kept its text.
    EXPECT_EQ(screenState().inputResult, "partial");
    EXPECT_EQ(row(5).substr(9, 6), "before") << "the screen is back";
    EXPECT_EQ(screen().scrollBottom, 23) << "text scrolls above the status rows again";
    EXPECT_GT(ranAt, 0);
    // `SHELL` is unset by now, so this run takes the fallback. The new hook only records the
    // command and leaves the clock alone, so the short delays below are enough.
    fake.processes.onRun = [&](const std::vector<std::string>& argv) {
        shell = argv;
        return 0;
    };
    fake.keyboard.extended(keys::f5);
    fake.keyboard.key("\r", 10);
    fake.line.type("\r", 100);
    ask(20);
    EXPECT_EQ(shell, std::vector<std::string>{"/bin/sh"}) << "without $SHELL";
}

TEST_F(SysopKeysTest, AShellThatCannotStartGoesToTheErrorTrap) {
    remoteAnsiCaller();
    // A result of -1 means the shell could not be started. The error leaves through `ask`, so
    // neither the message that the sysop is back nor the farewell may be sent.
    fake.processes.result = -1;
    fake.keyboard.extended(keys::f5);
    EXPECT_THROW(ask(10), DoorError) << "on its way to the error trap";
    EXPECT_FALSE(sent("I'm back"));
    EXPECT_FALSE(sent("Thank you for using"));
}

TEST_F(SysopKeysTest, CarrierLostDuringTheShellEndsTheDoorOnReturn) {
    remoteAnsiCaller();
    fake.keyboard.extended(keys::f5);
    fake.processes.onRun = [&](const std::vector<std::string>&) {
        // The carrier drops while the shell has control, so the door can act on it only after the
        // shell returns.
        fake.line.carrierDropsAt = fake.clock.nowMillis;
        return 0;
    };
    expectEnd([this] { ask(10); });
    EXPECT_FALSE(sent("I'm back"));
    EXPECT_FALSE(sent("Thank you for using"));
    EXPECT_TRUE(shownLocally("Carrier lost ...", 20));
}

// An F5 from an attached console runs the shell there, not on the door's terminal.
TEST_F(SysopKeysTest, KeysFromAnAttachedConsoleActLikeLocalKeys) {
    // The console also sets up the remote caller and the 60 minutes, so it must exist before
    // anything is queued on the line.
    AttachedConsole console(*this);
    FakeAttachPoint& attach = console.attach;
    attach.extended(keys::up);
    attach.extended(keys::f5);
    // This ENTER answers the pause prompt after the shell, and it too comes from the console.
    attach.keys.push_back("\r");
    fake.line.type("\r", 1'000);
    ask(10);
    EXPECT_EQ(session().sysopTimeAdjust, -5);
    EXPECT_EQ(attach.shells.size(), 1u);
    // The shell must have run once through the attach point and not at all through the door's own
    // processes.
    EXPECT_TRUE(fake.processes.runs.empty());
    EXPECT_TRUE(sent("I'm back. Thanks for waiting!"));
    EXPECT_GT(attach.pictures, 0);
}

// A key the console sent while the node was busy is taken off its socket just before the
// node sleeps; it is acted on at once, not at the node's next wake-up.
TEST_F(SysopKeysTest, AConsoleKeyTakenBeforeTheWaitIsNotLeftWaiting) {
    AttachedConsole console(*this);
    console.attach.arriving.push_back("x");
    int64_t before = fake.clock.nowMillis;
    // With a length of 1 and `autoReturn`, the single key completes the input without ENTER.
    EXPECT_EQ(getInput({.maxLength = 1, .timeoutSecs = 180, .autoReturn = true}), "x");
    // The input has a time-out of 180 seconds, so an elapsed time under one second shows that the
    // key itself ended the wait.
    EXPECT_LT(fake.clock.nowMillis - before, 1'000);
}

// Nothing the caller sends is a sysop key: arbitrary bytes, and every sequence a terminal
// sends for one, leave the session as it was and start nothing.
TEST_F(SysopKeysTest, NothingFromTheCallersLineActsAsASysopKey) {
    const std::string e = "\x1b";
    // Besides terminal escape sequences the list has pairs of a zero byte and a second byte. Those
    // are built from character lists because a plain string literal would end at the zero.
    std::vector<std::string> sequences = {
        e + "[A",  e + "[B",  e + "[C",   e + "[D",   e + "OA",   e + "[H",   e + "OH",   e + "[1~",
        e + "[7~", e + "OR",  e + "OS",   e + "[13~", e + "[14~", e + "[[C",  e + "[[D",  e + "[15~",
        e + "[[E", e + "[18~", e + "[19~", e + "[20~", e + "[21~", e,         e + "x",    e + "n",
        "\xf8",    "\xee",    std::string{'\0', '\x48'}, std::string{'\0', '\x3f'}, std::string{'\0', '\x42'},
        std::string{'\0', '\x44'}, std::string{'\0', '\x2d'},
    };
    // The fixed seed makes each run send the same bytes, so a round that fails can be repeated.
    std::mt19937 random(8);
    remoteAnsiCaller();
    // Alt-X and Alt-N change the flag only for types 1 and 2; with another type the flag check
    // below would pass whatever the line did.
    session().dropFileType = 1;
    session().sysopNextFlag = " ";
    giveMinutes(100);
    // This is a copy of the session taken after the set-up, so later changes to the live one
    // cannot alter what it is compared with.
    const DoorSession before = session();
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        for (int i = 0; i < 12; ++i) {
            // About one piece in three is a whole key sequence and the rest are single random
            // bytes, so sequences also turn up cut into by noise or back to back.
            if (random() % 3 == 0)
                bytes += sequences[random() % sequences.size()];
            else
                bytes += static_cast<char>(random() % 256);
        }
        // A random byte may itself be a carriage return and end an input early, so inputs are
        // repeated until the line has been read empty.
        fake.line.type(bytes + "\r");
        while (!fake.line.incoming.empty()) ask(0, 180);
        ASSERT_EQ(session().sysopTimeAdjust, 0);
        ASSERT_EQ(session().securityLevel, before.securityLevel);
        ASSERT_EQ(session().printerOn, before.printerOn);
        ASSERT_EQ(session().pageBell, before.pageBell);
        ASSERT_EQ(session().callerAlarm, before.callerAlarm);
        ASSERT_EQ(session().sysopNextFlag, " ");
        ASSERT_EQ(session().localDisplayOn, flagOn);
        ASSERT_EQ(screenState().statusPage, 0);
        ASSERT_EQ(frame().inChat, 0);
        ASSERT_TRUE(fake.processes.runs.empty());
        ASSERT_FALSE(sent("Sysop has exited")) << round;
        ASSERT_FALSE(sent("Sysop CHAT")) << round;
        // Each round searches only its own output, and the text does not pile up over 300 rounds.
        fake.line.sent.clear();
    }
}

}  // namespace
}  // namespace vellumet::test
