// The base tick of the modes: request pipelining, have bundles, keep-alives, dropping silent peers,
// periodic announces, web seeds, the inactive-peer check and the choke review. A probe mode runs
// the base tick in the state a test gives it and records the peers it hands to the connection
// manager's clean-up.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "engine/client/choking/IUnchoker.h"
#include "engine/client/modes/tests/ModeTestSupport.h"
#include "engine/core/peers/IPeerConnection.h"
#include "engine/peer/encryption/PlainTextEncryption.h"
#include "engine/tracker/TrackerManager.h"

using namespace ModeTest;
using Zelvano::Client::Mode;
using Zelvano::Common::TorrentEvent;

namespace {

// Everything but the clean-up is inherited, so Tick, PreLogicTick and PostLogicTick run the real
// base code against whatever State() returns at that moment.
class ProbeMode final : public Mode {
public:
    ProbeMode(TorrentManager& manager, TorrentState state) : Mode(manager), state(state) {}

    TorrentState State() const override { return state; }

    // Public and mutable, so that a test can change the state between two ticks of the same mode
    // object. The tests write it on the loop, where the ticks read it.
    TorrentState state;
    // Holds raw pointers for comparing identities. They stay valid only while the test keeps its
    // own shared pointer to the peer.
    std::vector<std::pair<PeerId*, std::string>> cleanups;

protected:
    // Records the call and does nothing else, so a dropped peer stays in ConnectedPeers until the
    // test removes it, and the next tick would report it again.
    void CleanupSocket(PeerId& id, const std::string& reason) override { cleanups.emplace_back(&id, reason); }
};

// Counts the reviews the tick asks for. Choke and Unchoke are empty, so no peer's choke state
// changes through it.
class CountingUnchoker final : public Zelvano::Client::IUnchoker {
public:
    void Choke(PeerId&) override {}
    void UnchokeReview() override { ++reviews; }
    void Unchoke(PeerId&) override {}
    int reviews = 0;
};

class Ticks : public ModeFixture {
protected:
    // The fake tracker registry is touched before AddTorrent because the torrent's only announce
    // address uses the fake scheme. The start time comes from the fixture's clock, so that periods
    // since the start can be moved by hand.
    void SetUp() override {
        EngineTest::FakeTrackers::Instance();
        manager = AddTorrent(Layout(1, 4, 16384, 0, {{"fake://tick.test/announce"}}));
        OnLoop([&] { manager->SetStartTime(clock.Now()); });
        probe = SetMode<ProbeMode>(*manager, TorrentState::Downloading);
    }

    // The counter is passed by the test and not counted up here, which lets a test choose odd or
    // even ticks and repeat the same one.
    void Tick(int32_t counter) { OnLoop([&] { probe->Tick(counter); }); }

    std::shared_ptr<EngineTest::FakeTracker> Tracker() {
        return EngineTest::FakeTrackers::Instance().Find("fake://tick.test/announce");
    }

    std::shared_ptr<TorrentManager> manager;
    std::shared_ptr<ProbeMode> probe;
};

}  // namespace

