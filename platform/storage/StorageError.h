#pragma once

// Failures of the storage layer. The message names the file or folder; code() carries the errno.

#include <filesystem>
#include <string>
#include <system_error>

namespace Rivulo::Platform {

class StorageError : public std::system_error {
public:
    StorageError(int error, const std::string& what)
        : std::system_error(error, std::generic_category(), what) {}
    StorageError(std::error_code code, const std::string& what) : std::system_error(code, what) {}
};

// Opening a file that does not exist.
class FileNotFoundError : public StorageError {
public:
    explicit FileNotFoundError(const std::filesystem::path& path)
        : StorageError(ENOENT, "File not found: " + path.string()), path_(path) {}

    const std::filesystem::path& Path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace Rivulo::Platform
