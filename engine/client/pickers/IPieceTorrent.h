#pragma once

// The torrent as its piece manager sees it: the layout of its pieces, its connected peers, the
// disk manager's writes and piece hashes, the engine loop's timeouts, and the results the manager
// hands back (a piece checked, a piece to announce, a peer to drop). The torrent manager
// implements it; tests use small fakes.
//
// Every member is called on the engine loop, and every callback must be delivered on the engine
// loop too (never inline from another thread). A callback may arrive after the piece manager is
// gone; the manager guards itself against that.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/client/pickers/PiecePicker.h"
#include "platform/core/Clock.h"

namespace Zelvano::Client {

// How a queued block write ended.
enum class WriteResult {
    Written,
    // The write failed; it may be tried again.
    Failed,
    // The torrent stopped (or was removed) and its pending operations were cancelled: the block
    // must not be written again.
    Cancelled,
};

class IPieceTorrent {
public:
    using Duration = std::chrono::milliseconds;
    // The 20-byte SHA-1 of a piece, or nothing when reading it back failed.
    using HashCallback = std::function<void(std::optional<std::vector<uint8_t>>)>;

    virtual ~IPieceTorrent() = default;

    // False while a torrent started from a magnet link has no metadata; then nothing below about
    // pieces is asked.
    virtual bool HasMetadata() const = 0;
    virtual int32_t PieceLength() const = 0;
    // The total size in bytes.
    virtual int64_t Size() const = 0;
    // The metainfo's hash for this piece matches (Hashes.IsValid).
    virtual bool IsValidHash(std::span<const uint8_t> hash, int32_t pieceIndex) const = 0;
    // Every wanted file is complete.
    virtual bool Complete() const = 0;
    // Still registered with an engine (a removed torrent's blocks are not written).
    virtual bool IsRegistered() const = 0;
    virtual const ConnectedPeerList& ConnectedPeers() const = 0;
    // The peer is an HTTP web seed (it is asked for whole pieces, at least 2 MiB per pick).
    virtual bool IsWebSeed(const PeerId& id) const = 0;
    virtual const Rivulo::Platform::IClock& Clock() const = 0;
    // This object as a shared pointer, the sender of BlockReceived; null when it is not shared.
    virtual std::shared_ptr<IPieceTorrent> Shared() = 0;
    // The lock other threads take to read the torrent's bit field; the piece manager holds it while
    // it sets a bit. None when nobody reads the field off the loop.
    virtual std::mutex* BitFieldLock() const { return nullptr; }

    // Queues a write of `data` at the torrent offset; `data` stays valid until `done` has run.
    virtual void QueueWrite(int64_t offset, std::span<const uint8_t> data, std::function<void(WriteResult)> done) = 0;
    // One block write of a batch.
    struct BlockWrite {
        int64_t offset = 0;
        std::span<const uint8_t> data;  // valid until the batch's `done` has run
        bool canWait = false;           // its piece is not complete: the write may wait for more of it
    };
    // Queues the writes together; `done` runs once with one result per write, in order. By default
    // each goes through QueueWrite and `done` follows the last of them.
    virtual void QueueWrites(std::vector<BlockWrite> writes, std::function<void(std::vector<WriteResult>)> done) {
        if (writes.empty()) {
            done({});
            return;
        }
        struct Batch {
            std::vector<WriteResult> results;
            size_t remaining = 0;
            std::function<void(std::vector<WriteResult>)> done;
        };
        auto batch = std::make_shared<Batch>();
        batch->results.assign(writes.size(), WriteResult::Failed);
        batch->remaining = writes.size();
        batch->done = std::move(done);
        for (size_t i = 0; i < writes.size(); ++i) {
            QueueWrite(writes[i].offset, writes[i].data, [batch, i](WriteResult result) {
                batch->results[i] = result;
                if (--batch->remaining == 0) {
                    batch->done(std::move(batch->results));
                }
            });
        }
    }
    // Runs `work` on the engine loop once the task running now has ended, so that what that task
    // queues is gathered into one batch; by default at once.
    virtual void Defer(std::function<void()> work) { work(); }
    // Delivers the piece's SHA-1 (taken as it was written, or read back).
    virtual void BeginGetHash(int32_t pieceIndex, HashCallback done) = 0;
    // Runs `work` once on the engine loop after `delay`.
    virtual void QueueTimeout(Duration delay, std::function<void()> work) = 0;
    // From any thread: runs `work` on the engine loop and waits (inline on the loop itself).
    virtual void QueueWait(const std::function<void()>& work) = 0;

    // A piece's check is done; its bit in the torrent's bit field is already set to `passed`
    // (the torrent raises PieceHashed).
    virtual void HashedPiece(int32_t pieceIndex, bool passed) = 0;
    // A piece that passed, to announce to the peers with have messages (finishedPieces).
    virtual void AddFinishedPiece(int32_t pieceIndex) = 0;
    // Closes the peer's connection with this reason (the connection manager's cleanup follows).
    virtual void CloseConnection(PeerId& id, const std::string& reason) = 0;
};

}  // namespace Zelvano::Client
