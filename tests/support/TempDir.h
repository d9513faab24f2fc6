#pragma once

#include <filesystem>
#include <string>

namespace Rivulo::Testing {

// A fresh folder under the system's temporary folder, removed with everything in it at scope exit.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "rivulo-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const noexcept { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace Rivulo::Testing
