// A torrent's file operations: flushes, closes, moves and the stop run one at a time in the order
// asked (the torrent's lane), each after the torrent's transfers in progress have finished, on a
// pool thread; all but the close also hold a write slot. A flush reports success only once the
// piece's bytes are on disk; the stop writes out what is cached and reports what could not be as
// lost. The file checks run on the calling thread. Failures reach the torrent's error state.

#include "engine/client/disk/DiskManagerImpl.h"

#include <future>

#include "platform/core/Cancellation.h"

namespace Zelvano::Client {

using namespace DiskDetail;

// Runs work on a pool thread with the torrent's lane held (and a write slot when it writes),
// after the torrent's transfers in progress; then `done` with work's answer.
void DiskManager::Impl::RunOnLane(const EntryPtr& entry, bool writes, std::function<bool()> work,
                                  std::function<void(bool)> done) {
    if (disposed.load()) {
        if (done) {
            done(false);
        }
        return;
    }
    BeginActive();
    auto self = shared_from_this();
    // Holding the lane (and the write slot when it writes), on a pool thread.
    auto run = [self, entry, writes, work = std::move(work), done = std::move(done)] {
        bool result = false;
        try {
            result = work();
        } catch (...) {
            log.Write("a torrent's disk operation failed unexpectedly");
        }
        if (writes) {
            PassOn(self->writeSemaphore.Release());
        }
        PassOn(entry->lane.Release());
        self->EndActive();
        if (done) {
            try {
                done(result);
            } catch (...) {
                log.Write("a disk completion callback failed");
            }
        }
    };
    auto afterLane = [self, entry, writes, run = std::move(run)]() mutable {
        // Held writes are started transfers: they go now rather than hold the operation up.
        self->StartHeldLanes(entry);
        entry->AfterStartedTransfers([self, writes, run = std::move(run)]() mutable {
            if (!writes) {
                RunChain(std::move(run));
            } else if (auto mine = self->writeSemaphore.Acquire(std::move(run))) {
                RunChain(std::move(mine));
            }
        });
    };
    if (auto mine = entry->lane.Acquire(std::move(afterLane))) {
        mine();
    }
}

// The piece's bytes: writes the cached blocks, syncs each file the piece spans and closes
// those that were complete on the engine loop.
bool DiskManager::Impl::FlushPiece(const TorrentPtr& torrent, const EntryPtr& entry, int32_t index,
                                   const std::vector<IDiskTorrent::FilePtr>& spanned,
                                   const std::vector<bool>& complete) {
    const int64_t offset = int64_t{index} * torrent->PieceLength();
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(torrent->PieceLength(), torrent->Size() - offset));
    try {
        WriterPtr w = Writer();
        for (size_t i = 0; i < spanned.size(); ++i) {
            w->Flush(spanned[i], offset - spanned[i]->Offset(), count);
            if (complete[i]) {
                w->Close(spanned[i]);
            }
        }
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        if (IsDataLost(failure)) {
            ReportLost(entry, torrent, {index});
        } else if (!Rivulo::Platform::IsCancellation(failure)) {
            SetError(torrent, Reason::WriteFailure, failure);
        }
        return false;
    }
    entry->MarkStored(index);
    return true;
}

// The stop: everything cached is written out; what cannot be is dropped, and the pieces that
// are not on disk are reported lost.
bool DiskManager::Impl::StopTorrent(const TorrentPtr& torrent, const EntryPtr& entry) {
    if (!torrent->HasMetadata()) {
        return true;
    }
    std::shared_ptr<const IDiskTorrent::FileList> files = torrent->Files();
    if (!files) {
        return true;
    }
    WriterPtr w = Writer();
    std::exception_ptr failure;
    for (const auto& file : *files) {
        try {
            w->Flush(file);
        } catch (...) {
            std::exception_ptr e = std::current_exception();
            if (!failure && !IsDataLost(e) && !Rivulo::Platform::IsCancellation(e)) {
                failure = e;
            }
        }
    }
    for (const auto& file : *files) {
        try {
            w->CancelOperations(file);
        } catch (...) {
            log.Write("cancelling the operations of a file failed");
        }
    }
    std::vector<int32_t> lost;
    const int64_t size = torrent->Size();
    const int32_t pieceLength = torrent->PieceLength();
    for (int32_t piece : entry->TakeUnflushed()) {
        const int64_t offset = int64_t{piece} * pieceLength;
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(pieceLength, size - offset));
        try {
            for (const auto& file : FilesOfPiece(*files, piece)) {
                w->Flush(file, offset - file->Offset(), count);
            }
        } catch (...) {
            lost.push_back(piece);
        }
    }
    if (failure) {
        SetError(torrent, Reason::WriteFailure, failure);
    }
    ReportLost(entry, torrent, std::move(lost));
    return !failure;
}

void DiskManager::QueueFlush(const TorrentPtr& manager, int32_t index, DiskIOCallback callback) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    const int64_t offset = int64_t{index} * manager->PieceLength();
    if (index < 0 || manager->PieceLength() <= 0 || offset >= manager->Size()) {
        throw ArgumentOutOfRangeException("index");
    }
    std::shared_ptr<const IDiskTorrent::FileList> files = manager->Files();
    if (!files) {
        throw ArgumentOutOfRangeException("index");
    }
    auto self = impl_;
    EntryPtr entry = self->EntryFor(manager);
    auto spanned = std::make_shared<std::vector<IDiskTorrent::FilePtr>>(FilesOfPiece(*files, index));
    auto start = [self, manager, entry, index, spanned, callback](std::vector<bool> complete) {
        self->RunOnLane(
            entry, true,
            [self, manager, entry, index, spanned, complete] {
                return self->FlushPiece(manager, entry, index, *spanned, complete);
            },
            callback);
    };
    // Which of the files are complete is the engine loop's to say: their bit fields change there.
    auto snapshot = [spanned] {
        std::vector<bool> complete;
        for (const auto& file : *spanned) {
            complete.push_back(file->BitField().AllTrue());
        }
        return complete;
    };
    if (self->engineLoop.IsInLoopContext()) {
        start(snapshot());
    } else if (!self->engineLoop.Post([start, snapshot] { start(snapshot()); })) {
        start(std::vector<bool>(spanned->size(), false));
    }
}

