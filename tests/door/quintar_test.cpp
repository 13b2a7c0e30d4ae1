// The door's spine: entry, colour check, title screen, main menu and good-bye.
#include <vector>

#include "door/quintar.h"
#include "door/screenfixture.h"
#include "frame/hgrove.h"
#include "platform/sessionclock.h"
#include "screen/display.h"

namespace vellumet::test {
namespace {

// Begins with a space, so a comparison from column 2 on has to drop the first character.
const std::string menuPrompt = " Press The Letter Of The Desired Menu Selection Listed Above < B-L-D-Q > : ";
const std::string invalidLine = "That is an invalid response, please try again!";

// Pads the text to 76 columns between two side bars, 78 in all; a longer text would be cut.
std::string boxLine(const std::string& inner) {
    std::string padded = inner;
    padded.resize(76, ' ');
    return "\xBA" + padded + "\xBA";
}

// The rows of the box from top to bottom, each 78 characters wide. In the top one that is a
// corner, 2 bars, the 32 characters of the title, 42 bars and a corner.
const std::string menuBox[11] = {
    "\xC9\xCD\xCD[ Vellumet Main Selection Menu ]" + std::string(42, '\xCD') + "\xBB",
    boxLine(""),
    boxLine("  < B >  Browse Or Look Through The Cards Other Callers Have Listed."),
    boxLine(""),
    boxLine("  < L >  List Your Business Card For Other Callers Online."),
    boxLine(""),
    boxLine("  < D >  Download An ASCII Text File Of All The Cards Listed In This Door."),
    boxLine(""),
    boxLine("  < Q >  Close The Door And Return To The BBS."),
    boxLine(""),
    "\xC8" + std::string(76, '\xCD') + "\xBC",
};

// The minutes line as it must read for the caller's current minutes.
std::string minutesLine(const std::string& name) {
    // Reads the session at the moment of the call, so call it after the run it checks, when the
    // door has brought the minutes up to date.
    return "  <<<  " + name + ", You Have " + std::to_string(session().minutesLeft) +
           " Minutes Left To Enjoy Vellumet!  >>>  ";
}

class QuintarTest : public ScreenTest {
protected:
    // A remote caller whose terminal is not known to take ANSI, on a cleared screen.
    void callerWithoutAnsi() {
        remoteAnsiCaller();
        DoorSession& s = session();
        s.firstName = "JOHN";
        // Turned off after the call above has set up an ANSI caller, and before the screen is
        // cleared, so that even this clearing is done for a terminal without ANSI.
        s.ansiOn = flagOff;
        s.colorOn = flagOff;
        clearScreen(0);
    }
    template <class Step>
    Ended runWith(Step step, std::initializer_list<std::string> list, int64_t stopMillis = 5000) {
        // Keys that an earlier run left unread would otherwise answer this run's first question.
        fake.keyboard.keys.clear();
        keys(list);
        // The limit counts from the current fake time, so several runs in one test each get their
        // full span. Ended::stopped then means that the door was still waiting when the span ran
        // out.
        stopAfter(stopMillis);
        return run(step);
    }
    // Leaves out row 21, where the line about an invalid answer appears; tests that care check it
    // themselves.
    void expectMainMenu(const std::string& minutesLine) {
        expectBlankRows(1, 1);
        expectCentred(2, minutesLine, 4, 7);
        expectBlankRows(3, 4);
        for (int i = 0; i < 11; ++i) {
            EXPECT_EQ(row(5 + i), rowWith(1, menuBox[i])) << "row " << 5 + i << "\n" << dump();
            expectCells(5 + i, 1, menuBox[i], 15, 1);
        }
        expectBlankRows(16, 17);
        EXPECT_EQ(row(18), rowWith(1, menuPrompt));
        expectCells(18, 1, menuPrompt, 15, 0);
        expectBlankRows(19, 20);
        expectBlankRows(22, 23);
    }
    // Takes the board's name exactly as stored, since trailing blanks count when the line is
    // centred.
    void expectGoodbye(const std::string& name, const std::string& bbs) {
        expectCentred(8, name + ", Thank You For Visiting The Business Card Door.", 10, 0);
        expectCentred(10, "Come And Visit Again Real Soon!", 14, 0);
        expectCentred(12, "Returning To " + bbs + "!", 15, 0);
    }
};

TEST_F(QuintarTest, MainMenuLayout) {
    struct Case {
        Int16 minutes;
        std::string line;
    };
    // Two and three digits give lines of different length, so the centring is tested as well.
    const Case cases[] = {
        {25, "  <<<  Ann, You Have 25 Minutes Left To Enjoy Vellumet!  >>>  "},
        {120, "  <<<  Ann, You Have 120 Minutes Left To Enjoy Vellumet!  >>>  "},
    };
    for (const Case& c : cases) {
        // The minutes shown come from the minutes at entry less the time since the start, so both
        // are set: starting now leaves the full 25 or 120.
        session().minutesLeftAtEntry = c.minutes;
        session().doorStartMinute = clockMinutesNow();
        // Fills the screen with # so that the blank rows expected below prove it was cleared.
        scribble();
        EXPECT_EQ(runWith(mainMenu, {}), Ended::stopped);
        expectMainMenu(c.line);
        expectBlankRows(21, 21);
    }
}

TEST_F(QuintarTest, InvalidAnswerShowsItsLineForTwoSecondsThenTheWholeMenu) {
    // A bare Enter is as invalid as a wrong letter; the menu has no default choice.
    for (const std::string key : {"x", "\r"}) {
        SCOPED_TRACE(key);
        // Stops 100 ms before the two seconds are over, while the line still shows; the run below
        // stops 100 ms after them, when the menu has been drawn anew.
        EXPECT_EQ(runWith(mainMenu, {key}, 1900), Ended::stopped);
        expectCentred(21, invalidLine, 12, 0);
        expectCentred(2, minutesLine("Ann"), 4, 7);

        scribble();
        EXPECT_EQ(runWith(mainMenu, {key}, 2100), Ended::stopped);
        expectMainMenu(minutesLine("Ann"));
        expectBlankRows(21, 21);
    }
}

TEST_F(QuintarTest, MenuLettersLeadToTheirScreens) {
    struct Case {
        std::string key;
        Ended ended;
        // Row and text are used for the screens that stay open. A run that ends in good-bye is
        // checked by expectGoodbye instead.
        int row;
        std::string text;  // what that row begins with, from column 2
    };
    const Case cases[] = {
        {"b", Ended::stopped, 18, menuPrompt.substr(1)},  // no cards yet: straight back to the menu
        {"L", Ended::stopped, 14, "Enter Text For Upper Left Hand Corner: "},
        {"d", Ended::stopped, 16, "Ann, Press < Q > To Quit"},
        {"Q", Ended::doorExit, 8, ""},
        {"q", Ended::doorExit, 8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(runWith(mainMenu, {c.key}), c.ended);
        if (c.ended == Ended::doorExit)
            expectGoodbye("Ann", "Local");
        else
            EXPECT_EQ(row(c.row).substr(1, c.text.size()), c.text) << dump();
    }
}

TEST_F(QuintarTest, SilenceAtTheMenuEndsWithoutGoodbye) {
    int64_t start = fake.clock.nowMillis;
    // The limit lies beyond the 180 seconds of silence the door allows, so the door ends by itself
    // before the fake time limit can stop it. No real time passes for this.
    EXPECT_EQ(runWith(mainMenu, {}, 200'000), Ended::doorExit);
    EXPECT_GE(fake.clock.nowMillis - start, 180'000);
    EXPECT_EQ(row(8).find("Thank You"), std::string::npos);
}

TEST_F(QuintarTest, GoodbyeKeepsTheBbsNameAsStoredAndPausesTwoSeconds) {
    // The trailing blank must survive, giving "Returning To Night Owl !".
    session().bbsName = "Night Owl ";
    clearScreen(0);
    int64_t start = fake.clock.nowMillis;
    EXPECT_EQ(runWith(sayGoodbye, {}), Ended::doorExit);
    // Allows 50 ms either side of two seconds.
    EXPECT_GE(fake.clock.nowMillis - start, 1950);
    EXPECT_LE(fake.clock.nowMillis - start, 2050);
    expectGoodbye("Ann", "Night Owl ");
    expectBlankRows(1, 7);
}

TEST_F(QuintarTest, TitleScreenRows) {
    session().firstName = "JOHN";
    scribble();
    clearScreen(0);
    EXPECT_EQ(runWith(titleScreen, {}), Ended::stopped);
    // The title screen itself rewrites the name, and the session keeps the new form for the
    // screens that follow.
    EXPECT_EQ(session().firstName, "John");
    expectBlankRows(1, 1);
    // Two banners of six rows each, on rows 2 to 7 and 9 to 14, with row 8 blank between them.
    for (int i = 0; i < 6; ++i) {
        expectCentred(2 + i, programBanner[i], 9, 0);
        expectCentred(9 + i, doorBanner[i], 9, 0);
    }
    expectBlankRows(8, 8);
    expectBlankRows(15, 15);
    expectCentred(16, "Where You Can List Your Business Or Profession Online!", 15, 0);
    expectBlankRows(17, 17);
    // The wording is taken from the screen, so just its presence, centring and colour are tested.
    // On a blank row the erase below removes everything and the check for emptiness fails.
    std::string credit = trimmedRow(18);
    credit.erase(0, credit.find_first_not_of(' '));
    EXPECT_FALSE(credit.empty());
    expectCentred(18, credit, 9, 0);
    expectBlankRows(19, 19);
    expectCentred(20, "Brought To You By Local.", 15, 0);
    expectBlankRows(21, 22);
    EXPECT_NE(row(23).find("Press (ENTER) to Continue"), std::string::npos) << dump();

    EXPECT_EQ(runWith(titleScreen, {"\r"}), Ended::stopped);
    expectMainMenu(minutesLine("John"));
}

TEST_F(QuintarTest, ColourCheckAnswers) {
    struct Case {
        std::vector<std::string> keys;
        Ended ended;
        // Expected for both the ANSI and the colour flag, which change together.
        Int16 ansiAfter;
        int row;
        std::string text;  // what that row shows
    };
    const Case cases[] = {
        {{"y"}, Ended::stopped, flagOn, 20, centredRow("Brought To You By Local.")},
        {{"Y"}, Ended::stopped, flagOn, 20, centredRow("Brought To You By Local.")},
        {{"N"}, Ended::doorExit, flagOff, 10, centredRow("Come And Visit Again Real Soon!")},
        {{"\r"}, Ended::stopped, flagOff, 11, centredRow("JOHN, That Is An Invalid Input!")},
        {{"x", "\r"}, Ended::stopped, flagOff, 11, rowWith(2, "JOHN, You Need Color On To Operate This Door!")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.front() + std::to_string(c.keys.size()));
        // Needed for each case, because a yes leaves both flags on.
        callerWithoutAnsi();
        DoorSession& s = session();
        fake.keyboard.keys.clear();
        for (const std::string& k : c.keys) fake.keyboard.key(k);
        // Long enough for the answers to take effect, yet short of the 180 seconds after which
        // silence ends the door. After an invalid answer the message stays until another key: with
        // Enter alone row 11 still shows it, with "x" and Enter the question is back.
        stopAfter(60'000);
        EXPECT_EQ(run(colorCheck), c.ended);
        EXPECT_EQ(s.ansiOn, c.ansiAfter);
        EXPECT_EQ(s.colorOn, c.ansiAfter);
        EXPECT_EQ(row(c.row), c.text) << dump();
    }
}

// Once the caller has turned colour on the screen is cleared the ANSI way, cursor homed:
// terminals that take a form feed for a line feed would keep the old screen under the
// title. Before that nothing is known of the terminal, and a form feed is all it gets.
TEST_F(QuintarTest, OnlyColourTurnedOnClearsTheAnsiWay) {
    const struct {
        const char* key;
        bool ansiClear;
    } cases[] = {{"Y", true}, {"N", false}, {"x", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        callerWithoutAnsi();
        // Setting up the caller cleared the screen and so sent bytes of its own, which must not be
        // counted.
        fake.line.sent.clear();
        runWith(colorCheck, {c.key});
        const std::string& sent = fake.line.sent;
        // If the question was never sent, find returns npos and substr throws, which fails the
        // test.
        std::string afterAnswer = sent.substr(sent.find("Turn Color On < Y/n >? "));
        EXPECT_EQ(afterAnswer.find("\x1b[2J\x1b[H") != std::string::npos, c.ansiClear);
        EXPECT_EQ(afterAnswer.find('\f') != std::string::npos, !c.ansiClear);
        // When no escape was sent at all, find returns npos, the largest value, and the comparison
        // is false as expected.
        EXPECT_EQ(sent.find('\x1b') < sent.find("Turn Color"), false) << "no ANSI before the answer";
    }
}

TEST_F(QuintarTest, ColourCheckAsksOnRowsElevenAndTwelve) {
    callerWithoutAnsi();
    EXPECT_EQ(runWith(colorCheck, {}), Ended::stopped);
    EXPECT_EQ(row(11), rowWith(2, "JOHN, You Need Color On To Operate This Door!"));
    EXPECT_EQ(row(12), rowWith(2, "Turn Color On < Y/n >? "));

    fake.line.sent.clear();
    EXPECT_EQ(runWith(colorCheck, {"\r"}), Ended::stopped);
    // The bell leaves no mark on the screen, so it is looked for in what was sent to the caller.
    EXPECT_NE(fake.line.sent.find("JOHN, That Is An Invalid Input!\a"), std::string::npos);

    int64_t start = fake.clock.nowMillis;
    EXPECT_EQ(runWith(colorCheck, {}, 200'000), Ended::doorExit);
    EXPECT_GE(fake.clock.nowMillis - start, 180'000);
    // Silence is not taken as a yes, though Y is the capital letter in the prompt.
    EXPECT_EQ(session().ansiOn, flagOff);
}

TEST_F(QuintarTest, DoorMainStartsTheSessionAndShowsTheTitle) {
    // Drops the values the fixture set, so the name and version checked below come from doorMain.
    resetSession();
    frame().commandLine = commandLineOf("LOCAL");
    EXPECT_EQ(runWith(doorMain, {}), Ended::stopped);
    EXPECT_EQ(session().programName, "Vellumet");
    EXPECT_EQ(session().programVersion, " V 1.0");
    // The status line lies below the 23 rows of the text area.
    EXPECT_NE(row(24).find("Vellumet V 1.0"), std::string::npos) << dump();
    expectCentred(20, "Brought To You By Local.", 15, 0);

    resetSession();
    frame().commandLine = commandLineOf("LOCAL");
    // Enter leaves the title screen and q then quits at the menu. The good-bye addresses "Sysop",
    // the name that a LOCAL start gives, and not the fixture's Ann.
    EXPECT_EQ(runWith(doorMain, {"\r", "q"}), Ended::doorExit);
    expectGoodbye("Sysop", "Local");
}

}  // namespace
}  // namespace vellumet::test
