// The one set of platform interfaces the door runs on, set up by main() or by a test. The
// layers above the floor (the caller's line, the sysop's console) are named here only; each
// user includes the interface it calls.
#pragma once
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/waiter.h"

namespace vellumet {

class AttachPoint;
class Console;
class Keyboard;
class Line;
class LineMaker;

struct Platform {
    Clock* clock = nullptr;
    Console* console = nullptr;
    Keyboard* keyboard = nullptr;
    Line* line = nullptr;            // the caller's line while it is open, else null
    LineMaker* lineMaker = nullptr;  // builds the caller's line when serialInit opens it
    ProcessRunner* processes = nullptr;
    Files* files = nullptr;
    Waiter* waiter = nullptr;
    AttachPoint* attach = nullptr;  // null when the node offers no attach socket
    int dosMajor = 5, dosMinor = 0;  // the host always counts as a new enough DOS
    // How far into a second the input loop wakes, so that the nodes of one machine spread
    // their wake-ups over the second instead of all waking as it begins.
    int wakeOffsetMillis = 0;
};

Platform& platform();
void setPlatform(const Platform& p);

// The clock and the waiter that the door's waits for a child or another program's lock run
// on: the platform's, or real ones where nothing has set them up (a layer run on its own, as
// in its tests, or the card tools).
struct Timing {
    Clock& clock;
    Waiter& waiter;
};
Timing timing();

}  // namespace vellumet
