// The tracker manager inside a registered torrent: what it announces, and what replies change.

#include <gtest/gtest.h>

#include "engine/client/tests/EngineTestSupport.h"
#include "engine/tracker/TrackerManager.h"
#include "tests/support/TempDir.h"

using namespace EngineTest;
using Zelvano::Common::TorrentEvent;
using Zelvano::Common::TrackerState;

namespace {

// Runs registered torrents against fake trackers and checks which events are announced, with which
// figures, and what a reply does to the tier and the peer lists. Registered builds a torrent from
// a seed, writes its complete files and registers a manager, so the torrents reach Seeding without
// any transfer. Tests about timing pass the fixture's manual clock, advance it by hand and wait
// for engine ticks in between. State that belongs to the loop is read through OnLoop, while
// replies are injected with the fake tracker's Complete.
class TrackerAnnounces : public ::testing::Test {
protected:
    void SetUp() override { FakeTrackers::Instance(); }
    void TearDown() override { EngineTest::TearDown(engine); }

    std::shared_ptr<TorrentManager> Registered(std::vector<std::vector<std::string>> tiers, uint32_t seed,
                                               ClientEngine::Options options = {}) {
        // The fixture has already made an engine without the manual clock, so that one is disposed
        // before a new one takes its place.
        if (options.Clock) {
            engine->Dispose();
            engine = MakeEngine(options);
        }
        TorrentLayout layout;
        layout.seed = seed;
        // The seed also names the file: seed 6 gives "t6.bin", which the magnet link test expects
        // as the display name.
        layout.files = {{"t" + std::to_string(seed) + ".bin", 3 * 16384}};
        layout.tiers = std::move(tiers);
        const auto t = MakeTorrent(layout);
        WriteFiles(dir.Path(), t);
        auto manager = MakeManager(t, dir.Path());
        engine->Register(manager);
        return manager;
    }

    Rivulo::Testing::TempDir dir;
    Rivulo::Platform::ManualClock clock;
    // Declared after the clock and the directory, so it is destroyed before both; an engine made
    // with options is given the clock's address.
    std::shared_ptr<ClientEngine> engine = MakeEngine();
};

}  // namespace

TEST_F(TrackerAnnounces, AStartAnnouncesToEveryTrackerWithWhatTheTorrentLacks) {
    // Two tiers of one tracker each: the announce has to reach both, not just the current tracker.
    auto manager = Registered({{"fake://a.test/1"}, {"fake://b.test/1"}}, 1);
    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Seeding));
    for (const auto* uri : {"fake://a.test/1", "fake://b.test/1"}) {
        const auto tracker = FakeTrackers::Instance().Find(uri);
        ASSERT_TRUE(tracker);
        // The whole list is compared, so a second Started, or a Completed for data that was there
        // from the beginning, would fail here.
        ASSERT_EQ(tracker->Events(), std::vector<TorrentEvent>{TorrentEvent::Started});
        const auto parameters = tracker->Requests()[0].parameters;
        // The files were written whole before the start, so nothing is left to fetch.
        EXPECT_EQ(parameters.BytesLeft, 0);
        EXPECT_EQ(parameters.InfoHash, manager->InfoHash());
        EXPECT_EQ(parameters.PeerId, engine->PeerId());
        EXPECT_EQ(parameters.Port, engine->Settings().ListenPort());
        EXPECT_FALSE(parameters.RequireEncryption);
        EXPECT_TRUE(parameters.SupportsEncryption);
    }
}

