#include "frame/framefixture.h"
#include "frame/hgrove.h"
#include "platform/sessionclock.h"
#include "platform/signals.h"
#include "screen/display.h"
#include "screen/scrsave.h"
#include "serial/serial.h"

namespace vellumet::test {
namespace {

class TimeWatchTest : public FrameTest {
protected:
    // Runs an input without a time-out of its own until the door ends; the fake time it took.
    int64_t millisUntilTheDoorEnds() {
        int64_t start = fake.clock.nowMillis;
        expectEnd([&] { ask(0, 0); });
        return elapsedSince(start);
    }
};

// The notice comes on a whole second and is followed by a wait of 54 ticks (2.91 to 2.97 s).
constexpr int64_t noticeWait = 3000, tickSlack = 100;

TEST_F(TimeWatchTest, InactivityEndsTheDoorAfterThreeHundredSecondsWithoutAKeystroke) {
    struct Case {
        const char* what;
        bool fromSysop;
        std::string key;
        int64_t endsAtSecond;
    } cases[] = {
        {"nothing typed", false, "", 301},
        {"a character", false, "a", 401},
        {"a sysop key", true, std::string("\0\x3b", 2), 401},
        {"a backspace", false, "\b", 301},
        {"a refused control character", false, "\x01", 301},
        {"a refused character above 127", false, "\xb3", 301},  // a box piece
    };
    for (const Case& c : cases) {
        remoteAnsiCaller();
        fake.clock.set(10, 0, 0);
        giveMinutes(999);
        if (!c.key.empty()) {
            if (c.fromSysop)
                fake.keyboard.key(c.key, 100'000);
            else
                fake.line.type(c.key, 100'000);
        }
        int64_t took = millisUntilTheDoorEnds();
        EXPECT_NEAR(took, c.endsAtSecond * 1000 + noticeWait, tickSlack) << c.what;
        EXPECT_TRUE(sent("Keyboard timeout after 5.0 minutes . . ." + ESC + "[0m\a")) << c.what;
        EXPECT_TRUE(shownLocally("Keyboard timeout after 5.0 minutes . . .", 20)) << c.what;
        EXPECT_TRUE(sent("Thank you for using ")) << c.what;  // reason "Y": the farewell
    }
}

TEST_F(TimeWatchTest, InactivityIsMeasuredAcrossMidnight) {
    remoteAnsiCaller();
    fake.clock.set(23, 58, 0);
    giveMinutes(999);
    EXPECT_NEAR(millisUntilTheDoorEnds(), 301'000 + noticeWait, tickSlack);
}

TEST_F(TimeWatchTest, TheDoorEndsWhenTheAccountingLeavesLessThanTwoMinutes) {
    remoteAnsiCaller();
    giveMinutes(3);
    // At 10:01 two minutes are left and the door goes on; the refresh at 10:02 leaves one,
    // and the pass after it ends the door.
    EXPECT_EQ(millisUntilTheDoorEnds(), 121'000);
    EXPECT_TRUE(sent("Sorry, but your time has expired!" + ESC + "[0m\a"));
    EXPECT_TRUE(shownLocally("Sorry, but your time has expired!", 23));
    EXPECT_TRUE(sent("Thank you for using "));
}

// The local session's 999 minutes, with the sysop pressing a key every four minutes; the
// session passes midnight on its way.
TEST_F(TimeWatchTest, ALocalTestSessionRunsOutOfTimeAfter998Minutes) {
    frame().commandLine = commandLineOf("DOOR.CFG LOCAL");
    startDoor();
    for (int i = 0; i < 260; ++i) fake.keyboard.extended(0x3B, 240'000);
    EXPECT_EQ(millisUntilTheDoorEnds(), 998LL * 60'000 + 1'000);
    EXPECT_TRUE(shownLocally("Returning you to DOS"));
}

TEST_F(TimeWatchTest, TimeInTheDoorCountsOnPastMidnight) {
    remotePlainCaller();
    fake.clock.set(23, 50, 0);
    giveMinutes(15);
    for (int i = 0; i < 20; ++i) fake.line.type("a", 60'000);
    EXPECT_EQ(millisUntilTheDoorEnds(), 14LL * 60'000);
    EXPECT_TRUE(sent("Sorry, but your time has expired!"));
}

TEST_F(TimeWatchTest, LossOfCarrierWhileWaitingEndsWithoutFarewell) {
    for (Int16 localDisplay : {flagOn, flagOff}) {
        remoteAnsiCaller();
        session().localDisplayOn = localDisplay;
        screen().clearRows(1, 25, 0x07);
        fake.line.carrierDropsAt = fake.clock.nowMillis + 5'000;
        int64_t took = millisUntilTheDoorEnds();
        EXPECT_EQ(took, 5'000);
        EXPECT_FALSE(sent("Thank you"));
        EXPECT_FALSE(fake.line.isOpen());
        if (localDisplay == flagOn) {
            EXPECT_EQ(row(10).substr(19, 33), "Carrier lost ... Loading Test BBS");
            EXPECT_EQ(screen().at(10, 20).attr, 0x0C);
            EXPECT_EQ(screen().at(10, 38).attr, 0x0B);
        } else {
            EXPECT_EQ(trimmedRow(10), "");
        }
    }
}

// A send that finds the carrier gone raises the report once the output step is done.
TEST_F(TimeWatchTest, ACarrierLostWhileSendingEndsTheDoorOnlyWhenTheReportIsArmed) {
    for (bool armed : {false, true}) {
        remoteAnsiCaller();
        carrierLostEvent(armed ? onCarrierLost : nullptr);
        fake.line.carrierDropsAt = fake.clock.nowMillis;
        auto show = [] { display("Hello", {.lineBreak = true}); };
        if (armed) {
            expectEnd(show);
            EXPECT_TRUE(shownLocally("Carrier lost ... Loading Test BBS", 20));
        } else {
            show();
        }
        fake.line.carrierDropsAt = INT64_MAX;
    }
}

// A hang-up, and the BBS's request to stop that comes before it kills the door, both end
// the session as a lost carrier does, on the next step: the notice, no farewell, the line
// released. A pause in progress is cut short.
TEST_F(TimeWatchTest, SignalsEndTheSessionAsALostCarrierDoes) {
    struct Case {
        const char* what;
        void (*raise)(bool);
        bool duringAPause;
    } cases[] = {
        {"SIGHUP at a prompt", signals::setHangup, false},
        {"SIGTERM at a prompt", signals::setTerminate, false},
        {"SIGTERM during a pause", signals::setTerminate, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remoteAnsiCaller();
        frame().ending = false;
        screen().clearRows(1, 23, 0x07);
        int64_t start = fake.clock.nowMillis;
        c.raise(true);
        if (c.duringAPause) waitSeconds(5);
        expectEnd([&] { ask(0, 0); });
        c.raise(false);
        EXPECT_LT(elapsedSince(start), 1000);
        EXPECT_TRUE(shownLocally("Carrier lost ... Loading Test BBS", 20));
        EXPECT_FALSE(sent("Thank you"));
        EXPECT_FALSE(fake.line.isOpen());
    }
}

// A line that raises SIGTERM with the first bytes the door sends it.
class SignallingLine : public FakeLine {
public:
    using FakeLine::FakeLine;
    bool send(std::string_view bytes) override {
        signals::setTerminate(true);
        return FakeLine::send(bytes);
    }
};

// A signal while the door is already ending does not start a second end: the farewell is
// sent whole and the door ends once, the orderly way.
TEST_F(TimeWatchTest, ASignalDuringTheEndDoesNotInterruptIt) {
    remoteAnsiCaller();
    SignallingLine line(fake.clock);
    ASSERT_TRUE(line.open());
    platform().line = &line;
    expectEnd([] { endDoor("Y"); });
    signals::setTerminate(false);
    EXPECT_NE(line.sent.find("Thank you for using "), std::string::npos);
    EXPECT_NE(line.sent.find(" reloads."), std::string::npos);
    EXPECT_FALSE(shownLocally("Carrier lost ...", 20));
    EXPECT_FALSE(line.isOpen());
}

// The wall clock steps back 1 s (NTP), back 1 hour (summer time ends) or forward 1 hour
// two minutes into a session, half a second after a keystroke. The caller types a character every 40 s for 800 s and then
// stops: the inactivity limit ends the door 301 s later, the time accounting still leaves
// every minute the caller has not spent, and the status line shows the stepped clock.
TEST_F(TimeWatchTest, AStepOfTheWallClockEndsNoSessionAndCostsNoMinutes) {
    struct Case {
        const char* what;
        int64_t stepMillis;
        const char* clockShown;
    } cases[] = {
        {"no step", 0, "10:18"},
        {"back 1 s", -1'000, "10:17"},
        {"back 1 hour", -3'600'000, "09:18"},
        {"forward 1 hour", 3'600'000, "11:18"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remoteAnsiCaller();
        fake.clock.wallSteps.clear();
        fake.clock.set(10, 0, 0);
        startSessionClock();
        giveMinutes(60);
        int64_t start = fake.clock.nowMillis;
        fake.clock.wallSteps.push_back({start + 120'500, c.stepMillis});
        for (int i = 0; i < 20; ++i) fake.line.type("x", 40'000);
        EXPECT_NEAR(millisUntilTheDoorEnds(), (800 + 301) * 1000 + noticeWait, tickSlack);
        EXPECT_TRUE(sent("Keyboard timeout after 5.0 minutes")) << fake.line.sent.substr(0, 200);
        EXPECT_FALSE(sent("Sorry, but your time has expired!"));
        EXPECT_EQ(session().minutesInDoor, 18);
        EXPECT_EQ(session().minutesLeft, 42);
        EXPECT_EQ(row(25).substr(74, 5), c.clockShown);
        frame().ending = false;
    }
}

class PortRefreshTest : public TimeWatchTest {
protected:
    // A remote caller on COM2 opened as start-up opens it, with or without "/FD".
    void remoteCallerOnCom2(bool fossil) {
        fake.clock.set(10, 0, 0);
        remoteAnsiCaller();
        frame().useFossil = fossil ? 1 : 0;
        session().comPort = 2;
        session().callerBaud = "38400";
        lineState().callerLine = LineDescription{.kind = LineKind::serial, .port = 2, .fossil = fossil};
        openCallerLine();
        fake.line.sent.clear();
        fake.line.closedAt.clear();
        fake.line.opens = 0;
        fake.lineMaker.made.clear();
        frame().portRefreshedAfterKey = -1;  // each case idles from the same second
    }
    // Runs a prompt without a time-out of its own for `millis` of fake time.
    void waitAtAPrompt(int64_t millis) {
        fake.waiter.limitMillis = fake.clock.nowMillis + millis;
        EXPECT_THROW(ask(0, 0), FakeTimeLimitReached);
        fake.waiter.limitMillis = INT64_MAX;
    }
    // The seconds of idleness at which the line's settings were put back.
    std::vector<int64_t> idleSecondsOfRefreshes(int64_t startMillis) const {
        std::vector<int64_t> seconds;
        for (int64_t at : fake.line.refreshedAt) seconds.push_back((at - startMillis) / 1000);
        return seconds;
    }
};

// Idle for 50 seconds, the line's settings are put back on it once in the window: no close,
// no reopen, no line made anew, the carrier report still armed.
TEST_F(PortRefreshTest, AnIdleCallersLineGetsItsSettingsBackOncePerWindowWithoutAClose) {
    for (bool fossil : {false, true}) {
        SCOPED_TRACE(fossil);
        remoteCallerOnCom2(fossil);
        fake.line.refreshedAt.clear();
        int64_t start = fake.clock.nowMillis;
        waitAtAPrompt(58'500);
        EXPECT_EQ(idleSecondsOfRefreshes(start), (std::vector<int64_t>{50}));
        EXPECT_TRUE(fake.line.closedAt.empty());
        EXPECT_EQ(fake.line.opens, 0);
        EXPECT_TRUE(fake.lineMaker.made.empty());
        EXPECT_TRUE(fake.line.isOpen());
        EXPECT_EQ(platform().line, &fake.line);
        EXPECT_EQ(lineState().carrierLostReport, &onCarrierLost);
        EXPECT_EQ(session().localMode, 0);
    }
}

// The two windows: from 50 to 55 and from 110 to 115 seconds of idleness, one refresh in
// each, and none after; the door sleeps through the rest of each window.
TEST_F(PortRefreshTest, RefreshesComeOnlyInTheTwoIdleWindows) {
    remoteCallerOnCom2(false);
    int64_t start = fake.clock.nowMillis;
    int waitsBefore = fake.waiter.waits;
    waitAtAPrompt(290'000);
    EXPECT_EQ(idleSecondsOfRefreshes(start), (std::vector<int64_t>{50, 110}));
    EXPECT_TRUE(fake.line.closedAt.empty());
    // Status refreshes every 30 s (9 by 290 s), the two refreshes, and the wait that ran
    // past the test's limit.
    EXPECT_LE(fake.waiter.waits - waitsBefore, 9 + 2 + 1);
}

TEST_F(PortRefreshTest, ACallerWhoKeepsTypingNeverCausesARefresh) {
    remoteCallerOnCom2(false);
    for (int i = 0; i < 20; ++i) fake.line.type("a", 45'000);
    waitAtAPrompt(20 * 45'000);
    EXPECT_TRUE(fake.line.refreshedAt.empty());
    EXPECT_TRUE(fake.line.closedAt.empty());
    EXPECT_TRUE(fake.lineMaker.made.empty());
}

TEST_F(PortRefreshTest, ALocalSessionNeverRefreshes) {
    localSysop();
    waitAtAPrompt(200'000);
    EXPECT_TRUE(fake.line.refreshedAt.empty());
    EXPECT_TRUE(fake.lineMaker.made.empty());
    EXPECT_EQ(fake.line.opens, 0);
}

// A line whose descriptor failed and that cannot be brought back ends the session as a
// lost carrier does: the sysop's notice, no farewell, the line released.
TEST_F(PortRefreshTest, ALineThatCannotBeBroughtBackEndsThroughOnCarrierLost) {
    remoteCallerOnCom2(false);
    screen().clearRows(1, 23, 0x07);
    int64_t start = fake.clock.nowMillis;
    fake.line.canRefresh = false;
    expectEnd([&] { ask(0, 0); });
    EXPECT_NEAR(elapsedSince(start), 50'000, 1000);
    EXPECT_TRUE(shownLocally("Carrier lost ... Loading Test BBS", 20));
    EXPECT_FALSE(sent("Thank you"));
    EXPECT_EQ(platform().line, nullptr);
}

// With "/FD" a port that cannot be brought back takes the FOSSIL failure path: the notice
// blinking in light red, centred on row 10, five seconds, then the farewell.
TEST_F(PortRefreshTest, AFossilPortThatCannotBeBroughtBackShowsTheFossilNotice) {
    remoteCallerOnCom2(true);
    int64_t start = fake.clock.nowMillis;
    fake.line.canRefresh = false;
    expectEnd([&] { ask(0, 0); });
    EXPECT_NEAR(elapsedSince(start), 50'000 + 5'000, 1200);
    const std::string notice = "Fossil driver not initialized!";
    EXPECT_EQ(row(10).substr(24, notice.size()), notice);
    EXPECT_EQ(screen().at(10, 25).attr, 0x8C);
}

// A caller whose side takes no more bytes and never closes: a dead network without a
// reset, a hung client, CTS held low with carrier up.
class StalledOutputTest : public TimeWatchTest {
protected:
    void SetUp() override {
        TimeWatchTest::SetUp();
        remoteAnsiCaller();
        openCallerLine();
        giveMinutes(999);
        screen().clearRows(1, 23, 0x07);
        fake.line.takesNoOutput = true;
    }
    void TearDown() override {
        fake.line.takesNoOutput = false;
        fake.line.held.clear();
        TimeWatchTest::TearDown();
    }
    bool sentOrHeld(const std::string& part) const {
        return (fake.line.sent + fake.line.held).find(part) != std::string::npos;
    }
};

// Output that makes no progress for 60 s ends the session as a lost carrier does: the
// sysop's notice, no farewell, the line released; not a second before.
TEST_F(StalledOutputTest, SixtySecondsWithoutProgressIsALostCarrier) {
    int64_t start = fake.clock.nowMillis;
    EXPECT_EQ(millisUntilTheDoorEnds(), outputStallMillis);
    (void)start;
    EXPECT_TRUE(shownLocally("Carrier lost ... Loading Test BBS", 20));
    EXPECT_FALSE(sentOrHeld("Thank you"));
    EXPECT_EQ(platform().line, nullptr);
    EXPECT_EQ(frame().exitStatus, 0);
}

// A caller who takes a byte now and then never stalls the output, and the time rules keep
// running while it waits: the inactivity limit ends the door at 301 s, its notice queued.
TEST_F(StalledOutputTest, TheInactivityLimitRunsWhileOutputWaits) {
    fake.line.tricklesEveryMillis = 50'000;
    int64_t took = millisUntilTheDoorEnds();
    EXPECT_NEAR(took, 301'000 + noticeWait, tickSlack + 1000);
    EXPECT_TRUE(sentOrHeld("Keyboard timeout after 5.0 minutes")) << fake.line.held.substr(0, 200);
    EXPECT_FALSE(shownLocally("Carrier lost ... Loading Test BBS", 20));
}

// A hang-up or the BBS's stop request ends a session whose output is held, on the next
// wake-up, as a lost carrier.
TEST_F(StalledOutputTest, ASignalEndsASessionWhoseOutputIsHeld) {
    fake.waiter.watch = [](unsigned what, bool ended) {
        if (ended && (what & waitLineOutput)) signals::setHangup(true);
    };
    int64_t took = millisUntilTheDoorEnds();
    fake.waiter.watch = nullptr;
    signals::setHangup(false);
    EXPECT_LE(took, 1000);
    EXPECT_TRUE(shownLocally("Carrier lost ... Loading Test BBS", 20));
}

}  // namespace
}  // namespace vellumet::test
