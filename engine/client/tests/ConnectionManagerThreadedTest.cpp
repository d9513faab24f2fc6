// The connection manager over real loopback sockets and a peer that speaks raw bytes: dialling and
// its limits, the outgoing and incoming handshakes, message flow both ways, the teardown rules and
// the cap on incoming connections that have not finished their handshake.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/client/ConnectionManager.h"
#include "engine/client/ListenManager.h"
#include "engine/core/NetworkFlags.h"
#include "engine/client/tests/ConnectionTestSupport.h"
#include "engine/client/tests/EngineTestSupport.h"
#include "engine/peer/connections/ConnectionFactory.h"
#include "engine/peer/connections/tests/PeerIOTestSupport.h"
#include "engine/peer/messages/StandardMessages.h"
#include "platform/core/Task.h"
#include "platform/net/IoThreadPool.h"
#include "tests/support/SourcePath.h"
#include "tests/support/TempDir.h"

namespace {

using namespace ConnectionTest;
using EngineTest::Eventually;
using EngineTest::OnLoop;
using Zelvano::Client::ClientEngine;
using Zelvano::Client::Peer;
using Zelvano::Client::PeerConnectionEventArgs;
using Zelvano::Client::PeerConnectionFailedEventArgs;
using Zelvano::Client::PeerId;
using Zelvano::Client::TorrentManager;
using Zelvano::Client::Uri;
using Zelvano::Common::Direction;
using Zelvano::Common::TorrentState;
using Rivulo::Platform::Net::ManualNetworkState;
using Rivulo::Platform::Net::NetworkStatus;

// Twenty characters, the length of the peer id field that ends a handshake. Several tests use it
// again and compare it with what the engine recorded, and two connections from one address that
// both send it count as the same peer.
constexpr char kFarId[] = "-RT0001-abcdefghijkl";

// A connection kind whose connects the test finishes: "held://" waits, "fail://" fails at once.
class HeldConnection final : public Zelvano::Client::Connections::IConnection {
public:
    // The end point is built from the uri's host and port, so address checks in the manager see
    // the same values that the test wrote in the uri.
    HeldConnection(const Zelvano::Client::Uri& uri, bool fail) : uri_(uri), endPoint_(uri.Host(), uri.Port()), fail_(fail) {}

    std::vector<uint8_t> AddressBytes() const override { return endPoint_.GetAddressBytes(); }
    void Dispose() override {
        disposed_ = true;
        source_.TrySetException(std::make_exception_ptr(std::runtime_error("closed")));
    }
    // Stays false even while a test looks at it: no path in this class completes source_ with
    // success, so a connection of this kind either waits or fails and never gets as far as a
    // handshake.
    bool Connected() const override { return false; }
    bool CanReconnect() const override { return true; }
    bool IsIncoming() const override { return false; }
    const Zelvano::Client::EndPoint& EndPoint() const override { return endPoint_; }
    Rivulo::Platform::Task<void> ConnectAsync(Rivulo::Platform::CancellationToken) override {
        if (fail_) {
            source_.TrySetException(std::make_exception_ptr(std::runtime_error("refused")));
        }
        return source_.GetTask();
    }
    Rivulo::Platform::Task<uint32_t> ReceiveAsync(std::span<uint8_t>, int32_t, int32_t) override {
        return Rivulo::Platform::FromResult<uint32_t>(0);
    }
    Rivulo::Platform::Task<uint32_t> SendAsync(std::span<const uint8_t>, int32_t, int32_t) override {
        return Rivulo::Platform::FromResult<uint32_t>(0);
    }
    const std::optional<Zelvano::Client::Uri>& Uri() const override { return uri_; }

    // Atomic because Dispose may run on a different thread from the one that reads the flag.
    std::atomic<bool> disposed_{false};

private:
    std::optional<Zelvano::Client::Uri> uri_;
    Zelvano::Client::EndPoint endPoint_;
    bool fail_;
    // One source for the object's whole life: a second ConnectAsync would hand out the same task,
    // finished or not, so each dial needs a new connection from the factory.
    Rivulo::Platform::TaskCompletionSource<void> source_;
};

// The factory's table belongs to the process while SetUp runs for each test, so the registration
// sits in the initialiser of a static local, which the language runs once, even with several
// threads calling.
void RegisterFakeKinds() {
    static const bool once = [] {
        using Zelvano::Client::Connections::ConnectionFactory;
        ConnectionFactory::RegisterTypeForProtocol("held", [](const Uri& uri, const std::string&) {
            return std::make_shared<HeldConnection>(uri, false);
        });
        ConnectionFactory::RegisterTypeForProtocol("fail", [](const Uri& uri, const std::string&) {
            return std::make_shared<HeldConnection>(uri, true);
        });
        return true;
    }();
    (void)once;
}

// What Add hands back. The manager runs in the given TestMode, and t keeps the generated bytes so
// that a test can compare what went over the wire with what was written to disk.
struct Torrent {
    EngineTest::TestTorrent t;
    std::shared_ptr<TorrentManager> manager;
    std::shared_ptr<TestMode> mode;
};

// Records a torrent's connection events.
struct PeerEvents {
    // The handlers add entries from the event side while the test thread reads, so each access
    // holds this lock. The accessors return a size or a copy, so the caller can go on using the
    // result after the lock is gone.
    std::mutex mutex;
    std::vector<std::pair<Direction, std::string>> connected;
    std::vector<std::string> disconnected;
    std::vector<std::string> failed;

    size_t Connected() {
        std::lock_guard lock(mutex);
        return connected.size();
    }
    std::vector<std::string> Disconnected() {
        std::lock_guard lock(mutex);
        return disconnected;
    }
    std::vector<std::string> Failed() {
        std::lock_guard lock(mutex);
        return failed;
    }
};

class ConnectionManagerTest : public ::testing::Test {
protected:
    // The network state must be in place before a test creates its engine. It starts as connected
    // and not mobile, so dialling is allowed until a test changes it through network_.
    void SetUp() override {
        RegisterFakeKinds();
        network_ = std::make_shared<ManualNetworkState>(NetworkStatus{true, false, false});
        Zelvano::Common::Toolbox::SetNetworkStateProvider(network_);
    }
    void TearDown() override {
        // The subscriptions go before the engines, so no recorder is still attached while the
        // teardown below disconnects the remaining peers.
        subscriptions_.clear();
        for (const auto& engine : engines_) {
            // A stop finishes on the engine's ticks.
            engine->Start();
            EngineTest::TearDown(engine);
        }
        // The provider is global to the process. Taking it out here keeps a state that one test
        // set, such as a network that is gone, from reaching the next test.
        Zelvano::Common::Toolbox::SetNetworkStateProvider(nullptr);
    }

    // The engine is created but not started, so a test decides itself when a pass over the
    // candidates happens. It is kept in engines_ for TearDown. Port 0 lets the system choose a
    // free port, so tests that run side by side do not collide.
    std::shared_ptr<ClientEngine> Engine(const std::string& host = "127.0.0.1", ClientEngine::Options options = {}) {
        // Set after the caller's options have come in, so it overrides them: peers reach a torrent
        // in these tests only when the test adds them or they connect in.
        options.LocalPeerDiscovery = false;
        auto engine = ClientEngine::Create(EngineTest::LoopbackSettings(),
                                           std::make_shared<Zelvano::Client::SocketListener>(Zelvano::Client::EndPoint(host, 0)),
                                           std::make_shared<Zelvano::Client::PieceWriters::DiskWriter>(), std::move(options));
        engines_.push_back(engine);
        return engine;
    }

    // The listener has to be started before its port is read: it was created with port 0, and the
    // real number exists only once the socket is bound.
    uint16_t Listen(const std::shared_ptr<ClientEngine>& engine) {
        engine->Listener()->Start();
        return static_cast<uint16_t>(engine->Listener()->Endpoint().Port());
    }

    // The seed chooses the content and also names the file and the folder, so two torrents in one
    // test need different seeds. The data is 8 * 16384 = 131072 bytes, eight blocks of 16 KiB. The
    // state is only what the TestMode reports; the torrent is not started.
    Torrent Add(const std::shared_ptr<ClientEngine>& engine, uint32_t seed, TorrentState state = TorrentState::Downloading) {
        Torrent torrent;
        EngineTest::TorrentLayout layout;
        layout.seed = seed;
        layout.files = {{"data" + std::to_string(seed) + ".bin", 8 * 16384}};
        torrent.t = EngineTest::MakeTorrent(layout);
        const auto folder = dir_.Path() / std::to_string(seed);
        // The complete data is on disk before the manager exists, so blocks can be served without
        // any download first.
        EngineTest::WriteFiles(folder, torrent.t);
        torrent.manager = EngineTest::MakeManager(torrent.t, folder);
        engine->Register(torrent.manager);
        torrent.mode = std::make_shared<TestMode>(*torrent.manager, state);
        // The mode is set after registering, and replaces whatever mode the manager had, so the
        // messages and the choice of peers go through the TestMode from here on.
        torrent.manager->SetMode(torrent.mode);
        return torrent;
    }

    // Call this before the action that is to be observed, because events raised earlier are not
    // recorded. The handlers hold the record by shared pointer, so one that is still running when
    // the test body ends does not touch freed memory.
    std::shared_ptr<PeerEvents> Watch(TorrentManager& manager) {
        auto events = std::make_shared<PeerEvents>();
        subscriptions_.push_back(std::make_shared<EngineTest::Subscription<TorrentManager, PeerConnectionEventArgs>>(
            manager.PeerConnected, manager.Events(), [events](TorrentManager&, const PeerConnectionEventArgs& e) {
                std::lock_guard lock(events->mutex);
                events->connected.emplace_back(e.ConnectionDirection(), e.Message());
            }));
        subscriptions_.push_back(std::make_shared<EngineTest::Subscription<TorrentManager, PeerConnectionEventArgs>>(
            manager.PeerDisconnected, manager.Events(), [events](TorrentManager&, const PeerConnectionEventArgs& e) {
                std::lock_guard lock(events->mutex);
                events->disconnected.push_back(e.Message());
            }));
        subscriptions_.push_back(std::make_shared<EngineTest::Subscription<TorrentManager, PeerConnectionFailedEventArgs>>(
            manager.ConnectionAttemptFailed, manager.Events(),
            [events](TorrentManager&, const PeerConnectionFailedEventArgs& e) {
                std::lock_guard lock(events->mutex);
                events->failed.push_back(e.Message());
            }));
        return events;
    }

