// A swarm of real DHT nodes on 127.0.0.10 and up, each bootstrapped from the first: the routing
// tables converge on each node's true neighbours, lookups find the true closest nodes, announced
// peers are found (and only they), and a node restarted from its saved nodes rejoins.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/MainLoop.h"
#include "engine/dht/DhtEngine.h"
#include "tests/dht/support/LoopbackDht.h"
#include "tests/swarm/support/SwarmNode.h"

using namespace Rivulo::DhtTesting;
using Rivulo::Swarm::BuildScale;
using Zelvano::DhtState;
using namespace std::chrono_literals;

namespace {

// A hundred nodes in a plain build; fewer under the sanitizers, whose every datagram costs more.
constexpr bool kSanitized = BuildScale::kTsan || BuildScale::kAsan;
constexpr size_t kNodes = BuildScale::kTsan ? 32 : BuildScale::kAsan ? 40 : 100;
// Lookups per asking node and seeking nodes: each node sends at most 200 datagrams a second, which
// the sanitizers' slower loops do not reach.
constexpr int kTargets = kSanitized ? 5 : 10;
constexpr size_t kSeekers = kSanitized ? 10 : 20;

std::chrono::milliseconds Wait(std::chrono::seconds plain) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(BuildScale::Wait(plain));
}

size_t Overlap(const std::vector<Id>& have, const std::vector<Id>& want) {
    std::set<Id> set(have.begin(), have.end());
    return static_cast<size_t>(std::count_if(want.begin(), want.end(), [&](const Id& id) { return set.count(id) != 0; }));
}

std::string Describe(const std::vector<size_t>& counts) {
    std::string out;
    for (auto c : counts) out += std::to_string(c) + " ";
    return out;
}

class HundredNodes : public ::testing::Test {
protected:
    HundredNodes() : swarm_(4) {}

    void SetUp() override {
        auto& first = swarm_.Add(HostOf(0), {});
        swarm_.Start(first);
        ASSERT_EQ(first.Listener().Status(), Zelvano::Common::ListenerStatus::Listening);
        const std::vector<std::string> router{first.Address()};
        // One after the other: each start comes after the previous one's listener is bound.
        for (size_t i = 1; i < kNodes; ++i) {
            auto& member = swarm_.Add(HostOf(i), router);
            swarm_.Start(member);
            ASSERT_EQ(member.Listener().Status(), Zelvano::Common::ListenerStatus::Listening) << member.Host();
        }
        // The first node has nobody to ask when it starts: its bootstrap waits for a retry.
        ASSERT_TRUE(WaitUntil([&] { return CountReady() == kNodes - 1; }, Wait(30s)))
            << CountReady() << " of " << kNodes - 1 << " are ready";
        // With all of them started, every node runs the lookup for its own id once more.
        std::atomic<size_t> done{0};
        for (size_t i = 0; i < swarm_.Size(); ++i) {
            swarm_[i].FindSelf([&done] { ++done; });
        }
        ASSERT_TRUE(WaitUntil([&] { return done.load() == kNodes; }, Wait(30s))) << done.load();
        ids_ = swarm_.Ids();
    }

    size_t CountReady() {
        size_t ready = 0;
        for (size_t i = 1; i < swarm_.Size(); ++i) {
            ready += swarm_[i].Engine().State() == DhtState::Ready ? 1 : 0;
        }
        return ready;
    }

    std::vector<Id> IdsAt(const std::vector<size_t>& indices) const {
        std::vector<Id> out;
        for (auto i : indices) out.push_back(ids_[i]);
        return out;
    }

    // Announces `count` hashes, one from each of the first nodes after the router, each with its
    // own port, and waits until each is stored by the true closest node to it.
    struct Announced {
        Zelvano::InfoHash hash;
        size_t announcer;
        std::string peer;  // what the others must find: the announcer's address, the announced port
    };
    std::vector<Announced> Announce(size_t count, uint64_t seed) {
        std::vector<Announced> out;
        for (size_t k = 0; k < count; ++k) {
            const auto hash = HashOf(RandomId(seed));
            const size_t announcer = 1 + k * (kNodes - 1) / count;
            const int32_t port = 20000 + static_cast<int32_t>(k);
            out.push_back({hash, announcer, swarm_[announcer].Host() + ":" + std::to_string(port)});
            swarm_[announcer].Engine().Announce(hash, port);
        }
        for (const auto& a : out) {
            const auto holder = Nearest(ids_, IdOf(a.hash), 1, a.announcer).front();
            EXPECT_TRUE(WaitUntil([&] { return !swarm_[holder].Stored(a.hash).empty(); }, Wait(20s)))
                << "the closest node never stored " << a.peer;
        }
        return out;
    }

