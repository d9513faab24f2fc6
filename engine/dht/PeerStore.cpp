/*
 * Keeps announced peers in a list of info hashes ordered by last announce, with a map from hash to
 * list position for lookup. An announce moves its hash to the back of the list and its peer to the
 * back of that hash's peers, so expiry and eviction both work from the front. Reads prune as well,
 * so asking for peers can change the store. The running peer total is adjusted at every insertion
 * and removal.
 */
#include "engine/dht/PeerStore.h"

#include <algorithm>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Dht {

PeerStore::PeerStore(Rivulo::Platform::IClock& clock) : PeerStore(clock, Limits{}) {}

PeerStore::PeerStore(Rivulo::Platform::IClock& clock, Limits limits) : clock_(&clock), limits_(limits) {
    // With MaxInfoHashes at 0, Add would try to evict the front of an empty list.
    if (limits_.MaxInfoHashes == 0 || limits_.MaxPeersPerInfoHash == 0 || limits_.PeerTimeout <= Duration::zero()) {
        throw ArgumentOutOfRangeException("limits");
    }
}

PeerStore::Key PeerStore::KeyOf(const NodeId& infoHash) {
    // The key comes from the kept bytes, not the value, so an id made from a number is refused.
    const auto* bytes = infoHash.Bytes();
    if (bytes == nullptr || bytes->size() != NodeId::Length) {
        throw ArgumentException("An info hash must be 20 bytes long", "infoHash");
    }
    Key key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

bool PeerStore::Prune(Entry& entry, WallTime now) {
    // Oldest first: the expired announces are a prefix.
    auto live = std::find_if(entry.Peers.begin(), entry.Peers.end(),
                             [&](const Announce& a) { return !Expired(a, now); });
    // With a timeout of 30 and now at minute 60, announces from minutes 20 and 30 go and one from
    // 45 stays.
    peerCount_ -= static_cast<size_t>(live - entry.Peers.begin());
    entry.Peers.erase(entry.Peers.begin(), live);
    return !entry.Peers.empty();
}

void PeerStore::Erase(EntryList::iterator it) {
    // The count and the index entry are read through the iterator, so the list erase must come
    // last.
    peerCount_ -= it->Peers.size();
    index_.erase(it->InfoHash);
    entries_.erase(it);
}

void PeerStore::RemoveExpiredHead(WallTime now) {
    // The least recently announced entries come first; once one has a live peer, so do all after it.
    while (!entries_.empty() && Expired(entries_.front().Peers.back(), now)) {
        // Reading the newest peer needs a non-empty entry: Add appends before it returns, and
        // callers of Prune erase what it empties.
        Erase(entries_.begin());
    }
}

void PeerStore::Add(const NodeId& infoHash, const CompactPeer& peer) {
    const Key key = KeyOf(infoHash);
    const WallTime now = clock_->WallNow();
    // Must precede the index lookup, since it may erase the very entry being sought. It also frees
    // room before a live hash is evicted.
    RemoveExpiredHead(now);

    auto found = index_.find(key);
    EntryList::iterator entry;
    if (found == index_.end()) {
        if (entries_.size() >= limits_.MaxInfoHashes) {
            Erase(entries_.begin());
        }
        entries_.push_back(Entry{key, {}});
        entry = std::prev(entries_.end());
        index_.emplace(key, entry);
    } else {
        entry = found->second;
        // Splicing keeps list iterators valid, so the index needs no update.
        entries_.splice(entries_.end(), entries_, entry);
        Prune(*entry, now);
    }

    auto& peers = entry->Peers;
    // A repeated peer is removed and appended again, not restamped in place, to keep the
    // oldest-first order that Prune needs. A refresh therefore evicts nobody, even at the limit.
    auto same = std::find_if(peers.begin(), peers.end(), [&](const Announce& a) { return a.Peer == peer; });
    if (same != peers.end()) {
        peers.erase(same);
        --peerCount_;
    } else if (peers.size() >= limits_.MaxPeersPerInfoHash) {
        peers.erase(peers.begin());
        --peerCount_;
    }
    peers.push_back(Announce{peer, now});
    ++peerCount_;
}

std::vector<PeerStore::CompactPeer> PeerStore::GetPeers(const NodeId& infoHash) {
    std::vector<CompactPeer> result;
    auto found = index_.find(KeyOf(infoHash));
    if (found == index_.end()) {
        return result;
    }
    if (!Prune(*found->second, clock_->WallNow())) {
        Erase(found->second);
        return result;
    }
    result.reserve(found->second->Peers.size());
    for (const auto& announce : found->second->Peers) {
        result.push_back(announce.Peer);
    }
    return result;
}

bool PeerStore::Contains(const NodeId& infoHash) { return !GetPeers(infoHash).empty(); }

void PeerStore::RemoveExpired() {
    const WallTime now = clock_->WallNow();
    for (auto it = entries_.begin(); it != entries_.end();) {
        // Taken first because Erase invalidates the current iterator.
        auto next = std::next(it);
        if (!Prune(*it, now)) {
            Erase(it);
        }
        it = next;
    }
}

}  // namespace Zelvano::Dht
