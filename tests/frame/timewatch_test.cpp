#include "frame/framefixture.h"
#include "platform/signals.h"
#include "screen/display.h"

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
        {"a refused character above 127", false, "\xe9", 301},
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
    frame().commandLine = "DOOR.CFG LOCAL";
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

// A hang-up ends the session as a lost carrier does; a request to stop ends it quietly.
TEST_F(TimeWatchTest, SignalsEndTheSessionWithoutFarewell) {
    struct Case {
        void (*raise)(bool);
        bool carrierNotice;
    } cases[] = {{signals::setHangup, true}, {signals::setTerminate, false}};
    for (const Case& c : cases) {
        remoteAnsiCaller();
        frame().ending = false;
        screen().clearRows(1, 23, 0x07);
        c.raise(true);
        expectEnd([&] { ask(0, 0); });
        c.raise(false);
        EXPECT_EQ(shownLocally("Carrier lost ...", 20), c.carrierNotice);
        EXPECT_FALSE(sent("Thank you"));
        EXPECT_FALSE(fake.line.isOpen());
    }
}

}  // namespace
}  // namespace vellumet::test
