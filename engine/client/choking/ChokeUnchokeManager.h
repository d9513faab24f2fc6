#pragma once

// The choke policy of a downloading or seeding torrent. The upload slots go to the peers that
// reciprocate best (downloading: what they send us) or take data fastest (seeding); a newly
// unchoked peer keeps its slot for a while (it is "nascent"); one slot is kept for an optimistic
// unchoke that lets an untried peer prove itself; and while the torrent already runs close to its
// rate limit nothing is re-shuffled, free slots are only filled.
//
// A full review ranks three lists (nascent, candidate and optimistic-unchoke peers) and hands out
// the slots in that order, newly unchoking at most half of them when all are in use. Between
// reviews the lists are kept, and free slots are filled from them.
//
// Peers are held by shared ownership in the lists and weakly as the optimistic pick, and every
// choke or unchoke checks that the peer is still connected: a peer cleaned up during or between
// reviews is never touched again, and the count of unchoked peers stays right.
//
// Runs only on the engine loop, within the mode tick; no locks.

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/client/choking/IChokingTorrent.h"
#include "engine/client/choking/IUnchoker.h"
#include "engine/client/peers/PeerList.h"
#include "platform/core/Clock.h"

namespace Zelvano::Client {

class ChokeUnchokeManager final : public IUnchoker {
public:
    using Clock = Rivulo::Platform::IClock;
    using TimePoint = Clock::TimePoint;
    using PeerPtr = std::shared_ptr<PeerId>;

    // The two values are the torrent settings' MinimumTimeBetweenReviews (seconds; also how long a
    // newly unchoked peer is nascent) and PercentOfMaxRateToSkipReview. The torrent outlives the
    // manager (it owns it).
    ChokeUnchokeManager(IChokingTorrent& owningTorrent, int32_t minimumTimeBetweenReviews,
                        int32_t percentOfMaxRateToSkipReview,
                        const Clock& clock = Rivulo::Platform::SystemClock::Instance());

    ChokeUnchokeManager(const ChokeUnchokeManager&) = delete;
    ChokeUnchokeManager& operator=(const ChokeUnchokeManager&) = delete;

    // When the client does not choke the connected peer yet: chokes it, rejects (fast peers) or
    // drops the blocks queued for it, and puts the choke message first in its send queue.
    void Choke(PeerId& id) override;
    // The periodic decision; every logic tick.
    void UnchokeReview() override;
    // When the client chokes the connected peer: unchokes it, the unchoke message first in its send
    // queue, and starts its first review period now.
    void Unchoke(PeerId& id) override;

    // Full reviews run so far.
    int32_t ReviewsExecuted() const noexcept { return reviewsExecuted_; }

    // What the last full review left (read between reviews to fill free slots).
    const PeerList& NascentPeers() const noexcept { return nascentPeers_; }
    const PeerList& CandidatePeers() const noexcept { return candidatePeers_; }
    const PeerList& OptimisticUnchokeCandidates() const noexcept { return optimisticUnchokeCandidates_; }
    // The peer of the last optimistic unchoke, or null once it is gone.
    PeerPtr OptimisticUnchokePeer() const;
    // Whether reviews rate peers by what they send us (true) or by what they take (false); fixed
    // at the first review, false from completion on.
    bool IsDownloading() const noexcept { return isDownloading_; }

private:
    void TimePassed();
    void ExecuteReview(TimePoint now);
    void ReallocateSlots(int32_t slots, int32_t unchokedPeers);
    void AllocateSlots(int32_t alreadyUnchoked);
    void ChokeRemaining(PeerList& list, const PeerId* spare);
    void RejectPendingRequests(PeerId& id);
    void ForgetDisconnectedPeers();
    double SecondsSince(const std::optional<TimePoint>& earlier, TimePoint now) const;

    int32_t minimumTimeBetweenReviews_;
    int32_t percentOfMaxRateToSkipReview_;
    std::optional<TimePoint> timeOfLastReview_;  // absent: never, the earliest time there is
    bool firstCall_ = true;
    bool isDownloading_ = true;
    IChokingTorrent& owningTorrent_;
    std::weak_ptr<PeerId> optimisticUnchokePeer_;
    PeerList nascentPeers_{Common::PeerListType::NascentPeers};
    PeerList candidatePeers_{Common::PeerListType::CandidatePeers};
    PeerList optimisticUnchokeCandidates_{Common::PeerListType::OptimisticUnchokeCandidatePeers};
    int32_t reviewsExecuted_ = 0;
    const Clock& clock_;
};

}  // namespace Zelvano::Client