// The expected depth is the smaller of speed / 16384 + 2 and 2 * outstanding + 2, then capped by
// the advertised number and raised to at least 2. For 1638400 bytes/s with 200 outstanding the
// terms are 102 and 402, so 102 is cut to 50 when the peer advertised 50.
TEST_F(Ticks, PipeliningFollowsThePeersSpeedWithinWhatItAdvertised) {
    struct Case {
        int64_t speed;
        int32_t outstanding;
        int32_t advertised;
        int32_t depth;
    };
    // The position in this list matters: peers are connected in the same order, and the last loop
    // matches case i with ConnectedPeers[i].
    const std::vector<Case> cases = {
        {0, 0, 250, 2},
        {163840, 20, 250, 12},    // 163840 / 16384 + 2
        {163840, 3, 250, 8},      // 2 * outstanding + 2 is less
        {1638400, 0, 250, 2},     // fast, but nothing outstanding
        {16383, 50, 250, 2},      // below one step of speed
        {1638400, 200, 50, 50},   // capped by what the peer advertised
        {1638400, 200, 1, 2},     // never below 2
    };
    int n = 1;
    for (const auto& c : cases) {
        auto peer = Connect(*manager, n++);
        OnLoop([&] {
            peer->Monitor().BytesReceived(c.speed, Zelvano::Client::TransferType::Data);
            peer->SetAmRequestingPiecesCount(c.outstanding);
            peer->SetMaxSupportedPendingRequests(c.advertised);
        });
    }
    // The monitor turns the bytes into a rate over the time passed. After exactly one second the
    // byte count given above is also the speed in bytes per second, so 163840 bytes read as 163840
    // B/s.
    clock.Advance(1s);
    OnLoop([&] {
        for (const auto& peer : manager->Peers().ConnectedPeers) {
            peer->Monitor().Tick();
        }
    });
    // Odd ticks leave the depth alone.
    OnLoop([&] { probe->PreLogicTick(1); });
    // 2 is the depth each peer starts with, so finding it here shows that the odd tick has not
    // applied the formula.
    for (const auto& peer : manager->Peers().ConnectedPeers) {
        EXPECT_EQ(peer->MaxPendingRequests(), 2);
    }
    OnLoop([&] { probe->PreLogicTick(2); });
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(manager->Peers().ConnectedPeers[i]->MaxPendingRequests(), cases[i].depth) << cases[i].speed;
    }
    // A peer without a connection is left as it is.
    auto gone = Connect(*manager, 9);
    // With no speed and nothing outstanding the formula would give 2. The value 7 can therefore
    // only survive if the peer is skipped, and tick 4 is even, so the skip is not due to the
    // counter.
    OnLoop([&] {
        gone->SetConnection(nullptr);
        gone->SetMaxPendingRequests(7);
        probe->PreLogicTick(4);
    });
    EXPECT_EQ(gone->MaxPendingRequests(), 7);
}

// When all allowed requests are outstanding, each even tick turns a depth d into 2 * d + 2 until
// another limit is smaller. The fast peer's speed term is 16777216 / 16384 + 2 = 1026, so only the
// advertised 250 stops it.
TEST_F(Ticks, APeerThatKeepsUpReachesItsAdvertisedDepthOnTheSixthEvenTick) {
    auto fast = Connect(*manager, 1);
    auto slow = Connect(*manager, 2);  // 163840 B/s: the speed term holds it at 12
    OnLoop([&] {
        fast->Monitor().BytesReceived(16 << 20, Zelvano::Client::TransferType::Data);
        slow->Monitor().BytesReceived(163840, Zelvano::Client::TransferType::Data);
        for (const auto& peer : {fast, slow}) {
            peer->SetMaxSupportedPendingRequests(250);
        }
    });
    clock.Advance(1s);
    OnLoop([&] {
        fast->Monitor().Tick();
        slow->Monitor().Tick();
    });
    std::vector<int32_t> fastDepths, slowDepths;
    for (int32_t tick = 2; tick <= 14; tick += 2) {
        OnLoop([&] {
            // Each keeps every request it was allowed outstanding.
            for (const auto& peer : {fast, slow}) {
                // Must be set before each tick, from the depth the previous tick left. With
                // nothing outstanding, 2 * 0 + 2 would hold both peers at 2 however fast they are.
                peer->SetAmRequestingPiecesCount(peer->MaxPendingRequests());
            }
            probe->PreLogicTick(tick);
            fastDepths.push_back(fast->MaxPendingRequests());
            slowDepths.push_back(slow->MaxPendingRequests());
        });
    }
    // From the initial 2 the doubling gives 6, 14, 30, 62 and 126. The sixth step would be 254 and
    // is cut to 250, where the seventh leaves it.
    EXPECT_EQ(fastDepths, (std::vector<int32_t>{6, 14, 30, 62, 126, 250, 250}));
    // The second step would be 14 by doubling, but the speed term 163840 / 16384 + 2 = 12 is less
    // and holds from then on.
    EXPECT_EQ(slowDepths, (std::vector<int32_t>{6, 12, 12, 12, 12, 12, 12}));
}