    // The peer id is left empty, as for a peer whose address is known but which has not yet sent a
    // handshake.
    static std::shared_ptr<Peer> PeerAt(const std::string& uri) {
        return std::make_shared<Peer>(std::vector<uint8_t>(), Uri(uri));
    }

    // The peer lists belong to the main loop, so the count is taken there. Since it is a snapshot,
    // tests that wait for a change wrap it in Eventually.
    static int32_t Connected(TorrentManager& manager) {
        return OnLoop([&] { return manager.Peers().ConnectedPeers.Count(); });
    }

    // Null when nobody is connected, so the caller checks or waits for a count of 1 first. The
    // shared pointer keeps the id valid even if the peer is torn down afterwards.
    static std::shared_ptr<PeerId> FirstConnected(TorrentManager& manager) {
        return OnLoop([&]() -> std::shared_ptr<PeerId> {
            const auto& peers = manager.Peers().ConnectedPeers;
            return peers.empty() ? nullptr : peers.front();
        });
    }

    // A raw peer that dialled the engine and exchanged handshakes with it.
    RawPeer ConnectIn(uint16_t port, const Torrent& torrent, const std::string& id = kFarId, bool fast = true) {
        auto raw = RawPeer::Connect("127.0.0.1", port);
        EXPECT_TRUE(raw);
        // The engine does not know which torrent an incoming connection wants until it has read
        // this handshake, so the raw side has to speak first.
        EXPECT_TRUE(raw->Send(Handshake(torrent.manager->InfoHash(), id, fast)));
        // The answer is 68 bytes: 1 for the length, 19 for the protocol string, 8 reserved, 20 for
        // the info hash and 20 for the peer id. Receiving it does not mean that the peer is
        // already in ConnectedPeers, so callers wait for that separately.
        auto answer = raw->Receive(68);
        EXPECT_TRUE(answer);
        return std::move(*raw);
    }

