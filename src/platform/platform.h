// The one set of platform interfaces the door runs on, set up by main() or by a test.
#pragma once
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "line/callerline.h"
#include "line/line.h"
#include "platform/processes.h"
#include "platform/waiter.h"

namespace vellumet {

struct Platform {
    Clock* clock = nullptr;
    Console* console = nullptr;
    Keyboard* keyboard = nullptr;
    Line* line = nullptr;            // the caller's line while it is open, else null
    LineMaker* lineMaker = nullptr;  // builds the caller's line when serialInit opens it
    ProcessRunner* processes = nullptr;
    Files* files = nullptr;
    Waiter* waiter = nullptr;
    int dosMajor = 5, dosMinor = 0;  // the host always counts as a new enough DOS
};

Platform& platform();
void setPlatform(const Platform& p);

}  // namespace vellumet