TEST_F(Ticks, FinishedPiecesGoOutAsHaveBundles) {
    Have(*manager, 0, 3);
    for (const bool suppress : {false, true}) {
        engine->Settings().SetHaveSupressionEnabled(suppress);
        // The peers of the previous round are removed, so each setting is tried on three fresh
        // ones with empty queues and unset flags.
        OnLoop([&] { manager->Peers().ConnectedPeers.clear(); });
        auto some = Connect(*manager, 1);
        auto all = Connect(*manager, 2);
        auto none = Connect(*manager, 3);
        OnLoop([&] {
            some->BitField()->Set(1, true);
            // The interest is set by hand because NotInterested goes out only on a change. The
            // peer offers just piece 1, which the client already holds, so asking again turns the
            // flag off.
            some->SetAmInterested(true);
            all->BitField()->SetAll(true);
            manager->FinishedPieces() = {1, 3};
            probe->PreLogicTick(1);
        });
        // The tick must empty the list, or the same pieces would be announced again on the next
        // one.
        EXPECT_TRUE(manager->FinishedPieces().empty());
        // The peer that has a finished piece is asked again whether it is still of interest, after it
        // has been told of the pieces.
        EXPECT_EQ(Drain(*some), (std::vector<std::string>{suppress ? "Bundle[Have 3]" : "Bundle[Have 1,Have 3]",
                                                          "NotInterested"}))
            << suppress;
        // With suppression on, a peer is not told of pieces it already has. This one has them all,
        // so its bundle is empty but is still sent. No NotInterested follows, as AmInterested was
        // not set for it.
        EXPECT_EQ(Drain(*all), (std::vector<std::string>{suppress ? "Bundle[]" : "Bundle[Have 1,Have 3]"})) << suppress;
        EXPECT_EQ(Drain(*none), (std::vector<std::string>{"Bundle[Have 1,Have 3]"})) << suppress;
    }
}

TEST_F(Ticks, AKeepAliveGoesOutAfter90SecondsWithoutSending) {
    auto peer = Connect(*manager, 1);
    // Each step refreshes the time of the last received message. The steps add up to 182 s, which
    // would otherwise pass the 180 s limit for silent peers and put an entry in cleanups.
    auto step = [&](std::chrono::seconds by) {
        clock.Advance(by);
        OnLoop([&] {
            peer->SetLastMessageReceived(clock.Now());
            probe->PostLogicTick(1);
        });
        return Drain(*peer);
    };
    EXPECT_TRUE(step(90s).empty());  // not more than 90 s yet
    EXPECT_EQ(step(1s), (std::vector<std::string>{"KeepAlive"}));
    // Sending the keep-alive restarts the count: 60 s later nothing is due, and 60 + 31 = 91 s
    // later the next one is.
    EXPECT_EQ(peer->LastMessageSent(), clock.Now());
    EXPECT_TRUE(step(60s).empty());
    EXPECT_EQ(step(31s), (std::vector<std::string>{"KeepAlive"}));
    EXPECT_TRUE(probe->cleanups.empty());
}

// Two limits apply, both exclusive: 50 s of silence for a peer that owes blocks and 180 s for one
// that owes none. The steps land on 50, 51, 180 and 181 s.
TEST_F(Ticks, SilentPeersAreDropped) {
    auto waiting = Connect(*manager, 1);  // the client waits for blocks from it
    auto idle = Connect(*manager, 2);
    OnLoop([&] { waiting->SetAmRequestingPiecesCount(3); });
    // Returns only what this step recorded. The list is cleared each time, so that an earlier drop
    // is not counted twice.
    auto cleanups = [&](std::chrono::seconds by) {
        clock.Advance(by);
        OnLoop([&] { probe->PostLogicTick(1); });
        auto out = probe->cleanups;
        probe->cleanups.clear();
        return out;
    };
    EXPECT_TRUE(cleanups(50s).empty());
    const auto early = cleanups(1s);
    // Both peers have been silent for 51 s, but only the one with outstanding requests is
    // reported.
    ASSERT_EQ(early.size(), 1u);
    EXPECT_EQ(early[0].first, waiting.get());
    EXPECT_EQ(early[0].second, "Didn't send pieces");
    // The idle peer stays until 180 s of silence.
    OnLoop([&] { manager->Peers().ConnectedPeers.RemoveAt(0); });
    EXPECT_TRUE(cleanups(129s).empty());
    const auto late = cleanups(1s);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].first, idle.get());
    EXPECT_EQ(late[0].second, "Inactivity");
    // Anything received resets the count.
    OnLoop([&] { idle->SetLastMessageReceived(clock.Now()); });
    EXPECT_TRUE(cleanups(100s).empty());
}

