// Running outside programs (the transfer program, the sysop's shell) and waiting for them.
#pragma once
#include <string>
#include <vector>

namespace vellumet {

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs argv[0] (looked up on PATH) with the given arguments in the working directory,
    // with `stdioFd` as its standard input, output and error (-1: inherit the door's), and
    // waits for it. Returns its exit status, or -1 when it could not be started.
    virtual int run(const std::vector<std::string>& argv, int stdioFd) = 0;
    // True when an executable of this name is on PATH.
    virtual bool onPath(const std::string& name) = 0;
};

}  // namespace vellumet