TEST_F(TrackerAnnounces, ASuccessfulReplyAddsItsPeersAndBecomesCurrent) {
    auto manager = Registered({{"fake://c.test/1", "fake://c.test/2", "fake://c.test/3"}}, 2);
    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Seeding));
    auto& trackers = manager->TrackerManager();
    // Chosen by its place after the shuffle, not by address, because the move to the front shows
    // only for a tracker that is not there yet.
    const auto third = OnLoop([&] { return trackers.TrackerTiers()[0]->Trackers()[2]; });
    auto fake = std::dynamic_pointer_cast<FakeTracker>(third);
    ASSERT_TRUE(fake);
    // Starts at -1, so neither awaited count, first 2 and then 0, can match before an event has
    // come in.
    std::atomic<int> found{-1};
    Subscription<TorrentManager, std::shared_ptr<const Zelvano::Client::PeersAddedEventArgs>> subscription(
        manager->PeersFound, manager->Events(),
        [&](TorrentManager&, const std::shared_ptr<const Zelvano::Client::PeersAddedEventArgs>& e) {
            // PeersFound carries a base type, so the cast picks out the peers that came from a
            // tracker.
            if (std::dynamic_pointer_cast<const Zelvano::Client::Tracker::TrackerPeersAdded>(e)) {
                found = e->NewPeers();
            }
        });
    std::vector<std::shared_ptr<Zelvano::Client::Peer>> peers{
        std::make_shared<Zelvano::Client::Peer>(std::vector<uint8_t>{}, Zelvano::Client::Uri("tcp://127.0.0.1:7001")),
        std::make_shared<Zelvano::Client::Peer>(std::vector<uint8_t>{}, Zelvano::Client::Uri("tcp://127.0.0.1:7002"))};
    // Seeders: the complete torrent never dials them, so they stay where the reply put them.
    for (const auto& peer : peers) {
        peer->SetIsSeeder(true);
    }
    fake->Complete(0, true, peers);
    ASSERT_TRUE(Eventually([&] { return found.load() == 2; }));
    OnLoop([&] {
        EXPECT_EQ(trackers.CurrentTracker(), third);
        EXPECT_EQ(trackers.TrackerTiers()[0]->Trackers()[0], third);
        EXPECT_TRUE(trackers.UpdateSucceeded());
        EXPECT_EQ(manager->Peers().AvailablePeers.Count(), 2);
    });
    // The same peers again are not new.
    fake->Complete(0, true, peers);
    // The event is raised for a reply without new peers too, with a count of 0; the 2 from the
    // first reply cannot satisfy this wait.
    ASSERT_TRUE(Eventually([&] { return found.load() == 0; }));
}

TEST_F(TrackerAnnounces, RepliesOfFiveHundredNewPeersEachLeaveAtMostTheBoundAvailable) {
    auto manager = Registered({{"fake://c.test/1"}}, 2);
    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Seeding));
    auto& trackers = manager->TrackerManager();
    auto fake = std::dynamic_pointer_cast<FakeTracker>(OnLoop([&] { return trackers.TrackerTiers()[0]->Trackers()[0]; }));
    ASSERT_TRUE(fake);
    std::mutex lock;
    std::vector<int> added;
    Subscription<TorrentManager, std::shared_ptr<const Zelvano::Client::PeersAddedEventArgs>> subscription(
        manager->PeersFound, manager->Events(),
        [&](TorrentManager&, const std::shared_ptr<const Zelvano::Client::PeersAddedEventArgs>& e) {
            if (std::dynamic_pointer_cast<const Zelvano::Client::Tracker::TrackerPeersAdded>(e)) {
                // The polling lambda below reads the same vector, so both sides take the lock.
                std::lock_guard guard(lock);
                added.push_back(e->NewPeers());
            }
        });
    constexpr int Replies = 5;
    for (int reply = 0; reply < Replies; ++reply) {
        std::vector<std::shared_ptr<Zelvano::Client::Peer>> peers;
        for (int i = 0; i < static_cast<int>(Zelvano::Client::Tracker::MaxPeersPerReply); ++i) {
            // The reply number is the second octet and the index fills the last two, so no address
            // repeats: reply 2, index 260 gives 10.2.1.10.
            peers.push_back(std::make_shared<Zelvano::Client::Peer>(
                std::vector<uint8_t>{}, Zelvano::Client::Uri("tcp://10." + std::to_string(reply) + "." +
                                                             std::to_string(i / 250) + "." + std::to_string(i % 250) + ":6881")));
            // A seeder: the complete torrent never dials it (nor any address off this machine).
            peers.back()->SetIsSeeder(true);
        }
        fake->Complete(0, true, peers);
        // Waiting after each reply keeps one count per reply and lets the next one meet the list
        // as the last one left it.
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard guard(lock);
            return added.size() == static_cast<size_t>(reply + 1);
        }));
    }
    // Every reply counts as wholly new, however many earlier peers have had to make room.
    EXPECT_EQ(added, std::vector<int>(Replies, static_cast<int>(Zelvano::Client::Tracker::MaxPeersPerReply)));
    OnLoop([&] {
        EXPECT_LE(manager->Peers().AvailablePeers.Count(), Zelvano::Client::EngineSettings::DefaultMaxAvailablePeers);
        // With the upper bound this pins the count to the last 100 below the maximum, so a list
        // that was emptied instead of trimmed would fail.
        EXPECT_GE(manager->Peers().AvailablePeers.Count(), Zelvano::Client::EngineSettings::DefaultMaxAvailablePeers - 100)
            << "only the oldest made room";
    });
}