TEST_F(Ticks, AnnouncesComeAtTheTrackersInterval) {
    auto tracker = Tracker();
    ASSERT_NE(tracker, nullptr);
    // Counts only requests with event None, the periodic ones, so a start or stop event would not
    // disturb the numbers. The list is copied first, so that begin and end belong to the same
    // container.
    auto announces = [&] {
        const auto events = tracker->Events();
        return static_cast<int>(std::count(events.begin(), events.end(), TorrentEvent::None));
    };
    // Never announced: due at once.
    Tick(1);
    ASSERT_EQ(announces(), 1);
    clock.Advance(30min);
    Tick(1);
    EXPECT_EQ(announces(), 1);  // the update interval has not passed yet
    clock.Advance(1s);
    Tick(1);
    EXPECT_EQ(announces(), 2);
    // After a failed update the shorter interval counts.
    tracker->Complete(1, false);
    // The failed reply reaches the tracker manager through the loop at some later point. Ticking
    // before that would still use the long interval and announce nothing after three minutes.
    ASSERT_TRUE(EngineTest::Eventually([&] { return OnLoop([&] { return !manager->TrackerManager().UpdateSucceeded(); }); }));
    clock.Advance(3min + 1s);
    Tick(1);
    EXPECT_EQ(announces(), 3);
    // Only a downloading or seeding torrent announces.
    OnLoop([&] { probe->state = TorrentState::Queued; });
    // An hour is longer than either interval, so the state alone holds the announce back. It stays
    // due, and the first tick as Seeding sends it without any further advance.
    clock.Advance(1h);
    Tick(1);
    EXPECT_EQ(announces(), 3);
    OnLoop([&] { probe->state = TorrentState::Seeding; });
    Tick(1);
    EXPECT_EQ(announces(), 4);
    tracker->Forget();
}

TEST_F(Ticks, TheChokeReviewRunsWhenDownloadingOrSeeding) {
    for (const auto state : {TorrentState::Downloading, TorrentState::Seeding, TorrentState::Queued}) {
        // A fresh counter for each state starts at 0. One odd and one even tick follow, so the
        // expected 2 means the review does not depend on the counter.
        auto unchoker = std::make_shared<CountingUnchoker>();
        OnLoop([&] {
            probe->state = state;
            manager->SetChokeUnchoker(unchoker);
            probe->Tick(1);
            probe->Tick(2);
        });
        EXPECT_EQ(unchoker->reviews, state == TorrentState::Queued ? 0 : 2);
    }
    // A torrent left without a choke manager gets a new one.
    OnLoop([&] {
        probe->state = TorrentState::Seeding;
        // The tick has to fill the gap itself, as this state calls for a review and there is no
        // object left to run it.
        manager->SetChokeUnchoker(nullptr);
        probe->Tick(1);
    });
    EXPECT_NE(OnLoop([&] { return manager->ChokeUnchoker(); }), nullptr);
}

