#pragma once

// One open file of a torrent. Shared by the open-file cache and the callers it handed the stream
// to; the file is closed when the last of them lets go, after its unflushed writes were synced.
// Transfers are positioned, so threads may read and write one stream at the same time.

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

#include "engine/client/disk/StorageFile.h"
#include "engine/metainfo/TorrentFile.h"

namespace Zelvano::Client::PieceWriters {

// Failures of syncs that nobody was there to see (a stream closed by its last user, or evicted
// from the cache), kept by path until the file's next write, flush or close reports them.
class DeferredFailures {
public:
    void Record(const std::string& path, std::exception_ptr failure);
    // Throws and forgets the failure recorded for path, if any.
    void Rethrow(const std::string& path);
    void Rename(const std::string& from, const std::string& to);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::exception_ptr> failures_;
};

class TorrentFileStream {
public:
    // `path` is the key the cache knows the file by (its folder and full path).
    TorrentFileStream(std::shared_ptr<Common::TorrentFile> file, std::unique_ptr<Storage::StorageFile> stream,
                      std::string path, std::shared_ptr<DeferredFailures> failures);
    // Syncs unflushed writes, then closes; a failure is recorded for the file's next operation.
    ~TorrentFileStream();

    TorrentFileStream(const TorrentFileStream&) = delete;
    TorrentFileStream& operator=(const TorrentFileStream&) = delete;

    const std::shared_ptr<Common::TorrentFile>& File() const noexcept { return file_; }
    const std::string& Path() const noexcept { return path_; }
    // Where the data is (the ".forbidden" name when the plain one was refused).
    const std::filesystem::path& DiskPath() const noexcept { return stream_->Path(); }

    bool CanRead() const noexcept { return true; }
    bool CanWrite() const noexcept { return stream_->CanWrite(); }
    int64_t Size() { return stream_->Size(); }

    // false when the file ends before offset + buffer size.
    bool Read(int64_t offset, std::span<uint8_t> buffer) { return stream_->ReadExactly(offset, buffer); }
    bool ReadCached(int64_t offset, std::span<uint8_t> buffer) { return stream_->ReadCachedExactly(offset, buffer); }
    void Write(int64_t offset, std::span<const uint8_t> data);
    // Syncs the data written since the last flush (nothing to do when there is none).
    void Flush();
    bool HasUnflushedWrites() const noexcept { return dirty_.load(std::memory_order_acquire); }

private:
    std::shared_ptr<Common::TorrentFile> file_;
    std::unique_ptr<Storage::StorageFile> stream_;
    std::string path_;
    std::shared_ptr<DeferredFailures> failures_;
    std::atomic<bool> dirty_{false};
};

}  // namespace Zelvano::Client::PieceWriters
