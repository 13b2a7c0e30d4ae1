#include "platform/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace vellumet::signals {

namespace {

std::atomic<bool> hangup{false};
std::atomic<bool> terminate{false};
std::atomic<bool> resize{false};
int pipeFds[2] = {-1, -1};

static_assert(std::atomic<bool>::is_always_lock_free, "flags must be safe in a signal handler");

// Wakes a blocked poll; a full pipe already holds a wake-up, so a failed write is fine.
void poke() {
    if (pipeFds[1] < 0) return;
    int saved = errno;
    char byte = 1;
    ssize_t ignored = ::write(pipeFds[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

// The one handler: records which signal came and wakes the waiter.
extern "C" void onSignal(int sig) {
    if (sig == SIGHUP) hangup.store(true);
    else if (sig == SIGTERM) terminate.store(true);
    else if (sig == SIGWINCH) resize.store(true);
    poke();
}

}  // namespace

// Sets up the self-pipe once, then the handlers; no SA_RESTART, so a blocked poll returns.
void install() {
    if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
    }
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (int sig : {SIGHUP, SIGTERM, SIGWINCH}) sigaction(sig, &sa, nullptr);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

// The descriptor a waiter polls so that a signal ends its wait.
int wakeFd() { return pipeFds[0]; }

// Reads every pending wake-up byte so the next poll blocks again.
void drainWakeFd() {
    if (pipeFds[0] < 0) return;
    char buf[64];
    while (::read(pipeFds[0], buf, sizeof buf) > 0) {
    }
}

bool hangupPending() { return hangup.load(); }
bool terminatePending() { return terminate.load(); }
bool takeResize() { return resize.exchange(false); }
bool stopPending() { return hangup.load() || terminate.load(); }
void setHangup(bool on) { hangup.store(on); }
void setTerminate(bool on) { terminate.store(on); }

}  // namespace vellumet::signals
