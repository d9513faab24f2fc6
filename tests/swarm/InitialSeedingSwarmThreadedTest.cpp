// Initial seeding on loopback: a seeder that reveals its pieces a few at a time to two leechers, which
// pass them on to each other, until every piece has been seen and the seeder seeds normally.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "engine/client/ClientEngine.h"
#include "engine/client/ConnectionEventArgs.h"
#include "engine/client/ConnectionManager.h"
#include "engine/client/TorrentManager.h"
#include "engine/client/modes/DownloadMode.h"
#include "engine/client/modes/InitialSeedingMode.h"
#include "engine/core/MainLoop.h"
#include "engine/metainfo/BitField.h"
#include "engine/peer/PeerId.h"
#include "engine/peer/messages/FastPeerMessages.h"
#include "engine/peer/messages/StandardMessages.h"
#include "tests/support/TempDir.h"
#include "tests/swarm/support/SwarmNode.h"

namespace Rivulo::Swarm {
namespace {

using Zelvano::Client::ClientEngine;
using Zelvano::Client::ConnectionManager;
using Zelvano::Client::InitialSeedingMode;
using Zelvano::Client::PeerMessageEventArgs;
using Zelvano::Client::TorrentManager;
namespace Standard = Zelvano::Client::Messages::Standard;
namespace FastPeer = Zelvano::Client::Messages::FastPeer;

// What the seeder sends while it is still in initial seeding. The events arrive later than the
// sends, so a send seen while the mode is still initial seeding certainly came before the hand-over.
struct SeederLog {
    std::mutex mutex;
    std::map<std::pair<int32_t, int32_t>, int> blocksBefore;  // (piece, offset) -> sends
    std::map<int32_t, std::set<std::string>> offeredBefore;   // piece -> leechers told of it
    // Bit-field kinds (Bitfield, HaveNone, HaveAll) sent per connection: only its first message may be one.
    std::map<const Zelvano::Client::PeerId*, int> bitfieldKinds;
    int messages = 0;
    // Connections of the seeder that ended while it was still in initial seeding: a peer that goes
    // takes its offers with it, and its pieces may then be offered to the other leecher.
    int disconnectsBefore = 0;
};

bool StillInitialSeeding(TorrentManager& manager) {
    return ClientEngine::MainLoop().QueueWait(
        [&] { return dynamic_cast<InitialSeedingMode*>(manager.Mode().get()) != nullptr; });
}

TEST(InitialSeedingSwarmThreadedTest, TwoLeechersCompleteAndEachBlockLeavesTheSeederOnceUntilTheHandOver) {
    Rivulo::Testing::TempDir dir("swarm-initial-seed");
    TorrentSpec layout;
    layout.name = "initial";
    layout.files = MixedFiles(int64_t{3} << 20);
    layout.pieceLength = 64 * 1024;
    layout.seed = 126;
    const auto t = Generate(layout, dir / "seed");

    NodeOptions seedOptions = At("127.0.0.1");
    seedOptions.initialSeeding = true;
    SwarmNode seeder(t, dir / "seed", seedOptions);
    SeederLog log;
    auto& connections = seeder.Engine().ConnectionManager();
    const auto token = connections.PeerMessageTransferred.Add([&](TorrentManager& manager, const PeerMessageEventArgs& e) {
        if (e.Direction() != Zelvano::Common::Direction::Outgoing || !e.ID()) {
            return;
        }
        const auto* piece = dynamic_cast<const Standard::PieceMessage*>(e.Message().get());
        const auto* have = dynamic_cast<const Standard::HaveMessage*>(e.Message().get());
        const auto* bitfield = dynamic_cast<const Standard::BitfieldMessage*>(e.Message().get());
        const bool haveAll = dynamic_cast<const FastPeer::HaveAllMessage*>(e.Message().get()) != nullptr;
        const bool haveNone = dynamic_cast<const FastPeer::HaveNoneMessage*>(e.Message().get()) != nullptr;
        if (!piece && !have && !bitfield && !haveAll && !haveNone) {
            return;
        }
        const bool before = StillInitialSeeding(manager);
        std::lock_guard lock(log.mutex);
        ++log.messages;
        if (bitfield || haveAll || haveNone) {
            ++log.bitfieldKinds[e.ID().get()];
        }
        if (!before) {
            return;
        }
        if (piece) {
            ++log.blocksBefore[{piece->PieceIndex(), piece->StartOffset()}];
        }
        if (have) {
            log.offeredBefore[have->PieceIndex()].insert(e.ID()->Uri().Host());
        }
    });

    const auto gone = seeder.Manager().PeerDisconnected.Add([&](TorrentManager& manager, const auto&) {
        const bool before = StillInitialSeeding(manager);
        std::lock_guard lock(log.mutex);
        log.disconnectsBefore += before;
    });

    seeder.Start();
    ASSERT_TRUE(seeder.WaitFor([&] { return seeder.SawState(SwarmNode::State::Seeding); }, BuildScale::Wait(Seconds(60))))
        << seeder.Describe();
    SwarmNode first(t, dir / "first", At("127.0.0.2"));
    SwarmNode second(t, dir / "second", At("127.0.0.3"));
    first.Start();
    second.Start();
    first.AddPeer(seeder);
    second.AddPeer(seeder);
    first.AddPeer(second);

    ASSERT_TRUE(first.WaitComplete(BuildScale::Wait(Seconds(120)))) << first.Describe();
    ASSERT_TRUE(second.WaitComplete(BuildScale::Wait(Seconds(120)))) << second.Describe();
    std::string why;
    EXPECT_TRUE(SameFiles(t, dir / "first", &why)) << why;
    EXPECT_TRUE(SameFiles(t, dir / "second", &why)) << why;
    // Every piece was seen at a leecher, so the seeder handed over to the download mode.
    ASSERT_TRUE(seeder.WaitFor([&] { return !StillInitialSeeding(seeder.Manager()); }, BuildScale::Wait(Seconds(30))));
    EXPECT_EQ(seeder.Manager().State(), SwarmNode::State::Seeding);
    connections.PeerMessageTransferred.Remove(token);
    seeder.Manager().PeerDisconnected.Remove(gone);

    std::lock_guard lock(log.mutex);
    EXPECT_GT(log.messages, 0);
    EXPECT_FALSE(log.blocksBefore.empty());
    if (log.disconnectsBefore == 0) {
        for (const auto& [block, sends] : log.blocksBefore) {
            EXPECT_EQ(sends, 1) << "piece " << block.first << " offset " << block.second;
        }
        for (const auto& [index, leechers] : log.offeredBefore) {
            EXPECT_EQ(leechers.size(), 1u) << "piece " << index << " was offered to both leechers";
        }
    } else {
        ADD_FAILURE() << log.disconnectsBefore << " connections of the seeder ended during initial seeding";
    }
    for (const auto& [connection, count] : log.bitfieldKinds) {
        EXPECT_EQ(count, 1) << "a bit field after the first message";
    }
}

}  // namespace
}  // namespace Rivulo::Swarm
