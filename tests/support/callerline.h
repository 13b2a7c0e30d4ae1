// The caller's line as start-up opens it for a remote session on COM1, for the tests that
// set a session up by hand.
#pragma once
#include "dropfiles/session.h"
#include "serial/serial.h"

namespace vellumet::test {

// Names COM1 as the caller's line and opens it; the status serialInit answered.
inline Int16 openCallerOnCom1() {
    lineState().callerLine = LineDescription{.kind = LineKind::serial, .port = 1};
    Int16 status = 0;
    serialInit({.comPort = 1}, status);
    return status;
}

}  // namespace vellumet::test
