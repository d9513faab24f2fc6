/*
 * Keeps three levels of bookkeeping in step: a block's flags, its piece's totals and the peer's
 * count of outstanding requests. Flag setters adjust the totals, while CreateRequest and
 * CancelRequest also move the peer's count. Blocks reach their piece through a raw pointer, so
 * they are valid only while it lives.
 */
#include "engine/client/pickers/Piece.h"

#include <algorithm>

#include "engine/peer/PeerId.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/peer/messages/StandardMessages.h"

namespace Zelvano::Client {

std::atomic<int64_t> Block::requestTimeoutMs_{60'000};
std::atomic<uint64_t> Block::reopenings_{0};
std::atomic<uint64_t> Piece::receivedChanges_{0};

int32_t Block::PieceIndex() const noexcept { return piece_ != nullptr ? piece_->Index() : -1; }

void Block::SetRequested(bool value) noexcept {
    if (value != requested_) {
        piece_->SetTotalRequested(piece_->TotalRequested() + (value ? 1 : -1));
        requested_ = value;
        // A piece that was fully requested has a free block again, which an index of open pieces
        // would otherwise miss.
        if (!value) {
            reopenings_.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void Block::SetReceived(bool value) noexcept {
    if (value != received_) {
        piece_->SetTotalReceived(piece_->TotalReceived() + (value ? 1 : -1));
        received_ = value;
    }
}

void Block::SetWritten(bool value) noexcept {
    if (value != written_) {
        piece_->SetTotalWritten(piece_->TotalWritten() + (value ? 1 : -1));
        written_ = value;
    }
}

bool Block::RequestTimedOut(TimePoint now) const noexcept {
    if (received_ || !requestedOff_) {
        return false;
    }
    // With a 60 s timeout, a request sent at 0 s to a peer whose last block came at 50 s times out
    // only after 110 s.
    const TimePoint since = std::max(requestedAt_, requestedOff_->LastBlockReceived());
    return now - since > RequestTimeout();
}

std::shared_ptr<Messages::Standard::RequestMessage> Block::CreateRequest(PeerId& peer, TimePoint now) {
    SetRequested(true);
    // The peer must already be owned by a shared_ptr, or shared_from_this throws.
    requestedOff_ = peer.shared_from_this();
    requestedAt_ = now;
    peer.SetAmRequestingPiecesCount(peer.AmRequestingPiecesCount() + 1);
    return std::make_shared<Messages::Standard::RequestMessage>(PieceIndex(), startOffset_, requestLength_);
}

// The early return stops a second cancel from lowering the peer's count twice. The peer is
// released last because its count is still needed.
void Block::CancelRequest() noexcept {
    if (!requested_) {
        return;
    }
    SetRequested(false);
    if (requestedOff_) {
        requestedOff_->SetAmRequestingPiecesCount(requestedOff_->AmRequestingPiecesCount() - 1);
    }
    requestedOff_.reset();
}

int32_t Block::IndexOf(std::span<const Block> blocks, int32_t startOffset, int32_t blockLength) noexcept {
    if (startOffset < 0) {
        return -1;
    }
    const int32_t index = startOffset / Piece::BlockSize;
    if (static_cast<size_t>(index) >= blocks.size()) {
        return -1;
    }
    // Division rounds down, so offset 32769 also lands on block 2; the exact comparison rejects
    // it.
    const Block& block = blocks[static_cast<size_t>(index)];
    return block.StartOffset() == startOffset && block.RequestLength() == blockLength ? index : -1;
}

Piece::Piece(int32_t index, int32_t pieceLength, int64_t torrentSize) : index_(index) {
    if (pieceLength < 1) {
        throw ArgumentOutOfRangeException("pieceLength");
    }
    // Widened before multiplying, as offsets in a large torrent exceed 32 bits.
    const int64_t start = static_cast<int64_t>(index) * pieceLength;
    if (index < 0 || start >= torrentSize) {
        throw ArgumentOutOfRangeException("index");
    }
    // The last piece may be short; every other one has the full length.
    const int64_t length = std::min<int64_t>(pieceLength, torrentSize - start);
    // Rounds up: 40000 bytes give 3 blocks, of 16384, 16384 and 7232.
    const auto count = static_cast<int32_t>((length + BlockSize - 1) / BlockSize);
    blocks_.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const int64_t offset = static_cast<int64_t>(i) * BlockSize;
        blocks_.emplace_back(this, static_cast<int32_t>(offset),
                             static_cast<int32_t>(std::min<int64_t>(BlockSize, length - offset)));
    }
}

// Without a piece nothing is equal, not even the object to itself. Two absent peers match, but one
// absent peer does not. The torrent is not compared.
bool BlockEventArgs::Equals(const BlockEventArgs& other) const noexcept {
    if (!piece_ || !other.piece_ || !piece_->Equals(*other.piece_)) {
        return false;
    }
    if (id_ != other.id_ && (!id_ || !other.id_ || !id_->Equals(*other.id_))) {
        return false;
    }
    return block_.Equals(other.block_);
}

}  // namespace Zelvano::Client
