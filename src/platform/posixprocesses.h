// Running outside programs with fork and exec, without a shell.
#pragma once
#include <sys/types.h>

#include <cstdint>

#include "platform/processes.h"

namespace vellumet {

// What process `pid` has read and written in all, from /proc/PID/io; -1 when that cannot be
// read (a kernel without I/O accounting).
int64_t bytesReadAndWrittenBy(pid_t pid);

class PosixProcessRunner : public ProcessRunner {
public:
    int run(const std::vector<std::string>& argv, const ChildStdio& stdio) override;
    bool onPath(const std::string& name) override;

    // What a child given the line itself has read and written so far, -1 when unknown: its
    // only sign of progress, read from /proc/PID/io.
    int64_t (*bytesMovedBy)(pid_t pid) = bytesReadAndWrittenBy;
};

}  // namespace vellumet
