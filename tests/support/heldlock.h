// Another process (another node, a BBS utility, any user who can read the file) holding
// fcntl record locks on byte ranges of one file until released.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vellumet::test {

class HeldLock {
public:
    // `type` F_WRLCK, or F_RDLCK for the shared lock that reading the file is enough for.
    HeldLock(const std::string& path, std::vector<std::pair<off_t, off_t>> ranges, short type = F_WRLCK) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) ADD_FAILURE() << "pipe";
        pid_ = fork();
        if (pid_ == 0) {
            alarm(20);
            close(ready[0]);
            close(release[1]);
            int fd = open(path.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
            for (auto [start, length] : ranges) {
                struct flock fl{};
                fl.l_type = type;
                fl.l_whence = SEEK_SET;
                fl.l_start = start;
                fl.l_len = length;
                if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0) _exit(1);
            }
            char byte = 'L';
            if (write(ready[1], &byte, 1) != 1) _exit(1);
            (void)!read(release[0], &byte, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char byte = 0;
        locked_ = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    // The whole file.
    HeldLock(const std::string& path, short type) : HeldLock(path, {{0, 0}}, type) {}
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool locked() const { return locked_; }
    // A byte rather than the pipe's end: other children may hold the pipe open too.
    void release() {
        if (release_ < 0) return;
        char byte = 'U';
        (void)!write(release_, &byte, 1);
        close(release_);
        release_ = -1;
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

}  // namespace vellumet::test
