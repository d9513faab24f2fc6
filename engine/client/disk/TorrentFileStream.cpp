/*
 * Tracks whether a torrent file has writes that are not yet synced, and keeps failures that a
 * destructor cannot throw. Write sets the dirty mark, and Flush clears it and syncs. The
 * destructor does a last flush and close and hands a failure to DeferredFailures, where Rethrow
 * raises it later for the same path.
 */
#include "engine/client/disk/TorrentFileStream.h"

#include "engine/core/ExceptionText.h"
#include "platform/core/Log.h"

namespace Zelvano::Client::PieceWriters {

namespace {
constexpr Rivulo::Platform::Logger log{"DiskWriter"};
}

void DeferredFailures::Record(const std::string& path, std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    // The first failure is the one that explains the loss.
    failures_.try_emplace(path, std::move(failure));
}

// Each recorded failure is thrown once. It is taken out under the lock and thrown after the lock
// is released.
void DeferredFailures::Rethrow(const std::string& path) {
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        auto it = failures_.find(path);
        if (it == failures_.end()) {
            return;
        }
        failure = std::move(it->second);
        failures_.erase(it);
    }
    std::rethrow_exception(failure);
}

// Moves the entry to its new key. If `to` already has a failure, insert keeps that one and the
// moved one is dropped.
void DeferredFailures::Rename(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex_);
    auto node = failures_.extract(from);
    if (!node.empty()) {
        node.key() = to;
        failures_.insert(std::move(node));
    }
}

TorrentFileStream::TorrentFileStream(std::shared_ptr<Common::TorrentFile> file,
                                     std::unique_ptr<Storage::StorageFile> stream, std::string path,
                                     std::shared_ptr<DeferredFailures> failures)
    : file_(std::move(file)), stream_(std::move(stream)), path_(std::move(path)), failures_(std::move(failures)) {}

// An exception must not leave a destructor, so all are caught. If Flush throws, Close is skipped
// and StorageFile's destructor still closes the descriptor.
TorrentFileStream::~TorrentFileStream() {
    try {
        Flush();
        stream_->Close();
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        log.Write("closing {} failed: {}", path_, DescribeException(failure));
        if (failures_) {
            failures_->Record(path_, failure);
        }
    }
}

void TorrentFileStream::Write(int64_t offset, std::span<const uint8_t> data) {
    if (!stream_->CanWrite()) {
        Storage::ThrowError(EBADF, "write", stream_->Path());
    }
    // Marked after the write: a flush that runs while it is in progress may miss it, and the mark
    // then makes the next flush (or the close) sync it.
    try {
        stream_->WriteAll(offset, data);
    } catch (...) {
        // A failed write may have stored part of its data, which needs a sync as well.
        dirty_.store(true, std::memory_order_release);
        throw;
    }
    dirty_.store(true, std::memory_order_release);
}

void TorrentFileStream::Flush() {
    // Cleared before the sync, so a write that finishes during it sets the mark again and is not
    // forgotten.
    if (!dirty_.exchange(false, std::memory_order_acq_rel)) {
        return;
    }
    try {
        stream_->DataSync();
    } catch (...) {
        // The data may still be unsynced, so the next flush has to try again.
        dirty_.store(true, std::memory_order_release);
        throw;
    }
}

}  // namespace Zelvano::Client::PieceWriters