    std::shared_ptr<ManualNetworkState> network_;
    Rivulo::Testing::TempDir dir_;
    std::vector<std::shared_ptr<ClientEngine>> engines_;
    std::vector<std::shared_ptr<void>> subscriptions_;
};

TEST_F(ConnectionManagerTest, OutgoingConnectionExchangesHandshakesMessagesAndIsCleanedUp) {
    auto engine = Engine();
    auto torrent = Add(engine, 1);
    auto events = Watch(*torrent.manager);
    auto transferred = std::make_shared<std::atomic<int>>(0);
    // The handler is counted through a shared atomic because it does not run on the test thread.
    // It matches on direction and text, so the engine's own messages and the handshake leave the
    // count alone.
    const auto token = engine->ConnectionManager().PeerMessageTransferred.Add(
        [transferred](TorrentManager&, const Zelvano::Client::PeerMessageEventArgs& e) {
            if (e.Direction() == Direction::Incoming && e.Message()->ToString() == "HaveMessage  Index 3") {
                ++*transferred;
            }
        });

    RawListener far("127.0.0.2");
    auto peer = PeerAt("tcp://127.0.0.2:" + std::to_string(far.Port()));
    torrent.manager->AddPeers(peer);
    // The engine is not running, so adding the peer starts no connect; the pass has to be called,
    // and on the loop, which owns the lists it changes.
    OnLoop([&] { engine->ConnectionManager().TryConnect(); });

    auto raw = far.Accept();
    ASSERT_TRUE(raw);
    // On an outgoing connection the engine speaks first, so its whole handshake can be read before
    // the far side has sent a byte.
    const auto handshake = raw->Receive(68);
    ASSERT_TRUE(handshake);
    // The offsets follow the handshake layout: byte 0 is the length 19, bytes 1 to 19 the protocol
    // string, 20 to 27 reserved, 28 to 47 the info hash and 48 to 67 the engine's peer id.
    EXPECT_EQ((*handshake)[0], 19);
    EXPECT_EQ(std::string(handshake->begin() + 1, handshake->begin() + 20), "VazErozave protocol");
    EXPECT_EQ(Bytes(handshake->begin() + 28, handshake->begin() + 48), torrent.manager->InfoHash().ToArray());
    EXPECT_EQ(std::string(handshake->begin() + 48, handshake->end()), engine->PeerId());

    ASSERT_TRUE(raw->Send(Handshake(torrent.manager->InfoHash(), kFarId)));
    ASSERT_TRUE(Eventually([&] { return events->Connected() == 1; }));
    {
        std::lock_guard lock(events->mutex);
        EXPECT_EQ(events->connected[0].first, Direction::Outgoing);
    }
    // A have message is id 4 followed by a four byte index. With its four byte length prefix it
    // takes 9 bytes on the wire.
    ASSERT_TRUE(raw->Send(Frame(4, Int32(3))));
    // Two and not one: the mode is also given the far side's handshake, as entry 0, so the first
    // real message is entry 1. Later tests count the same way.
    ASSERT_TRUE(Eventually([&] { return torrent.mode->Received().size() == 2; }));
    EXPECT_EQ(torrent.mode->Received()[0].rfind("HandshakeMessage", 0), 0u);
    EXPECT_EQ(torrent.mode->Received()[1], "HaveMessage  Index 3");
    EXPECT_TRUE(Eventually([&] { return transferred->load() == 1; }));

    // The engine's queue reaches the wire.
    OnLoop([&] {
        torrent.manager->Peers().ConnectedPeers.front()->Enqueue(
            std::make_shared<Zelvano::Client::Messages::Standard::InterestedMessage>());
    });
    const auto interested = raw->ReceiveMessage();
    ASSERT_TRUE(interested);
    // ReceiveMessage yields the body without the length prefix, so an interested message, which
    // has no payload, is its id byte 2 alone.
    EXPECT_EQ(*interested, Bytes{2});

    // The far side goes: the peer is torn down and dialled first next time, with its id forgotten.
    raw->Close();
    ASSERT_TRUE(Eventually([&] { return events->Disconnected().size() == 1; }));
    EXPECT_EQ(events->Disconnected()[0], "Could not receive a message");
    OnLoop([&] {
        const auto& peers = torrent.manager->Peers();
        EXPECT_EQ(peers.ConnectedPeers.Count(), 0);
        EXPECT_EQ(peers.ActivePeers.Count(), 0);
        // The size is asserted before front() is called, since front() on an empty list has no
        // valid result. The same Peer object must come back, not a copy with the same address.
        ASSERT_EQ(peers.AvailablePeers.Count(), 1);
        EXPECT_EQ(peers.AvailablePeers.front(), peer);
        EXPECT_TRUE(peer->PeerId().empty());
        EXPECT_EQ(peer->CleanedUpCount(), 1);
    });
    engine->ConnectionManager().PeerMessageTransferred.Remove(token);
}

TEST_F(ConnectionManagerTest, OneConnectPerTorrentPerPassInRotatingOrder) {
    auto engine = Engine();
    std::vector<Torrent> torrents;
    for (uint32_t i = 0; i < 3; ++i) {
        torrents.push_back(Add(engine, 10 + i));
        // Each torrent gets two candidates, so one left over after the first pass shows that the
        // pass took one per torrent and did not simply run out.
        torrents.back().manager->AddPeers(std::vector<std::shared_ptr<Peer>>{
            PeerAt("held://127.0.0.5:" + std::to_string(100 + i)), PeerAt("held://127.0.0.6:" + std::to_string(100 + i))});
    }
    auto& connections = engine->ConnectionManager();
    OnLoop([&] {
        connections.TryConnect();
        EXPECT_EQ(connections.PendingConnects(), 3u);
        EXPECT_EQ(connections.HalfOpenConnections(), 3);
        // The index moves on with the torrents and wraps: from 0 over 1 and 2 back to 0 for three
        // torrents.
        EXPECT_EQ(connections.TryConnectIndex(), 0);
        for (const auto& torrent : torrents) {
            EXPECT_EQ(torrent.manager->Peers().ConnectingToPeers.Count(), 1);
            EXPECT_EQ(torrent.manager->Peers().AvailablePeers.Count(), 1);
        }
    });

    // At the half-open limit a pass starts nothing and keeps its place.
    engine->Settings().SetGlobalMaxHalfOpenConnections(3);
    OnLoop([&] {
        connections.SetTryConnectIndex(1);
        connections.TryConnect();
        EXPECT_EQ(connections.PendingConnects(), 3u);
        EXPECT_EQ(connections.TryConnectIndex(), 1);
    });

    // Past the limit, a pass that starts at the second torrent wraps round to the first.
    engine->Settings().SetGlobalMaxHalfOpenConnections(0);
    // A limit of 0 means no limit. The pass begins at index 1, where the blocked pass left it, and
    // dials the second candidate of each torrent: 3 + 3 = 6 pending. All three torrents must be
    // served although the pass did not begin with the first.
    OnLoop([&] {
        connections.TryConnect();
        EXPECT_EQ(connections.PendingConnects(), 6u);
        EXPECT_EQ(connections.TryConnectIndex(), 0);
    });

    // Cancelling one torrent's connects fails them: "EndCreateConnection", back to the candidates.
    auto events = Watch(*torrents[0].manager);
    // The held connections ignore their cancellation token, so they can only fail here because
    // they are disposed. The other two torrents keep their four connects.
    OnLoop([&] { connections.CancelPendingConnects(*torrents[0].manager); });
    ASSERT_TRUE(Eventually([&] { return events->Failed().size() == 2; }));
    EXPECT_EQ(events->Failed()[0], "EndCreateConnection");
    // Each finished attempt makes room for the next at once: they are dialled again.
    OnLoop([&] {
        const auto& peers = torrents[0].manager->Peers();
        EXPECT_EQ(peers.ConnectingToPeers.Count(), 2);
        for (const auto& peer : peers.ConnectingToPeers) {
            EXPECT_EQ(peer->FailedConnectionAttempts(), 1);
        }
        // Six pending, less the two that were cancelled, plus the same two dialled again. The
        // failure count of 1 on each tells the new attempts from the old ones.
        EXPECT_EQ(connections.PendingConnects(), 6u);
    });
}

TEST_F(ConnectionManagerTest, WhileRunningPeersAreDialledAsTheyAreFoundOrTheirTorrentOpens) {
    auto engine = Engine();
    auto& connections = engine->ConnectionManager();
    auto torrent = Add(engine, 15);
    // Not running: a found peer waits (the tick would not dial it either).
    OnLoop([&] { torrent.manager->AddPeersCore(PeerAt("held://127.0.0.5:1")); });
    // A separate loop task, so a pass that the previous task had queued would have run before this
    // check.
    OnLoop([&] { EXPECT_EQ(connections.PendingConnects(), 0u); });

    engine->Start();
    // Found while running: dialled by a pass of its own, queued behind the task that found it.
    OnLoop([&] {
        torrent.manager->AddPeersCore(PeerAt("held://127.0.0.5:2"));
        // Still zero inside the same task: the pass is queued and not called directly, so code
        // that adds several peers in one task finishes its changes to the lists before dialling
        // starts.
        EXPECT_EQ(connections.PendingConnects(), 0u);
    });
    OnLoop([&] {
        // One and not two, although the peer added before the start is also a candidate: a pass
        // dials one peer per torrent.
        EXPECT_EQ(connections.PendingConnects(), 1u);
        EXPECT_EQ(torrent.manager->Peers().ConnectingToPeers.Count(), 1);
    });

    // A torrent that takes no connections keeps its peer until a mode that does takes over.
    auto closed = Add(engine, 16);
    OnLoop([&] {
        closed.mode->SetCanAcceptConnections(false);
        closed.manager->AddPeersCore(PeerAt("held://127.0.0.6:1"));
    });
    // This task is queued after the one that added the peer, so a pass caused by adding it has
    // already run and has left the peer alone.
    OnLoop([&] { EXPECT_EQ(closed.manager->Peers().ConnectingToPeers.Count(), 0); });
    auto open = std::make_shared<TestMode>(*closed.manager, TorrentState::Downloading);
    // Nothing is added and no pass is called after this point, so the connect seen below can only
    // come from the change of mode.
    closed.manager->SetMode(open);
    OnLoop([&] {
        EXPECT_EQ(closed.manager->Peers().ConnectingToPeers.Count(), 1);
        EXPECT_EQ(closed.manager->Peers().AvailablePeers.Count(), 0);
    });
}

TEST_F(ConnectionManagerTest, LimitsAndTheModesChoiceDecideWhoIsDialled) {
    auto engine = Engine();
    auto torrent = Add(engine, 20);
    auto& connections = engine->ConnectionManager();
    const auto rejected = PeerAt("held://127.0.0.5:1");
    const auto accepted = PeerAt("held://127.0.0.5:2");
    // The one to be turned down is added first, so reaching the second shows that the pass went on
    // past it. Both are held, so whatever is dialled stays in ConnectingToPeers for the checks.
    torrent.manager->AddPeers(std::vector<std::shared_ptr<Peer>>{rejected, accepted});
    torrent.mode->rejectPort = 1;

    // The global connection limit: a pass with as many open connections as allowed dials nobody.
    engine->Settings().SetGlobalMaxConnections(1);
    OnLoop([&] {
        auto stand = std::make_shared<PeerId>(PeerAt("tcp://127.0.0.9:9"), torrent.manager.get());
        torrent.manager->Peers().ConnectedPeers.Add(stand);
        connections.TryConnect();
        EXPECT_EQ(connections.PendingConnects(), 0u);
        torrent.manager->Peers().ConnectedPeers.clear();
    });
    // The torrent's own limit.
    engine->Settings().SetGlobalMaxConnections(0);
    torrent.manager->SettingsPtr()->SetMaxConnections(1);
    OnLoop([&] {
        auto stand = std::make_shared<PeerId>(PeerAt("tcp://127.0.0.9:9"), torrent.manager.get());
        torrent.manager->Peers().ConnectedPeers.Add(stand);
        connections.TryConnect();
        EXPECT_EQ(connections.PendingConnects(), 0u);
        torrent.manager->Peers().ConnectedPeers.clear();
    });
    // Both limits are off again, so from here only the mode's choice decides. The connect that
    // follows also shows that the limits were what stopped the two earlier passes.
    torrent.manager->SettingsPtr()->SetMaxConnections(0);

    // A candidate the mode turns down stays where it is; the next one is dialled.
    OnLoop([&] {
        connections.TryConnect();
        EXPECT_EQ(connections.PendingConnects(), 1u);
        const auto& peers = torrent.manager->Peers();
        ASSERT_EQ(peers.AvailablePeers.Count(), 1);
        EXPECT_EQ(peers.AvailablePeers.front(), rejected);
        ASSERT_EQ(peers.ConnectingToPeers.Count(), 1);
        EXPECT_EQ(peers.ConnectingToPeers.front(), accepted);
    });

    // A banned candidate is dropped from its torrent.
    auto other = Add(engine, 21);
    const auto banned = PeerAt("held://127.0.0.7:1");
    other.manager->AddPeers(banned);
    const auto token = connections.BanPeer.Add([](Zelvano::Client::ConnectionManager&,
                                                  const Zelvano::Client::AttemptConnectionEventArgs& e) {
        // The handler gives its verdict through the event arguments, and must do so before it
        // returns, because the pass reads the answer right after raising the event.
        e.SetBanPeer(e.Peer()->ConnectionUri().Host() == "127.0.0.7");
    });
    OnLoop([&] {
        connections.TryConnect();
        // Unchanged at 1: the first torrent still has only the candidate its mode turns down, and
        // the banned one is dropped before a connection is made for it.
        EXPECT_EQ(connections.PendingConnects(), 1u);
        EXPECT_EQ(other.manager->Peers().AvailablePeers.Count(), 0);
        EXPECT_EQ(other.manager->Peers().ConnectingToPeers.Count(), 0);
    });
    connections.BanPeer.Remove(token);
}

TEST_F(ConnectionManagerTest, RepeatedFailuresSetAPeerAsideUntilTheNetworkGoes) {
    auto engine = Engine();
    auto torrent = Add(engine, 30);
    auto events = Watch(*torrent.manager);
    const auto peer = PeerAt("fail://127.0.0.5:7");
    torrent.manager->AddPeers(peer);

    // Each failure makes room for the next attempt at once, until the sixth sets it aside.
    OnLoop([&] { engine->ConnectionManager().TryConnect(); });
    // The wait is on BusyPeers, the last step of the chain. The counts below would be read too
    // early if only the first failure were awaited.
    ASSERT_TRUE(Eventually([&] { return OnLoop([&] { return torrent.manager->Peers().BusyPeers.Count() == 1; }); }));
    OnLoop([&] {
        EXPECT_EQ(peer->FailedConnectionAttempts(), 6);
        EXPECT_EQ(torrent.manager->Peers().AvailablePeers.Count(), 0);
    });
    EXPECT_TRUE(Eventually([&] { return events->Failed().size() == 6; }));

    // With the network gone busy peers are candidates again and connected ones are closed.
    RawListener far("127.0.0.2");
    torrent.manager->AddPeers(PeerAt("tcp://127.0.0.2:" + std::to_string(far.Port())));
    // Only the live one is dialled: the busy one is no candidate.
    OnLoop([&] { engine->ConnectionManager().TryConnect(); });
    auto raw = far.Accept();
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->Receive(68));
    ASSERT_TRUE(raw->Send(Handshake(torrent.manager->InfoHash(), kFarId)));
    ASSERT_TRUE(Eventually([&] { return events->Connected() == 1; }));

    // The change alone does nothing to the lists. The next pass notices it, which is why
    // TryConnect is called in the task below.
    network_->Set(NetworkStatus{false, false, false});
    OnLoop([&] {
        engine->ConnectionManager().TryConnect();
        const auto& peers = torrent.manager->Peers();
        EXPECT_EQ(peers.BusyPeers.Count(), 0);
        // At least one, because the live peer that was just closed may have been put back as well.
        // What matters is that the peer that had been set aside is at the front.
        ASSERT_GE(peers.AvailablePeers.Count(), 1);
        EXPECT_EQ(peers.AvailablePeers.front(), peer);
        // There are candidates again, but without a network the pass dials none of them.
        EXPECT_EQ(engine->ConnectionManager().PendingConnects(), 0u);
    });
    EXPECT_TRUE(raw->ClosedByPeer());
    ASSERT_TRUE(Eventually([&] { return events->Disconnected().size() == 1; }));
    // Without a network a cleanup does not count against the peer.
    OnLoop([&] { EXPECT_EQ(Connected(*torrent.manager), 0); });
}

