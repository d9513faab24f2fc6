#pragma once

// The innermost picker outside the end game: it keeps the pieces being downloaded, chooses the
// next block to ask a peer for, accepts or refuses arriving blocks and cancels requests. The
// decorators above it choose the candidates and the window; this one chooses among them.

#include <cstdint>

#include "engine/client/pickers/PiecePicker.h"
#include "engine/client/pickers/SortList.h"
#include "platform/core/Clock.h"

namespace Zelvano::Client {

class StandardPicker : public PiecePicker {
public:
    // The torrent's piece length and total size lay out the pieces it creates; the clock stamps
    // requests and decides time-outs.
    StandardPicker(int32_t pieceLength, int64_t torrentSize,
                   const Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());

    void CancelRequest(PeerId& peer, int32_t piece, int32_t startOffset, int32_t length) override;
    void CancelRequests(PeerId& peer) override;
    void CancelTimedOutRequests() override;
    RequestPtr ContinueExistingRequest(PeerId& peer) override;
    int32_t CurrentRequestCount() override;
    PieceList ExportActiveRequests() override;
    void Initialise(const std::shared_ptr<Common::BitField>& bitfield, const TorrentFiles& files,
                    const PieceList& requests) override;
    bool IsInteresting(const Common::BitField& bitfield) override;
    using PiecePicker::PickPiece;
    BundlePtr PickPiece(PeerId& id, const Common::BitField& peerBitfield, const ConnectedPeerList& otherPeers,
                        int32_t count, int32_t startIndex, int32_t endIndex) override;
    void Reset() override;
    bool ValidatePiece(PeerId& peer, int32_t pieceIndex, int32_t startOffset, int32_t length,
                       PiecePtr& piece) override;
    void OnPieceHashed(const PiecePtr& piece) override;
    bool ReadsOnlyWindow() const override { return true; }

    // The first piece of a run of at least `pieceCount` consecutive candidates that nobody is
    // downloading, searched from `start` to `end`; a run that reaches the window's end may go on
    // past it, but only through candidates. With no such run, the longest one (the earlier on a
    // tie) and pieceCount lowered to its length; -1 when there is none.
    int32_t CanRequest(const Common::BitField& bitfield, int32_t start, int32_t end, int32_t& pieceCount) const;
    // The pieces being downloaded, ascending by index.
    const SortList<PiecePtr, PieceOrder>& Requests() const noexcept { return requests_; }
    // Blocks received over the pieces being downloaded (what the end-game switch counts).
    int64_t ReceivedBlocks() const noexcept;

    int32_t PieceLength() const noexcept { return pieceLength_; }
    int64_t TorrentSize() const noexcept { return torrentSize_; }

private:
    struct Continuation {
        Piece* own = nullptr;  // a piece whose first block this peer was asked for
        Piece* any = nullptr;  // the first piece this peer may help with
    };
    Continuation ScanExisting(PeerId& peer);
    RequestPtr RequestFirstFree(Piece& piece, PeerId& peer);
    RequestPtr GetFromList(PeerId& peer, const Common::BitField& bitfield, std::vector<int32_t>& pieces);
    BundlePtr GetStandardRequest(PeerId& peer, const Common::BitField& current, int32_t start, int32_t end,
                                 int32_t count);
    bool AlreadyRequested(int32_t index) const;
    int32_t Find(int32_t index) const;
    template <typename Predicate>
    void CancelWhere(Predicate predicate);

    // The pieces of requests_ that may have blocks left to ask for, ascending: continuation looks
    // only at these. Blocks are only ever reopened by a cancel or a release, which Block counts;
    // when the count moved behind this picker's back the index is rebuilt.
    void OpenAdd(const PiecePtr& piece);
    void OpenRebuild();
    void OpenSync() {
        if (Block::Reopenings() != seenReopenings_) {
            OpenRebuild();
        }
    }

    int32_t pieceLength_;
    int64_t torrentSize_;
    const Rivulo::Platform::IClock& clock_;
    SortList<PiecePtr, PieceOrder> requests_;
    std::vector<PiecePtr> open_;
    uint64_t seenReopenings_ = 0;

    // ReceivedBlocks, kept while no piece's received count moved (Piece::ReceivedChanges): pieces
    // that join or leave requests_ adjust it, anything else makes the next call sum again.
    void ReceivedAdd(const Piece& piece, int sign) noexcept {
        if (receivedKnown_ && receivedSeen_ == Piece::ReceivedChanges()) {
            received_ += sign * piece.TotalReceived();
        }
    }
    mutable int64_t received_ = 0;
    mutable uint64_t receivedSeen_ = 0;
    mutable bool receivedKnown_ = false;
};

// The requesting peer of a block and a given peer are the same peer (the same connection, or
// equal peer records).
bool SamePeer(const std::shared_ptr<PeerId>& requester, const PeerId& peer) noexcept;

}  // namespace Zelvano::Client
