// Pumping a child program's pipes through the caller's line, for a line that a child cannot
// be given directly (a telnet socket, whose bytes need escaping both ways).
#pragma once
#include <sys/types.h>

namespace vellumet {

class Line;

// Moves what the child writes on `fromChild` to the caller through `line`, and what the
// caller sends to the child on `toChild`, until the child closes its output. Both
// descriptors are closed on return. When the carrier is lost or the door is asked to stop
// (SIGHUP, SIGTERM), the child is ended. Blocks in poll throughout, never spins.
void relayThroughLine(Line& line, int toChild, int fromChild, pid_t child);

}  // namespace vellumet
