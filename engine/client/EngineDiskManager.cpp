/*
 * Passes disk requests for a torrent on to the disk manager, replacing the TorrentManager by its
 * DiskTorrent() view on the way. It also holds the fallback batch versions of IDiskManager, which
 * split a batch into single transfers and bring the results back to the main loop.
 * EngineDiskManager overrides both and hands a batch over whole. The manager is dereferenced in
 * every forwarding call, so it must not be null.
 */
#include "engine/client/EngineDiskManager.h"

#include <mutex>

#include "engine/client/ClientEngine.h"
#include "engine/client/TorrentManager.h"

namespace Zelvano::Client {

// The disk manager is given the main loop at construction, so the loop must be usable before this
// object is built.
EngineDiskManager::EngineDiskManager(std::shared_ptr<PieceWriters::PieceWriter> writer)
    : disk_(ClientEngine::MainLoop(), std::move(writer)) {}

void EngineDiskManager::QueueWrite(const std::shared_ptr<TorrentManager>& manager, int64_t offset,
                                   std::span<const uint8_t> buffer, int32_t count, DiskIOCallback callback) {
    disk_.QueueWrite(manager->DiskTorrent(), offset, buffer, count, std::move(callback));
}

namespace {

// The results of a batch done one transfer at a time, handed to the engine loop in one task.
struct Batch {
    // Guards results and remaining, since transfers may end on different threads. Neighbouring
    // vector<bool> entries can share a byte, so even writes to different slots need the lock.
    std::mutex mutex;
    std::vector<bool> results;
    size_t remaining = 0;
    IDiskManager::BatchCallback callback;

    Batch(size_t count, IDiskManager::BatchCallback done)
        : results(count, false), remaining(count), callback(std::move(done)) {}

