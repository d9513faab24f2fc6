#pragma once

// Near the end of a download the last blocks are asked of several peers at once; when one copy
// arrives the other requests for it are cancelled. A peer choking the client gets nothing, and no
// peer gets a request while it has more than PieceManager::MaxEndGameRequests outstanding.
//
// A request record keeps its piece and its peer alive. The piece's own block records the latest
// peer it was asked of (so a chain that takes the piece over can still cancel or time it out) and,
// once accepted, the peer that delivered it (so a piece that fails its check blames someone).

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/client/pickers/PiecePicker.h"
#include "platform/core/Clock.h"

namespace Zelvano::Client {

class EndGamePicker : public PiecePicker {
public:
    struct Request {
        PiecePtr Piece;
        int32_t BlockIndex;
        std::shared_ptr<PeerId> Peer;
        Client::Block::TimePoint RequestedAt;

        const Client::Block& GetBlock() const noexcept { return (*Piece)[BlockIndex]; }
    };

    EndGamePicker(int32_t pieceLength, int64_t torrentSize,
                  const Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());

    void CancelRequest(PeerId& peer, int32_t piece, int32_t startOffset, int32_t length) override;
    void CancelRequests(PeerId& peer) override;
    void CancelTimedOutRequests() override;
    RequestPtr ContinueExistingRequest(PeerId&) override { return nullptr; }
    int32_t CurrentRequestCount() override { return static_cast<int32_t>(requests_.size()); }
    PieceList ExportActiveRequests() override { return pieces_; }
    void Initialise(const std::shared_ptr<Common::BitField>& bitfield, const TorrentFiles& files,
                    const PieceList& requests) override;
    bool IsInteresting(const Common::BitField& bitfield) override { return !bitfield.AllFalse(); }
    using PiecePicker::PickPiece;
    BundlePtr PickPiece(PeerId& id, const Common::BitField& peerBitfield, const ConnectedPeerList& otherPeers,
                        int32_t count, int32_t startIndex, int32_t endIndex) override;
    void Reset() override { requests_.clear(); }
    bool ValidatePiece(PeerId& peer, int32_t pieceIndex, int32_t startOffset, int32_t length,
                       PiecePtr& piece) override;
    void OnPieceHashed(const PiecePtr&) override {}

    const PieceList& Pieces() const noexcept { return pieces_; }
    const std::vector<Request>& Requests() const noexcept { return requests_; }

private:
    void LoadPieces(const Common::BitField& bitfield);
    bool AlreadyRequested(const Piece& piece, int32_t block, const PeerId& peer) const;
    BundlePtr Ask(PeerId& id, const PiecePtr& piece, int32_t block);
    // Removes the records that match; those not yet answered lower their peer's count, and with
    // sendCancel the peer is sent a cancel for them.
    template <typename Predicate>
    void CancelWhere(Predicate predicate, bool sendCancel);

    int32_t pieceLength_;
    int64_t torrentSize_;
    const Rivulo::Platform::IClock& clock_;
    PieceList pieces_;
    std::unordered_map<int32_t, PiecePtr> loaded_;  // pieces_ by index
    std::vector<Request> requests_;
};

}  // namespace Zelvano::Client
