// Two engines that find each other only through a UDP tracker on 127.0.0.1: the torrent names
// nothing but udp://127.0.0.1:<port>/announce, and the test's tracker answers every announce with
// the peers it has heard from.

#include <gtest/gtest.h>

#include "engine/client/TorrentManager.h"
#include "tests/support/FakeUdpTracker.h"
#include "tests/support/TempDir.h"
#include "tests/swarm/support/SwarmNode.h"

namespace Rivulo::Swarm {
namespace {

TEST(UdpTrackerSwarmThreadedTest, ALeecherFindsTheSeederThroughAUdpTrackerAndCompletes) {
    Rivulo::Testing::FakeUdpTracker tracker;
    tracker.AnswerWithSeenPeers(true);

    Rivulo::Testing::TempDir dir("swarm-udp-tracker");
    TorrentSpec layout;
    layout.name = "udp";
    layout.files = MixedFiles(int64_t{4} << 20);
    layout.pieceLength = 64 * 1024;
    layout.seed = 47;
    layout.announce = tracker.AnnounceUrl();
    const auto t = Generate(layout, dir / "seed");

    SwarmNode seeder(t, dir / "seed", At("127.0.0.1"));
    SwarmNode leecher(t, dir / "leech", At("127.0.0.1"));
    seeder.Start();
    ASSERT_TRUE(seeder.WaitComplete(BuildScale::Wait(Seconds(60)))) << seeder.Describe();
    // The seeder's announce has reached the tracker before the leecher asks it for peers.
    ASSERT_TRUE(tracker.WaitForSeenPeers(1, BuildScale::Wait(Seconds(30))));
    EXPECT_EQ(tracker.SeenPeers()[0].port, seeder.Port());

    leecher.Start();
    ASSERT_TRUE(leecher.WaitComplete(BuildScale::Wait(Seconds(120)))) << leecher.Describe();
    std::string why;
    EXPECT_TRUE(SameFiles(t, dir / "leech", &why)) << why;
    EXPECT_FALSE(leecher.SawState(Zelvano::Common::TorrentState::Error));
    EXPECT_EQ(leecher.HashFailures(), 0);

    // Both announced themselves; nothing but the tracker told either about the other.
    const auto seen = tracker.SeenPeers();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].port, leecher.Port());
    for (const auto& datagram : tracker.Received()) {
        EXPECT_EQ(datagram.fromAddress, "127.0.0.1");
    }
}

}  // namespace
}  // namespace Rivulo::Swarm