TEST_F(ConnectionManagerTest, MobileDataCountsAsNoNetworkWhenTheSettingsSaySo) {
    auto engine = Engine();
    struct Case {
        NetworkStatus status;
        bool dontUseWwan;
        bool available;
    };
    // The first two values of a status are connected and mobile. Mobile data with the setting on
    // gives false, and the same status with the setting off gives true, so the setting alone makes
    // the difference. No connection gives false even with the setting off, and the third value
    // does not block a connection.
    const Case cases[] = {
        {{true, false, false}, true, true},  {{true, true, false}, true, false}, {{true, true, false}, false, true},
        {{false, false, false}, false, false}, {{true, false, true}, true, true},
    };
    for (const auto& c : cases) {
        network_->Set(c.status);
        // Both inputs are set anew for each row, so the result does not depend on the order of the
        // table.
        engine->Settings().SetDontUseWwan(c.dontUseWwan);
        EXPECT_EQ(engine->ConnectionManager().IsNetworkAvailable(), c.available)
            << c.status.Connected << c.status.Mobile << c.dontUseWwan;
    }
    network_->Set(NetworkStatus{true, false, false});
}

TEST_F(ConnectionManagerTest, TeardownReasonsAndReuse) {
    auto engine = Engine();
    auto torrent = Add(engine, 40);
    auto events = Watch(*torrent.manager);
    RawListener far("127.0.0.2");
    const auto peer = PeerAt("tcp://127.0.0.2:" + std::to_string(far.Port()));
    torrent.manager->AddPeers(peer);

    // The far side answers the handshake by closing.
    OnLoop([&] { engine->ConnectionManager().TryConnect(); });
    {
        auto raw = far.Accept();
        ASSERT_TRUE(raw);
        ASSERT_TRUE(raw->Receive(68));
    }
    ASSERT_TRUE(Eventually([&] { return events->Disconnected().size() == 1; }));
    EXPECT_EQ(events->Disconnected()[0], "Handshaking failed");

    // A reason from elsewhere (a mode's) reaches PeerDisconnected as it is; cleaning up twice
    // raises the event twice and changes nothing more.
    OnLoop([&] { EXPECT_EQ(torrent.manager->Peers().AvailablePeers.front(), peer); });
    OnLoop([&] { engine->ConnectionManager().TryConnect(); });
    auto raw = far.Accept();
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->Receive(68));
    ASSERT_TRUE(raw->Send(Handshake(torrent.manager->InfoHash(), kFarId)));
    ASSERT_TRUE(Eventually([&] { return Connected(*torrent.manager) == 1; }));
    // One below the point at which a peer is given up, so the next cleanup decides it.
    peer->SetCleanedUpCount(4);
    // The id is fetched and held before the cleanup, because the first CleanupSocket call takes it
    // out of ConnectedPeers and the second call still needs a valid object.
    auto id = FirstConnected(*torrent.manager);
    OnLoop([&] {
        engine->ConnectionManager().CleanupSocket(*id, "Inactivity");
        engine->ConnectionManager().CleanupSocket(*id, "Inactivity");
    });
    // One event from the failed handshake and two from here, which puts the new ones at entries 1
    // and 2.
    ASSERT_TRUE(Eventually([&] { return events->Disconnected().size() == 3; }));
    EXPECT_EQ(events->Disconnected()[1], "Inactivity");
    EXPECT_EQ(events->Disconnected()[2], "Inactivity");
    EXPECT_TRUE(raw->ClosedByPeer());
    OnLoop([&] {
        // The fifth cleanup: not put back.
        EXPECT_EQ(peer->CleanedUpCount(), 5);
        EXPECT_EQ(torrent.manager->Peers().AvailablePeers.Count(), 0);
        EXPECT_EQ(torrent.manager->Peers().ActivePeers.Count(), 0);
    });

    // Plain text not allowed: the engine begins an encrypted handshake, and a peer that hangs up on
    // it fails the check; the peer is marked plain.
    engine->Settings().SetAllowedEncryption(Zelvano::EncryptionTypes::RC4Full);
    // A new Peer object is needed, because the old one was not put back among the candidates and
    // its count of cleanups would still be 5.
    const auto second = PeerAt("tcp://127.0.0.2:" + std::to_string(far.Port()));
    torrent.manager->AddPeers(second);
    OnLoop([&] { engine->ConnectionManager().TryConnect(); });
    auto refused = far.Accept();
    ASSERT_TRUE(refused);
    ASSERT_TRUE(refused->Receive(96));  // the engine's public key
    refused->Close();
    ASSERT_TRUE(Eventually([&] { return events->Disconnected().size() == 4; }));
    EXPECT_EQ(events->Disconnected()[3], "Failed encryptor check");
    // The mark is stored on the peer itself, so it outlives the failed connection and is known
    // when the address is dialled again.
    EXPECT_EQ(second->Encryption(), Zelvano::EncryptionTypes::PlainText);
}

TEST_F(ConnectionManagerTest, IncomingConnectionsAreRoutedByInfoHash) {
    auto engine = Engine();
    const auto port = Listen(engine);
    auto first = Add(engine, 50);
    auto second = Add(engine, 51);
    auto events = Watch(*second.manager);

    auto raw = RawPeer::Connect("127.0.0.1", port);
    ASSERT_TRUE(raw);
    // Only the second torrent's info hash is sent. The first torrent was registered earlier, so an
    // engine that took the first match or the first torrent would be caught by the checks below.
    ASSERT_TRUE(raw->Send(Handshake(second.manager->InfoHash(), kFarId)));
    const auto answer = raw->Receive(68);
    ASSERT_TRUE(answer);
    EXPECT_EQ(Bytes(answer->begin() + 28, answer->begin() + 48), second.manager->InfoHash().ToArray());
    EXPECT_EQ(std::string(answer->begin() + 48, answer->end()), engine->PeerId());
    ASSERT_TRUE(Eventually([&] { return events->Connected() == 1; }));
    {
        std::lock_guard lock(events->mutex);
        EXPECT_EQ(events->connected[0].first, Direction::Incoming);
    }
    EXPECT_EQ(Connected(*first.manager), 0);
    OnLoop([&] {
        const auto& peers = second.manager->Peers();
        ASSERT_EQ(peers.ConnectedPeers.Count(), 1);
        const auto& id = peers.ConnectedPeers.front();
        EXPECT_EQ(std::string(id->PeerID().begin(), id->PeerID().end()), kFarId);
        // An incoming peer is recorded under the port it connected from, which the system chose,
        // so the expected text is built from the raw socket's local port.
        EXPECT_EQ(id->Uri().ToString(), "tcp://127.0.0.1:" + std::to_string(raw->LocalPort()));
        EXPECT_EQ(id->Peer()->Encryption(), Zelvano::EncryptionTypes::All);
        EXPECT_EQ(peers.ActivePeers.Count(), 1);
    });
    // Messages flow in as on an outgoing connection.
    ASSERT_TRUE(raw->Send(Frame(4, Int32(5))));
    ASSERT_TRUE(Eventually([&] { return second.mode->Received().size() == 2; }));
    EXPECT_EQ(second.mode->Received()[1], "HaveMessage  Index 5");

    // The same peer again (same address and id) is closed without a trace.
    auto again = RawPeer::Connect("127.0.0.1", port);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->Send(Handshake(second.manager->InfoHash(), kFarId)));
    EXPECT_TRUE(again->Receive(68));
    EXPECT_TRUE(again->ClosedByPeer());
    // The connection that was there first must win: it gets nothing and stays in the list, and no
    // disconnect event tells of the duplicate.
    EXPECT_TRUE(raw->Silent(std::chrono::milliseconds(200)));
    EXPECT_TRUE(events->Disconnected().empty());
    EXPECT_EQ(Connected(*second.manager), 1);
}

TEST_F(ConnectionManagerTest, ReceivedMessagesKeepTheirOrderWhileTheLoopIsBusy) {
    auto engine = Engine();
    const auto port = Listen(engine);
    auto torrent = Add(engine, 55);
    auto raw = ConnectIn(port, torrent);
    // The peer has to be fully connected before the loop is held, since the end of the handshake
    // needs the loop too.
    ASSERT_TRUE(Eventually([&] { return Connected(*torrent.manager) == 1; }));

    // The loop is held while far more messages arrive than may wait for it: the socket is read up
    // to the limit, and the rest follows once the loop is back.
    constexpr int count = 20 * Zelvano::Client::ConnectionManager::MaxReceivedWaiting;
    EngineTest::Gate gate;
    // The queued task blocks the loop's thread until Open. From here to there the test must not
    // call OnLoop, which would wait for the same thread.
    ClientEngine::MainLoop().Queue([&] { gate.Wait(); });
    Bytes burst;
    for (int i = 0; i < count; ++i) {
        const auto frame = Frame(4, Int32(i));
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(raw.Send(burst));
    // Gives the socket side time to fill up to its limit. The result does not depend on it: with a
    // shorter pause the messages would still have to arrive complete and in order.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gate.Open();
    // One more than was sent, for the handshake at entry 0. Message i is therefore found at entry
    // i + 1.
    ASSERT_TRUE(Eventually([&] { return torrent.mode->Received().size() == count + 1u; }));
    const auto received = torrent.mode->Received();
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(received[static_cast<size_t>(i) + 1], "HaveMessage  Index " + std::to_string(i));
    }
}