TEST_F(TrackerAnnounces, AResumedStartAnnouncesStartedOnlyAfterStopped) {
    ClientEngine::Options options;
    options.Clock = &clock;
    auto manager = Registered({{"fake://r.test/1"}}, 3, options);
    const auto tracker = FakeTrackers::Instance().Find("fake://r.test/1");
    // Checking the files beforehand lets the later Start go straight to Seeding, which the test
    // reads without waiting.
    manager->HashCheck(false);
    ASSERT_TRUE(Eventually([&] { return manager->HashChecked() && manager->State() == TorrentState::Stopped; }));
    // Stopped is announced to trackers that have answered, so the fake is put into that state by
    // hand; no reply has come in yet.
    tracker->SetState(TrackerState::Ok);

    manager->Start(true);
    EXPECT_EQ(manager->State(), TorrentState::Seeding);  // the loop was not held up
    ASSERT_EQ(tracker->Events(), std::vector<TorrentEvent>{TorrentEvent::Stopped});
    ASSERT_TRUE(WaitForTicks(*engine));
    // More than the one second after which an answered stop lets Started follow, so what holds
    // Started back here is the missing answer.
    clock.Advance(std::chrono::milliseconds(1500));
    ASSERT_TRUE(WaitForTicks(*engine));
    EXPECT_EQ(tracker->Events().size(), 1u);  // the stop is not answered yet

    // The clock now stands 6.5 s past the start and the stop is still unanswered: a silent tracker
    // delays Started but does not block it.
    clock.Advance(std::chrono::seconds(5));
    ASSERT_TRUE(Eventually([&] { return tracker->Events().size() == 2; }));
    EXPECT_EQ(tracker->Events()[1], TorrentEvent::Started);
    // One more round of ticks shows that Started is not sent again.
    ASSERT_TRUE(WaitForTicks(*engine));
    EXPECT_EQ(tracker->Events().size(), 2u);
}

TEST_F(TrackerAnnounces, AnAnsweredStopLetsStartedFollowAfterASecond) {
    ClientEngine::Options options;
    options.Clock = &clock;
    auto manager = Registered({{"fake://q.test/1"}}, 4, options);
    const auto tracker = FakeTrackers::Instance().Find("fake://q.test/1");
    manager->HashCheck(false);
    ASSERT_TRUE(Eventually([&] { return manager->HashChecked() && manager->State() == TorrentState::Stopped; }));
    tracker->SetState(TrackerState::Ok);
    manager->Start(true);
    // Answers request 0, which here is the Stopped announce.
    tracker->Complete(0, true);
    // The ticks run while the manual clock stands still, so the answer alone must not release
    // Started.
    ASSERT_TRUE(WaitForTicks(*engine));
    EXPECT_EQ(tracker->Events().size(), 1u);  // not before a second
    clock.Advance(std::chrono::seconds(1));
    ASSERT_TRUE(Eventually([&] { return tracker->Events().size() == 2; }));
    EXPECT_EQ(tracker->Events()[1], TorrentEvent::Started);
}

TEST_F(TrackerAnnounces, AStopAnnouncesOnlyToTrackersThatAnswered) {
    auto manager = Registered({{"fake://s.test/ok"}, {"fake://s.test/down"}}, 5);
    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Seeding));
    const auto ok = FakeTrackers::Instance().Find("fake://s.test/ok");
    const auto down = FakeTrackers::Instance().Find("fake://s.test/down");
    ok->Complete(0, true);
    down->Complete(0, false);
    // Both handles have to be set before Stop, because the choice of trackers rests on how these
    // two replies ended.
    ASSERT_TRUE(Eventually([&] { return ok->Requests()[0].id->WaitHandle()->IsSet() && down->Requests()[0].id->WaitHandle()->IsSet(); }));
    manager->Stop();
    // Read straight after Stop without a wait, so the Stopped announce must have gone out before
    // that call returned.
    EXPECT_EQ(ok->Events(), (std::vector<TorrentEvent>{TorrentEvent::Started, TorrentEvent::Stopped}));
    EXPECT_EQ(down->Events(), std::vector<TorrentEvent>{TorrentEvent::Started});
    // Requests are numbered in the order sent: 0 was Started and 1 is Stopped, answered here
    // before the wait for the state.
    ok->Complete(1, true);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Stopped));
}

TEST_F(TrackerAnnounces, MagnetLinkListsTheTrackers) {
    auto manager = Registered({{"fake://m.test/announce?x=1"}}, 6);
    const auto link = manager->GetMagnetLink();
    // The tracker address is escaped with lower-case hex digits, including its own ? and =, which
    // would otherwise be read as part of the magnet link: "?x=1" becomes "%3fx%3d1".
    EXPECT_EQ(link, "magnet:?xt=urn:btih:" + manager->InfoHash().ToHex() + "&dn=t6.bin&tr=fake%3a%2f%2fm.test%2fannounce%3fx%3d1");
}