std::shared_ptr<Common::ManualResetEvent> DiskManager::CloseFileStreams(const TorrentPtr& manager) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    auto event = std::make_shared<Common::ManualResetEvent>(false);
    auto self = impl_;
    auto close = [self, manager, event] {
        if (self->disposed.load() || !manager->HasMetadata()) {
            event->Set();
            return;
        }
        if (self->ioLoop.IsInLoopContext()) {
            self->LoopTask();  // everything queued so far is started
        }
        EntryPtr entry = self->EntryFor(manager);
        entry->hashes.Clear();  // the files may change while they are closed
        self->RunOnLane(
            entry, false,
            [self, manager] {
                try {
                    if (auto files = manager->Files()) {
                        self->Writer()->Close(*files);
                    }
                } catch (...) {
                    std::exception_ptr failure = std::current_exception();
                    if (!Rivulo::Platform::IsCancellation(failure)) {
                        self->SetError(manager, Reason::WriteFailure, failure);
                    }
                    return false;
                }
                return true;
            },
            [self, entry, event](bool) { self->Signal(entry, event); });
    };
    if (!self->ioLoop.Post(close)) {
        close();
    }
    return event;
}

void DiskManager::CancelPendingOperations(const TorrentPtr& manager) {
    if (!manager || !manager->HasMetadata()) {
        return;
    }
    std::vector<Record> removed = impl_->ClearQueues(manager->InfoHash());
    for (Record& record : removed) {
        Impl::Complete(record, false);
    }
    auto self = impl_;
    EntryPtr entry = self->EntryFor(manager);
    entry->hashes.Clear();  // the files may change before the torrent runs again
    self->RunOnLane(
        entry, true, [self, manager, entry] { return self->StopTorrent(manager, entry); }, nullptr);
}

void DiskManager::MoveFiles(const TorrentPtr& manager, const std::filesystem::path& newRoot, bool overWriteExisting,
                            DiskIOCallback callback) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    if (newRoot.empty()) {
        throw ArgumentNullException("newRoot");
    }
    auto self = impl_;
    EntryPtr entry = self->EntryFor(manager);
    self->RunOnLane(
        entry, true,
        [self, manager, newRoot, overWriteExisting] {
            try {
                if (auto files = manager->Files()) {
                    self->Writer()->Move(newRoot, *files, overWriteExisting);
                }
            } catch (...) {
                self->SetError(manager, Reason::WriteFailure, std::current_exception());
                return false;
            }
            return true;
        },
        std::move(callback));
}

bool DiskManager::MoveFiles(const TorrentPtr& manager, const std::filesystem::path& newRoot, bool overWriteExisting) {
    StartPendingHandoff();
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    MoveFiles(manager, newRoot, overWriteExisting, [done](bool ok) { done->set_value(ok); });
    return result.get();
}

bool DiskManager::MoveFile(const TorrentPtr& manager, const FilePtr& file, const std::filesystem::path& newRoot) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    if (!file) {
        throw ArgumentNullException("file");
    }
    if (newRoot.empty()) {
        throw ArgumentNullException("newRoot");
    }
    StartPendingHandoff();
    auto self = impl_;
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    self->RunOnLane(
        self->EntryFor(manager), true,
        [self, manager, file, newRoot] {
            try {
                self->Writer()->Move(file, newRoot, false);
                file->SetTargetFolder(newRoot);
            } catch (...) {
                self->SetError(manager, Reason::WriteFailure, std::current_exception());
                return false;
            }
            return true;
        },
        [done](bool ok) { done->set_value(ok); });
    return result.get();
}

bool DiskManager::CheckAllFilesExist(const TorrentPtr& manager, std::span<const FilePtr> files) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    try {
        WriterPtr w = impl_->Writer();
        for (const FilePtr& file : files) {
            if (!w->Exists(file)) {
                return false;
            }
        }
        return true;
    } catch (...) {
        impl_->SetError(manager, Reason::ReadFailure, std::current_exception());
        return false;
    }
}

bool DiskManager::CheckAnyFilesExist(const TorrentPtr& manager) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    std::shared_ptr<const IDiskTorrent::FileList> files = manager->HasMetadata() ? manager->Files() : nullptr;
    if (!files) {
        return false;
    }
    try {
        WriterPtr w = impl_->Writer();
        for (const FilePtr& file : *files) {
            if (w->Exists(file)) {
                return true;
            }
        }
        return false;
    } catch (...) {
        impl_->SetError(manager, Reason::ReadFailure, std::current_exception());
        return false;
    }
}

bool DiskManager::CheckFileExists(const TorrentPtr& manager, const FilePtr& file) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    try {
        return impl_->Writer()->Exists(file);
    } catch (...) {
        impl_->SetError(manager, Reason::ReadFailure, std::current_exception());
        return false;
    }
}

}  // namespace Zelvano::Client