TEST_F(ConnectionManagerTest, WhatAReceivedBatchQueuesGoesOutAtItsEnd) {
    auto engine = Engine();
    const auto port = Listen(engine);
    auto torrent = Add(engine, 56);
    // Each have is answered with a have of its own; the queue is looked at right after (loop only).
    std::vector<int32_t> queued;
    // The handler is in place before the peer connects and runs on the loop. The vector it fills
    // has no lock, so the test reads it later through OnLoop.
    torrent.mode->onHave = [&](PeerId& id, int32_t index) {
        id.Enqueue(std::make_shared<Zelvano::Client::Messages::Standard::HaveMessage>(1000 + index));
        queued.push_back(id.QueueLength());
    };
    auto raw = ConnectIn(port, torrent);
    ASSERT_TRUE(Eventually([&] { return Connected(*torrent.manager) == 1; }));
    const auto id = FirstConnected(*torrent.manager);
    ASSERT_TRUE(id);
    // The sum of protocol and data bytes tells how much has been read from the socket, even while
    // the loop is held and no message has reached the mode.
    auto received = [&] { return id->Monitor().ProtocolBytesDownloaded() + id->Monitor().DataBytesDownloaded(); };
    // Taken after the handshake, so that only the burst is measured: eight messages of 9 bytes, 72
    // in all.
    const int64_t before = received();

    // The loop is held until the whole burst has been read, so that it is handled as one batch.
    constexpr int count = 8;
    EngineTest::Gate gate;
    ClientEngine::MainLoop().Queue([&] { gate.Wait(); });
    Bytes burst;
    for (int i = 0; i < count; ++i) {
        const auto frame = Frame(4, Int32(i));
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(raw.Send(burst));
    // Waiting for the byte count instead of a fixed time makes sure that all eight messages have
    // been read before the loop goes on.
    ASSERT_TRUE(Eventually([&] { return received() - before >= static_cast<int64_t>(burst.size()); }));
    gate.Open();

    std::vector<int32_t> answers;
    // The engine may send other messages in between, so only those with id 4 are collected. The
    // guard of 4 * 8 = 32 messages ends the loop if the answers stop among other traffic.
    for (int guard = 0; guard < 4 * count && answers.size() < count; ++guard) {
        const auto message = raw.ReceiveMessage();
        ASSERT_TRUE(message);
        if (!message->empty() && (*message)[0] == 4) {
            answers.push_back(ReadInt32(*message, 1));
        }
    }
    std::vector<int32_t> expected;
    for (int i = 0; i < count; ++i) {
        expected.push_back(1000 + i);
    }
    EXPECT_EQ(answers, expected);
    // Nothing of the batch went to the connection while it was being handled: the answers waited.
    const auto seen = OnLoop([&] { return queued; });
    ASSERT_EQ(seen.size(), static_cast<size_t>(count));
    // An answer sent at once would leave the queue at length 1 each time. Answers that wait pile
    // up, as in 1, 2, 3 and so on, so a longest length of 2 or more proves the waiting without
    // demanding that the whole burst formed a single batch.
    EXPECT_GE(*std::max_element(seen.begin(), seen.end()), 2) << "each answer was sent as it was queued";
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int32_t n) { return n >= 1; }));
}

