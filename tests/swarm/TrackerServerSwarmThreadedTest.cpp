// Two engines on 127.0.0.1 that find each other only through our own tracker server.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "engine/client/ClientEngine.h"
#include "engine/tracker/server/Tracker.h"
#include "engine/tracker/server/listeners/HttpTrackerListener.h"
#include "tests/support/TempDir.h"
#include "tests/swarm/support/SwarmNode.h"

namespace Rivulo::Swarm {
namespace {

TEST(TrackerServerSwarmThreadedTest, ALeecherFindsTheSeederThroughOurTracker) {
    Testing::TempDir dir("tracker-server-swarm");
    Zelvano::Tracker::Tracker server(Zelvano::Client::ClientEngine::MainLoop(), Platform::SystemClock::Instance());
    // Port 0 lets the system pick a free port, so the announce address below is built only once
    // the listener has started.
    Zelvano::Tracker::Listeners::HttpTrackerListener listener("127.0.0.1", 0);
    server.RegisterListener(listener);
    listener.Start();

    TorrentSpec layout;
    layout.name = "served";
    layout.files = MixedFiles(int64_t{2} << 20);
    layout.pieceLength = 64 * 1024;
    layout.seed = 48;
    layout.announce = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/announce";
    const auto t = Generate(layout, dir / "seed");
    // The torrent is registered before either engine starts, so that the first announce already
    // finds it.
    ASSERT_TRUE(server.Add(std::make_shared<Zelvano::Tracker::InfoHashTrackable>(*t.torrent)));

    // Raised inside the torrent's lock: the handler only sets a flag.
    std::mutex mutex;
    std::condition_variable cv;
    bool seederIn = false;
    // The flag latches: once the seeder has announced as complete, a later announce from the
    // unfinished leecher leaves it true.
    auto announced = server.PeerAnnounced.Add([&](Zelvano::Tracker::Tracker&, const Zelvano::Tracker::AnnounceEventArgs& e) {
        std::lock_guard lock(mutex);
        seederIn = seederIn || e.Peer->HasCompleted();
        cv.notify_all();
    });

    SwarmNode seeder(t, dir / "seed", At("127.0.0.1"));
    SwarmNode leecher(t, dir / "leech", At("127.0.0.1"));
    seeder.Start();
    ASSERT_TRUE(seeder.WaitComplete(BuildScale::Wait(Seconds(60)))) << seeder.Describe();
    const auto manager = server.GetManager(Zelvano::Tracker::InfoHashTrackable(*t.torrent));
    // The seeder's announce is in before the leecher asks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(BuildScale::Wait(Seconds(20)));
    {
        // The seeder may have announced before this wait begins. The predicate is checked first,
        // so an earlier notification is not lost.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_until(lock, deadline, [&] { return seederIn; }));
    }
    // Started only now, so that its first announce can already be answered with the seeder. No
    // AddPeer call helps it.
    leecher.Start();

    ASSERT_TRUE(leecher.WaitComplete(BuildScale::Wait(Seconds(120)))) << leecher.Describe();
    std::string why;
    EXPECT_TRUE(SameFiles(t, dir / "leech", &why)) << why;
    // Both engines share one address, so only their ports tell them apart in the tracker's list.
    std::set<int32_t> ports;
    for (const auto& peer : manager->GetPeers()) {
        ports.insert(peer->ClientAddress().Port());
    }
    EXPECT_TRUE(ports.count(seeder.Port()));
    EXPECT_TRUE(ports.count(leecher.Port()));
    // The handler holds references to this test's locals, so it is removed before they go out of
    // scope. The listener then stops taking requests before the tracker behind it is disposed.
    server.PeerAnnounced.Remove(announced);
    listener.Stop();
    server.Dispose();
}

}  // namespace
}  // namespace Rivulo::Swarm
