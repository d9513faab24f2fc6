// The download mode: Downloading, Seeding and Queued in one object; the engine's limit on active
// torrents with torrents that have traffic; completion; pruning seeders; request time-outs. The
// engine ticks only when a test calls its logic tick.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "engine/client/modes/HashingMode.h"
#include "engine/client/modes/tests/ModeTestSupport.h"
#include "engine/client/pickers/PieceManager.h"

using namespace ModeTest;
using Zelvano::Client::DownloadMode;
using Zelvano::Common::TorrentEvent;

namespace {

class Downloads : public ModeFixture {
protected:
    std::shared_ptr<TorrentManager> Torrent(uint32_t seed, bool complete = false) {
        auto manager = AddTorrent(Layout(seed, 4, 16384, 0, {{"fake://download.test/" + std::to_string(seed)}}));
        if (complete) {
            Have(*manager, 0, 3);
        }
        SetMode<DownloadMode>(*manager);
        return manager;
    }

    std::shared_ptr<EngineTest::FakeTracker> TrackerOf(uint32_t seed) {
        return EngineTest::FakeTrackers::Instance().Find("fake://download.test/" + std::to_string(seed));
    }

    // Traffic on each torrent, measured: its speed stays above 0 for the ticks that follow.
    static void WithTraffic(const std::vector<std::shared_ptr<TorrentManager>>& managers) {
        OnLoop([&] {
            for (const auto& manager : managers) {
                manager->Monitor().BytesReceived(200000, Zelvano::Client::TransferType::Data);
            }
        });
        std::this_thread::sleep_for(900ms);  // the torrents' monitors measure on the system clock
        OnLoop([&] {
            for (const auto& manager : managers) {
                manager->Monitor().Tick();
            }
        });
        for (const auto& manager : managers) {
            ASSERT_GT(manager->Monitor().DownloadSpeed(), 0);
        }
    }

    void EngineTicks(int count) {
        for (int i = 0; i < count; ++i) {
            OnLoop([&] { engine->LogicTick(); });
        }
    }

    void SetUp() override { EngineTest::FakeTrackers::Instance(); }
};

// The state changes a torrent raised, in order.
class Changes {
public:
    explicit Changes(TorrentManager& manager) : log_(manager) {}
    std::vector<std::pair<TorrentState, TorrentState>> Wait(size_t count) {
        EngineTest::Eventually([&] { return log_.Changes().size() >= count; }, 5s);
        return log_.Changes();
    }

private:
    EngineTest::StateLog log_;
};

using Change = std::pair<TorrentState, TorrentState>;

}  // namespace

TEST_F(Downloads, StartsSeedingWhenCompleteAndIsMovableOnlyWhileNotSeeding) {
    auto downloading = Torrent(1);
    auto seeding = Torrent(2, true);
    EXPECT_EQ(downloading->State(), TorrentState::Downloading);
    EXPECT_EQ(seeding->State(), TorrentState::Seeding);
    EXPECT_TRUE(OnLoop([&] { return downloading->Mode()->Movable(); }));
    EXPECT_FALSE(OnLoop([&] { return seeding->Mode()->Movable(); }));
    EXPECT_EQ(seeding->QueueOrder(), -1);
}

TEST_F(Downloads, TheThirdActiveTorrentQueuesAndResumesWithoutFlapping) {
    engine->Settings().SetMaxActiveTorrents(2);
    auto first = Torrent(11);
    auto second = Torrent(12);
    auto third = Torrent(13);
    auto seeder = Torrent(14, true);
    Changes thirdChanges(*third);
    const auto thirdMode = third->Mode();
    auto thirdPeer = Connect(*third, 1);
    auto seederPeer = Connect(*seeder, 2);
    WithTraffic({first, second, third});

    EngineTicks(1);
    EXPECT_EQ(first->State(), TorrentState::Downloading);
    EXPECT_EQ(second->State(), TorrentState::Downloading);
    EXPECT_EQ(third->State(), TorrentState::Queued);
    EXPECT_FALSE(OnLoop([&] { return third->Mode()->CanAcceptConnections(); }));
    EXPECT_FALSE(OnLoop([&] { return third->Mode()->ShouldConnect(*thirdPeer->Peer()); }));
    EXPECT_GE(ConnectionOf(thirdPeer).disposals, 1);
    // The seeding torrent behind it loses its connections while the count is above the limit.
    EXPECT_GE(ConnectionOf(seederPeer).disposals, 1);
    EXPECT_EQ(engine->ProcessedActiveTorrentsCount(), 3);
    EXPECT_EQ(thirdChanges.Wait(1), (std::vector<Change>{{TorrentState::Downloading, TorrentState::Queued}}));

    // It stays queued while both torrents ahead of it are active, and connects to nobody.
    EngineTicks(10);
    EXPECT_EQ(third->State(), TorrentState::Queued);
    auto late = Connect(*third, 3);
    OnLoop([&] { third->HandlePeerConnected(late, Zelvano::Common::Direction::Incoming); });
    EXPECT_GE(ConnectionOf(late).disposals, 1);

    // The first finishes: on the tick after, the third resumes, and stays.
    Have(*first, 0, 3);
    EngineTicks(1);
    EXPECT_EQ(first->State(), TorrentState::Seeding);
    EngineTicks(1);
    EXPECT_EQ(third->State(), TorrentState::Downloading);
    EXPECT_TRUE(OnLoop([&] { return third->Mode()->CanAcceptConnections(); }));
    EngineTicks(20);
    EXPECT_EQ(third->State(), TorrentState::Downloading);
    EXPECT_EQ(second->State(), TorrentState::Downloading);
    // Downloading, Queued and Downloading again: one mode object all along.
    EXPECT_EQ(third->Mode(), thirdMode);
    EXPECT_EQ(thirdChanges.Wait(2), (std::vector<Change>{{TorrentState::Downloading, TorrentState::Queued},
                                                         {TorrentState::Queued, TorrentState::Downloading}}));
    for (const uint32_t seed : {11u, 12u, 13u, 14u}) {
        TrackerOf(seed)->Forget();
    }
}