TEST_F(ConnectionManagerTest, WhileTheLoopHandlesABatchNobodyReadsThePeerAndTheLoopReadsOnAtItsEnd) {
    auto engine = Engine();
    const auto port = Listen(engine);
    auto torrent = Add(engine, 57);
    // The first have holds the loop in the middle of its batch until the test lets it go.
    EngineTest::Gate inside;
    EngineTest::Gate release;
    torrent.mode->onHave = [&](PeerId&, int32_t index) {
        if (index == 0) {
            inside.Open();
            release.Wait();
        }
    };
    auto raw = ConnectIn(port, torrent);
    ASSERT_TRUE(Eventually([&] { return Connected(*torrent.manager) == 1; }));
    const auto id = FirstConnected(*torrent.manager);
    ASSERT_TRUE(id);
    auto received = [&] { return id->Monitor().ProtocolBytesDownloaded() + id->Monitor().DataBytesDownloaded(); };
    const int64_t before = received();

    ASSERT_TRUE(raw.Send(Frame(4, Int32(0))));
    // The result is asserted, so a batch that never begins fails after 20 seconds rather than
    // blocking the test for good.
    ASSERT_TRUE(inside.Wait(std::chrono::seconds(20)));
    const int64_t first = received();
    // One have message: 4 bytes of length, 1 of id and 4 of index.
    EXPECT_EQ(first - before, 9);
    // Bytes that come while the batch is handled wait in the socket: no other thread reads them.
    constexpr int count = 300;
    Bytes burst;
    for (int i = 1; i <= count; ++i) {
        const auto frame = Frame(4, Int32(i));
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(raw.Send(burst));
    // A pause is needed because the test looks for something that must not happen: a reader on
    // another thread would have had time to raise the byte count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(received(), first) << "the socket was read while the loop had it";
    release.Open();
    // The loop reads them itself, in order, in tasks of at most MaxReceivedWaiting messages.
    ASSERT_TRUE(Eventually([&] { return torrent.mode->Received().size() == count + 2u; }));
    const auto messages = torrent.mode->Received();
    for (int i = 0; i <= count; ++i) {
        ASSERT_EQ(messages[static_cast<size_t>(i) + 1], "HaveMessage  Index " + std::to_string(i));
    }
    // 9 * 301 = 2709 bytes: the 300 haves of the burst and the first one. More would mean that
    // bytes were counted twice when the reading passed to the loop.
    EXPECT_EQ(received() - before, 9 * (count + 1));
    // And the peer is still read once the loop found nothing more.
    ASSERT_TRUE(raw.Send(Frame(4, Int32(count + 1))));
    ASSERT_TRUE(Eventually([&] { return torrent.mode->Received().size() == count + 3u; }));
}

TEST_F(ConnectionManagerTest, ThePeersBytesWakeTheLoopItselfWithEverySocketThreadHeld) {
    auto engine = Engine();
    const auto port = Listen(engine);
    auto torrent = Add(engine, 59);
    auto raw = ConnectIn(port, torrent);
    ASSERT_TRUE(Eventually([&] { return Connected(*torrent.manager) == 1; }));
    ASSERT_TRUE(raw.Send(Frame(4, Int32(0))));
    // One message has to go through first, so that the connection is past its handshake and in its
    // normal reading state before the socket threads are held.
    ASSERT_TRUE(Eventually([&] { return torrent.mode->Received().size() == 2u; }));

    // Every socket thread of the process is held: only the loop's own wait can see the next bytes.
    auto& pool = Rivulo::Platform::Net::IoThreadPool::Shared();
    // Shared with the held threads, which may still be waking when the test ends; opened however
    // the test ends.
    auto release = std::make_shared<EngineTest::Gate>();
    auto holding = std::make_shared<std::atomic<size_t>>(0);
    struct Opener {
        std::shared_ptr<EngineTest::Gate> gate;
        ~Opener() { gate->Open(); }
    } opener{release};
    // A held thread cannot take a second task, so with as many tasks as threads the counter
    // reaches ThreadCount only when each thread is blocked in one of them.
    for (size_t i = 0; i < pool.ThreadCount(); ++i) {
        pool.Post([release, holding] {
            ++*holding;
            release->Wait();
        });
    }
    ASSERT_TRUE(Eventually([&] { return holding->load() == pool.ThreadCount(); }));
    Bytes haves;
    for (int i = 1; i <= 3; ++i) {
        const auto frame = Frame(4, Int32(i));
        haves.insert(haves.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(raw.Send(haves));
    // The result is stored and not asserted yet, so that the threads are released before a failure
    // is reported. The expected 5 are the handshake and the haves 0 to 3.
    const bool read = Eventually([&] { return torrent.mode->Received().size() == 5u; });
    // The peer's end is seen the same way.
    raw.Close();
    // The close is only waited for when the haves were read, which avoids a second full timeout
    // after a first failure.
    const bool ended = read && Eventually([&] { return Connected(*torrent.manager) == 0; });
    // Opened here for the normal way out. The opener opens the gate again at the end of the test,
    // and is the one that matters when an assertion returns early.
    release->Open();
    ASSERT_TRUE(read) << "the haves were not read while the socket threads were held";
    EXPECT_TRUE(ended);
    const auto messages = torrent.mode->Received();
    for (int i = 0; i <= 3; ++i) {
        EXPECT_EQ(messages[static_cast<size_t>(i) + 1], "HaveMessage  Index " + std::to_string(i));
    }
}

TEST_F(ConnectionManagerTest, IncomingConnectionsThatCannotBeTakenAreDropped) {
    auto engine = Engine();
    const auto port = Listen(engine);
    auto running = Add(engine, 60);
    auto stopped = Add(engine, 61, TorrentState::Stopped);
    auto events = Watch(*running.manager);
    // Twenty bytes, the length of an info hash, so the handshake is well formed and fails only
    // because no torrent matches.
    const std::vector<uint8_t> unknownBytes(20, 0xab);
    Zelvano::InfoHash unknown{std::span<const uint8_t>(unknownBytes)};

    struct Case {
        const char* name;
        Bytes bytes;
    };
    // As long as a handshake, so it is judged by its content and not for being too short: the
    // first byte is 0x5a, where a plain handshake has 19.
    Bytes garbage(68, 0x5a);
    const std::vector<Case> cases = {
        {"unknown info hash", Handshake(unknown, kFarId)},
        {"stopped torrent", Handshake(stopped.manager->InfoHash(), kFarId)},
        {"garbage", garbage},
        {"wrong protocol string", Handshake(running.manager->InfoHash(), kFarId, true, "VazErozave protocal")},
    };
    // Plain text only: bytes that are no plain handshake cannot be the start of an encrypted one
    // either, so they are dropped at once (with encryption allowed they would be read as a key,
    // and the encryption watchdog would end the connection 10 seconds later).
    engine->Settings().SetAllowedEncryption(Zelvano::EncryptionTypes::PlainText);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto raw = RawPeer::Connect("127.0.0.1", port);
        ASSERT_TRUE(raw);
        ASSERT_TRUE(raw->Send(c.bytes));
        // The connection must be closed by the engine itself, because the raw side keeps its
        // socket open until the end of the pass.
        EXPECT_TRUE(raw->ClosedByPeer());
    }

    // Plain text not allowed: dropped after its handshake.
    engine->Settings().SetAllowedEncryption(Zelvano::EncryptionTypes::RC4Full);
    {
        auto raw = RawPeer::Connect("127.0.0.1", port);
        ASSERT_TRUE(raw);
        ASSERT_TRUE(raw->Send(Handshake(running.manager->InfoHash(), kFarId)));
        EXPECT_TRUE(raw->ClosedByPeer());
    }
    // Back to all kinds, so the last case below is refused for its peer id and not for its
    // encryption.
    engine->Settings().SetAllowedEncryption(Zelvano::EncryptionTypes::All);
    EXPECT_EQ(Connected(*running.manager), 0);
    EXPECT_EQ(Connected(*stopped.manager), 0);
    // These connections were dropped before they became peers of the torrent, so its listeners
    // hear nothing. The next case gets further and does raise an event.
    EXPECT_TRUE(events->Disconnected().empty());

    // The engine's own peer id: answered, then torn down as not accepted.
    {
        auto raw = RawPeer::Connect("127.0.0.1", port);
        ASSERT_TRUE(raw);
        ASSERT_TRUE(raw->Send(Handshake(running.manager->InfoHash(), engine->PeerId())));
        EXPECT_TRUE(raw->ClosedByPeer());
    }
    ASSERT_TRUE(Eventually([&] { return events->Disconnected().size() == 1; }));
    EXPECT_EQ(events->Disconnected()[0], "Connection was not accepted");
    // The disconnect is reported although no connect was. A listener that pairs the two events
    // must allow for that.
    EXPECT_EQ(events->Connected(), 0u);
}

TEST_F(ConnectionManagerTest, IncomingConnectionsWithoutAHandshakeAreCapped) {
    auto engine = Engine();
    const auto port = Listen(engine);
    auto torrent = Add(engine, 70);
    auto& connections = engine->ConnectionManager();
    // Set before the first connection comes in, and small enough that the third one already
    // exceeds it.
    connections.SetMaxPendingIncoming(2);

    std::vector<RawPeer> silent;
    for (int i = 0; i < 2; ++i) {
        auto raw = RawPeer::Connect("127.0.0.1", port);
        ASSERT_TRUE(raw);
        silent.push_back(std::move(*raw));
    }
    // Both must hold a slot before the third connects, or there would still be a free one and
    // nobody would have to give way.
    ASSERT_TRUE(Eventually([&] { return connections.PendingIncoming() == 2; }));
    // A third one takes the slot of the one that has waited longest, which is closed.
    auto third = RawPeer::Connect("127.0.0.1", port);
    ASSERT_TRUE(third);
    EXPECT_TRUE(silent[0].ClosedByPeer(std::chrono::seconds(5)));
    // Still 2: the third came in and the first silent one went out.
    EXPECT_EQ(connections.PendingIncoming(), 2);

    // Once the third finishes its handshake, there is room again.
    ASSERT_TRUE(third->Send(Handshake(torrent.manager->InfoHash(), kFarId)));
    ASSERT_TRUE(third->Receive(68));
    // A finished handshake gives its slot back while the connection itself lives on, so only the
    // second silent one is still counted.
    ASSERT_TRUE(Eventually([&] { return connections.PendingIncoming() == 1; }));
    auto fourth = RawPeer::Connect("127.0.0.1", port);
    ASSERT_TRUE(fourth);
    // A different peer id is needed, because the same id from the same address would be closed as
    // a duplicate of the third.
    ASSERT_TRUE(fourth->Send(Handshake(torrent.manager->InfoHash(), "-RT0001-mnopqrstuvwx")));
    EXPECT_TRUE(fourth->Receive(68));
    EXPECT_TRUE(Eventually([&] { return Connected(*torrent.manager) == 2; }));

    // A silent one that leaves gives its slot back.
    silent[1].Close();
    EXPECT_TRUE(Eventually([&] { return connections.PendingIncoming() == 0; }));
}

TEST_F(ConnectionManagerTest, TheConnectionAcceptedFirstIsClosedEvenWhenItReachesTheManagerLast) {
    using Zelvano::Client::Connections::Testing::FakeConnection;
    auto engine = Engine();
    auto& connections = engine->ConnectionManager();
    connections.SetMaxPendingIncoming(2);
    const std::vector<uint8_t> address{127, 0, 0, 1};

    // Accepted connections are handed on by worker threads, so the first may arrive second.
    auto first = std::make_shared<FakeConnection>(true);
    auto second = std::make_shared<FakeConnection>(true);
    auto secondSlot = connections.TryBeginIncoming(address, second);
    auto firstSlot = connections.TryBeginIncoming(address, first);
    ASSERT_TRUE(firstSlot && secondSlot);

    auto third = std::make_shared<FakeConnection>(true);
    auto thirdSlot = connections.TryBeginIncoming(address, third);
    // The slots are held in variables until the end, so the room for the third comes from the
    // manager closing a connection and not from a slot that was let go.
    ASSERT_TRUE(thirdSlot);
    EXPECT_EQ(first->disposeCalls, 1);
    EXPECT_EQ(second->disposeCalls, 0);
    // The first slot object still exists but is no longer counted, since its place has passed to
    // the third. Counting it as well would give 3.
    EXPECT_EQ(connections.PendingIncoming(), 2);
}


TEST_F(ConnectionManagerTest, RenewedOneByteConnectionsFromEightAddressesLeaveAGoodPeerAnswered) {
    auto engine = Engine();
    const auto port = Listen(engine);
    auto torrent = Add(engine, 72);
    constexpr int32_t perAddress = Zelvano::Client::ConnectionManager::MaxPendingIncomingPerAddress;
    // As many addresses as it takes to fill the table when each holds its full share, so the flood
    // stays within the limit per address and still occupies every slot.
    constexpr int Addresses = Zelvano::Client::ConnectionManager::DefaultMaxPendingIncoming / perAddress;

    // Eight addresses hold every slot with connections that send one byte each, and open a new one
    // as soon as one is closed.
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::thread flooder([&] {
        std::vector<int> fds(static_cast<size_t>(Addresses * perAddress), -1);
        auto open = [&](size_t i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // The port is left at zero, so bind fixes only the source address and the system picks
            // the port. Without the bind, the connections would share one source address and run
            // into the limit per address.
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, ("127.0.0." + std::to_string(41 + i / perAddress)).c_str(), &local.sin_addr);
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
            sockaddr_in remote{};
            remote.sin_family = AF_INET;
            remote.sin_port = htons(port);
            remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
                // 0x13 is 19, the first byte of a plain handshake, so the engine sees a handshake
                // that has begun and waits for the other 67 bytes.
                const char byte = 0x13;
                ::send(fd, &byte, 1, MSG_NOSIGNAL);
                // Only connects that succeeded are counted, which gives the last check of the test
                // a true number to compare with.
                ++opened;
            }
            fds[i] = fd;
        };
        for (size_t i = 0; i < fds.size(); ++i) {
            open(i);
        }
        while (!stop.load()) {
            std::vector<pollfd> polls;
            for (const int fd : fds) {
                polls.push_back(pollfd{fd, POLLIN, 0});
            }
            // The short timeout brings the loop back to the stop flag every 20 milliseconds when
            // nothing happens, so the join at the end is quick.
            if (::poll(polls.data(), polls.size(), 20) <= 0) {
                continue;
            }
            for (size_t i = 0; i < polls.size(); ++i) {
                if (polls[i].revents != 0) {
                    char scratch[256];
                    // Zero means that the engine closed the connection and a negative value means
                    // a reset or no data; in each case the socket is replaced at once.
                    // MSG_DONTWAIT keeps one socket that has nothing to read from holding up the
                    // others.
                    if (::recv(fds[i], scratch, sizeof scratch, MSG_DONTWAIT) <= 0) {
                        ::close(fds[i]);
                        open(i);
                    }
                }
            }
        }
        for (const int fd : fds) {
            ::close(fd);
        }
    });
    // The good peers must not begin before the table is full, or the first ones would find free
    // slots and prove nothing.
    ASSERT_TRUE(Eventually([&] { return engine->ConnectionManager().PendingIncoming() ==
                                        Zelvano::Client::ConnectionManager::DefaultMaxPendingIncoming; }));

    constexpr int Tries = 40;
    int answered = 0;
    for (int i = 0; i < Tries; ++i) {
        auto good = RawPeer::Connect("127.0.0.1", port, "127.0.0.50");
        ASSERT_TRUE(good);
        // 12 + 4 + 4 = 20 characters, so resize changes nothing for these numbers. The running
        // number makes each id different, which keeps a try from being closed as a duplicate of
        // the one before.
        std::string id = "-RT0001-good" + std::to_string(1000 + i) + "0000";
        id.resize(20, '0');
        ASSERT_TRUE(good->Send(Handshake(torrent.manager->InfoHash(), id)));
        answered += good->Receive(68, std::chrono::seconds(5)) ? 1 : 0;
    }
    // The same with Message Stream Encryption, by an independent peer (full RC4, as initiator).
    const std::string script =
        (Rivulo::Testing::SourcePath(__FILE__).parent_path() / "mse_good_peer.py").string();
    const std::string command = "python3 " + script + " --port " + std::to_string(port) + " --info-hash " +
                                torrent.manager->InfoHash().ToHex() + " --tries " + std::to_string(Tries);
    // Stays at -1 when the script cannot be run or prints something else, so the check below fails
    // instead of passing unnoticed.
    int encrypted = -1;
    if (FILE* peer = ::popen(command.c_str(), "r")) {
        char line[256] = {};
        if (std::fgets(line, sizeof line, peer) != nullptr) {
            std::sscanf(line, "ANSWERED %d", &encrypted);
        }
        ::pclose(peer);
    }
    // The flood runs until both groups of good peers are done; stopping it earlier would let the
    // encrypted ones in without competition.
    stop = true;
    flooder.join();
    // Two of the 40 tries may fail, because the slots keep changing hands and a good peer can lose
    // its own before its handshake is done.
    EXPECT_GE(answered, Tries - 2) << "of " << Tries << "; the flood opened " << opened.load() << " connections";
    EXPECT_GE(encrypted, Tries - 2) << "encrypted, of " << Tries;
    // The first round opens exactly Addresses * perAddress connections. A higher number shows that
    // some were closed and opened again, so there was real pressure on the slots.
    EXPECT_GT(opened.load(), Addresses * perAddress) << "the flood's connections were never renewed";
}

