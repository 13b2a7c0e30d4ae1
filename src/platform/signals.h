// Signals the door reacts to. Handlers only set flags and write to a self-pipe, so that a
// blocked poll wakes; the input loop acts on the flags between two steps.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <string_view>

namespace vellumet::signals {

// Installs the handlers (SIGHUP, SIGTERM, SIGWINCH, SIGTSTP) and the self-pipe. SIGPIPE is ignored,
// so a write to a closed line cannot kill the door, and SIGXFSZ, so a write past the
// file-size limit fails with EFBIG and reaches the door's own "Disk Full" path.
// Every other signal whose default action ends the program (SIGINT, SIGQUIT, SIGUSR1,
// SIGABRT, SIGALRM, a crash, the real-time ones, ...) still ends it, but first ends the
// program the door is running and gives back every terminal the door changed; one the door
// was started with ignored stays ignored.
void install();

// A terminal the door has changed: on a fatal signal it is given `modes` and then sent
// `resetBytes` (the sysop's screen leaves curses' look; the first 255 bytes are kept).
// Up to four at once; the same descriptor again replaces its entry.
void restoreOnFatal(int fd, const termios& modes, std::string_view resetBytes = {});
// The door has given the terminal back itself.
void forgetTerminal(int fd);
// The child the door is waiting for (0 for none), ended first on a fatal signal: SIGHUP,
// then SIGKILL if it is still there a second later.
void setRunningChild(pid_t pid);
// The read end of the self-pipe, or -1 before install().
int wakeFd();
// Empties the self-pipe after a wake-up.
void drainWakeFd();

bool hangupPending();    // SIGHUP: the line is gone
bool terminatePending(); // SIGTERM: asked to stop
bool takeResize();       // SIGWINCH since the last call
// SIGTSTP (a stop asked by job control) since the last call. Its handler is installed
// unless the door was started with the signal ignored, which it then stays.
bool takeJobStop();
// Stops the door as SIGTSTP's default action would, until it is continued (SIGCONT).
void stopForJobControl();
// SIGHUP or SIGTERM: the caller is gone or the BBS wants the node back, so waits end early.
bool stopPending();
// Tests and the waiter's fake raise these directly.
void setHangup(bool);
void setTerminate(bool);

}  // namespace vellumet::signals
