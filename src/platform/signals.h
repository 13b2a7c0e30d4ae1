// Signals the door reacts to. Handlers only set flags and write to a self-pipe, so that a
// blocked poll wakes; the input loop acts on the flags between two steps.
#pragma once

namespace vellumet::signals {

// Installs the handlers (SIGHUP, SIGTERM, SIGWINCH) and the self-pipe. SIGPIPE is ignored,
// so a write to a closed line cannot kill the door, and SIGXFSZ, so a write past the
// file-size limit fails with EFBIG and reaches the door's own "Disk Full" path.
void install();
// The read end of the self-pipe, or -1 before install().
int wakeFd();
// Empties the self-pipe after a wake-up.
void drainWakeFd();

bool hangupPending();    // SIGHUP: the line is gone
bool terminatePending(); // SIGTERM: asked to stop
bool takeResize();       // SIGWINCH since the last call
// SIGHUP or SIGTERM: the caller is gone or the BBS wants the node back, so waits end early.
bool stopPending();
// Tests and the waiter's fake raise these directly.
void setHangup(bool);
void setTerminate(bool);

}  // namespace vellumet::signals
