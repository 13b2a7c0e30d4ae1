// Pumping a child program's pipes through the caller's line, for a line that a child cannot
// be given directly (a telnet socket, whose bytes need escaping both ways; a pty, which a
// program flushes as it ends).
#pragma once

namespace vellumet {

class Line;
struct ChildStdio;

// Moves what the child writes on `fromChild` to the caller through `line`, and what the
// caller sends to the child on `toChild`, until the child closes its output, the carrier is
// lost, the door is asked to stop (SIGHUP, SIGTERM), or `how` says the child is to stop
// (its own rule, or bytes moving neither way for stallMillis). Both descriptors are closed
// on return. True when the child is to be ended. Blocks in the platform's waiter
// throughout, never spins, and reads only the platform's clock.
bool relayThroughLine(Line& line, int toChild, int fromChild, const ChildStdio& how);

}  // namespace vellumet
