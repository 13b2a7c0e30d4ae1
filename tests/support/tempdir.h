// A fresh directory for one test, removed with everything in it afterwards. Free of the
// test framework, so the stress tests and fuzz targets use it too.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace vellumet::test {

class TempDir {
public:
    // A new directory named `prefix`-XXXXXX under `base` (the system's temporary directory
    // when empty); path() is empty when it could not be made.
    explicit TempDir(const std::string& prefix, const std::string& base = {}) {
        std::filesystem::path under = base.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(base);
        std::string tmpl = (under / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return std::filesystem::path(path_) / name; }

private:
    std::string path_;
};

}  // namespace vellumet::test
