// Pumping a child program's pipes through the caller's line, for a line that a child cannot
// be given directly (a telnet socket, whose bytes need escaping both ways).
#pragma once

namespace vellumet {

class Line;

// Moves what the child writes on `fromChild` to the caller through `line`, and what the
// caller sends to the child on `toChild`, until the child closes its output, the carrier is
// lost, or the door is asked to stop (SIGHUP, SIGTERM). Both descriptors are closed on
// return. True when the caller has gone, so the child is to be ended. Blocks in poll
// throughout, never spins.
bool relayThroughLine(Line& line, int toChild, int fromChild);

}  // namespace vellumet
