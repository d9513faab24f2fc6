// A piece's SHA-1 for BeginGetHash: what was hashed as its blocks were written (PieceHashes) is
// not read again; the rest is read back in 16 KiB reads through the read queue, up to kHashWindow
// of them queued at once (one pooled buffer each), and hashed in order as they arrive. The result,
// or nothing when a read failed, reaches the engine loop.

#include "engine/client/disk/DiskManagerImpl.h"

#include "engine/core/BlockSize.h"
#include "engine/core/BufferManager.h"

namespace Zelvano::Client {

using namespace DiskDetail;

struct DiskManager::Impl::HashState {
    TorrentPtr torrent;
    EntryPtr entry;
    std::shared_ptr<const IDiskTorrent::FileList> files;
    int64_t start = 0;
    int64_t end = 0;
    int32_t blocks = 0;
    HashCallback callback;

    std::mutex mutex;  // guards the members below
    std::array<Buffer, kHashWindow> buffers;
    std::array<bool, kHashWindow> ready{};
    int32_t nextRead = 0;  // the next block to queue
    int32_t nextHash = 0;  // the next block to hash
    int32_t outstanding = 0;
    bool hashing = false;  // a thread is appending; arrivals leave the rest to it
    bool failed = false;
    Rivulo::Platform::Sha1 sha;  // used by the hashing thread only

    int32_t CountOf(int32_t block) const {
        return static_cast<int32_t>(std::min<int64_t>(kBlockSize, end - (start + int64_t{block} * kBlockSize)));
    }
};

void DiskManager::Impl::StartHash(const std::shared_ptr<HashState>& state) {
    std::vector<int32_t> issue;
    {
        std::lock_guard lock(state->mutex);
        while (state->nextRead < state->blocks && state->nextRead < kHashWindow) {
            issue.push_back(state->nextRead++);
            ++state->outstanding;
        }
    }
    for (int32_t block : issue) {
        HashRead(state, block);
    }
}

void DiskManager::Impl::HashRead(const std::shared_ptr<HashState>& state, int32_t block) {
    const int32_t count = state->CountOf(block);
    auto io = std::make_shared<BufferedIO>();
    io->Initialise(state->torrent,
                   state->buffers[static_cast<size_t>(block % kHashWindow)].Span().first(static_cast<size_t>(count)),
                   state->start + int64_t{block} * kBlockSize, count, state->torrent->PieceLength(), state->files);
    std::weak_ptr<Impl> weak = weak_from_this();
    io->SetCallback([weak, state, block](bool ok) {
        if (auto self = weak.lock()) {
            self->HashArrived(state, block, ok);
        }
    });
    Queue(Record{std::move(io), state->entry}, false);
}

void DiskManager::Impl::HashArrived(const std::shared_ptr<HashState>& state, int32_t block, bool ok) {
    HashState& s = *state;
    std::unique_lock lock(s.mutex);
    --s.outstanding;
    if (ok) {
        s.ready[static_cast<size_t>(block % kHashWindow)] = true;
    } else {
        s.failed = true;
    }
    if (s.hashing) {
        return;
    }
    s.hashing = true;
    // Hashing takes a while: a transfer handed to this thread must not wait for it.
    StartPendingHandoff();
    for (;;) {
        if (s.failed) {
            // The buffers go back once no read can fill them any more.
            s.hashing = false;
            if (s.outstanding == 0) {
                lock.unlock();
                FinishHash(state, std::nullopt);
            }
            return;
        }
        const size_t slot = static_cast<size_t>(s.nextHash % kHashWindow);
        if (!s.ready[slot]) {
            break;
        }
        s.ready[slot] = false;
        const int32_t count = s.CountOf(s.nextHash);
        lock.unlock();
        s.sha.Append(s.buffers[slot].Span().first(static_cast<size_t>(count)));
        lock.lock();
        if (++s.nextHash == s.blocks) {
            lock.unlock();
            FinishHash(state, s.sha.Finish());
            return;
        }
        if (s.nextRead < s.blocks && !s.failed) {
            const int32_t next = s.nextRead++;
            ++s.outstanding;
            lock.unlock();
            HashRead(state, next);  // into the slot just hashed
            lock.lock();
        }
    }
    s.hashing = false;
}

void DiskManager::Impl::FinishHash(const std::shared_ptr<HashState>& state, std::optional<Sha1Value> value) {
    HashCallback callback;
    {
        std::lock_guard lock(state->mutex);
        for (Buffer& buffer : state->buffers) {
            buffer = Buffer();
        }
        callback = std::move(state->callback);
    }
    if (callback && !engineLoop.Post([callback, value] { callback(value); })) {
        log.Write("a piece hash was dropped: the engine loop has stopped");
    }
}

void DiskManager::BeginGetHash(const TorrentPtr& manager, int32_t pieceIndex, HashCallback callback) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    const int64_t pieceLength = manager->PieceLength();
    const int64_t offset = int64_t{pieceIndex} * pieceLength;
    if (pieceIndex < 0 || pieceLength <= 0 || offset >= manager->Size()) {
        throw ArgumentOutOfRangeException("pieceIndex");
    }
    EntryPtr entry = impl_->EntryFor(manager);
    const int64_t end = std::min(offset + pieceLength, manager->Size());
    // What was hashed as it was written is not read again; most often that is all of it.
    std::optional<PieceHashes::Partial> partial = entry->hashes.Take(pieceIndex);
    if (partial && partial->Hashed >= end - offset) {
        if (!impl_->engineLoop.Post([callback = std::move(callback), value = partial->Sha.Finish()] { callback(value); })) {
            log.Write("a piece hash was dropped: the engine loop has stopped");
        }
        return;
    }
    auto state = std::make_shared<Impl::HashState>();
    state->torrent = manager;
    state->entry = std::move(entry);
    state->files = manager->Files();
    state->start = offset + (partial ? partial->Hashed : 0);
    state->end = end;
    if (partial) {
        state->sha = std::move(partial->Sha);
    }
    state->blocks = static_cast<int32_t>((state->end - state->start + kBlockSize - 1) / kBlockSize);
    for (int32_t i = 0; i < std::min(state->blocks, Impl::kHashWindow); ++i) {
        state->buffers[static_cast<size_t>(i)] = BufferManager::Shared().GetBuffer(kBlockSize);
    }
    state->callback = std::move(callback);
    impl_->StartHash(state);
}

}  // namespace Zelvano::Client
