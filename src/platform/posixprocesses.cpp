#include "platform/posixprocesses.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/signals.h"

namespace vellumet {

namespace {

bool isExecutableFile(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Sets one signal's disposition, keeping the old one to put back.
void setDisposition(int sig, void (*handler)(int), struct sigaction* old) {
    struct sigaction sa{};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, old);
}

// Gives the child what a freshly started program expects: every signal at its default
// action and none blocked (the door ignores SIGPIPE and catches several others).
void defaultSignalsInChild() {
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) setDisposition(sig, SIG_DFL, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// A child that is to end gets this long after its SIGHUP before SIGKILL.
constexpr int64_t childGraceMillis = 1000;
// The child's rules that no descriptor wakes (the door's own, a stall) are looked at this
// often; without a pidfd (old kernels) the child's end is looked for this often too.
constexpr int64_t recheckMillis = 1000, withoutPidFdMillis = 100;

}  // namespace

int64_t bytesReadAndWrittenBy(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(pid));
    std::FILE* f = std::fopen(path, "re");
    if (f == nullptr) return -1;
    int64_t total = 0, value = 0;
    char name[32];
    int found = 0;
    while (std::fscanf(f, "%31[^:]: %" SCNd64 " ", name, &value) == 2)
        if (std::strcmp(name, "rchar") == 0 || std::strcmp(name, "wchar") == 0) {
            total += value;
            ++found;
        }
    std::fclose(f);
    return found == 2 ? total : -1;
}

namespace {

// One child being waited for, on the platform's clock and through its waiter, so that a
// fake clock drives every rule here.
struct ChildWait {
    pid_t pid;
    const ChildStdio& how;
    int64_t (*bytesMovedBy)(pid_t);  // the runner's reader of that progress (see watchesStall)
    int pidFd = -1;
    int lineFd = -1;  // the line given to the child whole, watched for a hang-up; -1 none
    bool watchesStall = false;  // a transfer given the line: its own reads and writes are its progress
    int64_t moved = -1, lastProgress = 0, checkedAt = 0, killAt = -1;

    // Whether a rule says the child is to end now. `wokeForNothing`: the wait returned early
    // with the child still there (a key, a signal), so the child's rule is asked at once.
    bool mustEnd(int64_t now, bool wokeForNothing) {
        if (signals::stopPending()) return true;
        if (watchesStall) {
            // Unknown progress is no stall: the door's own rules still end the child.
            int64_t nowMoved = bytesMovedBy(pid);
            if (nowMoved < 0 || nowMoved != moved) lastProgress = now;
            moved = nowMoved;
            if (now - lastProgress >= stallMillis) return true;
        }
        if (!wokeForNothing && now - checkedAt < recheckMillis) return false;
        checkedAt = now;
        return how.mustStop != nullptr && how.mustStop();
    }
};

// Sleeps until the child may have ended, a signal or a key arrived, the line given to the
// child hung up, or `deadline`; returns whether the line hung up and whether the wait woke
// with the child still running and nothing of its own to tell.
struct Woke {
    bool lineHungUp = false, forNothing = false;
};
Woke awaitChild(ChildWait& w, int64_t deadline) {
    Timing t = timing();
    pollfd fds[2];
    size_t n = 0;
    int lineAt = -1;
    if (w.pidFd >= 0) fds[n++] = pollfd{w.pidFd, POLLIN, 0};
    if (w.lineFd >= 0) {
        lineAt = static_cast<int>(n);
        fds[n++] = pollfd{w.lineFd, 0, 0};  // only a hang-up or an error wakes it
    }
    if (w.pidFd < 0) deadline = std::min(deadline, t.clock.monotonicMillis() + withoutPidFdMillis);
    t.waiter.waitUntilReady(deadline, w.how.wakeFor, fds, n);
    Woke woke;
    woke.lineHungUp = lineAt >= 0 && (fds[lineAt].revents & (POLLHUP | POLLERR)) != 0;
    bool childWoke = w.pidFd >= 0 && fds[0].revents != 0;
    woke.forNothing = !childWoke && !woke.lineHungUp && t.clock.monotonicMillis() < deadline;
    return woke;
}

// Waits for the child to end and returns its wait status. When a rule says so (`endNow`:
// the relay found the caller gone or the child's rule holding; a stop signal; the line the
// child was given hanging up, for which no signal comes when it is not the door's
// controlling terminal; the child's own rule; a stall), the child is sent SIGHUP, and
// SIGKILL if it is still there a second later: a transfer program must not keep the door
// from giving the node back until it times out on its own.
int waitForChild(pid_t pid, bool endNow, const ChildStdio& how, int64_t (*bytesMovedBy)(pid_t)) {
    Clock& clock = timing().clock;
    ChildWait w{pid, how, bytesMovedBy};
    w.pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    w.lineFd = how.relayThrough ? -1 : how.in;
    w.watchesStall = how.endsWhenStalled && how.relayThrough == nullptr;
    w.lastProgress = w.checkedAt = clock.monotonicMillis();
    int status = 0;
    bool hungUp = false, wokeForNothing = false;
    for (;;) {
        pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) break;
        if (waited < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        int64_t now = clock.monotonicMillis();
        if (w.killAt < 0 && (endNow || hungUp || w.mustEnd(now, wokeForNothing))) {
            ::kill(pid, SIGHUP);
            w.killAt = now + childGraceMillis;
        }
        if (w.killAt >= 0 && now >= w.killAt) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        int64_t deadline = w.checkedAt + recheckMillis;
        if (w.watchesStall) deadline = std::min(deadline, w.lastProgress + stallMillis);
        if (w.killAt >= 0) deadline = w.killAt;
        // A line that has hung up stays so: once seen, it is no longer polled.
        if (hungUp) w.lineFd = -1;
        Woke woke = awaitChild(w, deadline);
        hungUp = hungUp || woke.lineHungUp;
        wokeForNothing = woke.forNothing;
    }
    if (w.pidFd >= 0) ::close(w.pidFd);
    return status;
}

// The pipes of a relayed child: the door's end and the child's, for each direction.
struct RelayPipes {
    int toChild[2] = {-1, -1};    // child's standard input: door writes [1], child reads [0]
    int fromChild[2] = {-1, -1};  // child's standard output: child writes [1], door reads [0]