TEST_F(Downloads, OneFreePlaceResumesOneQueuedTorrent) {
    engine->Settings().SetMaxActiveTorrents(1);
    auto first = Torrent(21);
    auto second = Torrent(22);
    auto third = Torrent(23);
    WithTraffic({first, second, third});
    EngineTicks(1);
    EXPECT_EQ(second->State(), TorrentState::Queued);
    EXPECT_EQ(third->State(), TorrentState::Queued);
    Changes secondChanges(*second);
    Changes thirdChanges(*third);
    // The queued torrents' own traffic has died down by now.
    OnLoop([&] {
        second->Monitor().Reset();
        third->Monitor().Reset();
    });

    // The first finishes. Only the second resumes; before its first bytes arrive it still holds
    // the place, so the third does not start on the same free place.
    Have(*first, 0, 3);
    EngineTicks(30);
    EXPECT_EQ(first->State(), TorrentState::Seeding);
    EXPECT_EQ(second->State(), TorrentState::Downloading);
    EXPECT_EQ(third->State(), TorrentState::Queued);
    EXPECT_EQ(secondChanges.Wait(1), (std::vector<Change>{{TorrentState::Queued, TorrentState::Downloading}}));
    EXPECT_TRUE(thirdChanges.Wait(0).empty());
    // Once the grace has passed a torrent without traffic no longer holds the place.
    clock.Advance(DownloadMode::ResumeGrace + 1s);
    EngineTicks(1);
    EXPECT_EQ(third->State(), TorrentState::Downloading);
}

TEST_F(Downloads, NoLimitNoQueueAndTorrentsWithoutTrafficDoNotCount) {
    engine->Settings().SetMaxActiveTorrents(0);
    auto a = Torrent(31);
    auto b = Torrent(32);
    auto c = Torrent(33);
    WithTraffic({a, b, c});
    EngineTicks(5);
    for (const auto& manager : {a, b, c}) {
        EXPECT_EQ(manager->State(), TorrentState::Downloading);
    }

    engine->Settings().SetMaxActiveTorrents(2);
    OnLoop([&] { b->Monitor().Reset(); });  // b is idle
    EngineTicks(5);
    for (const auto& manager : {a, b, c}) {
        EXPECT_EQ(manager->State(), TorrentState::Downloading);
    }
    // The first tick of a mode (counter 0) never queues.
    engine->Settings().SetMaxActiveTorrents(1);
    SetMode<DownloadMode>(*c);
    EXPECT_EQ(c->State(), TorrentState::Downloading);
}

TEST_F(Downloads, CompletionAnnouncesOnceAndRaisesTorrentCompleted) {
    std::mutex mutex;
    int completed = 0;
    EngineTest::Subscription<ClientEngine, Zelvano::Client::TorrentCompletedEventArgs> subscription(
        engine->TorrentCompleted, engine->Events(), [&](ClientEngine&, const Zelvano::Client::TorrentCompletedEventArgs&) {
            std::lock_guard lock(mutex);
            ++completed;
        });
    auto manager = Torrent(41);
    Changes changes(*manager);
    Have(*manager, 0, 3);
    EngineTicks(3);
    EXPECT_EQ(manager->State(), TorrentState::Seeding);
    EXPECT_TRUE(OnLoop([&] { return manager->Mode()->CanAcceptConnections(); }));
    const auto events = TrackerOf(41)->Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), TorrentEvent::Completed), 1);
    EXPECT_TRUE(EngineTest::Eventually([&] {
        std::lock_guard lock(mutex);
        return completed == 1;
    }));
    EXPECT_EQ(changes.Wait(1), (std::vector<Change>{{TorrentState::Downloading, TorrentState::Seeding}}));
    TrackerOf(41)->Forget();
}

