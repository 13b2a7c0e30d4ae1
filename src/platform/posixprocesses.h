// Running outside programs with fork and exec, without a shell.
#pragma once
#include "platform/processes.h"

namespace vellumet {

class PosixProcessRunner : public ProcessRunner {
public:
    int run(const std::vector<std::string>& argv, const ChildStdio& stdio) override;
    bool onPath(const std::string& name) override;
};

}  // namespace vellumet
