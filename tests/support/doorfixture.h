// A door test fixture: the fake platform, a remote ANSI caller on the fake line, and
// helpers to read the local screen.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "dropfiles/session.h"
#include "support/fakes.h"
#include "serial/serial.h"
#include "support/callerline.h"

namespace vellumet::test {

inline const std::string ESC = "\x1b";

class DoorTest : public ::testing::Test {
protected:
    FakePlatform fake;

    ScreenModel& screen() { return fake.console.screen(); }
    std::string row(int r) { return screen().rowText(r); }
    // Text of a row without trailing blanks.
    std::string trimmedRow(int r) {
        std::string t = row(r);
        return t.substr(0, t.find_last_not_of(' ') + 1);
    }

    // A caller on the line with an ANSI colour terminal, the local display on.
    void remoteAnsiCaller() {
        colourTerminal(0);
        session().comPort = 1;
        openCallerOnCom1();
        fake.line.sent.clear();
    }
    void localSysop() { colourTerminal(1); }

private:
    void colourTerminal(Int16 localMode) {
        DoorSession& s = session();
        s.localMode = localMode;
        // A local session is one whose caller's speed reads LOCAL, as start-up fills it.
        s.callerBaud = localMode == 1 ? "LOCAL" : "";
        s.ansiOn = flagOn;
        s.colorOn = flagOn;
        s.localDisplayOn = flagOn;
    }
};

}  // namespace vellumet::test
