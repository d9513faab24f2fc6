// What a torrent asks of the DHT engine, and what the DHT's findings do to it.

#include <gtest/gtest.h>

#include "engine/client/NullDhtEngine.h"
#include "engine/metainfo/MagnetLink.h"
#include "engine/client/tests/EngineTestSupport.h"
#include "engine/dht/IDhtEngine.h"
#include "tests/support/TempDir.h"
#include "tests/support/Waits.h"

using namespace EngineTest;
using Zelvano::DhtState;
using Zelvano::IDhtEngine;
using Zelvano::PeersFoundEventArgs;

namespace {

// Stands in for the DHT by counting what the engine asks of it and raising events when the test
// says so. The counters are atomic because the engine's loop may update them while the test thread
// reads them.
class FakeDht final : public IDhtEngine {
public:
    StateChangedEvent& StateChanged() override { return stateChanged_; }
    PeersFoundEvent& PeersFound() override { return peersFound_; }
    DhtState State() const override { return state_.load(); }
    bool Disposed() const override { return disposed.load(); }
    int32_t NodesCount() const override { return 0; }
    void Add(const Zelvano::BEncoding::BEncodedList&) override {}
    void Announce(const Zelvano::InfoHash&, int32_t port) override {
        ++announces;
        lastPort = port;
    }
    void GetPeers(const Zelvano::InfoHash&) override { ++searches; }
    std::vector<uint8_t> SaveNodes() override { return {}; }
    void Start() override {}
    void Start(const std::vector<uint8_t>&) override {}
    void Stop() override { ++stops; }
    void Dispose() override { disposed = true; }

    void BecomeReady(std::shared_ptr<IDhtEngine> self) {
        // The state is stored before the event is raised, so a handler that asks for State already
        // sees Ready.
        state_ = DhtState::Ready;
        stateChanged_.Raise(*self, Zelvano::DhtStateChangedEventArgs{});
    }
    // From the DHT's own thread, as it would.
    void Find(std::shared_ptr<IDhtEngine> self, const PeersFoundEventArgs& e) {
        // The join keeps e and self alive for the thread, which captures them by reference, and
        // means that the handlers have returned when Find does.
        std::thread([&] { peersFound_.Raise(*self, e); }).join();
    }

    std::atomic<int> announces{0};
    std::atomic<int> searches{0};
    std::atomic<int> stops{0};
    std::atomic<int> lastPort{0};
    std::atomic<bool> disposed{false};

private:
    StateChangedEvent stateChanged_;
    PeersFoundEvent peersFound_;
    std::atomic<DhtState> state_{DhtState::NotReady};
};

// Each test gets a fresh engine with the fake registered before any torrent starts. The fixture
// keeps its own pointer to the fake, so its counters can still be read after the engine has let go
// of it.
class Dht : public ::testing::Test {
protected:
    void SetUp() override { engine->RegisterDht(dht); }
    // The qualifier is needed: a bare TearDown would resolve to this member function instead of
    // the helper.
    void TearDown() override { EngineTest::TearDown(engine); }

    // Writes the torrent's files to disk before starting, so the manager finds its data complete
    // and ends up Seeding. The check is an EXPECT because gtest's ASSERT macros cannot be used in
    // a function that returns a value.
    std::shared_ptr<TorrentManager> Started(TorrentLayout layout, bool useDht = true) {
        const auto t = MakeTorrent(layout);
        WriteFiles(dir.Path(), t);
        auto settings = std::make_shared<Zelvano::Client::TorrentSettings>();
        settings->SetUseDht(useDht);
        auto manager = TorrentManager::Create(t.torrent, dir.Path(), settings);
        engine->Register(manager);
        manager->Start(false);
        EXPECT_TRUE(WaitForState(*manager, TorrentState::Seeding));
        return manager;
    }

    // Declared before the engine and therefore destroyed after it, so the fixture drops its hold
    // on the engine before the directory goes.
    Rivulo::Testing::TempDir dir;
    std::shared_ptr<ClientEngine> engine = MakeEngine();
    std::shared_ptr<FakeDht> dht = std::make_shared<FakeDht>();
};

}  // namespace

