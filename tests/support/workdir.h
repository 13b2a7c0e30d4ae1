// A fresh working directory for one test: the door keeps VELLUMET.DAT and HGROVE.ERR in
// its working directory, so tests that write them must not share one.
#pragma once
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace vellumet::test {

class WorkDir {
public:
    explicit WorkDir(const std::string& prefix) {
        std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = tmpl;
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) ADD_FAILURE() << "getcwd failed";
        home_ = cwd;
        if (chdir(path_.c_str()) != 0) ADD_FAILURE() << "chdir to " << path_ << " failed";
    }
    ~WorkDir() {
        if (chdir(home_.c_str()) != 0) ADD_FAILURE() << "chdir back failed";
        std::filesystem::remove_all(path_);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_, home_;
};

}  // namespace vellumet::test
