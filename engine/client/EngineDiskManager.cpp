#include "engine/client/EngineDiskManager.h"

#include "engine/client/ClientEngine.h"
#include "engine/client/TorrentManager.h"

namespace Zelvano::Client {

EngineDiskManager::EngineDiskManager(std::shared_ptr<PieceWriters::PieceWriter> writer)
    : disk_(ClientEngine::MainLoop(), std::move(writer)) {}

void EngineDiskManager::QueueWrite(const std::shared_ptr<TorrentManager>& manager, int64_t offset,
                                   std::span<const uint8_t> buffer, int32_t count, DiskIOCallback callback) {
    disk_.QueueWrite(manager->DiskTorrent(), offset, buffer, count, std::move(callback));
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
