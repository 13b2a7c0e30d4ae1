// What the benchmarks share: the median of their times with the interquartile range to
// judge the noise by, and `cp` run as a separate program, the floor they compare with.
#pragma once
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

struct Spread {
    double median, iqr;
};

inline Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return Spread{v[n / 2], v[n * 3 / 4] - v[n / 4]};
}

// `cp FROM TO`, run as a BBS would run any program.
inline void copyWithCp(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::string a = from.string(), b = to.string();
    char cp[] = "cp";
    char* argv[] = {cp, a.data(), b.data(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) std::abort();
    int status;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}
