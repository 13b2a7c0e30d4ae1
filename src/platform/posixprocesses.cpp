#include "platform/posixprocesses.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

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

// No descriptor of the door's (the caller's line, the card file and its lock, sockets)
// reaches the child beyond its standard three: all others close when it execs.
void closeOnExecAboveStdio() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Once the door is told to stop, the child gets this long to end after its SIGHUP.
constexpr int childGraceMillis = 2000;

int64_t monotonicMillis() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Sleeps until the child may have ended, a signal arrived, the caller's line given to the
// child (`lineFd`, -1 for none) hung up, or `millis` have passed; returns whether the line
// hung up. With a pidfd the child's end wakes the poll; without one (old kernels) the wait
// is cut into short slices.
bool awaitChildOrSignal(int pidFd, int lineFd, int millis) {
    pollfd fds[3];
    nfds_t n = 0;
    if (pidFd >= 0) fds[n++] = pollfd{pidFd, POLLIN, 0};
    if (signals::wakeFd() >= 0) fds[n++] = pollfd{signals::wakeFd(), POLLIN, 0};
    nfds_t line = n;
    if (lineFd >= 0) fds[n++] = pollfd{lineFd, 0, 0};  // only a hang-up or an error wakes it
    if (pidFd < 0 && millis > 100) millis = 100;
    if (::poll(fds, n, millis) <= 0) return false;
    signals::drainWakeFd();
    return lineFd >= 0 && (fds[line].revents & (POLLHUP | POLLERR)) != 0;
}

// Waits for the child to end and returns its wait status. When the door is told to stop
// (SIGHUP, SIGTERM) while the child runs, `endNow` says the caller has gone, or the line
// the child was given (`lineFd`, -1 for none) hangs up (no signal comes for a line that is
// not the door's controlling terminal), the child is sent SIGHUP, and SIGKILL if it is
// still there two seconds later: a transfer program must not keep the door from giving the
// node back until it times out on its own.
int waitForChild(pid_t pid, bool endNow, int lineFd) {
    int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    int64_t killAt = -1;
    bool hungUp = false;
    for (;;) {
        pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) break;
        if (waited < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        if (killAt < 0 && (endNow || hungUp || signals::stopPending())) {
            ::kill(pid, SIGHUP);
            killAt = monotonicMillis() + childGraceMillis;
        }
        int timeout = -1;
        if (killAt >= 0) {
            int64_t left = killAt - monotonicMillis();
            if (left <= 0) {
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            timeout = static_cast<int>(left);
        }
        // A line that has hung up stays so: once seen, it is no longer polled.
        if (awaitChildOrSignal(pidFd, hungUp ? -1 : lineFd, timeout)) hungUp = true;
    }
    if (pidFd >= 0) ::close(pidFd);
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

    // Like system(): a Ctrl-C on the terminal is for the child, not the waiting door.
    struct sigaction oldInt{}, oldQuit{};
    setDisposition(SIGINT, SIG_IGN, &oldInt);
    setDisposition(SIGQUIT, SIG_IGN, &oldQuit);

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
        closeOnExecAboveStdio();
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
    bool callerGone = false;
    if (pid > 0 && stdio.relayThrough)
        callerGone = stdio.relayThrough->pump(pipes.toChild[1], pipes.fromChild[0]);
    else
        pipes.closeAll();
    // A relayed line is watched by the relay; a line handed over whole, here.
    int status = pid > 0 ? waitForChild(pid, callerGone, stdio.relayThrough ? -1 : stdio.in) : -1;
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
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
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
