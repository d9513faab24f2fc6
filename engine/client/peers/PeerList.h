#pragma once

// A working list of connected peers that the choke manager sorts and scans: nascent peers (by
// when they were last unchoked), unchoke candidates (by their rates at the last review) and
// optimistic-unchoke candidates (by payload exchanged).

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/peer/PeerId.h"

namespace Zelvano::Common {

enum class PeerListType : int32_t {
    NascentPeers = 0,
    CandidatePeers = 1,
    OptimisticUnchokeCandidatePeers = 2,
};

}  // namespace Zelvano::Common

namespace Zelvano::Client {

class PeerList {
public:
    using PeerPtr = std::shared_ptr<PeerId>;
    using TimePoint = PeerId::TimePoint;

    explicit PeerList(Common::PeerListType listType) noexcept : listType_(listType) {}

    Common::PeerListType ListType() const noexcept { return listType_; }
    int32_t Count() const noexcept { return static_cast<int32_t>(peers_.size()); }
    const std::vector<PeerPtr>& Peers() const noexcept { return peers_; }
    void Add(PeerPtr peer) { peers_.push_back(std::move(peer)); }
    void Clear() noexcept {
        peers_.clear();
        scanIndex_ = 0;
    }
    // An entry is the same peer (PeerId equality); false for an absent peer.
    bool Includes(const PeerId* peer) const noexcept;

    void StartScan() noexcept { scanIndex_ = 0; }
    bool MorePeers() const noexcept { return scanIndex_ < Count(); }
    // The entry at the scan position, which then advances; null at the end.
    PeerPtr GetNextPeer() noexcept;

    // Entries the client does not choke.
    int32_t UnchokedPeers() const noexcept;
    // The first connected entry that is interested in the client and choked by it, or null.
    PeerPtr GetFirstInterestedChokedPeer() const noexcept;
    // The optimistic-unchoke pick among connected peers the client chokes: the first never
    // unchoked, else the one unchoked longest ago (its wait halved while it never sent a payload
    // byte), the earlier on a tie; null when none qualifies.
    PeerPtr GetOUPeer(TimePoint now) const;
    PeerPtr GetOUPeer() const { return GetOUPeer(Rivulo::Platform::SystemClock::Instance().Now()); }

    // In place, by the comparison of the list's type; 0 or 1 entries are left alone. The
    // comparisons are not all orderings (peers never unchoked compare equal to every other), so
    // the sort is one that stays safe with them.
    void Sort(bool isSeeding);

    // Negative: the first peer goes earlier.
    static int CompareNascentPeers(const PeerId& p1, const PeerId& p2) noexcept;
    static int CompareCandidatePeersWhileDownloading(const PeerId& p1, const PeerId& p2) noexcept;
    static int CompareCandidatePeersWhileSeeding(const PeerId& p1, const PeerId& p2) noexcept;
    static int CompareOptimisticUnchokeCandidatesWhileDownloading(const PeerId& p1, const PeerId& p2);
    static int CompareOptimisticUnchokeCandidatesWhileSeeding(const PeerId& p1, const PeerId& p2);

private:
    std::vector<PeerPtr> peers_;
    Common::PeerListType listType_;
    int32_t scanIndex_ = 0;
};

}  // namespace Zelvano::Client