// The stored time shows whether the check ran: it stays at start after exactly 5 s and moves to
// start + 6 s one second later. While seeding, another 10 s leave it there.
TEST_F(Ticks, TheInactivePeerCheckRunsEveryFiveSecondsWhileDownloading) {
    OnLoop([&] { manager->SetLastCalledInactivePeerManager(clock.Now()); });
    const auto start = clock.Now();
    clock.Advance(5s);
    Tick(1);
    EXPECT_EQ(OnLoop([&] { return manager->LastCalledInactivePeerManager(); }), start);
    clock.Advance(1s);
    Tick(1);
    EXPECT_EQ(OnLoop([&] { return manager->LastCalledInactivePeerManager(); }), clock.Now());
    OnLoop([&] { probe->state = TorrentState::Seeding; });
    clock.Advance(10s);
    Tick(1);
    EXPECT_EQ(OnLoop([&] { return manager->LastCalledInactivePeerManager(); }), start + 6s);
}

TEST_F(Ticks, AnIdleQueueIsStartedAgain) {
    // A torrent without an engine: starting the queue sends nothing anywhere.
    auto loose = TorrentManager::Create(EngineTest::MakeTorrent(Layout(5, 2)).torrent, dir.Path(),
                                        std::make_shared<Zelvano::Client::TorrentSettings>());
    auto mode = OnLoop([&] {
        auto m = std::make_shared<ProbeMode>(*loose, TorrentState::Downloading);
        loose->SetMode(m);
        return m;
    });
    auto peer = OnLoop([&] {
        auto record = std::make_shared<Zelvano::Client::Peer>(std::vector<uint8_t>{},
                                                              Zelvano::Client::Uri("tcp://127.0.0.1:6881"));
        auto id = std::make_shared<PeerId>(record, loose.get());
        id->SetConnection(std::make_shared<FakeConnection>(std::vector<uint8_t>{127, 0, 0, 1}));
        // Marking the queue as busy keeps Enqueue from starting it. Clearing the flag afterwards
        // leaves a message waiting with nobody sending, which is the situation the tick has to
        // notice.
        id->SetProcessingQueue(true);
        id->Enqueue(std::make_shared<Zelvano::Client::Messages::Standard::HaveMessage>(1));
        id->SetProcessingQueue(false);
        loose->Peers().ConnectedPeers.Add(id);
        return id;
    });
    OnLoop([&] { mode->PostLogicTick(1); });
    // The flag shows that the tick started the queue. The message is still counted because without
    // an engine nothing takes it out.
    EXPECT_TRUE(peer->ProcessingQueue());
    EXPECT_EQ(peer->QueueLength(), 1);
    // The peer and the probe mode refer to the manager by raw pointer and reference, so both are
    // detached on the loop before it goes out of scope.
    OnLoop([&] {
        loose->Peers().ConnectedPeers.clear();
        loose->SetMode(std::make_shared<Zelvano::Client::StoppedMode>(*loose));
    });
}

