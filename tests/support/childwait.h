// Waiting for a forked door process with a time limit, so that a door that does not end
// fails its test instead of hanging the run.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellumet::test {

// Waits up to `millis` for the child to end; its wait status, or -1 when it did not, in
// which case it is killed and reaped.
inline int waitForExit(pid_t pid, int millis) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd p{pidfd, POLLIN, 0};
    bool ended = pidfd >= 0 && ::poll(&p, 1, millis) > 0;
    if (pidfd >= 0) ::close(pidfd);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

}  // namespace vellumet::test