    bool open() { return ::pipe2(toChild, O_CLOEXEC) == 0 && ::pipe2(fromChild, O_CLOEXEC) == 0; }
    static void closeFd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void closeChildEnds() {
        closeFd(toChild[0]);
        closeFd(fromChild[1]);
    }
    void closeAll() {
        closeChildEnds();
        closeFd(toChild[1]);
        closeFd(fromChild[0]);
    }
};

// In the child: standard input, output and error as asked, in blocking mode.
void connectStdio(const ChildStdio& stdio, const RelayPipes& pipes) {
    int in = stdio.relayThrough ? pipes.toChild[0] : stdio.in;
    int out = stdio.relayThrough ? pipes.fromChild[1] : stdio.out;
    int err = stdio.relayThrough ? -1 : stdio.err;
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) ::dup2(out, 1);
    if (err >= 0) ::dup2(err, 2);
    for (int fd : {0, 1}) {
        int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0 && (fl & O_NONBLOCK)) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
}

}  // namespace

// Runs a program and waits for it, as system() would but without a shell in between.
int PosixProcessRunner::run(const std::vector<std::string>& argv, const ChildStdio& stdio) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The child clears O_NONBLOCK on the shared open files; the door wants it back after.
    int inFlags = stdio.in >= 0 ? ::fcntl(stdio.in, F_GETFL) : -1;
    int outFlags = stdio.out >= 0 ? ::fcntl(stdio.out, F_GETFL) : -1;
    RelayPipes pipes;
    if (stdio.relayThrough && !pipes.open()) {
        pipes.closeAll();
        return -1;
    }

    // Like system() for the sysop's shell: a Ctrl-C on the terminal is for the child, not
    // the waiting door. Sent to the door during a transfer, they end both.
    struct sigaction oldInt{}, oldQuit{};
    if (stdio.interruptsForChild) {
        setDisposition(SIGINT, SIG_IGN, &oldInt);
        setDisposition(SIGQUIT, SIG_IGN, &oldQuit);
    }

    // A program that cannot be started reports its errno through this pipe, which closes
    // unread when the exec succeeds; so a start failure is told from an exit status of 127.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) report[0] = report[1] = -1;

    // Signals wait while the child is made: one sent to end the child before it has dropped
    // the door's handlers then acts as it unblocks them, where it would have been caught by
    // a handler it inherited; and one that ends the door finds the child named.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
    pid_t pid = ::fork();
    if (pid == 0) {
        defaultSignalsInChild();
        connectStdio(stdio, pipes);
        // No descriptor of the door's (the caller's line, the card file and its lock,
        // sockets) reaches the child beyond its standard three.
        closeOnExecInherited(-1);
        ::execvp(args[0], args.data());
        int err = errno;
        if (report[1] >= 0 && ::write(report[1], &err, sizeof err) < 0) {
        }
        ::_exit(127);
    }

    if (pid > 0) signals::setRunningChild(pid);
    sigprocmask(SIG_SETMASK, &before, nullptr);

    if (report[1] >= 0) ::close(report[1]);
    pipes.closeChildEnds();
    bool endChild = false;
    if (pid > 0 && stdio.relayThrough)
        endChild = stdio.relayThrough->pump(pipes.toChild[1], pipes.fromChild[0], stdio);
    else
        pipes.closeAll();
    // A relayed line is watched by the relay; a line handed over whole, here.
    int status = pid > 0 ? waitForChild(pid, endChild, stdio, bytesMovedBy) : -1;
    signals::setRunningChild(0);
    int childErr = 0;
    bool notStarted = false;
    if (report[0] >= 0) {
        ssize_t got;
        do {
            got = ::read(report[0], &childErr, sizeof childErr);
        } while (got < 0 && errno == EINTR);
        notStarted = got == static_cast<ssize_t>(sizeof childErr);
        ::close(report[0]);
    }
    if (stdio.interruptsForChild) {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
    }
    if (inFlags >= 0) ::fcntl(stdio.in, F_SETFL, inFlags);
    if (outFlags >= 0) ::fcntl(stdio.out, F_SETFL, outFlags);

    if (status == -1 || notStarted) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Looks for the program the way execvp will: a name with a slash as given, else on $PATH.
bool PosixProcessRunner::onPath(const std::string& name) {
    if (name.empty()) return false;
    if (name.find('/') != std::string::npos) return isExecutableFile(name);
    const char* env = std::getenv("PATH");
    std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    for (size_t at = 0; at <= path.size();) {
        size_t colon = path.find(':', at);
        if (colon == std::string::npos) colon = path.size();
        std::string dir = colon > at ? path.substr(at, colon - at) : std::string(".");
        if (isExecutableFile(dir + "/" + name)) return true;
        at = colon + 1;
    }
    return false;
}

}  // namespace vellumet
