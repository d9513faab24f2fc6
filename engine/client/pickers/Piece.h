#pragma once

// A piece being downloaded and its 16 KiB blocks. A block lives inside its piece's array and keeps
// the piece's counters in step with its three flags. Pieces are held by shared_ptr: the pickers,
// the end-game records and the disk writes in flight all keep the piece alive while they use it,
// and a block keeps the peer it was requested from alive, so no record outlives what it names.
//
// Engine loop only.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/BlockSize.h"
#include "platform/core/Clock.h"

namespace Zelvano::Client {

class PeerId;
class Piece;
class IPieceTorrent;

namespace Messages::Standard {
class RequestMessage;
}

class Block {
public:
    using TimePoint = Rivulo::Platform::IClock::TimePoint;
    using Duration = std::chrono::milliseconds;

    Block(Piece* piece, int32_t startOffset, int32_t requestLength) noexcept
        : piece_(piece), startOffset_(startOffset), requestLength_(requestLength) {}

    int32_t PieceIndex() const noexcept;
    int32_t StartOffset() const noexcept { return startOffset_; }
    int32_t RequestLength() const noexcept { return requestLength_; }
    Piece* OwningPiece() const noexcept { return piece_; }

    // The peer the block was last requested from, or null.
    const std::shared_ptr<PeerId>& RequestedOff() const noexcept { return requestedOff_; }
    void SetRequestedOff(std::shared_ptr<PeerId> peer) noexcept { requestedOff_ = std::move(peer); }
    // When the request went out (meaningful while RequestedOff is set).
    TimePoint RequestedAt() const noexcept { return requestedAt_; }
    void SetRequestedAt(TimePoint when) noexcept { requestedAt_ = when; }

    // Changing a flag moves the owning piece's matching counter; setting the value it has changes
    // nothing.
    bool Requested() const noexcept { return requested_; }
    void SetRequested(bool value) noexcept;
    bool Received() const noexcept { return received_; }
    void SetReceived(bool value) noexcept;
    bool Written() const noexcept { return written_; }
    void SetWritten(bool value) noexcept;

    // Not received, requested from someone, and nothing has come from that peer for longer than
    // RequestTimeout since the request went out or since the peer's last block, whichever is
    // later. Keep-alives and other messages do not hold a request open.
    bool RequestTimedOut(TimePoint now) const noexcept;

    // Marks the block requested from the peer, stamps the time, counts the request on the peer and
    // returns the request message.
    std::shared_ptr<Messages::Standard::RequestMessage> CreateRequest(PeerId& peer, TimePoint now);
    // A requested block goes back to not requested and the peer's count falls; otherwise nothing.
    void CancelRequest() noexcept;

    // The block number startOffset / 16384 when that block exists with exactly this offset and
    // length, else -1.
    static int32_t IndexOf(std::span<const Block> blocks, int32_t startOffset, int32_t blockLength) noexcept;

    // Same piece index, start offset and length.
    bool Equals(const Block& other) const noexcept {
        return PieceIndex() == other.PieceIndex() && startOffset_ == other.startOffset_ &&
               requestLength_ == other.requestLength_;
    }
    friend bool operator==(const Block& a, const Block& b) noexcept { return a.Equals(b); }
    int32_t GetHashCode() const noexcept { return PieceIndex() ^ requestLength_ ^ startOffset_; }

    // How many times any block went from requested back to not requested (cancels, releases),
    // for pickers that keep an index of pieces with blocks left to request.
    static uint64_t Reopenings() noexcept { return reopenings_.load(std::memory_order_relaxed); }

    // Shared by every block; 60 s at start-up.
    static Duration RequestTimeout() noexcept { return Duration(requestTimeoutMs_.load(std::memory_order_relaxed)); }
    static void SetRequestTimeout(Duration value) noexcept {
        requestTimeoutMs_.store(value.count(), std::memory_order_relaxed);
    }

private:
    Piece* piece_;
    int32_t startOffset_;
    std::shared_ptr<PeerId> requestedOff_;
    int32_t requestLength_;
    bool requested_ = false;
    bool received_ = false;
    bool written_ = false;
    TimePoint requestedAt_{};

