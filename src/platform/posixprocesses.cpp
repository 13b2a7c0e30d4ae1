#include "platform/posixprocesses.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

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

}  // namespace

// Runs a program and waits for it, as system() would but without a shell in between.
int PosixProcessRunner::run(const std::vector<std::string>& argv, int stdioFd) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The child clears O_NONBLOCK on the shared open file; the door wants it back after.
    int stdioFlags = stdioFd >= 0 ? ::fcntl(stdioFd, F_GETFL) : -1;

    // Like system(): a Ctrl-C on the terminal is for the child, not the waiting door.
    struct sigaction oldInt{}, oldQuit{};
    setDisposition(SIGINT, SIG_IGN, &oldInt);
    setDisposition(SIGQUIT, SIG_IGN, &oldQuit);

    pid_t pid = ::fork();
    if (pid == 0) {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
        // The door ignores SIGPIPE; a transfer program expects the default.
        setDisposition(SIGPIPE, SIG_DFL, nullptr);
        if (stdioFd >= 0) {
            ::dup2(stdioFd, 0);
            ::dup2(stdioFd, 1);
            ::dup2(stdioFd, 2);
            int fl = ::fcntl(0, F_GETFL);
            if (fl >= 0) ::fcntl(0, F_SETFL, fl & ~O_NONBLOCK);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }

    int status = 0;
    pid_t waited = -1;
    if (pid > 0) {
        do {
            waited = ::waitpid(pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    if (stdioFlags >= 0) ::fcntl(stdioFd, F_SETFL, stdioFlags);

    if (pid < 0 || waited < 0) return -1;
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
