/*
 * Declares the adapter that lets engine code holding a TorrentManager use a disk manager that
 * works on torrent views. Requests about a torrent are converted in the source file, while rates,
 * totals, limiters and disposal are answered inline by the wrapped object. The adapter keeps no
 * state beyond that object, so what it reports is the disk manager's own.
 */
#pragma once

// The engine's disk manager behind the narrow interface the engine core uses: the DiskManager of
// engine/client/disk, reached through each torrent's IDiskTorrent view (DiskTorrent()).

#include <memory>

#include "engine/client/IDiskManager.h"
#include "engine/client/disk/DiskManager.h"

namespace Zelvano::Client {

class EngineDiskManager final : public IDiskManager {
public:
    // Results that touch a torrent go to the engine loop.
    explicit EngineDiskManager(std::shared_ptr<PieceWriters::PieceWriter> writer);

    // Gives access to the full disk manager, valid as long as this adapter lives. Within the class
    // this method hides the type's name, which is why the type is written Client::DiskManager.
    Client::DiskManager& DiskManager() noexcept { return disk_; }

    void QueueWrite(const std::shared_ptr<TorrentManager>& manager, int64_t offset, std::span<const uint8_t> buffer,
                    int32_t count, DiskIOCallback callback) override;
    void QueueRead(const std::shared_ptr<TorrentManager>& manager, int64_t offset, std::span<uint8_t> buffer,
                   int32_t count, DiskIOCallback callback) override;
    // Replaces the fallback that queues blocks singly, so the disk manager sees the whole batch at
    // once.
    void QueueWrites(const std::shared_ptr<TorrentManager>& manager, std::vector<BlockWrite> writes,
                     BatchCallback callback) override;
    // The buffers are spans and own nothing: the caller must keep their memory alive until the
    // callback has reported the read.
    void QueueReads(const std::shared_ptr<TorrentManager>& manager, std::vector<BlockRead> reads,
                    ReadsCallback callback) override;
    void BeginGetHash(const std::shared_ptr<TorrentManager>& manager, int32_t pieceIndex,
                      HashCallback callback) override;
    void QueueFlush(const std::shared_ptr<TorrentManager>& manager, int32_t pieceIndex,
                    DiskIOCallback callback) override;
    std::shared_ptr<Common::WaitHandle> CloseFileStreams(const std::shared_ptr<TorrentManager>& manager) override;
    void CancelPendingOperations(const std::shared_ptr<TorrentManager>& manager) override;
    void MoveFiles(const std::shared_ptr<TorrentManager>& manager, const std::filesystem::path& newRoot,
                   bool overWriteExisting, DiskIOCallback callback) override;
    void MoveFile(const std::shared_ptr<TorrentManager>& manager, const FilePtr& file,
                  const std::filesystem::path& newRoot) override;
    bool CheckAllFilesExist(const std::shared_ptr<TorrentManager>& manager, std::span<const FilePtr> files) override;
    bool CheckAnyFilesExist(const std::shared_ptr<TorrentManager>& manager) override;

    int64_t QueuedWrites() const override { return disk_.QueuedWrites(); }
    int32_t Overload() const override { return disk_.Overload(); }
    int64_t ReadRate() const override { return disk_.ReadRate(); }
    int64_t WriteRate() const override { return disk_.WriteRate(); }
    int64_t TotalRead() const override { return disk_.TotalRead(); }
    int64_t TotalWritten() const override { return disk_.TotalWritten(); }
    // Returned by reference, so a change made through it acts on the disk manager's own limiter.
    RateLimiter& ReadLimiter() override { return disk_.ReadLimiter(); }
    RateLimiter& WriteLimiter() override { return disk_.WriteLimiter(); }
    bool Disposed() const override { return disk_.Disposed(); }
    void Dispose() override { disk_.Dispose(); }

private:
    // Held by value, so it is built and destroyed together with the adapter.
    Client::DiskManager disk_;
};

}  // namespace Zelvano::Client
