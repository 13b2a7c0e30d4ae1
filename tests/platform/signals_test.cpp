#include "platform/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace vellumet {
namespace {

// A door in a process of its own: it makes a pty's slave raw and registers it, perhaps gives
// it back at once, starts a child and names it, and is then sent `sig`. The child's id
// comes back through a pipe, so that the test can tell whether it is gone.
struct Ending {
    int waitStatus = 0;
    termios modesAfter{};
    bool childGone = false;
};

Ending endDoorBy(int sig, bool forgetFirst, bool ignoredAtStart) {
    int master = -1, slave = -1;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios cooked{};
    ::tcgetattr(slave, &cooked);
    int report[2];
    EXPECT_EQ(::pipe(report), 0);
    pid_t door = ::fork();
    if (door == 0) {
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT and SIGABRT would leave core files
        if (ignoredAtStart) ::signal(sig, SIG_IGN);
        signals::install();
        termios raw = cooked;
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        signals::restoreOnFatal(slave, cooked);
        if (forgetFirst) signals::forgetTerminal(slave);
        // The signal comes once the child runs its program: before, it would still have the
        // door's handler for SIGHUP and leave the ending to SIGKILL a second later.
        int started[2];
        if (::pipe2(started, O_CLOEXEC) != 0) ::_exit(3);
        pid_t child = ::fork();
        if (child == 0) {
            ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(started[1]);
        char none;
        if (::read(started[0], &none, 1) != 0) ::_exit(3);
        signals::setRunningChild(child);
        if (::write(report[1], &child, sizeof child) != sizeof child) ::_exit(3);
        ::raise(sig);
        ::_exit(0);  // an ignored signal ends nothing
    }
    ::close(report[1]);
    pid_t child = 0;
    EXPECT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(report[0]);
    Ending e;
    EXPECT_EQ(::waitpid(door, &e.waitStatus, 0), door);
    ::tcgetattr(slave, &e.modesAfter);
    e.childGone = ::kill(child, 0) != 0 && errno == ESRCH;
    if (!e.childGone) ::kill(child, SIGKILL);  // reparented: the system reaps it
    ::close(master);
    ::close(slave);
    return e;
}

bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(FatalSignals, EndTheChildAndGiveBackTheTerminalThenEndTheProgram) {
    termios cooked{};
    {
        int master, slave;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ::tcgetattr(slave, &cooked);
        ::close(master);
        ::close(slave);
    }
    for (int sig : {SIGINT, SIGQUIT, SIGUSR1, SIGABRT, SIGALRM, SIGRTMIN + 1}) {
        Ending e = endDoorBy(sig, false, false);
        EXPECT_TRUE(WIFSIGNALED(e.waitStatus) && WTERMSIG(e.waitStatus) == sig) << strsignal(sig);
        EXPECT_TRUE(sameModes(e.modesAfter, cooked)) << strsignal(sig) << ": the terminal was left raw";
        EXPECT_TRUE(e.childGone) << strsignal(sig) << ": the child was left running";
    }
}

TEST(FatalSignals, LeaveATerminalGivenBackAndASignalIgnoredAtStartAlone) {
    Ending forgotten = endDoorBy(SIGUSR1, true, false);
    EXPECT_TRUE(WIFSIGNALED(forgotten.waitStatus));
    EXPECT_EQ(forgotten.modesAfter.c_lflag & ICANON, 0u) << "a terminal the door gave back is not touched again";

    Ending ignored = endDoorBy(SIGUSR1, false, true);
    EXPECT_TRUE(WIFEXITED(ignored.waitStatus) && WEXITSTATUS(ignored.waitStatus) == 0)
        << "a signal the door was started with ignored stays ignored";
    EXPECT_FALSE(ignored.childGone);
}

}  // namespace
}  // namespace vellumet