TEST_F(Ticks, WebSeedsJoinAfterAMinuteOfSlowDownloadAndStayInTheMetainfo) {
    // The ftp address in the middle is there to be passed over: only the two http seeds become
    // peers.
    const std::vector<std::string> seeds = {"http://127.0.0.1:1/a", "ftp://127.0.0.1/b", "http://127.0.0.1:1/c"};
    auto seeded = AddTorrent(WithWebSeeds(Layout(6, 4), seeds));
    OnLoop([&] { seeded->SetStartTime(clock.Now()); });
    auto mode = SetMode<ProbeMode>(*seeded, TorrentState::Downloading);
    // Guards the connected list, which the event handler fills while the test thread polls it.
    std::mutex mutex;
    std::vector<std::pair<Zelvano::Common::Direction, std::string>> connected;
    auto connections = [&] {
        std::lock_guard lock(mutex);
        return connected;
    };
    EngineTest::Subscription<TorrentManager, Zelvano::Client::PeerConnectionEventArgs> subscription(
        seeded->PeerConnected, seeded->Events(), [&](TorrentManager&, const Zelvano::Client::PeerConnectionEventArgs& e) {
            std::lock_guard lock(mutex);
            connected.emplace_back(e.ConnectionDirection(), e.Message());
        });

    // Inspects the peers in the same loop step as the tick: the stand-in web-seed connection fails
    // its first receive, and the clean-up that follows runs after it.
    auto tickAndLook = [&](int32_t counter) {
        return OnLoop([&] {
            mode->Tick(counter);
            std::vector<PeerPtr> peers(seeded->Peers().ConnectedPeers.begin(), seeded->Peers().ConnectedPeers.end());
            return peers;
        });
    };
    clock.Advance(60s);
    EXPECT_TRUE(tickAndLook(1).empty());  // not more than a minute yet
    clock.Advance(1s);
    auto peers = tickAndLook(1);
    ASSERT_EQ(peers.size(), 2u);
    // The prefix of 9 characters and the 11 digits make the 20 bytes of a peer id. The digits
    // number the accepted seeds, so the skipped ftp address leaves no gap.
    const std::vector<std::string> ids = {"-WebSeed-00000000000", "-WebSeed-00000000001"};
    for (size_t i = 0; i < peers.size(); ++i) {
        const auto& peer = peers[i];
        EXPECT_EQ(std::string(peer->PeerID().begin(), peer->PeerID().end()), ids[i]);
        // Index i * 2 steps over the ftp entry: peer 0 has seeds[0] and peer 1 has seeds[2].
        EXPECT_EQ(peer->Uri().ToString(), seeds[i * 2]);
        EXPECT_TRUE(peer->IsSeeder());
        EXPECT_TRUE(peer->BitField()->AllTrue());
        EXPECT_FALSE(peer->IsChoking());
        EXPECT_TRUE(peer->AmInterested());
        EXPECT_EQ(peer->ClientApp().Client(), Zelvano::Common::Client::WebSeed);
        EXPECT_NE(std::dynamic_pointer_cast<Zelvano::Client::Encryption::PlainTextEncryption>(peer->Encryptor()), nullptr);
        EXPECT_TRUE(OnLoop([&] { return seeded->IsWebSeed(*peer); }));
    }
    EXPECT_EQ(mode->WebseedCount(), 2);
    // Each address once per mode object; the metainfo's list is as it was.
    OnLoop([&] { seeded->Peers().ConnectedPeers.clear(); });
    // The peers are gone and the conditions still hold, so an empty result shows that the mode
    // object itself remembers which addresses it has used.
    EXPECT_TRUE(tickAndLook(1).empty());
    EXPECT_EQ(seeded->Torrent()->GetRightHttpSeeds(), seeds);
    ASSERT_TRUE(EngineTest::Eventually([&] { return connections().size() == 2u; }));
    EXPECT_EQ(connections()[0].first, Zelvano::Common::Direction::Outgoing);
    EXPECT_EQ(connections()[0].second, "");

    // A new mode object (the next start) finds them all again, counting from 0; its first tick
    // comes with SetMode.
    auto fresh = [&] {
        return OnLoop([&] {
            seeded->Peers().ConnectedPeers.clear();
            auto next = std::make_shared<ProbeMode>(*seeded, TorrentState::Downloading);
            seeded->SetMode(next);
            std::vector<PeerPtr> found(seeded->Peers().ConnectedPeers.begin(), seeded->Peers().ConnectedPeers.end());
            seeded->Peers().ConnectedPeers.clear();
            return std::make_pair(next, found);
        });
    };
    auto [next, again] = fresh();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(std::string(again[0]->PeerID().begin(), again[0]->PeerID().end()), ids[0]);
    EXPECT_EQ(next->WebseedCount(), 2);

    // None while the torrent downloads at 15360 bytes/s or more.
    OnLoop([&] { seeded->Monitor().BytesReceived(10 * 1024 * 1024, Zelvano::Client::TransferType::Data); });
    std::this_thread::sleep_for(900ms);  // the torrent's monitor measures on the system clock
    OnLoop([&] { seeded->Monitor().Tick(); });
    // Makes sure the measured speed really is over the threshold. Without it, the empty result
    // below could not be put down to the speed.
    ASSERT_GE(seeded->Monitor().DownloadSpeed(), Mode::WebSeedSpeedThreshold);
    auto [fast, none] = fresh();
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(fast->WebseedCount(), 0);
}