TEST_F(Downloads, CompletionWithARecheckGoesToHashingInstead) {
    engine->Settings().SetCheckHashAfterCompletion(true);
    auto manager = Torrent(42);
    Have(*manager, 0, 3);
    const bool hashing = OnLoop([&] {
        manager->Mode()->Tick(1);
        return std::dynamic_pointer_cast<Zelvano::Client::HashingMode>(manager->Mode()) != nullptr;
    });
    EXPECT_TRUE(hashing);
    const auto events = TrackerOf(42)->Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), TorrentEvent::Completed), 0);
    TrackerOf(42)->Forget();
}

TEST_F(Downloads, SelectingAnotherFileOfASeedingTorrentDownloadsAgain) {
    EngineTest::TorrentLayout layout;
    layout.seed = 43;
    layout.name = "two";
    layout.pieceLength = 16384;
    layout.files = {{"one.bin", 2 * 16384}, {"two.bin", 2 * 16384}};
    auto manager = AddTorrent(layout);
    auto files = manager->Torrent()->Files();
    files[1]->SetPriority(Zelvano::Common::Priority::DoNotDownload);
    Have(*manager, 0, 1);
    SetMode<DownloadMode>(*manager);
    EXPECT_EQ(manager->State(), TorrentState::Seeding);
    files[1]->SetPriority(Zelvano::Common::Priority::Normal);
    OnLoop([&] { manager->Mode()->Tick(1); });
    EXPECT_EQ(manager->State(), TorrentState::Downloading);
    EXPECT_TRUE(OnLoop([&] { return manager->Mode()->Movable(); }));
}

TEST_F(Downloads, SeedersAreRefusedAndDroppedOnceTheTorrentIsComplete) {
    auto incomplete = Torrent(51);
    auto complete = Torrent(52, true);
    for (const auto& manager : {incomplete, complete}) {
        auto seeder = Connect(*manager, 1);
        auto leecher = Connect(*manager, 2);
        OnLoop([&] {
            seeder->Peer()->SetIsSeeder(true);
            manager->HandlePeerConnected(seeder, Zelvano::Common::Direction::Outgoing);
            manager->HandlePeerConnected(leecher, Zelvano::Common::Direction::Outgoing);
        });
        const bool isComplete = manager == complete;
        EXPECT_EQ(ConnectionOf(seeder).disposals, isComplete ? 1 : 0);
        EXPECT_EQ(ConnectionOf(leecher).disposals, 0);
        // The opening bundle goes out all the same.
        EXPECT_EQ(seeder->QueueLength(), 1);
        EXPECT_EQ(OnLoop([&] { return manager->Mode()->ShouldConnect(*seeder->Peer()); }), !isComplete);

        // A peer that turns out to have everything is pruned on the next tick of a complete torrent.
        auto full = Connect(*manager, 3);
        OnLoop([&] {
            full->BitField()->SetAll(true);
            manager->Mode()->Tick(1);
        });
        EXPECT_EQ(ConnectionOf(full).disposals > 0, isComplete);
        EXPECT_EQ(ConnectionOf(leecher).disposals, 0);
    }
}

TEST_F(Downloads, TimedOutRequestsAreCancelledEveryFourthTick) {
    auto manager = Torrent(61);
    // A chain whose request times are taken on the test's clock.
    OnLoop([&] { manager->ChangePicker(manager->CreateStandardPicker()); });
    auto peer = Connect(*manager, 1);
    Send<Zelvano::Client::Messages::FastPeer::HaveAllMessage>(*manager, peer);
    Send<Zelvano::Client::Messages::Standard::UnchokeMessage>(*manager, peer);
    ASSERT_EQ(peer->AmRequestingPiecesCount(), 2);
    clock.Advance(61s);
    auto tick = [&](int32_t counter) {
        OnLoop([&] {
            peer->SetLastMessageReceived(clock.Now());
            manager->Mode()->Tick(counter);
        });
    };
    auto requests = [&] {
        const auto queued = Drain(*peer);
        return std::count_if(queued.begin(), queued.end(),
                             [](const std::string& text) { return text.rfind("Bundle[Request", 0) == 0; });
    };
    requests();
    tick(1);
    tick(2);
    tick(3);
    EXPECT_EQ(peer->AmRequestingPiecesCount(), 2);
    EXPECT_EQ(requests(), 0);
    // The fourth tick cancels both; the choke review that follows asks again.
    tick(4);
    EXPECT_EQ(requests(), 2);
    EXPECT_EQ(peer->AmRequestingPiecesCount(), 2);
    // Fresh requests: not timed out yet after another minute less a second.
    clock.Advance(59s);
    tick(8);
    EXPECT_EQ(requests(), 0);
}