TEST_F(Dht, AStartSearchesAndFoundPeersJoinTheTorrent) {
    auto manager = Started({});
    // The search starts on the loop just after the mode that publishes Seeding.
    EXPECT_TRUE(Rivulo::Testing::Eventually([&] { return dht->searches.load() >= 1; }));
    EXPECT_EQ(dht->searches.load(), 1);

    // Starts at -1 so that no event at all can be told apart from an event reporting zero new
    // peers.
    std::atomic<int> added{-1};
    Subscription<TorrentManager, std::shared_ptr<const Zelvano::Client::PeersAddedEventArgs>> subscription(
        manager->PeersFound, manager->Events(),
        [&](TorrentManager&, const std::shared_ptr<const Zelvano::Client::PeersAddedEventArgs>& e) {
            // PeersFound carries peers from several sources; the cast lets only those credited to
            // the DHT set the counter.
            if (std::dynamic_pointer_cast<const Zelvano::Client::DhtPeersAdded>(e)) {
                added = e->NewPeers();
            }
        });
    std::vector<std::shared_ptr<Zelvano::Client::Peer>> peers{
        std::make_shared<Zelvano::Client::Peer>(std::vector<uint8_t>{}, Zelvano::Client::Uri("tcp://127.0.0.1:7101"))};
    // Peers of another torrent are not taken.
    TorrentLayout other;
    // A different seed makes a different torrent, so its info hash does not match the registered
    // one.
    other.seed = 77;
    dht->Find(dht, PeersFoundEventArgs(MakeTorrent(other).torrent->InfoHash(), peers));
    dht->Find(dht, PeersFoundEventArgs(manager->InfoHash(), peers));
    ASSERT_TRUE(Eventually([&] { return added.load() == 1; }));
    // The running torrent dials it at once: it waits, is being dialled, or was set aside.
    EXPECT_EQ(OnLoop([&] {
                  // All three lists are read in one step on the loop, so a peer moving from one to
                  // the next is not missed or counted twice.
                  const auto& known = manager->Peers();
                  return known.AvailablePeers.Count() + known.ConnectingToPeers.Count() +
                         known.BusyPeers.Count();
              }),
              1);
}

TEST_F(Dht, PrivateTorrentsAndTorrentsWithoutDhtAskNothing) {
    TorrentLayout priv;
    priv.isPrivate = true;
    priv.seed = 11;
    Started(priv);
    TorrentLayout off;
    off.seed = 12;
    Started(off, false);
    EXPECT_EQ(dht->searches.load(), 0);
    dht->BecomeReady(dht);
    // There is nothing to wait for when the expected count is zero, so two empty turns of the loop
    // give work set off by the state change a chance to run before the check.
    OnLoop([] {});
    OnLoop([] {});
    EXPECT_EQ(dht->announces.load(), 0);
}

TEST_F(Dht, AReadyDhtHearsOfEveryTorrentThatMayUseIt) {
    Started({});
    TorrentLayout second;
    second.seed = 13;
    Started(second);
    dht->BecomeReady(dht);
    // One announce for each of the two torrents. The wait is needed because the engine handles the
    // state change on its own loop.
    ASSERT_TRUE(Eventually([&] { return dht->announces.load() == 2; }));
    EXPECT_EQ(dht->lastPort.load(), engine->Settings().ListenPort());
    EXPECT_EQ(dht->searches.load(), 4);  // one at each start, one each when ready
}

TEST_F(Dht, ReplacingTheDhtStopsAndDisposesTheOldOne) {
    // Registering null still runs the full replacement: the old engine is stopped once and
    // disposed, and a NullDhtEngine takes its place so that callers do not meet a null pointer.
    engine->RegisterDht(nullptr);
    EXPECT_EQ(dht->stops.load(), 1);
    EXPECT_TRUE(dht->disposed.load());
    EXPECT_TRUE(OnLoop([&] { return std::dynamic_pointer_cast<Zelvano::Client::NullDhtEngine>(engine->DhtEngine()) != nullptr; }));
}

TEST_F(Dht, AMagnetLinkStartsInMetadataModeAndSearches) {
    FakeTrackers::Instance();
    const auto t = MakeTorrent({});
    const auto hex = t.torrent->InfoHash().ToHex();
    // The link holds nothing but the info hash, so the manager has no metadata to check files
    // against and starts by looking for peers who can supply it.
    auto bare = TorrentManager::Create(std::make_shared<Zelvano::MagnetLink>("magnet:?xt=urn:btih:" + hex),
                                       dir.Path(), std::make_shared<Zelvano::Client::TorrentSettings>(), dir.Path());
    engine->Register(bare);
    bare->Start(false);
    // Read without waiting, unlike the Seeding checks above: this relies on Start having entered
    // the mode and begun the search by the time it returns.
    EXPECT_EQ(bare->State(), TorrentState::Metadata);
    EXPECT_EQ(dht->searches.load(), 1);
    EXPECT_EQ(bare->QueueOrder(), 0);
    bare->Stop();
    ASSERT_TRUE(WaitForState(*bare, TorrentState::Stopped));
    // The next manager is built from the same info hash, so this one is stopped and removed before
    // that one is registered.
    engine->Unregister(bare);

    // With a tracker in the link, Started goes to it; 1000 bytes are said to be left.
    auto withTracker = TorrentManager::Create(
        std::make_shared<Zelvano::MagnetLink>("magnet:?xt=urn:btih:" + hex + "&tr=fake%3A%2F%2Fmagnet.test%2Fa"),
        dir.Path(), std::make_shared<Zelvano::Client::TorrentSettings>(), dir.Path());
    engine->Register(withTracker);
    withTracker->Start(false);
    // The link's tr value is percent-encoded, %3A for a colon and %2F for a slash, and decodes to
    // the address looked up here.
    const auto tracker = FakeTrackers::Instance().Find("fake://magnet.test/a");
    ASSERT_TRUE(tracker);
    // An ASSERT, so the test ends here if no announce was made, before the first request is
    // indexed below.
    ASSERT_EQ(tracker->Events(), std::vector<Zelvano::Common::TorrentEvent>{Zelvano::Common::TorrentEvent::Started});
    EXPECT_EQ(tracker->Requests()[0].parameters.BytesLeft, 1000);
}
