// Signals the door reacts to. Handlers only set flags and write to a self-pipe, so that a
// blocked poll wakes; the input loop acts on the flags between two steps.
#pragma once

namespace vellumet::signals {

// Installs the handlers (SIGHUP, SIGTERM, SIGWINCH; SIGPIPE ignored) and the self-pipe.
void install();
// The read end of the self-pipe, or -1 before install().
int wakeFd();
// Empties the self-pipe after a wake-up.
void drainWakeFd();

bool hangupPending();    // SIGHUP: the line is gone
bool terminatePending(); // SIGTERM: asked to stop
bool takeResize();       // SIGWINCH since the last call
// Tests and the waiter's fake raise these directly.
void setHangup(bool);
void setTerminate(bool);

}  // namespace vellumet::signals
