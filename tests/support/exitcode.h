// The exit code a step of the door ends with, for the tests of the ways out.
#pragma once
#include "platform/errors.h"

namespace vellumet::test {

// Runs `step`; the code of the DoorExit it ends with (endDoor, the error trap), or -1 when
// it returns.
template <class Step>
int exitCodeOf(Step&& step) {
    try {
        step();
    } catch (const DoorExit& e) {
        return e.exitCode;
    }
    return -1;
}

}  // namespace vellumet::test
