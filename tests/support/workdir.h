// A fresh working directory for one test: the door keeps VELLUMET.DAT and HGROVE.ERR in
// its working directory, so tests that write them must not share one.
#pragma once
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/tempdir.h"

namespace vellumet::test {

class WorkDir {
public:
    explicit WorkDir(const std::string& prefix) : dir_(prefix) {
        if (dir_.path().empty()) ADD_FAILURE() << "mkdtemp failed";
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) ADD_FAILURE() << "getcwd failed";
        home_ = cwd;
        if (chdir(dir_.path().c_str()) != 0) ADD_FAILURE() << "chdir to " << dir_.path() << " failed";
    }
    ~WorkDir() {
        if (chdir(home_.c_str()) != 0) ADD_FAILURE() << "chdir back failed";
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;  // destroyed after the destructor has left it
    std::string home_;
};

}  // namespace vellumet::test
