/*
 * Ranks peers with a comparison chosen by the list's type and, for two of the three types, by
 * whether the torrent is seeding. A walk in ranked order is Sort, StartScan, then GetNextPeer
 * while MorePeers holds. Sort leaves the scan index alone, so sorting in mid-walk changes which
 * peers the rest of the walk meets. The other queries read from the front without moving that
 * index. Entries are dereferenced unchecked and must not be null.
 */
#include "engine/client/peers/PeerList.h"

namespace Zelvano::Client {

namespace {

// Compares instead of subtracting, so large values cannot overflow and times work too: 5 against 3
// gives -1, and the 5 goes first.
template <typename T>
int Descending(T a, T b) noexcept {
    return a > b ? -1 : (a < b ? 1 : 0);
}

// Two peers never unchoked tie; of two that were, the one with the later time goes first.
int CompareLastUnchoked(const PeerId& p1, const PeerId& p2) noexcept {
    const auto& a = p1.LastUnchoked();
    const auto& b = p2.LastUnchoked();
    if (!a && !b) {
        return 0;
    }
    if (!a) {
        return -1;  // never unchoked goes first
    }
    if (!b) {
        return 1;
    }
    return Descending(*a, *b);
}

}  // namespace

bool PeerList::Includes(const PeerId* peer) const noexcept {
    if (peer == nullptr) {
        return false;
    }
    for (const auto& entry : peers_) {
        if (entry->Equals(*peer)) {
            return true;
        }
    }
    return false;
}

PeerList::PeerPtr PeerList::GetNextPeer() noexcept {
    if (!MorePeers()) {
        return nullptr;
    }
    return peers_[static_cast<size_t>(scanIndex_++)];
}

int32_t PeerList::UnchokedPeers() const noexcept {
    int32_t count = 0;
    for (const auto& peer : peers_) {
        if (!peer->AmChoking()) {
            ++count;
        }
    }
    return count;
}

PeerList::PeerPtr PeerList::GetFirstInterestedChokedPeer() const noexcept {
    for (const auto& peer : peers_) {
        if (peer->IsConnected() && peer->IsInterested() && peer->AmChoking()) {
            return peer;
        }
    }
    return nullptr;
}

PeerList::PeerPtr PeerList::GetOUPeer(TimePoint now) const {
    PeerPtr best;
    double bestScore = 0;
    for (const auto& peer : peers_) {
        if (!peer->IsConnected() || !peer->AmChoking()) {
            continue;
        }
        const auto& unchoked = peer->LastUnchoked();
        // A peer without a time wins at once, whatever score an earlier entry reached.
        if (!unchoked) {
            return peer;
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - *unchoked);
        double score = static_cast<double>(waited.count()) / 1000.0;
        // Halving lets a peer that has sent data overtake: 40 s without payload scores 20 and
        // loses to 30 s with payload.
        if (peer->Monitor().DataBytesDownloaded() == 0) {
            score /= 2;
        }
        // Without the test of best, a lone candidate unchoked exactly at now would score 0 and not
        // be picked.
        if (!best || score > bestScore) {
            best = peer;
            bestScore = score;
        }
    }
    return best;
}

void PeerList::Sort(bool isSeeding) {
    if (peers_.size() < 2) {
        return;
    }
    using Comparison = int (*)(const PeerId&, const PeerId&);
    Comparison compare = nullptr;
    switch (listType_) {
        case Common::PeerListType::NascentPeers:
            compare = &CompareNascentPeers;
            break;
        case Common::PeerListType::CandidatePeers:
            compare = isSeeding ? Comparison(&CompareCandidatePeersWhileSeeding)
                                : Comparison(&CompareCandidatePeersWhileDownloading);
            break;
        case Common::PeerListType::OptimisticUnchokeCandidatePeers:
            compare = isSeeding ? Comparison(&CompareOptimisticUnchokeCandidatesWhileSeeding)
                                : Comparison(&CompareOptimisticUnchokeCandidatesWhileDownloading);
            break;
    }
    if (compare == nullptr) {
        return;
    }
    // Insertion sort: safe with comparisons that are not orderings, and these lists are short.
    for (size_t i = 1; i < peers_.size(); ++i) {
        PeerPtr moving = std::move(peers_[i]);
        size_t j = i;
        // Only a strictly negative result moves an entry forward, so ties keep their order.
        while (j > 0 && compare(*moving, *peers_[j - 1]) < 0) {
            peers_[j] = std::move(peers_[j - 1]);
            --j;
        }
        peers_[j] = std::move(moving);
    }
}

// A missing time ties with everything and halts the insertion walk: with times 10, none, 20 the
// sort moves nothing, since 20 is compared only with the middle entry.
int PeerList::CompareNascentPeers(const PeerId& p1, const PeerId& p2) noexcept {
    if (!p1.LastUnchoked() || !p2.LastUnchoked()) {
        return 0;
    }
    return Descending(*p1.LastUnchoked(), *p2.LastUnchoked());
}

int PeerList::CompareCandidatePeersWhileDownloading(const PeerId& p1, const PeerId& p2) noexcept {
    // Interest outranks rate: a peer with AmInterested set and a rate of 0 goes before one without
    // it at 50.
    if (p1.AmInterested() != p2.AmInterested()) {
        return p1.AmInterested() ? -1 : 1;
    }
    return Descending(p1.LastReviewDownloadRate(), p2.LastReviewDownloadRate());
}

int PeerList::CompareCandidatePeersWhileSeeding(const PeerId& p1, const PeerId& p2) noexcept {
    return Descending(p1.LastReviewUploadRate(), p2.LastReviewUploadRate());
}

int PeerList::CompareOptimisticUnchokeCandidatesWhileDownloading(const PeerId& p1, const PeerId& p2) {
    int byBytes = Descending(p1.Monitor().DataBytesDownloaded(), p2.Monitor().DataBytesDownloaded());
    return byBytes != 0 ? byBytes : CompareLastUnchoked(p1, p2);
}

int PeerList::CompareOptimisticUnchokeCandidatesWhileSeeding(const PeerId& p1, const PeerId& p2) {
    int byBytes = Descending(p1.Monitor().DataBytesUploaded(), p2.Monitor().DataBytesUploaded());
    return byBytes != 0 ? byBytes : CompareLastUnchoked(p1, p2);
}

}  // namespace Zelvano::Client
