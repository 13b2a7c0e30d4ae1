// The sysop's side of attaching: `vellumet --attach N` shows node N's screen on this
// terminal and sends this keyboard's keys to it; `vellumet --list` lists the running nodes.
#pragma once
#include <string>

namespace vellumet {

// The key that leaves the node without touching its session: Ctrl+].
constexpr char detachKey = 0x1D;

// Attaches this terminal to node `node` until the sysop detaches, the terminal closes or
// the session ends. Returns the program's exit code: 0, or 1 when the node cannot be reached.
int attachConsole(int node);
// Prints one line per running node: its number, caller, minutes left and idle time.
int listNodes();

}  // namespace vellumet