    // Makes the callback for one transfer. If three writes end in the order 2, 0, 1 and the one at
    // 0 fails, remaining goes 3, 2, 1, 0 and the last one queues {false, true, true}. Each slot
    // must be called exactly once, or the count would not end at zero properly.
    static IDiskManager::DiskIOCallback Slot(const std::shared_ptr<Batch>& batch, size_t index) {
        return [batch, index](bool successful) {
            std::lock_guard lock(batch->mutex);
            batch->results[index] = successful;
            if (--batch->remaining == 0) {
                // The callback runs as a loop task and not under the lock, so it is free to start
                // more disk work.
                ClientEngine::MainLoop().Queue([batch, results = batch->results] { batch->callback(results); });
            }
        };
    }
};

}  // namespace

// Fallback for a disk manager without batch writes: one QueueWrite per block, one callback with
// the results in request order.
void IDiskManager::QueueWrites(const std::shared_ptr<TorrentManager>& manager, std::vector<BlockWrite> writes,
                               BatchCallback callback) {
    auto batch = std::make_shared<Batch>(writes.size(), std::move(callback));
    // An empty batch has no transfer to count down, so its callback is queued directly. It still
    // arrives later from the loop, as for a full batch.
    if (writes.empty()) {
        ClientEngine::MainLoop().Queue([batch] { batch->callback({}); });
        return;
    }
    for (size_t i = 0; i < writes.size(); ++i) {
        QueueWrite(manager, writes[i].offset, writes[i].buffer, static_cast<int32_t>(writes[i].buffer.size()),
                   Batch::Slot(batch, i));
    }
}

// Unlike QueueWrites, this reports each read as soon as it ends, so the callback runs once per
// block with a single pair such as {2, true}. An empty list gives no callback.
void IDiskManager::QueueReads(const std::shared_ptr<TorrentManager>& manager, std::vector<BlockRead> reads,
                              ReadsCallback callback) {
    // One callback object is shared by the reads, which may finish in any order.
    auto shared = std::make_shared<ReadsCallback>(std::move(callback));
    for (size_t i = 0; i < reads.size(); ++i) {
        QueueRead(manager, reads[i].offset, reads[i].buffer, static_cast<int32_t>(reads[i].buffer.size()),
                  [shared, i](bool successful) {
                      ClientEngine::MainLoop().Queue([shared, i, successful] { (*shared)({{i, successful}}); });
                  });
    }
}

// Hands the list over in one call and keeps each block's canWait mark, which the fallback version
// does not pass on.
void EngineDiskManager::QueueWrites(const std::shared_ptr<TorrentManager>& manager, std::vector<BlockWrite> writes,
                                    BatchCallback callback) {
    std::vector<Client::DiskManager::WriteRequest> requests;
    requests.reserve(writes.size());
    for (const BlockWrite& write : writes) {
        requests.push_back({write.offset, write.buffer, write.canWait});
    }
    disk_.QueueWrites(manager->DiskTorrent(), std::move(requests), std::move(callback));
}

void EngineDiskManager::QueueReads(const std::shared_ptr<TorrentManager>& manager, std::vector<BlockRead> reads,
                                   ReadsCallback callback) {
    std::vector<Client::DiskManager::ReadRequest> requests;
    requests.reserve(reads.size());
    for (const BlockRead& read : reads) {
        requests.push_back({read.offset, read.buffer});
    }
    // Turns the plain result list into index pairs: {true, false} becomes {0, true} and {1,
    // false}. The callback is thus called once for the batch, in the same form the fallback uses
    // for single blocks.
    disk_.QueueReads(manager->DiskTorrent(), std::move(requests),
                     [callback = std::move(callback)](std::vector<bool> results) {
                         std::vector<std::pair<size_t, bool>> done;
                         done.reserve(results.size());
                         for (size_t i = 0; i < results.size(); ++i) {
                             done.emplace_back(i, results[i]);
                         }
                         callback(std::move(done));
                     });
}

void EngineDiskManager::QueueRead(const std::shared_ptr<TorrentManager>& manager, int64_t offset,
                                  std::span<uint8_t> buffer, int32_t count, DiskIOCallback callback) {
    disk_.QueueRead(manager->DiskTorrent(), offset, buffer, count, std::move(callback));
}

void EngineDiskManager::BeginGetHash(const std::shared_ptr<TorrentManager>& manager, int32_t pieceIndex,
                                     HashCallback callback) {
    disk_.BeginGetHash(manager->DiskTorrent(), pieceIndex, std::move(callback));
}

void EngineDiskManager::QueueFlush(const std::shared_ptr<TorrentManager>& manager, int32_t pieceIndex,
                                   DiskIOCallback callback) {
    disk_.QueueFlush(manager->DiskTorrent(), pieceIndex, std::move(callback));
}

std::shared_ptr<Common::WaitHandle> EngineDiskManager::CloseFileStreams(const std::shared_ptr<TorrentManager>& manager) {
    return disk_.CloseFileStreams(manager->DiskTorrent());
}

void EngineDiskManager::CancelPendingOperations(const std::shared_ptr<TorrentManager>& manager) {
    disk_.CancelPendingOperations(manager->DiskTorrent());
}

void EngineDiskManager::MoveFiles(const std::shared_ptr<TorrentManager>& manager, const std::filesystem::path& newRoot,
                                  bool overWriteExisting, DiskIOCallback callback) {
    disk_.MoveFiles(manager->DiskTorrent(), newRoot, overWriteExisting, std::move(callback));
}

// Takes no callback and returns nothing, unlike MoveFiles, which reports its outcome through one.
void EngineDiskManager::MoveFile(const std::shared_ptr<TorrentManager>& manager, const FilePtr& file,
                                 const std::filesystem::path& newRoot) {
    disk_.MoveFile(manager->DiskTorrent(), file, newRoot);
}

bool EngineDiskManager::CheckAllFilesExist(const std::shared_ptr<TorrentManager>& manager,
                                           std::span<const FilePtr> files) {
    return disk_.CheckAllFilesExist(manager->DiskTorrent(), files);
}

bool EngineDiskManager::CheckAnyFilesExist(const std::shared_ptr<TorrentManager>& manager) {
    return disk_.CheckAnyFilesExist(manager->DiskTorrent());
}

}  // namespace Zelvano::Client