    static std::atomic<int64_t> requestTimeoutMs_;
    static std::atomic<uint64_t> reopenings_;
};

class Piece {
public:
    static constexpr int32_t BlockSize = kBlockSize;

    // The block layout of piece `index` of a torrent of `torrentSize` bytes cut in pieces of
    // `pieceLength`: 16 KiB blocks, the last one shortened to what is left. ArgumentOutOfRange
    // ("pieceLength") for a length below 1, ("index") for a piece that does not exist.
    Piece(int32_t index, int32_t pieceLength, int64_t torrentSize);

    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;

    int32_t Index() const noexcept { return index_; }
    std::span<Block> Blocks() noexcept { return blocks_; }
    std::span<const Block> Blocks() const noexcept { return blocks_; }
    int32_t BlockCount() const noexcept { return static_cast<int32_t>(blocks_.size()); }
    Block& operator[](int32_t block) noexcept { return blocks_[static_cast<size_t>(block)]; }
    const Block& operator[](int32_t block) const noexcept { return blocks_[static_cast<size_t>(block)]; }
    auto begin() noexcept { return blocks_.begin(); }
    auto end() noexcept { return blocks_.end(); }
    auto begin() const noexcept { return blocks_.begin(); }
    auto end() const noexcept { return blocks_.end(); }

    int32_t TotalReceived() const noexcept { return totalReceived_; }
    void SetTotalReceived(int32_t value) noexcept {
        totalReceived_ = value;
        receivedChanges_.fetch_add(1, std::memory_order_relaxed);
    }
    // How many times any piece's received count was set, for pickers that keep a sum of them.
    static uint64_t ReceivedChanges() noexcept { return receivedChanges_.load(std::memory_order_relaxed); }
    int32_t TotalRequested() const noexcept { return totalRequested_; }
    void SetTotalRequested(int32_t value) noexcept { totalRequested_ = value; }
    int32_t TotalWritten() const noexcept { return totalWritten_; }
    void SetTotalWritten(int32_t value) noexcept { totalWritten_ = value; }

    bool AllBlocksRequested() const noexcept { return totalRequested_ == BlockCount(); }
    bool AllBlocksReceived() const noexcept { return totalReceived_ == BlockCount(); }
    bool AllBlocksWritten() const noexcept { return totalWritten_ == BlockCount(); }
    bool NoBlocksRequested() const noexcept { return totalRequested_ == 0; }

    // By index; an absent other piece counts as smaller.
    int CompareTo(const Piece* other) const noexcept {
        if (other == nullptr) {
            return 1;
        }
        return index_ < other->index_ ? -1 : (index_ > other->index_ ? 1 : 0);
    }
    bool Equals(const Piece& other) const noexcept { return index_ == other.index_; }
    int32_t GetHashCode() const noexcept { return index_; }

private:
    std::vector<Block> blocks_;
    int32_t index_;
    int32_t totalReceived_ = 0;
    int32_t totalRequested_ = 0;
    int32_t totalWritten_ = 0;

    static std::atomic<uint64_t> receivedChanges_;
};

using PiecePtr = std::shared_ptr<Piece>;

// One accepted block, as the piece manager reports it away from the engine loop.
class BlockEventArgs {
public:
    BlockEventArgs(std::shared_ptr<IPieceTorrent> manager, const Block& block, std::shared_ptr<PeerId> id,
                   PiecePtr piece)
        : manager_(std::move(manager)), block_(block), id_(std::move(id)), piece_(std::move(piece)) {}

    // The torrent the block belongs to.
    const std::shared_ptr<IPieceTorrent>& TorrentManager() const noexcept { return manager_; }
    // A copy taken when the block was accepted; Piece keeps its piece alive.
    const Block& GetBlock() const noexcept { return block_; }
    const std::shared_ptr<PeerId>& ID() const noexcept { return id_; }
    const PiecePtr& GetPiece() const noexcept { return piece_; }

    // Same piece index, same peer (peer-record equality) and an equal block.
    bool Equals(const BlockEventArgs& other) const noexcept;
    int32_t GetHashCode() const noexcept { return block_.GetHashCode(); }

private:
    std::shared_ptr<IPieceTorrent> manager_;
    Block block_;
    std::shared_ptr<PeerId> id_;
    PiecePtr piece_;
};

}  // namespace Zelvano::Client