    LoopbackSwarm swarm_;
    std::vector<Id> ids_;
};

}  // namespace

TEST_F(HundredNodes, EveryRoutingTableHoldsMostOfItsTrueEightClosestNodes) {
    std::vector<size_t> overlaps;
    for (size_t i = 0; i < swarm_.Size(); ++i) {
        const auto truth = IdsAt(Nearest(ids_, ids_[i], 8, i));
        overlaps.push_back(Overlap(swarm_[i].TableIds(), truth));
    }
    const auto worst = *std::min_element(overlaps.begin(), overlaps.end());
    EXPECT_GE(worst, 6u) << "true neighbours held, node by node: " << Describe(overlaps);
}

TEST_F(HundredNodes, LookupsFromRandomNodesEndAtTheTrueClosestNodes) {
    uint64_t seed = 0x5EED0001;
    std::mutex mutex;
    struct Outcome {
        size_t asker;
        Id target;
        std::vector<Id> closest;
    };
    std::vector<Outcome> outcomes;
    std::vector<size_t> askers;
    while (askers.size() < 10) {
        const size_t asker = RandomId(seed)[0] % kNodes;
        if (std::find(askers.begin(), askers.end(), asker) == askers.end()) askers.push_back(asker);
    }
    for (auto asker : askers) {
        for (int t = 0; t < kTargets; ++t) {
            const auto target = RandomId(seed);
            swarm_[asker].Lookup(target, [&, asker, target](std::vector<Id> closest) {
                std::lock_guard lock(mutex);
                outcomes.push_back({asker, target, std::move(closest)});
            });
        }
    }
    ASSERT_TRUE(WaitUntil([&] { std::lock_guard lock(mutex); return outcomes.size() == askers.size() * kTargets; }, Wait(30s)));
    std::lock_guard lock(mutex);
    for (const auto& o : outcomes) {
        // The asker never asks itself: the truth is the rest of the swarm.
        const auto truth = IdsAt(Nearest(ids_, o.target, 8, o.asker));
        EXPECT_EQ(Overlap(o.closest, {truth.front()}), 1u) << "node " << o.asker << " missed the closest node";
        EXPECT_GE(Overlap(o.closest, truth), 6u) << "node " << o.asker;
    }
}

TEST_F(HundredNodes, AnnouncedPeersAreFoundByOthersAndNoOtherPeerIs) {
    const auto announced = Announce(10, 0xA11);
    std::set<size_t> announcers;
    for (const auto& a : announced) announcers.insert(a.announcer);
    std::vector<size_t> seekers;
    for (size_t i = kNodes - 1; seekers.size() < kSeekers; --i) {
        if (announcers.count(i) == 0 && i != 0) seekers.push_back(i);
    }
    for (auto s : seekers) {
        for (const auto& a : announced) swarm_[s].Engine().GetPeers(a.hash);
    }
    for (auto s : seekers) {
        for (const auto& a : announced) {
            EXPECT_TRUE(WaitUntil([&] { return !swarm_[s].FoundFor(a.hash).empty(); }, Wait(20s)))
                << swarm_[s].Host() << " never found " << a.peer;
        }
    }
    // Let every lookup run out, then check all that was reported.
    for (auto s : seekers) {
        EXPECT_TRUE(WaitUntil([&] { return swarm_[s].Idle(); }, Wait(30s))) << swarm_[s].Host();
    }
    for (auto s : seekers) {
        for (const auto& a : announced) {
            EXPECT_EQ(swarm_[s].FoundFor(a.hash), std::vector<std::string>{a.peer}) << swarm_[s].Host();
        }
    }
}

TEST_F(HundredNodes, ANodeRestartedFromItsSavedNodesWithoutARouterRejoins) {
    const auto announced = Announce(1, 0xB22);
    const size_t index = kNodes / 2 + 1;
    ASSERT_NE(index, announced[0].announcer);
    const auto saved = swarm_[index].Engine().SaveNodes();
    const auto address = swarm_[index].Address();
    auto& fresh = swarm_.Replace(index);
    ASSERT_TRUE(fresh.Engine().Routers().empty());
    swarm_.Start(fresh, saved);
    ASSERT_EQ(fresh.Listener().Status(), Zelvano::Common::ListenerStatus::Listening);
    EXPECT_EQ(fresh.Address(), address);
    ASSERT_TRUE(WaitUntil([&] { return fresh.Engine().State() == DhtState::Ready; }, Wait(20s)));
    fresh.Engine().GetPeers(announced[0].hash);
    ASSERT_TRUE(WaitUntil([&] { return !fresh.FoundFor(announced[0].hash).empty(); }, Wait(20s)));
    EXPECT_EQ(fresh.FoundFor(announced[0].hash), std::vector<std::string>{announced[0].peer});
}
