#include "platform/signals.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace vellumet::signals {

namespace {

std::atomic<bool> hangup{false};
std::atomic<bool> terminate{false};
std::atomic<bool> resize{false};
std::atomic<bool> jobStop{false};
int pipeFds[2] = {-1, -1};

static_assert(std::atomic<bool>::is_always_lock_free, "flags must be safe in a signal handler");
static_assert(std::atomic<pid_t>::is_always_lock_free, "the child's id must be safe in a signal handler");

// What the fatal-signal handler puts back, in plain static storage it may touch. An entry
// is filled while not in use and marked in use last.
struct TakenTerminal {
    std::atomic<bool> inUse{false};
    int fd = -1;
    termios modes{};
    char reset[255] = {};
    size_t resetLength = 0;
};
std::array<TakenTerminal, 4> takenTerminals;
std::atomic<pid_t> runningChild{0};
pid_t doorPid = 0;  // a child between fork and exec must not act for the door

// Signals whose default action ends the program on the spot and that the door does not
// handle itself (SIGHUP and SIGTERM end the session in order; SIGPIPE and SIGXFSZ are
// ignored). The real-time signals are added when the handlers are installed.
constexpr std::array<int, 17> fatalSignals = {SIGSEGV, SIGABRT, SIGBUS,  SIGFPE,  SIGILL,    SIGQUIT,
                                              SIGINT,  SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                              SIGXCPU, SIGSYS,  SIGTRAP, SIGIO,   SIGPWR};

// A transfer program left behind would go on sending down the caller's line, and a shell
// would stay on it: the child gets SIGHUP, a second to end, then SIGKILL, and is reaped.
void endRunningChild() {
    pid_t pid = runningChild.load();
    if (pid <= 0) return;
    ::kill(pid, SIGHUP);
    for (int waited = 0; waited < 100; ++waited) {
        if (::waitpid(pid, nullptr, WNOHANG) != 0) return;
        timespec slice{0, 10'000'000};
        ::nanosleep(&slice, nullptr);
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void restoreTakenTerminals() {
    for (const TakenTerminal& t : takenTerminals) {
        if (!t.inUse.load()) continue;
        ::tcsetattr(t.fd, TCSANOW, &t.modes);
        if (::write(t.fd, t.reset, t.resetLength) < 0) {
        }
    }
}

// The child goes first: it may set the line's modes itself as it ends. Then the signal
// takes its normal course: SA_RESETHAND made the default action current, and it acts once
// the handler returns.
extern "C" void onFatalSignal(int sig) {
    if (::getpid() == doorPid) {
        endRunningChild();
        restoreTakenTerminals();
    }
    ::raise(sig);
}

template <class Apply>
void forEachFatalSignal(Apply apply) {
    for (int sig : fatalSignals) apply(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) apply(sig);
}

// Every other signal is held off while the handler runs, so that a second one cannot cut
// the restoring short.
void installFatalHandlers() {
    doorPid = ::getpid();
    struct sigaction sa{};
    sa.sa_handler = onFatalSignal;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    forEachFatalSignal([&](int sig) {
        struct sigaction previous{};
        if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN &&
            previous.sa_handler != onFatalSignal)
            sigaction(sig, &sa, nullptr);
    });
}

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
    else if (sig == SIGTSTP) jobStop.store(true);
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
    // The stop is taken between two steps, as the other signals are, and the terminal given
    // back first (Console::stopForJobControl). Were it left at its default, curses would
    // install a handler of its own and guard every screen update against it with two
    // calls of sigaction.
    struct sigaction tstp{};
    if (sigaction(SIGTSTP, nullptr, &tstp) == 0 && tstp.sa_handler != SIG_IGN) sigaction(SIGTSTP, &sa, nullptr);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
    installFatalHandlers();
}

void restoreOnFatal(int fd, const termios& modes, std::string_view resetBytes) {
    forgetTerminal(fd);
    for (TakenTerminal& t : takenTerminals) {
        if (t.inUse.load()) continue;
        t.fd = fd;
        t.modes = modes;
        t.resetLength = std::min(resetBytes.size(), sizeof t.reset);
        std::copy_n(resetBytes.data(), t.resetLength, t.reset);
        t.inUse.store(true);
        return;
    }
}

void forgetTerminal(int fd) {
    for (TakenTerminal& t : takenTerminals)
        if (t.inUse.load() && t.fd == fd) t.inUse.store(false);
}

void setRunningChild(pid_t pid) { runningChild.store(pid); }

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
bool takeJobStop() { return jobStop.exchange(false); }

void stopForJobControl() {
    struct sigaction byDefault{}, own{};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    if (sigaction(SIGTSTP, &byDefault, &own) != 0) return;
    ::raise(SIGTSTP);  // stops here; in an orphaned process group the kernel drops it
    sigaction(SIGTSTP, &own, nullptr);
}
bool stopPending() { return hangup.load() || terminate.load(); }
void setHangup(bool on) { hangup.store(on); }
void setTerminate(bool on) { terminate.store(on); }

}  // namespace vellumet::signals
