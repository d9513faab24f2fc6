/*
 * Checks the store of announced peers, which is kept per info hash and bounded in hashes, in peers
 * per hash and in age. Each announce puts its peer at the end of its hash's list and makes that
 * hash the most recent, and both limits evict from the oldest end. Age is measured on a manual
 * clock, so the tests state exact minutes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "engine/dht/PeerStore.h"
#include "engine/dht/tests/DhtTestSupport.h"
#include "engine/metainfo/Exceptions.h"

using namespace std::chrono_literals;
using namespace DhtTest;
using Rivulo::Platform::ManualClock;
using Zelvano::Dht::NodeId;
using Zelvano::Dht::PeerStore;

namespace {

// Address 10.0.0.n followed by the port with its high byte first: 6881 becomes 1A E1.
PeerStore::CompactPeer Peer(uint8_t n, uint16_t port = 6881) {
    return {10, 0, 0, n, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
}

// Writes n into the first three bytes, so different small numbers give different 20-byte ids.
NodeId Hash(int n) {
    Bytes bytes(20, 0);
    bytes[0] = static_cast<uint8_t>(n >> 16);
    bytes[1] = static_cast<uint8_t>(n >> 8);
    bytes[2] = static_cast<uint8_t>(n);
    return NodeId(std::move(bytes));
}

}  // namespace

TEST(DhtPeerStoreTest, KeepsPeersInAnnounceOrderAndCollapsesRepeats) {
    ManualClock clock;
    PeerStore store(clock);
    EXPECT_TRUE(store.GetPeers(Hash(1)).empty());
    EXPECT_FALSE(store.Contains(Hash(1)));

    store.Add(Hash(1), Peer(1));
    store.Add(Hash(1), Peer(2));
    store.Add(Hash(1), Peer(1, 7000));  // another port is another peer
    store.Add(Hash(1), Peer(1));        // a repeat moves to the end
    store.Add(Hash(2), Peer(9));
    EXPECT_EQ(store.GetPeers(Hash(1)), (std::vector<PeerStore::CompactPeer>{Peer(2), Peer(1, 7000), Peer(1)}));
    EXPECT_EQ(store.GetPeers(Hash(2)), (std::vector<PeerStore::CompactPeer>{Peer(9)}));
    EXPECT_EQ(store.InfoHashCount(), 2u);
    EXPECT_EQ(store.PeerCount(), 4u);
    EXPECT_TRUE(store.Contains(Hash(2)));
    // The key must be a full 20-byte id: one built from a plain number and one of 19 bytes are
    // both refused.
    EXPECT_THROW(store.Add(NodeId(5), Peer(1)), Zelvano::ArgumentException);
    EXPECT_THROW(store.Add(NodeId(Bytes(19, 1)), Peer(1)), Zelvano::ArgumentException);
}

TEST(DhtPeerStoreTest, CapsPeersPerInfoHashDroppingTheOldest) {
    ManualClock clock;
    PeerStore store(clock, {.MaxInfoHashes = 10, .MaxPeersPerInfoHash = 3, .PeerTimeout = 30min});
    // Five peers meet a limit of three: 4 pushes out 1 and 5 pushes out 2.
    for (uint8_t i = 1; i <= 5; ++i) {
        store.Add(Hash(1), Peer(i));
    }
    EXPECT_EQ(store.GetPeers(Hash(1)), (std::vector<PeerStore::CompactPeer>{Peer(3), Peer(4), Peer(5)}));
    // A refresh of a kept peer evicts nothing.
    store.Add(Hash(1), Peer(3));
    EXPECT_EQ(store.GetPeers(Hash(1)), (std::vector<PeerStore::CompactPeer>{Peer(4), Peer(5), Peer(3)}));
    EXPECT_EQ(store.PeerCount(), 3u);
}

TEST(DhtPeerStoreTest, CapsInfoHashesDroppingTheLeastRecentlyAnnounced) {
    ManualClock clock;
    PeerStore store(clock, {.MaxInfoHashes = 3, .MaxPeersPerInfoHash = 5, .PeerTimeout = 30min});
    store.Add(Hash(1), Peer(1));
    store.Add(Hash(2), Peer(1));
    store.Add(Hash(2), Peer(2));
    store.Add(Hash(3), Peer(1));
    store.Add(Hash(1), Peer(2));  // 1 is now more recent than 2
    // The fourth hash exceeds the limit of three. Hash 2 goes, together with both its peers,
    // because hash 1 was announced again after it; that leaves 2 + 1 + 1 = 4 peers.
    store.Add(Hash(4), Peer(1));
    EXPECT_EQ(store.InfoHashCount(), 3u);
    EXPECT_TRUE(store.GetPeers(Hash(2)).empty());
    EXPECT_EQ(store.GetPeers(Hash(1)).size(), 2u);
    EXPECT_EQ(store.GetPeers(Hash(3)).size(), 1u);
    EXPECT_EQ(store.GetPeers(Hash(4)).size(), 1u);
    EXPECT_EQ(store.PeerCount(), 4u);
}

TEST(DhtPeerStoreTest, AnnouncesExpire) {
    ManualClock clock;
    PeerStore store(clock, {.MaxInfoHashes = 10, .MaxPeersPerInfoHash = 10, .PeerTimeout = 30min});
    store.Add(Hash(1), Peer(1));
    clock.Advance(20min);
    store.Add(Hash(1), Peer(2));
    store.Add(Hash(2), Peer(3));
    // Now at minute 30. An age equal to the timeout already counts as expired.
    clock.Advance(10min);
    // Peer 1 is 30 minutes old: gone. Peer 2 is 10 minutes old.
    EXPECT_EQ(store.GetPeers(Hash(1)), (std::vector<PeerStore::CompactPeer>{Peer(2)}));
    // Minute 49: peer 2 dates from minute 20, is 29 minutes old and can still be refreshed in its
    // place.
    clock.Advance(19min);
    store.Add(Hash(1), Peer(2));  // refreshed
    clock.Advance(2min);
    // Minute 51: the peer of hash 2 is 31 minutes old and goes, and its hash goes with it, since
    // no empty entry is kept. Peer 2 was refreshed two minutes ago.
    store.RemoveExpired();
    EXPECT_EQ(store.InfoHashCount(), 1u);
    EXPECT_EQ(store.PeerCount(), 1u);
    EXPECT_FALSE(store.Contains(Hash(2)));
    // Minute 81 makes peer 2 32 minutes old, so only the new announce remains after the next Add.
    clock.Advance(30min);
    // Adding elsewhere drops the stale entries too.
    store.Add(Hash(3), Peer(4));
    EXPECT_EQ(store.InfoHashCount(), 1u);
    EXPECT_EQ(store.PeerCount(), 1u);
}

TEST(DhtPeerStoreTest, RefusesEmptyLimits) {
    ManualClock clock;
    // Each limit is set to zero alone, with the others at their defaults, so each check is shown
    // to work by itself.
    EXPECT_THROW(PeerStore(clock, {.MaxInfoHashes = 0}), Zelvano::ArgumentOutOfRangeException);
    EXPECT_THROW(PeerStore(clock, {.MaxPeersPerInfoHash = 0}), Zelvano::ArgumentOutOfRangeException);
    EXPECT_THROW(PeerStore(clock, {.PeerTimeout = 0s}), Zelvano::ArgumentOutOfRangeException);
}
