// Peer exchange between real engines on loopback: a peer learns of another through the "ut_pex"
// messages of a peer it is connected to, and dials it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "engine/client/ClientEngine.h"
#include "engine/client/TorrentManager.h"
#include "engine/core/EventArgs.h"
#include "engine/core/peers/Peer.h"
#include "engine/peer/PeerId.h"
#include "tests/support/TempDir.h"
#include "tests/support/Waits.h"
#include "tests/swarm/support/SwarmNode.h"

namespace Rivulo::Swarm {
namespace {

using Zelvano::Client::ClientEngine;
using Zelvano::Client::TorrentManager;

NodeOptions Exchanging(std::string host) {
    NodeOptions options = At(std::move(host));
    options.peerExchange = true;
    options.peerExchangeInterval = std::chrono::seconds(1);
    return options;
}

// The hosts of the torrent's connected peers.
std::vector<std::string> ConnectedHosts(const SwarmNode& node) {
    return ClientEngine::MainLoop().QueueWait([&] {
        std::vector<std::string> hosts;
        for (const auto& id : node.Manager().Peers().ConnectedPeers) {
            hosts.push_back(id->Uri().Host());
        }
        return hosts;
    });
}

bool ConnectedTo(const SwarmNode& node, const std::string& host) {
    const auto hosts = ConnectedHosts(node);
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

// Exchange messages one peer of the torrent delivered, and what they said.
class ExchangedPeers {
public:
    explicit ExchangedPeers(TorrentManager& manager) : manager_(manager) {
        token_ = manager.PeersFound.Add(
            [this](TorrentManager&, const std::shared_ptr<const Zelvano::Client::PeersAddedEventArgs>& e) {
                if (std::dynamic_pointer_cast<const Zelvano::Client::PeerExchangePeersAdded>(e)) {
                    std::lock_guard lock(mutex_);
                    added_ += e->NewPeers();
                }
            });
    }
    ~ExchangedPeers() {
        manager_.PeersFound.Remove(token_);
        Rivulo::Testing::Eventually([this] { return !manager_.Events().Busy(); });
    }
    int32_t Added() const {
        std::lock_guard lock(mutex_);
        return added_;
    }

private:
    TorrentManager& manager_;
    uint64_t token_ = 0;
    mutable std::mutex mutex_;
    int32_t added_ = 0;
};

TEST(PeerExchangeSwarmThreadedTest, APeerLearnsAThirdOneFromItsPeerAndDialsIt) {
    Rivulo::Testing::TempDir dir("pex-swarm");
    TorrentSpec layout;
    layout.name = "exchanged";
    layout.files = {{"exchanged.bin", int64_t{512} << 10}};
    layout.pieceLength = 64 * 1024;
    layout.seed = 144;
    // Nobody has any data: a peer that completes would soon be dropped by another that did.
    const auto t = Describe(layout);

    SwarmNode a(t, dir / "a", Exchanging("127.0.0.1"));
    SwarmNode b(t, dir / "b", Exchanging("127.0.0.2"));
    SwarmNode c(t, dir / "c", Exchanging("127.0.0.3"));
    ExchangedPeers fromB(c.Manager());
    for (auto* node : {&a, &b, &c}) {
        node->Start();
    }
    ASSERT_TRUE(b.WaitFor([&] { return b.SawState(SwarmNode::State::Downloading); }, BuildScale::Wait(Seconds(30))))
        << b.Describe();

    // C and B first: B's manager for C exists before B hears of A.
    c.AddPeer(b);
    ASSERT_TRUE(c.WaitFor([&] { return ConnectedTo(b, "127.0.0.3") && ConnectedTo(c, "127.0.0.2"); },
                          BuildScale::Wait(Seconds(20))));
    ASSERT_TRUE(c.WaitFor(
        [&] {
            return ClientEngine::MainLoop().QueueWait([&] {
                for (const auto& id : b.Manager().Peers().ConnectedPeers) {
                    if (id->Uri().Host() == "127.0.0.3" && id->PeerExchangeManager()) {
                        return true;
                    }
                }
                return false;
            });
        },
        BuildScale::Wait(Seconds(20))));
    b.AddPeer(a);

    // B's next exchange tells C of A; C dials it.
    EXPECT_TRUE(c.WaitFor([&] { return ConnectedTo(a, "127.0.0.3"); }, BuildScale::Wait(Seconds(20))))
        << "A is connected to: " << ::testing::PrintToString(ConnectedHosts(a));
    EXPECT_GE(fromB.Added(), 1);
}

}  // namespace
}  // namespace Rivulo::Swarm
