/*
 * Checks the pause prompt and the redrawing of a saved screen, on a fake line and a fake clock.
 * Where the caller answers, the keys are queued before pressEnter runs, so the wait finds them at
 * once. The restore tests build a screen with plainScreen, count the cursor positionings its
 * redraw costs, then compare the local screen with it through expectTextAreaIs.
 */
#include <algorithm>

#include "frame/framefixture.h"
#include "frame/hgrove.h"
#include "screen/display.h"
#include "screen/scrsave.h"

namespace vellumet::test {
namespace {

class PauseTest : public FrameTest {};

TEST_F(PauseTest, OnAnAnsiTerminalThePromptLeavesNoTrace) {
    remoteAnsiCaller();
    display("Some text", {.row = 5, .col = 1});
    fake.line.type("ignored\r");
    pressEnter();
    EXPECT_EQ(trimmedRow(23), "");
    EXPECT_EQ(trimmedRow(5), "Some text");
    EXPECT_EQ(screenState().cursorRow, 5);
    // The nine characters of "Some text" started at column 1, so the cursor must come back to
    // column 10.
    EXPECT_EQ(screenState().cursorCol, 10);
    EXPECT_FALSE(sent("ignored"));
    EXPECT_EQ(frame().suppressNewline, 0);

    untilIdle([] { pressEnter(); });  // while it waits
    // Index 25 is column 26, and the prompt with its outer spaces is 27 characters long.
    EXPECT_EQ(row(23).substr(25, 27), " Press (ENTER) to Continue ");
}

TEST_F(PauseTest, OnAPlainTerminalThePromptFollowsTheTextAndStays) {
    struct Case {
        std::string typed;
        size_t bells;
    } cases[] = {{"\r", 0}, {std::string(80, 'a') + "\r", 0}, {std::string(83, 'a') + "\r", 1}};  // refused together: one bell
    for (const Case& c : cases) {
        remotePlainCaller();
        screenState().cursorRow = 10;
        screenState().cursorCol = 5;
        fake.line.type(c.typed);
        pressEnter();
        std::string prompt = "\r\n" + std::string(27, ' ') + " Press (ENTER) to Continue ";
        EXPECT_EQ(fake.line.sent, prompt + std::string(c.bells, '\a')) << c.typed.size();
        EXPECT_EQ(screenState().cursorRow, 11);
        // The line break moves row 10 to 11; 27 spaces and 27 prompt characters then leave the
        // cursor at column 55.
        EXPECT_EQ(screenState().cursorCol, 55);
    }
}

TEST_F(PauseTest, ThePromptHasNoTimeOutButTheInactivityLimitEndsTheDoor) {
    remoteAnsiCaller();
    int64_t start = fake.clock.nowMillis;
    expectEnd([] { pressEnter(); });
    EXPECT_NEAR(elapsedSince(start), 304'000, 100);
    EXPECT_TRUE(sent("Keyboard timeout after 5.0 minutes . . ."));
}

// A saved screen whose rows 1 to 23 hold `text` on row 3 in light grey on black.
SavedScreen plainScreen(const std::string& text) {
    SavedScreen saved;
    saved.cells.fill(0x0720);
    // A cell holds the attribute in its high byte and the character in its low one; index 2 * 80
    // is row 3, column 1.
    for (size_t i = 0; i < text.size(); ++i) saved.cells[2 * 80 + i] = static_cast<uint16_t>(0x0700 | text[i]);
    return saved;
}

// Compares the local text area with a saved screen, cell by cell.
void expectTextAreaIs(ScreenModel& screen, const SavedScreen& saved) {
    int differing = 0;
    for (int r = 1; r <= 23; ++r)
        for (int c = 1; c <= 80; ++c) {
            uint16_t cell = saved.cells[(r - 1) * 80 + (c - 1)];
            Cell expected{static_cast<uint8_t>(cell & 0xFF), static_cast<uint8_t>(cell >> 8)};
            if (screen.at(r, c) == expected) continue;
            // Only the first five differences are reported, enough to fail the test without
            // flooding the log.
            if (++differing <= 5)
                ADD_FAILURE() << "row " << r << " col " << c << ": got " << int(screen.at(r, c).ch) << "/"
                              << int(screen.at(r, c).attr) << ", saved " << int(expected.ch) << "/"
                              << int(expected.attr);
        }
}

TEST_F(PauseTest, RestoringAPlainScreenSendsOneOutputPerRow) {
    remoteAnsiCaller();
    SavedScreen saved = plainScreen("Hello, caller");
    saved.cells[23 * 80] = 0x7053;  // an "S" on the status row, which is not rebuilt
    restoreScreen(saved);
    EXPECT_EQ(positionings(), 23);
    saved.cells[23 * 80] = 0x0720;
    expectTextAreaIs(screen(), saved);
    EXPECT_NE(screen().at(24, 1).ch, 'S');
    EXPECT_FALSE(sent("[24;"));
}

TEST_F(PauseTest, RestoringColoursThatChangeAtEveryCellSendsAboutTwoOutputsPerCell) {
    remoteAnsiCaller();
    SavedScreen saved = plainScreen("");
    // Neighbouring cells never share an attribute, so no two can go out as one run: 0x1E41,
    // 0x8C42, 0x1E43 and so on.
    for (int c = 0; c < 80; ++c) saved.cells[c] = static_cast<uint16_t>((c % 2 == 0 ? 0x1E00 : 0x8C00) | ('A' + c % 26));
    restoreScreen(saved);
    EXPECT_GE(positionings(), 2 * 79);
    // Two for each of the 80 coloured cells plus one for each of the 23 rows: 183 at most.
    EXPECT_LE(positionings(), 2 * 80 + 23);
    expectTextAreaIs(screen(), saved);
}

}  // namespace
}  // namespace vellumet::test
