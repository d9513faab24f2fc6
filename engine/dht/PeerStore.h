#pragma once

// The peers that other nodes announced to this node, by info hash, as 6-byte compact addresses.
// Bounded so that no flood of announces can grow it without limit: at most MaxInfoHashes info
// hashes (the one announced to least recently makes room), at most MaxPeersPerInfoHash peers each
// (the oldest announce makes room), and every announce expires after PeerTimeout. A peer announced
// again is refreshed, never stored twice. Used on the DHT loop only.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <vector>

#include "engine/dht/NodeId.h"
#include "platform/core/Clock.h"

namespace Zelvano::Dht {

class PeerStore {
public:
    using WallTime = Rivulo::Platform::IClock::WallTime;
    using Duration = std::chrono::system_clock::duration;
    using CompactPeer = std::array<uint8_t, 6>;

    struct Limits {
        size_t MaxInfoHashes = 2000;
        size_t MaxPeersPerInfoHash = 100;
        // Nodes announce again every few minutes; a peer silent for this long is gone.
        Duration PeerTimeout = std::chrono::minutes(30);
    };

    explicit PeerStore(Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());
    // Limits of 0 (or a timeout of 0 or less) are ArgumentOutOfRangeException ("limits").
    PeerStore(Rivulo::Platform::IClock& clock, Limits limits);

    const Limits& GetLimits() const noexcept { return limits_; }

    // Stores or refreshes the peer under the info hash (whose identifier must have 20 bytes, else
    // ArgumentException "infoHash").
    void Add(const NodeId& infoHash, const CompactPeer& peer);
    // The live peers of the info hash, least recently announced first; empty when it has none.
    std::vector<CompactPeer> GetPeers(const NodeId& infoHash);
    bool Contains(const NodeId& infoHash);

    // Drops every expired announce (and info hashes left without peers).
    void RemoveExpired();
    size_t InfoHashCount() const noexcept { return entries_.size(); }
    size_t PeerCount() const noexcept { return peerCount_; }

private:
    using Key = std::array<uint8_t, 20>;
    struct Announce {
        CompactPeer Peer;
        WallTime At;
    };
    struct Entry {
        Key InfoHash;
        std::vector<Announce> Peers;  // oldest announce first
    };
    using EntryList = std::list<Entry>;  // least recently announced to first

    static Key KeyOf(const NodeId& infoHash);
    bool Expired(const Announce& announce, WallTime now) const { return announce.At <= now - limits_.PeerTimeout; }
    // Drops the expired announces of one entry; false when none is left.
    bool Prune(Entry& entry, WallTime now);
    void Erase(EntryList::iterator it);
    void RemoveExpiredHead(WallTime now);

    Rivulo::Platform::IClock* clock_;
    Limits limits_;
    EntryList entries_;
    std::map<Key, EntryList::iterator> index_;
    size_t peerCount_ = 0;
};

}  // namespace Zelvano::Dht
