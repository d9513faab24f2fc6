#pragma once

// The unchoker of initial seeding: a complete torrent claims to have nothing and offers its pieces a
// few at a time through Have messages, each piece to one peer at a time and never one that some peer
// is already known to have. Peers whose pieces turn up at other peers are offered more; while the
// upload slots are full, a peer that does not pass its pieces on is offered fewer.
//
// An offer is retired when any peer reports the piece, when its peer goes or is choked, and when its
// peer is not interested and the offer is OfferGrace old: a "not interested" may have been sent before
// the peer saw our latest offers, and retiring those at once would hand them to another peer while
// this one is about to download them. Once every block of an offered piece has been requested (each distinct block counted
// once) the offer no longer counts against its peer, but the piece is offered to nobody else until
// it is retired: its taker is still downloading it.
//
// Engine loop only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/client/choking/Unchoker.h"
#include "engine/metainfo/BitField.h"

namespace Zelvano::Client {

struct ChokeData {
    using TimePoint = Rivulo::Platform::IClock::TimePoint;

    ChokeData(std::shared_ptr<PeerId> peer, int32_t pieceCount, TimePoint now);

    TimePoint LastChoked;
    std::shared_ptr<PeerId> Peer;
    // Offered to this peer and not reported by any other peer since.
    Common::BitField CurrentPieces;
    // Offered pieces that later turned up at another peer.
    int32_t SharedPieces = 0;
    std::optional<TimePoint> LastUnchoked;
    int32_t TotalPieces = 0;
    // Pieces this peer has been sent a Have for.
    Common::BitField Announced;

    double ShareRatio() const noexcept {
        return (static_cast<double>(SharedPieces) + 1) / (static_cast<double>(TotalPieces) + 1);
    }
};

struct SeededPiece {
    using TimePoint = Rivulo::Platform::IClock::TimePoint;

    SeededPiece(std::shared_ptr<PeerId> peer, int32_t index, int32_t totalBlocks, TimePoint now);

    int32_t Index;
    std::shared_ptr<PeerId> Peer;
    int32_t BlocksSent = 0;
    TimePoint SeededAt;
    int32_t TotalBlocks;
    // The blocks requested so far, each counted once.
    std::vector<bool> Requested;

    bool FullyRequested() const noexcept { return BlocksSent >= TotalBlocks; }
};

class InitialSeedUnchoker final : public Unchoker {
public:
    static constexpr int32_t MaxAdvertised = 4;
    static constexpr std::chrono::seconds OfferGrace{10};

    // pieceLength and totalSize give the real length of each piece (the last one is shorter).
    InitialSeedUnchoker(IChokingTorrent& torrent, int32_t pieceCount, int32_t pieceLength, int64_t totalSize,
                        const Clock& clock = Rivulo::Platform::SystemClock::Instance());

    int32_t PeerCount() const noexcept { return static_cast<int32_t>(peers_.size()); }
    // Some known peer is choked by the client and interested.
    bool PendingUnchoke() const;
    // Every piece is known to be at some peer.
    bool Complete() const noexcept { return bitfield_.AllTrue(); }

    void PeerConnected(const std::shared_ptr<PeerId>& id);
    void PeerDisconnected(const PeerId& id);
    // The peer reports piece index (already checked against the piece count).
    void ReceivedHave(const PeerId& id, int32_t index);
    void ReceivedNotInterested(const PeerId& id);
    // The peer requested the block at offset of the piece.
    void SentBlock(const PeerId& id, int32_t index, int64_t offset);

    void Choke(PeerId& id) override;
    void UnchokeReview() override;

    const std::vector<ChokeData>& Peers() const noexcept { return peers_; }
    const std::vector<SeededPiece>& AdvertisedPieces() const noexcept { return advertisedPieces_; }
    const Common::BitField& KnownPieces() const noexcept { return bitfield_; }
    ChokeData* DataOf(const PeerId& id);

    // The real length of a piece and its count of 16 KiB blocks.
    int64_t PieceLength(int32_t index) const noexcept;
    int32_t TotalBlocks(int32_t index) const noexcept;

private:
    void TryAdvertisePiece(ChokeData& data);
    void TryChoke(ChokeData& data);
    void TryUnchoke(ChokeData& data);
    void RemoveOffersTo(const PeerId& id);
    // The peer's offers that have waited OfferGrace since they were made or last requested from.
    void RemoveStaleOffersTo(const PeerId& id);

    std::vector<SeededPiece> advertisedPieces_;
    Common::BitField bitfield_;
    std::vector<ChokeData> peers_;
    Common::BitField temp_;
    int32_t pieceCount_;
    int32_t pieceLength_;
    int64_t totalSize_;
};

}  // namespace Zelvano::Client
