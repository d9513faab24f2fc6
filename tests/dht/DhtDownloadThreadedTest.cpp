// A download whose only source of peers is the DHT: a bare node B on 127.0.0.2, a seeder engine on
// 127.0.0.3 and a leecher engine on 127.0.0.4, each engine's DHT node bootstrapped from B and on
// the same address as its TCP listener. Neither engine is told of the other, the torrent names no
// tracker and no "nodes", local peer discovery is off.
//
// Three nodes, because a node never answers "get_peers" from its own torrents and a lookup never
// reads its own store: the seeder's announce must be stored by a third node for the leecher to find.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/client/ClientEngine.h"
#include "engine/client/Listener.h"
#include "engine/client/TorrentManager.h"
#include "engine/client/TorrentSettings.h"
#include "engine/client/disk/DiskWriter.h"
#include "engine/core/EngineSettings.h"
#include "engine/core/EventArgs.h"
#include "engine/core/MainLoop.h"
#include "engine/core/NetworkFlags.h"
#include "engine/core/peers/Peer.h"
#include "engine/peer/PeerId.h"
#include "engine/dht/DhtEngine.h"
#include "engine/dht/listeners/DhtListener.h"
#include "engine/metainfo/Torrent.h"
#include "platform/net/NetworkState.h"
#include "tests/dht/support/LoopbackDht.h"
#include "tests/support/TempDir.h"
#include "tests/swarm/support/SwarmNode.h"
#include "tests/swarm/support/TorrentFixture.h"

using namespace Zelvano::Client;
using Rivulo::DhtTesting::WaitUntil;
using Rivulo::Swarm::BuildScale;
using Zelvano::DhtState;
using Zelvano::Dht::DhtEngine;
using Zelvano::Dht::Listeners::DhtListener;
using namespace std::chrono_literals;

namespace {

using State = Zelvano::Common::TorrentState;

std::chrono::milliseconds Wait(std::chrono::seconds plain) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(BuildScale::Wait(plain));
}

// A DHT node on host:0 of the process's one DHT loop; its routers name only the given node.
std::shared_ptr<DhtEngine> DhtNode(const std::string& host, std::vector<std::string> routers = {}) {
    DhtEngine::Options options;
    options.Routers = std::move(routers);
    return std::make_shared<DhtEngine>(std::make_shared<DhtListener>(EndPoint(host, 0)), std::move(options));
}

std::string AddressOf(const DhtEngine& dht) { return dht.Listener()->Endpoint().ToString(); }

// One engine with its TCP listener and its DHT node on one address and one torrent that may use
// the DHT.
class DhtPeer {
public:
    DhtPeer(const std::string& host, const Rivulo::Swarm::GeneratedTorrent& torrent, std::filesystem::path folder,
            std::shared_ptr<DhtEngine> dht)
        : host_(host), dht_(std::move(dht)) {
        auto settings = std::make_shared<EngineSettings>();
        settings->SetListenPort(0);
        settings->SetAllowedEncryption(Zelvano::EncryptionTypes::PlainText);
        ClientEngine::Options options;
        options.LocalPeerDiscovery = false;
        engine_ = ClientEngine::Create(settings, std::make_shared<SocketListener>(EndPoint(host, 0)),
                                       std::make_shared<PieceWriters::DiskWriter>(), std::move(options));
        engine_->RegisterDht(dht_);
        auto torrentSettings = std::make_shared<TorrentSettings>();
        torrentSettings->SetUseDht(true);
        torrentSettings->SetEnablePeerExchange(false);
        std::filesystem::create_directories(folder);
        manager_ = TorrentManager::Create(Zelvano::Common::Torrent::Load(std::span<const uint8_t>(torrent.metainfo)),
                                          folder, torrentSettings);
        peersToken_ = manager_->PeersFound.Add([this](TorrentManager&, const std::shared_ptr<const PeersAddedEventArgs>& e) {
            if (dynamic_cast<const DhtPeersAdded*>(e.get()) != nullptr) {
                dhtPeers_ += e->NewPeers();
            } else {
                otherPeers_ += e->NewPeers();
            }
        });
        connectedToken_ = manager_->PeerConnected.Add([this](TorrentManager&, const PeerConnectionEventArgs& e) {
            const auto& uri = e.PeerID()->Peer()->ConnectionUri();
            std::lock_guard lock(mutex_);
            connected_.push_back(uri.Host() + ":" + std::to_string(uri.Port()));
        });
    }
    ~DhtPeer() {
        try {
            if (registered_) {
                if (manager_->State() != State::Stopped) {
                    manager_->Stop();
                }
                WaitUntil([this] { return manager_->State() == State::Stopped; }, 30s);
                engine_->Unregister(manager_);
            }
        } catch (...) {
            // The test has failed already; tear the rest down anyway.
        }
        manager_->PeersFound.Remove(peersToken_);
        manager_->PeerConnected.Remove(connectedToken_);
        WaitUntil([this] { return !manager_->Events().Busy(); }, 30s);
        // Disposes the DHT node too.
        engine_->Dispose();
    }

    void Register() {
        engine_->Register(manager_);
        registered_ = true;
    }
    void Start() { manager_->Start(false); }

    // The TCP port the engine announces: the bound one, written back into its settings.
    int32_t ListenPort() const { return engine_->Settings().ListenPort(); }
    bool Listening() const { return engine_->Listener()->Status() == Zelvano::Common::ListenerStatus::Listening; }
    std::string PeerAddress() const { return host_ + ":" + std::to_string(ListenPort()); }
    bool Complete() const {
        return manager_->State() == State::Seeding && manager_->GetBitfield().AllTrue() &&
               manager_->GetStoredBitfield().AllTrue();
    }
    // Every peer the torrent connected to, in order.
    std::vector<std::string> ConnectedPeers() {
        std::lock_guard lock(mutex_);
        return connected_;
    }
    std::string Describe() const {
        return host_ + ": state " + std::to_string(static_cast<int>(manager_->State())) + ", " +
               std::to_string(manager_->GetStoredBitfield().TrueCount()) + " of " +
               std::to_string(manager_->GetStoredBitfield().Length()) + " pieces stored";
    }