TEST_F(ConnectionManagerTest, OneAddressCannotTakeEveryPendingHandshakeSlot) {
    auto engine = Engine();
    const auto port = Listen(engine);
    auto torrent = Add(engine, 71);
    auto& connections = engine->ConnectionManager();
    constexpr int32_t perAddress = Zelvano::Client::ConnectionManager::MaxPendingIncomingPerAddress;
    // If the limit per address were not the smaller one, the total would be reached first and the
    // refusals below would have another cause.
    static_assert(perAddress < Zelvano::Client::ConnectionManager::DefaultMaxPendingIncoming);

    // One address holds as many pending handshakes as it may; every further one from it is refused
    // at once, before it says anything, and takes no slot.
    std::vector<RawPeer> flood;
    for (int i = 0; i < perAddress; ++i) {
        auto raw = RawPeer::Connect("127.0.0.1", port, "127.0.0.31");
        ASSERT_TRUE(raw);
        flood.push_back(std::move(*raw));
    }
    ASSERT_TRUE(Eventually([&] { return connections.PendingIncoming() == perAddress; }));
    for (int i = 0; i < 3; ++i) {
        auto refused = RawPeer::Connect("127.0.0.1", port, "127.0.0.31");
        ASSERT_TRUE(refused);
        // The newcomer is closed here, not the oldest. An address at its limit must not push out a
        // waiting connection, its own or someone else's.
        EXPECT_TRUE(refused->ClosedByPeer(std::chrono::seconds(5))) << "attempt " << i;
    }
    // The refused ones have left no count behind, so repeated refusals do not use up the table.
    EXPECT_EQ(connections.PendingIncoming(), perAddress);

    // A peer from another address is answered on its first try.
    auto good = RawPeer::Connect("127.0.0.1", port, "127.0.0.32");
    ASSERT_TRUE(good);
    ASSERT_TRUE(good->Send(Handshake(torrent.manager->InfoHash(), kFarId)));
    EXPECT_TRUE(good->Receive(68)) << "a flood from one address locked another out";
    EXPECT_TRUE(Eventually([&] { return Connected(*torrent.manager) == 1; }));

    // The flood's slots come back when it leaves, and the address may try again.
    flood.clear();
    // Zero needs both: the flood's slots given back, and the good peer's slot released when its
    // handshake finished.
    EXPECT_TRUE(Eventually([&] { return connections.PendingIncoming() == 0; }));
    auto again = RawPeer::Connect("127.0.0.1", port, "127.0.0.31");
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->Send(Handshake(torrent.manager->InfoHash(), "-RT0001-mnopqrstuvwx")));
    EXPECT_TRUE(again->Receive(68));
}

TEST_F(ConnectionManagerTest, TwoEnginesOnLoopbackTransferATorrent) {
    EngineTest::TorrentLayout layout;
    layout.seed = 90;
    // 64 * 16384 + 123 = 1048699 bytes. With pieces of 32768 that makes 32 full pieces and a last
    // one of 123 bytes, so the short piece at the end is covered too.
    layout.files = {{"pair.bin", 64 * 16384 + 123}};
    layout.pieceLength = 32768;
    const auto t = EngineTest::MakeTorrent(layout);
    const auto seedFolder = dir_.Path() / "seed";
    EngineTest::WriteFiles(seedFolder, t);

    auto seederEngine = Engine("127.0.0.2");
    auto leecherEngine = Engine("127.0.0.3");
    auto seeder = EngineTest::MakeManager(t, seedFolder);
    std::filesystem::create_directories(dir_.Path() / "leech");
    // Each side its own metainfo object: a torrent's file records belong to one manager.
    auto leecher = EngineTest::MakeManager(EngineTest::MakeTorrent(layout), dir_.Path() / "leech");
    seederEngine->Register(seeder);
    leecherEngine->Register(leecher);
    seeder->Start(false);
    leecher->Start(false);
    // The seeder must have reached its seeding state before the leecher is told of it, so that it
    // has the pieces to offer on the first connection.
    ASSERT_TRUE(EngineTest::WaitForState(*seeder, TorrentState::Seeding, std::chrono::seconds(30)))
        << static_cast<int>(seeder->State()) << " " << seeder->Progress();
    const auto port = seederEngine->Listener()->Endpoint().Port();
    leecher->AddPeers(PeerAt("tcp://127.0.0.2:" + std::to_string(port)));

    // The seeder sees the leecher coming from the leecher's own address.
    ASSERT_TRUE(Eventually([&] { return Connected(*seeder) == 1; }));
    OnLoop([&] {
        ASSERT_EQ(seeder->Peers().ConnectedPeers.Count(), 1);
        // Both engines run on one machine, so the address is the one thing that shows that the
        // outgoing socket was bound to the leecher's own address and not to the default 127.0.0.1.
        EXPECT_EQ(seeder->Peers().ConnectedPeers.front()->Peer()->ConnectionUri().Host(), "127.0.0.3");
    });
    ASSERT_TRUE(Eventually([&] { return leecher->Complete(); }, std::chrono::seconds(60)));

    EXPECT_TRUE(EngineTest::WaitForState(*leecher, TorrentState::Seeding, std::chrono::seconds(30)));
    leecher->Stop();
    // The files are read back only after the stop, when the leecher has finished with them.
    // Reading at the moment of completion could meet data that is still being written.
    ASSERT_TRUE(EngineTest::WaitForState(*leecher, TorrentState::Stopped, std::chrono::seconds(30)));
    int64_t offset = 0;
    for (const auto& [name, length] : t.files) {
        std::ifstream in(dir_.Path() / "leech" / name, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(static_cast<int64_t>(bytes.size()), length) << name;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), t.data.begin() + offset)) << name;
        // The generated data is one run of bytes over all files, so the offset moves on by each
        // file's length to find where the next one begins.
        offset += length;
    }
}

// ---- Uploads: block reads run ahead of the wire and never hold up the loop -------------------------

using Zelvano::Client::Messages::Standard::HaveMessage;
using Zelvano::Client::Messages::Standard::PieceMessage;

class UploadTest : public ConnectionManagerTest {
protected:
    struct Connection {
        std::shared_ptr<ClientEngine> engine;
        Torrent torrent;
        RawPeer raw;
        std::shared_ptr<PeerId> id;
        std::shared_ptr<PeerEvents> events;
    };

    // An engine with one torrent and a raw peer connected in; reads held when asked.
    Connection Connect(bool holdReads, bool fast) {
        ClientEngine::Options options;
        if (holdReads) {
            // The factory is called while the engine is being created, so disk_ is set by the time
            // Engine returns. Without held reads it is left unset, and a test must not use disk_
            // then. Another Connect with held reads replaces it.
            options.DiskManager = [this](ClientEngine&, std::shared_ptr<Zelvano::Client::PieceWriters::PieceWriter> writer) {
                auto disk = std::make_shared<HeldReadsDiskManager>(std::move(writer));
                disk_ = disk;
                return disk;
            };
        }
        Connection c;
        c.engine = Engine("127.0.0.1", std::move(options));
        const auto port = Listen(c.engine);
        c.torrent = Add(c.engine, 80);
        c.events = Watch(*c.torrent.manager);
        c.raw = ConnectIn(port, c.torrent);
        // The id below is only valid after this wait, since FirstConnected gives null while the
        // list is empty.
        EXPECT_TRUE(Eventually([&] { return Connected(*c.torrent.manager) == 1; }));
        c.id = FirstConnected(*c.torrent.manager);
        OnLoop([&] {
            // The mode here does not unchoke anybody, and blocks for a choked peer are held back,
            // so the test does it itself.
            c.id->SetAmChoking(false);
            // This overrides what the handshake said: ConnectIn announces the fast extension by
            // default, and the flag set here decides whether an unsent block is rejected or
            // silently dropped.
            c.id->SetSupportsFastPeer(fast);
        });
        return c;
    }

    // Requests answered by the modes: each a piece message in the send queue.
    static std::vector<std::shared_ptr<PieceMessage>> Serve(PeerId& id, const std::vector<int32_t>& pieces) {
        return OnLoop([&] {
            // All the requests go in within one loop task, so no other loop work comes between
            // them and their order in the queue is the order of the list.
            std::vector<std::shared_ptr<PieceMessage>> messages;
            for (const auto piece : pieces) {
                auto message = std::make_shared<PieceMessage>(piece, 0, 16384);
                messages.push_back(message);
                // The modes keep this count in step with the blocks they queue. It is raised here
                // by hand, and the tests later expect it back at 0, whether a block was sent,
                // rejected or dropped.
                id.SetIsRequestingPiecesCount(id.IsRequestingPiecesCount() + 1);
                id.Enqueue(message);
            }
            return messages;
        });
    }

    // What the raw peer receives next: "piece <index> <first byte>", "reject <index>", "have <index>".
    static std::string Next(RawPeer& raw) {
        const auto message = raw.ReceiveMessage();
        if (!message || message->empty()) {
            return "nothing";
        }
        switch ((*message)[0]) {
            case 7: {
                // A piece body is 1 byte of id, 4 of index and 4 of begin, so the data starts at
                // byte 9. Held reads are filled with one value, so comparing each byte with the
                // first finds a buffer that was mixed up with another.
                const bool uniform = std::all_of(message->begin() + 9, message->end(),
                                                 [&](uint8_t b) { return b == (*message)[9]; });
                // For example, piece 2 filled with 0xA2 gives "piece 2 162". The suffixes " mixed"
                // and " short" appear only when something is wrong, so comparing with the plain
                // text checks the data and the length as well.
                return "piece " + std::to_string(ReadInt32(*message, 1)) + " " + std::to_string((*message)[9]) +
                       (uniform ? "" : " mixed") + (message->size() == 9 + 16384 ? "" : " short");
            }
            case 16:
                return "reject " + std::to_string(ReadInt32(*message, 1));
            case 4:
                return "have " + std::to_string(ReadInt32(*message, 1));
            default:
                return "id " + std::to_string((*message)[0]);
        }
    }

