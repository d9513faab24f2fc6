#pragma once

// What the engine core needs of the disk manager: queued transfers, piece hashing, flushes of
// verified pieces, closing and moving a torrent's files, existence checks, and the statistics and
// limiters of the engine's tick. Completions run on the disk side's threads unless stated; results
// that touch a torrent go back to the engine loop (hashes, and failures, which put the torrent
// into its error state).

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/core/DiskWriterLimiter.h"
#include "engine/core/RateLimiter.h"
#include "engine/core/WaitHandle.h"
#include "engine/metainfo/TorrentFile.h"

namespace Zelvano::Client {

class TorrentManager;

class IDiskManager : public IDiskWriteQueue {
public:
    using DiskIOCallback = std::function<void(bool successful)>;
    using Sha1Value = std::array<uint8_t, 20>;
    // Runs on the engine loop: the piece's SHA-1, or nothing when it could not be read.
    using HashCallback = std::function<void(std::optional<Sha1Value> hash)>;
    using FilePtr = std::shared_ptr<Common::TorrentFile>;

    ~IDiskManager() override = default;

    // offset is in the torrent (over all files in order). The buffer stays alive until the
    // callback; a read's callback gets true only when all count bytes were read.
    virtual void QueueWrite(const std::shared_ptr<TorrentManager>& manager, int64_t offset,
                            std::span<const uint8_t> buffer, int32_t count, DiskIOCallback callback) = 0;
    virtual void QueueRead(const std::shared_ptr<TorrentManager>& manager, int64_t offset, std::span<uint8_t> buffer,
                           int32_t count, DiskIOCallback callback) = 0;
    // One block write of a batch; the bytes stay valid until the batch's callback has run.
    // canWait: the block's piece is not complete yet, so its write may wait for more of it.
    struct BlockWrite {
        int64_t offset = 0;
        std::span<const uint8_t> buffer;
        bool canWait = false;
    };
    // Runs once, on the engine loop, with one result per write of the batch, in order.
    using BatchCallback = std::function<void(std::vector<bool> results)>;
    // The writes of one engine-loop task together. By default each goes through QueueWrite.
    virtual void QueueWrites(const std::shared_ptr<TorrentManager>& manager, std::vector<BlockWrite> writes,
                             BatchCallback callback);
    struct BlockRead {
        int64_t offset = 0;
        std::span<uint8_t> buffer;  // filled whole, or the read failed
    };
    // Runs on the engine loop with the reads that are done, (index in the batch, success) each:
    // once or more often, every read exactly once over all calls.
    using ReadsCallback = std::function<void(std::vector<std::pair<size_t, bool>> done)>;
    // The reads of one engine-loop task together. By default each goes through QueueRead and is
    // reported on its own.
    virtual void QueueReads(const std::shared_ptr<TorrentManager>& manager, std::vector<BlockRead> reads,
                            ReadsCallback callback);

    virtual void BeginGetHash(const std::shared_ptr<TorrentManager>& manager, int32_t pieceIndex,
                              HashCallback callback) = 0;
    // Writes the piece's cached blocks and flushes the files it spans; closes those of them that
    // are complete.
    virtual void QueueFlush(const std::shared_ptr<TorrentManager>& manager, int32_t pieceIndex,
                            DiskIOCallback callback) = 0;
    // Set once the work queued so far has been started and the torrent's files are closed.
    virtual std::shared_ptr<Common::WaitHandle> CloseFileStreams(const std::shared_ptr<TorrentManager>& manager) = 0;
    // The torrent's queued transfers complete as failed; its file operations are cancelled.
    virtual void CancelPendingOperations(const std::shared_ptr<TorrentManager>& manager) = 0;

    // Moves every file of the torrent below newRoot without blocking the caller; transfers queued
    // after it wait for it. The callback gets whether the move succeeded (a failure also reaches
    // the torrent's error state).
    virtual void MoveFiles(const std::shared_ptr<TorrentManager>& manager, const std::filesystem::path& newRoot,
                           bool overWriteExisting, DiskIOCallback callback) = 0;
    // Moves one file and waits.
    virtual void MoveFile(const std::shared_ptr<TorrentManager>& manager, const FilePtr& file,
                          const std::filesystem::path& newRoot) = 0;

    // On the calling thread; a failure reaches the torrent (ReadFailure) and gives false.
    virtual bool CheckAllFilesExist(const std::shared_ptr<TorrentManager>& manager, std::span<const FilePtr> files) = 0;
    virtual bool CheckAnyFilesExist(const std::shared_ptr<TorrentManager>& manager) = 0;

    // 0 to 100.
    virtual int32_t Overload() const = 0;
    virtual int64_t ReadRate() const = 0;
    virtual int64_t WriteRate() const = 0;
    virtual int64_t TotalRead() const = 0;
    virtual int64_t TotalWritten() const = 0;
    virtual RateLimiter& ReadLimiter() = 0;
    virtual RateLimiter& WriteLimiter() = 0;

    virtual bool Disposed() const = 0;
    virtual void Dispose() = 0;
};

}  // namespace Zelvano::Client