    DhtEngine& Dht() const { return *dht_; }
    TorrentManager& Manager() const { return *manager_; }
    int32_t DhtPeers() const { return dhtPeers_.load(); }
    int32_t OtherPeers() const { return otherPeers_.load(); }

private:
    std::string host_;
    std::shared_ptr<DhtEngine> dht_;
    std::shared_ptr<ClientEngine> engine_;
    std::shared_ptr<TorrentManager> manager_;
    uint64_t peersToken_ = 0;
    uint64_t connectedToken_ = 0;
    std::mutex mutex_;
    std::vector<std::string> connected_;  // under mutex_
    bool registered_ = false;
    std::atomic<int32_t> dhtPeers_{0};
    std::atomic<int32_t> otherPeers_{0};
};

// The peers a node stores for the hash, read on the DHT loop.
std::vector<std::string> StoredAt(DhtEngine& node, const Zelvano::InfoHash& hash) {
    const auto peers = node.Loop().QueueWait([&] { return node.Torrents().GetPeers(Zelvano::Dht::NodeId(hash)); });
    std::vector<std::string> out;
    for (const auto& p : peers) {
        out.push_back(std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." +
                      std::to_string(p[3]) + ":" + std::to_string((p[4] << 8) | p[5]));
    }
    return out;
}

class DhtDownload : public ::testing::Test {
protected:
    void SetUp() override {
        network_ = std::make_shared<Rivulo::Platform::Net::ManualNetworkState>(
            Rivulo::Platform::Net::NetworkStatus{true, false, false});
        Zelvano::Common::Toolbox::SetNetworkStateProvider(network_);
    }
    void TearDown() override { Zelvano::Common::Toolbox::SetNetworkStateProvider(nullptr); }

    std::shared_ptr<Rivulo::Platform::Net::ManualNetworkState> network_;
};

}  // namespace

TEST_F(DhtDownload, ALeecherFindsTheSeederOnlyThroughTheDhtAndCompletes) {
    Rivulo::Testing::TempDir dir("rivulo-dht-download");
    Rivulo::Swarm::TorrentSpec spec;
    spec.name = "dht";
    spec.files = Rivulo::Swarm::MixedFiles(BuildScale::kTsan ? (1 << 20) : (4 << 20));
    spec.pieceLength = 64 * 1024;
    spec.seed = 50;
    const auto torrent = Rivulo::Swarm::Generate(spec, dir / "seeder");
    ASSERT_EQ(torrent.torrent->AnnounceUrls().Count(), 0);
    ASSERT_FALSE(torrent.torrent->Nodes());
    const auto hash = torrent.torrent->InfoHash();

    // B: a bare node, no torrent, no router.
    auto bare = DhtNode("127.0.0.2");
    bare->Start();
    ASSERT_EQ(bare->Listener()->Status(), Zelvano::Common::ListenerStatus::Listening);
    const std::vector<std::string> router{AddressOf(*bare)};

    // The seeder's torrent is registered and started before its DHT node starts, so the node's
    // Ready is what announces it.
    DhtPeer seeder("127.0.0.3", torrent, dir / "seeder", DhtNode("127.0.0.3", router));
    seeder.Register();
    seeder.Start();
    ASSERT_TRUE(WaitUntil([&] { return seeder.Listening() && seeder.ListenPort() != 0; }, Wait(10s)));
    EXPECT_EQ(seeder.Dht().State(), DhtState::NotReady);
    seeder.Dht().Start();
    ASSERT_EQ(AddressOf(seeder.Dht()).rfind("127.0.0.3:", 0), 0u);
    ASSERT_TRUE(WaitUntil([&] { return seeder.Complete(); }, Wait(20s))) << seeder.Describe();
    ASSERT_TRUE(WaitUntil([&] { return !StoredAt(*bare, hash).empty(); }, Wait(20s)))
        << "B never stored the seeder; its DHT state is " << static_cast<int>(seeder.Dht().State());
    // The datagram's source address with the announced port: the seeder's TCP listener.
    EXPECT_EQ(StoredAt(*bare, hash), std::vector<std::string>{seeder.PeerAddress()});

    // The leecher's node is ready before its torrent starts: the torrent's start asks the DHT.
    DhtPeer leecher("127.0.0.4", torrent, dir / "leecher", DhtNode("127.0.0.4", router));
    leecher.Dht().Start();
    ASSERT_TRUE(WaitUntil([&] { return leecher.Dht().State() == DhtState::Ready; }, Wait(20s)));
    leecher.Register();
    leecher.Start();
    ASSERT_TRUE(WaitUntil([&] { return leecher.Complete(); }, Wait(60s))) << leecher.Describe();

    std::string why;
    EXPECT_TRUE(Rivulo::Swarm::SameFiles(torrent, dir / "leecher", &why)) << why;
    EXPECT_GE(leecher.DhtPeers(), 1);
    EXPECT_EQ(leecher.OtherPeers(), 0);
    // Every connection (a dropped one is made again) went to the address and port the DHT stored:
    // the seeder's listener.
    const auto connected = leecher.ConnectedPeers();
    EXPECT_FALSE(connected.empty());
    for (const auto& peer : connected) {
        EXPECT_EQ(peer, seeder.PeerAddress());
    }

    bare->Stop();
    bare->Dispose();
}