    // Each sent block's read buffer goes back once its send has ended, which may come just after
    // the raw peer has read the bytes.
    template <class Messages>
    static bool BuffersGivenBack(const Messages& messages) {
        return Eventually([&] {
            return OnLoop([&] {
                return std::all_of(messages.begin(), messages.end(),
                                   [](const auto& message) { return message->Data().IsEmpty(); });
            });
        });
    }

    // Used as a marker: it is queued behind the blocks, so when it arrives, whatever was to be
    // sent before it has been sent.
    static void Have(PeerId& id, int32_t index) {
        OnLoop([&] { id.Enqueue(std::make_shared<HaveMessage>(index)); });
    }

    std::shared_ptr<HeldReadsDiskManager> disk_;
};

TEST_F(UploadTest, BlocksAreReadFromStorageAndSentInRequestOrder) {
    auto c = Connect(false, false);
    // Neither rising nor falling, so sending in storage order would not match the order of the
    // requests.
    std::vector<int32_t> pieces{5, 0, 7, 3, 1, 6, 2, 4};
    const auto messages = Serve(*c.id, pieces);
    for (const auto piece : pieces) {
        const auto message = c.raw.ReceiveMessage();
        ASSERT_TRUE(message);
        ASSERT_EQ(message->size(), 9u + 16384u);
        EXPECT_EQ(ReadInt32(*message, 1), piece);
        // Pieces are 16384 bytes here, one block each, so piece 5 begins at byte 81920 of the
        // generated data.
        const auto* expected = c.torrent.t.data.data() + static_cast<size_t>(piece) * 16384;
        EXPECT_TRUE(std::equal(message->begin() + 9, message->end(), expected)) << "piece " << piece;
    }
    OnLoop([&] {
        EXPECT_TRUE(c.id->ReadsInFlight.empty());
        EXPECT_EQ(c.id->IsRequestingPiecesCount(), 0);
        // Eight blocks were requested and eight must be counted as sent, with none still in flight
        // and none still counted as requested.
        EXPECT_EQ(c.id->PiecesSent(), 8);
    });
    EXPECT_TRUE(BuffersGivenBack(messages));
}

TEST_F(UploadTest, ReadsFinishingOutOfOrderAreSentInOrderWithoutHoldingTheLoop) {
    auto c = Connect(true, false);
    const auto messages = Serve(*c.id, {0, 1, 2});
    Have(*c.id, 7);
    // All three reads run at once, and the loop goes on meanwhile.
    ASSERT_TRUE(Eventually([&] { return disk_->Pending() == 3; }));
    OnLoop([&] {
        EXPECT_EQ(c.id->ReadsInFlight.size(), 3u);
        EXPECT_EQ(c.id->IsRequestingPiecesCount(), 3);
    });

    // The last block finishes first. Its offset is 2 * 16384 = 32768, and it has to wait, because
    // the two before it are not ready.
    ASSERT_TRUE(disk_->Complete(2 * 16384, true, 0xA2));
    EXPECT_TRUE(c.raw.Silent(std::chrono::milliseconds(200)));
    ASSERT_TRUE(disk_->Complete(0, true, 0xA0));
    EXPECT_EQ(Next(c.raw), "piece 0 160");
    // Piece 2 has been ready for some time, but piece 1 is still being read, so nothing may
    // overtake it.
    EXPECT_TRUE(c.raw.Silent(std::chrono::milliseconds(200)));
    ASSERT_TRUE(disk_->Complete(16384, true, 0xA1));
    EXPECT_EQ(Next(c.raw), "piece 1 161");
    // No further read is completed before this: finishing piece 1 also releases piece 2, which was
    // waiting behind it.
    EXPECT_EQ(Next(c.raw), "piece 2 162");
    // The have was queued before any read had finished and still comes last, so other messages do
    // not overtake the blocks either.
    EXPECT_EQ(Next(c.raw), "have 7");
    OnLoop([&] {
        EXPECT_TRUE(c.id->ReadsInFlight.empty());
        EXPECT_EQ(c.id->IsRequestingPiecesCount(), 0);
    });
    EXPECT_TRUE(BuffersGivenBack(messages));
}

TEST_F(UploadTest, ReadsAheadOfTheWireAreBounded) {
    auto c = Connect(true, false);
    std::vector<int32_t> pieces;
    for (int32_t i = 0; i < Zelvano::Client::ConnectionManager::MaxReadsInFlight + 4; ++i) {
        // The torrent has eight pieces, so the indexes start again at 0 after 7. The same block
        // may therefore be in flight more than once.
        pieces.push_back(i % 8);
    }
    Serve(*c.id, pieces);
    ASSERT_TRUE(Eventually([&] { return disk_->Pending() == Zelvano::Client::ConnectionManager::MaxReadsInFlight; }));
    // The four requests beyond the limit stay in the send queue and hold no buffer until a read
    // before them has gone out.
    EXPECT_EQ(OnLoop([&] { return c.id->QueueLength(); }), 4);
    // As blocks go out, the rest is read.
    for (size_t sent = 0; sent < pieces.size(); ++sent) {
        // The next read is started by the loop after a block has been sent, so the list of offsets
        // can be empty for a moment.
        ASSERT_TRUE(Eventually([&] { return !disk_->Offsets().empty(); }));
        ASSERT_TRUE(disk_->Complete(disk_->Offsets().front(), true, 1));
        ASSERT_EQ(Next(c.raw).rfind("piece ", 0), 0u);
    }
    EXPECT_EQ(disk_->Pending(), 0u);
}

TEST_F(UploadTest, CancelledFailedAndChokedReadsAreNotSent) {
    struct Case {
        bool fast;
        std::vector<std::string> expected;
    };
    // Piece 1 is cancelled, piece 2 fails to read, and pieces 3 and 4 are choked. A plain peer is
    // told nothing about any of them. A fast peer gets a reject for 2 and 4 and still gets piece
    // 3, which is allowed fast. The cancelled piece 1 has no line in either case.
    const std::vector<Case> cases = {
        {false, {"have 9"}},
        {true, {"reject 2", "piece 3 3", "reject 4", "have 9"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.fast ? "fast peer" : "plain peer");
        auto c = Connect(true, test.fast);
        const auto messages = Serve(*c.id, {0, 1, 2, 3, 4});
        ASSERT_TRUE(Eventually([&] { return disk_->Pending() == 5; }));
        ASSERT_TRUE(disk_->Complete(0, true, 0));
        // Piece 0 goes out before anything is changed, which shows that the connection was sending
        // normally up to the choke.
        EXPECT_EQ(Next(c.raw), "piece 0 0");

        OnLoop([&] {
            // The modes' cancel takes piece 1 out; the peer is choked, a fast one with piece 3
            // allowed fast.
            auto& reads = c.id->ReadsInFlight;
            // The message is sure to be found, because its read has not been completed yet. The
            // erase needs that: find would otherwise return the end of the list.
            reads.erase(std::find(reads.begin(), reads.end(), messages[1]));
            // Whoever takes a block out also takes it out of the count. Of the five, piece 0 was
            // sent and piece 1 is removed here, which leaves three for the engine to settle.
            c.id->SetIsRequestingPiecesCount(c.id->IsRequestingPiecesCount() - 1);
            c.id->SetAmChoking(true);
            c.id->SetAmAllowedFastPieces(test.fast ? std::vector<int32_t>{3} : std::vector<int32_t>{});
        });
        // This read ends after its message was removed, so its result has no place in the send
        // order any more. The buffer must still go back, which the check at the end covers.
        ASSERT_TRUE(disk_->Complete(16384, true, 1));
        ASSERT_TRUE(disk_->Complete(2 * 16384, false));
        ASSERT_TRUE(disk_->Complete(3 * 16384, true, 3));
        ASSERT_TRUE(disk_->Complete(4 * 16384, true, 4));
        Have(*c.id, 9);
        for (const auto& line : test.expected) {
            EXPECT_EQ(Next(c.raw), line);
        }
        OnLoop([&] {
            EXPECT_TRUE(c.id->ReadsInFlight.empty());
            EXPECT_EQ(c.id->IsRequestingPiecesCount(), 0);
        });
        EXPECT_TRUE(BuffersGivenBack(messages));
        c.raw.Close();
        // The peer has to be gone before the next pass, which builds another engine with the same
        // seed and folder and puts a new disk manager in disk_.
        ASSERT_TRUE(Eventually([&] { return Connected(*c.torrent.manager) == 0; }));
    }
}

TEST_F(UploadTest, ReadsOfAPeerThatLeftAreDropped) {
    auto c = Connect(true, true);
    const auto messages = Serve(*c.id, {0, 1});
    ASSERT_TRUE(Eventually([&] { return disk_->Pending() == 2; }));
    c.raw.Close();
    // The reads are still held at this point, so the teardown has to finish without waiting for
    // them.
    ASSERT_TRUE(Eventually([&] { return c.events->Disconnected().size() == 1; }));
    OnLoop([&] {
        EXPECT_TRUE(c.id->ReadsInFlight.empty());
        EXPECT_EQ(c.id->IsRequestingPiecesCount(), 0);
    });
    // One late read succeeds and the other fails, since the two take different ways back: the
    // first brings a buffer that must be released, the second an error that has nobody left to
    // report to.
    ASSERT_TRUE(disk_->Complete(0, true, 1));
    ASSERT_TRUE(disk_->Complete(16384, false));
    OnLoop([&] {
        for (const auto& message : messages) {
            EXPECT_TRUE(message->Data().IsEmpty());
        }
        EXPECT_EQ(c.id->QueueLength(), 0);
    });
    // Still one event: the failed read of a peer that has already left must not tear it down a
    // second time.
    EXPECT_EQ(c.events->Disconnected().size(), 1u);
}

}  // namespace
