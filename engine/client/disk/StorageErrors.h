#pragma once

// Failures of torrent storage. Each carries the errno of the system call that failed and the path
// it was about; the disk manager tells a full disk and a path that is too long apart by kind.

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/metainfo/TorrentException.h"

namespace Zelvano::Client {

class StorageException : public TorrentException {
public:
    StorageException(const std::string& message, int errorCode, std::filesystem::path path,
                     std::exception_ptr inner = nullptr)
        : TorrentException(message, std::move(inner)), errorCode_(errorCode), path_(std::move(path)) {}

    // The errno (ENOSPC, EIO, ...).
    int ErrorCode() const noexcept { return errorCode_; }
    const std::filesystem::path& Path() const noexcept { return path_; }

private:
    int errorCode_;
    std::filesystem::path path_;
};

// No space left on the device, or the user's quota is used up (ENOSPC, EDQUOT).
class DiskFullException : public StorageException {
public:
    using StorageException::StorageException;
};

// A name or path longer than the file system takes (ENAMETOOLONG). The writers raise it without a
// torrent name; the disk manager makes one with the torrent's name around the writer's failure.
class PathTooLongException : public StorageException {
public:
    using StorageException::StorageException;

    PathTooLongException(std::string torrentName, const PathTooLongException& cause)
        : StorageException(cause.what(), cause.ErrorCode(), cause.Path(), std::make_exception_ptr(cause)),
          torrentName_(std::move(torrentName)) {}

    const std::string& TorrentName() const noexcept { return torrentName_; }

private:
    std::string torrentName_;
};

// The file to move is not there (ENOENT on the source).
class FileNotFoundException : public StorageException {
public:
    using StorageException::StorageException;
};

namespace Storage {

// Throws the storage failure for errno `error` of `operation` ("write", "open", ...) on `path`:
// DiskFullException, PathTooLongException, or StorageException for the rest.
[[noreturn]] void ThrowError(int error, std::string_view operation, const std::filesystem::path& path);

// The failure is (or wraps, through InnerException) a full disk / a path that is too long.
bool IsDiskFull(const std::exception_ptr& failure) noexcept;
bool IsPathTooLong(const std::exception_ptr& failure) noexcept;

}  // namespace Storage

}  // namespace Zelvano::Client
