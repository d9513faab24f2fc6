#pragma once

// Files below a torrent's folder on a file layer (FileLayer.h): create, open, look up, move, grow,
// and positioned reads and writes that either move the whole count or fail. Failures are the
// storage failures of StorageErrors.h.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "engine/client/disk/FileLayer.h"
#include "engine/client/disk/StorageErrors.h"

namespace Zelvano::Client::Storage {

enum class FileAccessMode : int32_t {
    Read = 0,
    ReadWrite = 1,
};

// One open file; closed when destroyed.
class StorageFile {
public:
    StorageFile(IFileLayer& layer, int fd, std::filesystem::path path, FileAccessMode access) noexcept
        : layer_(layer), fd_(fd), path_(std::move(path)), access_(access) {}
    // Closes without looking at the result: call Close to see a failure.
    ~StorageFile();

    StorageFile(const StorageFile&) = delete;
    StorageFile& operator=(const StorageFile&) = delete;

    const std::filesystem::path& Path() const noexcept { return path_; }
    FileAccessMode Access() const noexcept { return access_; }
    bool CanWrite() const noexcept { return access_ == FileAccessMode::ReadWrite; }

    int64_t Size();
    // Extends the file to `length` without writing anything (the new region is a hole that reads as
    // zeros); a file that is already as long or longer is left alone.
    void GrowTo(int64_t length);
    // All of buffer from offset: false when the file ends first (the buffer then holds whatever was
    // there). Interrupted and partial reads are continued.
    bool ReadExactly(int64_t offset, std::span<uint8_t> buffer);
    // The whole range from the page cache without waiting for the device; false when any of it
    // is not there (or past the end). Never throws for a range that would block.
    bool ReadCachedExactly(int64_t offset, std::span<uint8_t> buffer);
    // All of data at offset, or a failure; interrupted and partial writes are continued.
    void WriteAll(int64_t offset, std::span<const uint8_t> data);
    void DataSync();
    // Closes now; a second call does nothing.
    void Close();

private:
    IFileLayer& layer_;
    int fd_;
    std::filesystem::path path_;
    FileAccessMode access_;
};

enum class ItemKind {
    File,
    Folder,
    Other,
};

// What is at path: FileNotFoundException when nothing is, StorageException when it cannot be told.
ItemKind GetItem(IFileLayer& layer, const std::filesystem::path& path);
// The same without failing: nothing when absent or unknown.
std::optional<ItemKind> TryGetItem(IFileLayer& layer, const std::filesystem::path& path) noexcept;

// Creates (or keeps) each folder of `relative` below `root`, which must exist.
void CreateFolders(IFileLayer& layer, const std::filesystem::path& root, const std::filesystem::path& relative);

// Opens a file that exists; null when it does not (ENOENT). Other failures are thrown.
std::unique_ptr<StorageFile> OpenExisting(IFileLayer& layer, const std::filesystem::path& path,
                                          FileAccessMode access);
// Opens the file for reading and writing, creating it when absent. The folder must exist. Throws
// the failure; the caller sees its errno in StorageException::ErrorCode.
std::unique_ptr<StorageFile> CreateOrOpen(IFileLayer& layer, const std::filesystem::path& path);

// Moves the file `from` to `to` (whose folder must exist). With ignoreExisting a file at `to` is
// replaced atomically; without it an existing `to` fails the move (EEXIST) and nothing changes.
// Across file systems the file is copied to a temporary name beside `to`, synced and renamed into
// place, and only then is `from` removed; a failed copy leaves `from` as it was and removes the
// partial copy. A missing `from` is FileNotFoundException. Moving a file onto itself does nothing.
void MoveFile(IFileLayer& layer, const std::filesystem::path& from, const std::filesystem::path& to,
              bool ignoreExisting);

}  // namespace Zelvano::Client::Storage
