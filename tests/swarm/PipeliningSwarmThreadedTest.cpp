// Request pipelining between real engines on loopback: a seeder held to 2 MB/s keeps the leecher's
// requests outstanding, so the leecher's depth for it follows the doubling of what it kept
// outstanding up to the speed term (2 000 000 / 16384 + 2 = 124), well before the transfer ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/client/ClientEngine.h"
#include "engine/client/TorrentManager.h"
#include "engine/peer/PeerId.h"
#include "tests/support/TempDir.h"
#include "tests/swarm/support/SwarmNode.h"

namespace Rivulo::Swarm {
namespace {

using Zelvano::Client::ClientEngine;

// The leecher's depth for the seeder (0 while it is not connected), read on the engine loop.
int32_t DepthFor(const SwarmNode& leecher, const std::string& seederHost) {
    return ClientEngine::MainLoop().QueueWait([&] {
        int32_t depth = 0;
        for (const auto& id : leecher.Manager().Peers().ConnectedPeers) {
            if (id->Uri().Host() == seederHost) {
                depth = std::max(depth, id->MaxPendingRequests());
            }
        }
        return depth;
    });
}

TEST(PipeliningSwarmThreadedTest, ALeechersDepthForARateLimitedSeederGrowsPastAHundredBeforeTheEnd) {
    Rivulo::Testing::TempDir dir("swarm-pipelining");
    TorrentSpec layout;
    layout.name = "pipelined";
    layout.files = {{"pipelined.bin", int64_t{16} << 20}};
    layout.pieceLength = 256 * 1024;
    layout.seed = 70;
    const auto t = Generate(layout, dir / "seed");

    NodeOptions seedOptions = At("127.0.0.1");
    seedOptions.maxUploadSpeed = 2'000'000;
    SwarmNode seeder(t, dir / "seed", seedOptions);
    SwarmNode leecher(t, dir / "leech", At("127.0.0.2"));
    seeder.Start();
    ASSERT_TRUE(seeder.WaitComplete(BuildScale::Wait(Seconds(60)))) << seeder.Describe();
    leecher.Start();
    leecher.AddPeer(seeder);

    // Sampled at every stored piece until the depth is reached or the last piece is in: the
    // transfer's own length is the clock.
    int32_t deepest = 0;
    int32_t storedWhenDeepest = 0;
    const int32_t pieces = t.torrent->Pieces().Count();
    leecher.WaitFor(
        [&] {
            const int32_t stored = leecher.StoredPieces();
            const int32_t depth = DepthFor(leecher, seeder.Host());
            if (depth > deepest) {
                deepest = depth;
                storedWhenDeepest = stored;
            }
            return deepest >= 100 || stored >= pieces;
        },
        BuildScale::Wait(Seconds(120)));
    EXPECT_GE(deepest, 100) << "stored " << storedWhenDeepest << " of " << pieces;
    EXPECT_LT(storedWhenDeepest, pieces);
    // Never past the depth the seeder advertised.
    EXPECT_LE(deepest, 250);

    ASSERT_TRUE(leecher.WaitComplete(BuildScale::Wait(Seconds(120)))) << leecher.Describe();
    std::string why;
    EXPECT_TRUE(SameFiles(t, dir / "leech", &why)) << why;
    EXPECT_FALSE(leecher.SawState(Zelvano::Common::TorrentState::Error));
    EXPECT_EQ(leecher.HashFailures(), 0);
}

}  // namespace
}  // namespace Rivulo::Swarm
