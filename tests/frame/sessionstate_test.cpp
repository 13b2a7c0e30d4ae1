#include <gtest/gtest.h>

#include "console/terminalconsole.h"
#include "dropfiles/session.h"
#include "frame/hgrove.h"
#include "platform/sessionclock.h"
#include "serial/serial.h"

namespace vellumet::test {
namespace {

void noWatch() {}

// Each floor's record, dirtied field by field, is whole again after one resetSession: the
// output buffer's state, the live console and the sysop keys' last attached key included,
// which were once file statics a session never reset.
TEST(SessionStateTest, ResetSessionPutsEveryFloorsStateBack) {
    session().userName = "ANNA";
    sessionClock().sessionClockStartOfDayMillis = 5;
    alignas(TerminalConsole*) static char notAConsole;
    consoleState().liveConsole = reinterpret_cast<TerminalConsole*>(&notAConsole);
    LineState& line = lineState();
    line.callerKeys = "x";
    line.afterCallerCr = true;
    line.output = OutputState{.watch = noWatch, .flushing = true, .stalled = true};
    screenState().cursorRow = 9;
    screenState().inputResult = "y";
    frame().lastKeyFromAttached = true;
    frame().exitStatus = 3;

    resetSession();

    EXPECT_EQ(session().userName, "");
    EXPECT_EQ(sessionClock().sessionClockStartOfDayMillis, -1);
    EXPECT_EQ(consoleState().liveConsole, nullptr);
    EXPECT_EQ(line.callerKeys, "");
    EXPECT_FALSE(line.afterCallerCr);
    EXPECT_EQ(line.output.watch, nullptr);
    EXPECT_FALSE(line.output.flushing);
    EXPECT_FALSE(line.output.stalled);
    EXPECT_EQ(screenState().cursorRow, 1);
    EXPECT_EQ(screenState().inputResult, "");
    EXPECT_FALSE(frame().lastKeyFromAttached);
    EXPECT_EQ(frame().exitStatus, 0);
}

}  // namespace
}  // namespace vellumet::test
