/*
 * Keeps a record per peer and a record per offered piece, and lets events and the periodic review
 * change both. ReceivedHave and SentBlock update the records as peers report and request pieces;
 * UnchokeReview first reassigns upload slots, then merges the peers' bitfields, retires offers and
 * makes new ones. Records are matched by the address of the PeerId, so a departing peer must lose
 * its record and its offers together. The order of peers_ is the queue for slots, and Choke sends
 * a peer to its back.
 */
#include "engine/client/choking/InitialSeedUnchoker.h"

#include <algorithm>

#include "engine/client/TorrentSettings.h"
#include "engine/core/BlockSize.h"
#include "engine/peer/PeerId.h"
#include "engine/peer/messages/StandardMessages.h"

namespace Zelvano::Client {

using Messages::Standard::HaveMessage;

ChokeData::ChokeData(std::shared_ptr<PeerId> peer, int32_t pieceCount, TimePoint now)
    : LastChoked(now), Peer(std::move(peer)), CurrentPieces(pieceCount), Announced(pieceCount) {}

// A block count of zero or less gives an empty Requested, and such an offer counts as fully
// requested from the start.
SeededPiece::SeededPiece(std::shared_ptr<PeerId> peer, int32_t index, int32_t totalBlocks, TimePoint now)
    : Index(index),
      Peer(std::move(peer)),
      SeededAt(now),
      TotalBlocks(totalBlocks),
      Requested(static_cast<size_t>(std::max(totalBlocks, 0)), false) {}

InitialSeedUnchoker::InitialSeedUnchoker(IChokingTorrent& torrent, int32_t pieceCount, int32_t pieceLength,
                                         int64_t totalSize, const Clock& clock)
    : Unchoker(torrent, clock),
      bitfield_(pieceCount),
      temp_(pieceCount),
      pieceCount_(pieceCount),
      pieceLength_(pieceLength),
      totalSize_(totalSize) {}

int64_t InitialSeedUnchoker::PieceLength(int32_t index) const noexcept {
    if (index < 0 || index >= pieceCount_ || pieceLength_ <= 0) {
        return 0;
    }
    // Widened before multiplying: piece 200000 of 16384 bytes starts at 3276800000, beyond 32
    // bits. The clamp shortens the last piece: with 100000 bytes in pieces of 32768, piece 3
    // starts at 98304 and has 1696 bytes.
    const int64_t start = int64_t{index} * pieceLength_;
    return std::clamp<int64_t>(totalSize_ - start, 0, pieceLength_);
}

int32_t InitialSeedUnchoker::TotalBlocks(int32_t index) const noexcept {
    const int64_t length = PieceLength(index);
    return static_cast<int32_t>((length + kBlockSize - 1) / kBlockSize);
}

ChokeData* InitialSeedUnchoker::DataOf(const PeerId& id) {
    // The result points into peers_: adding or removing a peer invalidates it, and after a Choke
    // it may refer to another peer's record.
    for (auto& data : peers_) {
        if (data.Peer.get() == &id) {
            return &data;
        }
    }
    return nullptr;
}

bool InitialSeedUnchoker::PendingUnchoke() const {
    return std::any_of(peers_.begin(), peers_.end(), [](const ChokeData& data) {
        return data.Peer->IsConnected() && data.Peer->AmChoking() && data.Peer->IsInterested();
    });
}

void InitialSeedUnchoker::PeerConnected(const std::shared_ptr<PeerId>& id) {
    if (!id || DataOf(*id) != nullptr) {
        return;
    }
    peers_.emplace_back(id, pieceCount_, clock_.Now());
}

void InitialSeedUnchoker::RemoveOffersTo(const PeerId& id) {
    std::erase_if(advertisedPieces_, [&](const SeededPiece& piece) { return piece.Peer.get() == &id; });
}

void InitialSeedUnchoker::PeerDisconnected(const PeerId& id) {
    std::erase_if(peers_, [&](const ChokeData& data) { return data.Peer.get() == &id; });
    RemoveOffersTo(id);
}

void InitialSeedUnchoker::RemoveStaleOffersTo(const PeerId& id) {
    const auto now = clock_.Now();
    // The age runs from SeededAt, which SentBlock renews, so an offer being downloaded stays even
    // if its peer reports no interest.
    std::erase_if(advertisedPieces_, [&](const SeededPiece& piece) {
        return piece.Peer.get() == &id && now - piece.SeededAt >= OfferGrace;
    });
}

void InitialSeedUnchoker::ReceivedNotInterested(const PeerId& id) { RemoveStaleOffersTo(id); }

void InitialSeedUnchoker::ReceivedHave(const PeerId& id, int32_t index) {
    if (index < 0 || index >= pieceCount_) {
        return;
    }
    bitfield_.Set(index, true);
    // The offer is retired first, so that the reward below can take its place at once.
    std::erase_if(advertisedPieces_, [&](const SeededPiece& piece) { return piece.Index == index; });
    // The peer the piece was offered to has passed it on, and earns a further piece.
    for (auto& data : peers_) {
        // The reporter is skipped, since having a piece itself is not passing it on. Clearing the
        // bit keeps a second Have for the same piece from being credited to this peer again.
        if (data.Peer.get() != &id && data.CurrentPieces.Get(index)) {
            data.CurrentPieces.Set(index, false);
            ++data.SharedPieces;
            TryAdvertisePiece(data);
            break;
        }
    }
}

void InitialSeedUnchoker::SentBlock(const PeerId& id, int32_t index, int64_t offset) {
    for (auto& piece : advertisedPieces_) {
        if (piece.Index != index || piece.Peer.get() != &id) {
            continue;
        }
        piece.SeededAt = clock_.Now();
        if (offset < 0 || offset >= PieceLength(index)) {
            return;
        }
        // Offset 40000 lies in block 2. A block requested twice is counted once, so repeats cannot
        // make the piece look fully requested.
        const auto block = static_cast<size_t>(offset / kBlockSize);
        if (block < piece.Requested.size() && !piece.Requested[block]) {
            piece.Requested[block] = true;
            ++piece.BlocksSent;
        }
        return;
    }
}

void InitialSeedUnchoker::Choke(PeerId& id) {
    Unchoker::Choke(id);
    RemoveOffersTo(id);
    auto it = std::find_if(peers_.begin(), peers_.end(), [&](const ChokeData& data) { return data.Peer.get() == &id; });
    if (it != peers_.end()) {
        // The other records keep their order: choking A in A, B, C leaves B, C, A, so B and C come
        // before A when slots are handed out.
        std::rotate(it, it + 1, peers_.end());
    }
}

void InitialSeedUnchoker::TryAdvertisePiece(ChokeData& data) {
    PeerId& peer = *data.Peer;
    if (!peer.IsConnected()) {
        return;
    }
    if (!peer.AmChoking() && PendingUnchoke()) {
        return;  // a choked, interested peer is waiting for a slot
    }
    int32_t offered = 0;
    for (const auto& piece : advertisedPieces_) {
        if (piece.Peer.get() == &peer && !piece.FullyRequested()) {
            ++offered;
        }
    }
    int32_t limit = MaxAdvertised;
    if (torrent_.UploadingTo() >= torrent_.Settings().UploadSlots()) {
        const double ratio = data.ShareRatio();
        // Peers start with a ratio of 1 and may hold 4 open offers. With 3 pieces offered and none
        // shared the ratio is 1/4, which allows 2; with 4 offered it is 1/5, which allows 1.
        limit = ratio < 0.25 ? 1 : ratio < 0.35 ? 2 : ratio < 0.50 ? 3 : 4;
    }
    if (offered >= limit) {
        return;
    }
    // Pieces nobody is known to have, that this peer lacks and that are on offer nowhere.
    temp_.SetAll(true);
    temp_.NAnd(bitfield_);
    // A peer with no bitfield, or one of another length, is treated as lacking every piece.
    if (const auto& has = peer.BitField(); has && has->Length() == temp_.Length()) {
        temp_.NAnd(*has);
    }
    for (const auto& piece : advertisedPieces_) {
        temp_.Set(piece.Index, false);
    }
    // The step past the last piece is caught here, so FirstTrue is not asked to search a range
    // that starts beyond its end.
    for (int32_t index = temp_.FirstTrue(); index >= 0 && offered < limit;
         index = index + 1 < pieceCount_ ? temp_.FirstTrue(index + 1, pieceCount_ - 1) : -1) {
        ++offered;
        ++data.TotalPieces;
        data.CurrentPieces.Set(index, true);
        data.Announced.Set(index, true);
        advertisedPieces_.emplace_back(data.Peer, index, TotalBlocks(index), clock_.Now());
        peer.Enqueue(std::make_shared<HaveMessage>(index));
    }
}

void InitialSeedUnchoker::TryChoke(ChokeData& data) {
    PeerId& peer = *data.Peer;
    if (peer.AmChoking()) {
        return;
    }
    if (!peer.IsInterested()) {
        Choke(peer);
        return;
    }
    // Fully requested offers count here as well, so a peer keeps its slot until its last offer is
    // retired.
    const bool stillOffered = std::any_of(advertisedPieces_.begin(), advertisedPieces_.end(),
                                          [&](const SeededPiece& piece) { return piece.Peer.get() == &peer; });
    if (!stillOffered) {
        // Written before the choke, because Choke moves records within peers_ and data may then
        // refer to another peer.
        data.LastChoked = clock_.Now();
        Choke(peer);
    }
}

void InitialSeedUnchoker::TryUnchoke(ChokeData& data) {
    PeerId& peer = *data.Peer;
    if (peer.AmChoking() && peer.IsInterested() && torrent_.UploadingTo() < torrent_.Settings().UploadSlots()) {
        data.LastUnchoked = clock_.Now();
        Unchoke(peer);
    }
}

void InitialSeedUnchoker::UnchokeReview() {
    // Slots change hands only while a choked, interested peer waits; otherwise the unchoked peers
    // keep theirs, even without offers.
    if (PendingUnchoke()) {
        // Copies of the peer records, by identity: a choke moves its peer to the end of peers_.
        std::vector<std::shared_ptr<PeerId>> order;
        for (const auto& data : peers_) {
            order.push_back(data.Peer);
        }
        for (const auto& peer : order) {
            if (auto* data = DataOf(*peer)) {
                TryChoke(*data);
            }
        }
        // The order is read again because the chokes above moved their peers to the back; with the
        // old order a freed slot could go straight back to the peer that lost it.
        order.clear();
        for (const auto& data : peers_) {
            order.push_back(data.Peer);
        }
        for (const auto& peer : order) {
            if (auto* data = DataOf(*peer)) {
                TryUnchoke(*data);
            }
        }
    }
    for (const auto& data : peers_) {
        if (const auto& has = data.Peer->BitField(); has && has->Length() == bitfield_.Length()) {
            bitfield_.Or(*has);
        }
        if (!data.Peer->IsInterested()) {
            RemoveStaleOffersTo(*data.Peer);
        }
    }
    // Offers are retired before new ones are made, so that a released place can be used, and a
    // stale piece offered to another peer, within the same review.
    std::erase_if(advertisedPieces_, [&](const SeededPiece& piece) { return bitfield_.Get(piece.Index); });
    for (size_t i = 0; i < peers_.size(); ++i) {
        TryAdvertisePiece(peers_[i]);
    }
}

}  // namespace Zelvano::Client
