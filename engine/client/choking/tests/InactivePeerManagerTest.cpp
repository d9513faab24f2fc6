/*
 * Checks which connected peer InactivePeerManager gives up once the torrent is at its connection
 * limit. The tests backdate connect and last-block times against a clock that stands still, fill
 * the remaining places with busy peers, call TimePassed and compare the recorded clean-ups. Idle
 * peers that never delivered go first, those of no interest before interesting ones; after them,
 * given enough replacement addresses, comes the peer with the highest score. The limits are the
 * default settings, which the expectations place at 60 connections and ten minutes of idling.
 */
#include "engine/client/choking/InactivePeerManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/client/choking/tests/ChokingTestSupport.h"

namespace {

using namespace ChokingTest;
using Zelvano::Client::InactivePeerManager;
using Zelvano::Client::TransferType;
using Zelvano::Client::Uri;
using Duration = Rivulo::Platform::IClock::Duration;

class InactivePeerManagerTest : public ::testing::Test {
protected:
    // Peers that keep delivering: never idle, and never worth dropping for their score.
    void Busy(int from, int to) {
        // The last block arrived just now, so the silence is zero; these peers only bring the
        // connection count up to the limit.
        for (int n = from; n <= to; ++n) {
            auto peer = torrent.Connect(n);
            peer->Monitor().BytesReceived(1 << 20, TransferType::Data);
            peer->SetLastBlockReceived(torrent.clock.Now());
        }
    }

    // Connected `ago` before now and never delivered payload.
    PeerPtr Silent(int n, Duration ago, bool interesting) {
        auto peer = torrent.Connect(n);
        peer->SetWhenConnected(torrent.clock.Now() - ago);
        peer->SetAmInterested(interesting);
        return peer;
    }

    // Delivered `bytes` and has been silent for `silent` since.
    PeerPtr Delivered(int n, int64_t bytes, Duration silent) {
        // The connect time stays at now, so only the backdated last block makes this peer old
        // enough to be scored.
        auto peer = torrent.Connect(n);
        peer->Monitor().BytesReceived(bytes, TransferType::Data);
        peer->SetLastBlockReceived(torrent.clock.Now() - silent);
        peer->SetAmInterested(true);
        return peer;
    }

    void Available(int count) {
        for (int n = 0; n < count; ++n) {
            torrent.peers.AvailablePeers.Add(std::make_shared<Zelvano::Client::Peer>(
                std::vector<uint8_t>{}, Uri("tcp://10.1.0." + std::to_string(n + 1) + ":6881")));
        }
    }

    std::vector<PeerId*> Dropped() const {
        // Keeps the order of the calls and lists a peer twice if it was dropped twice.
        std::vector<PeerId*> out;
        for (const auto& [peer, reason] : torrent.cleanups) {
            EXPECT_EQ(reason, "Marked as inactive");
            out.push_back(peer);
        }
        return out;
    }

    FakeTorrent torrent;
    // Built from torrent and its clock, so torrent has to be declared first.
    InactivePeerManager manager{torrent, torrent.clock};
};

// All peers here are droppable, so the count alone decides: 59 connections are left alone, and the
// sixtieth makes the first peer in the list go.
TEST_F(InactivePeerManagerTest, NothingIsDroppedBelowTheConnectionLimit) {
    auto first = Silent(1, 1h, false);
    for (int n = 2; n <= 59; ++n) {
        Silent(n, 1h, false);
    }
    manager.TimePassed();
    EXPECT_TRUE(torrent.cleanups.empty());
    EXPECT_EQ(manager.InactivePeers(), 0);

    Silent(60, 1h, false);
    manager.TimePassed();
    EXPECT_EQ(Dropped(), std::vector<PeerId*>{first.get()});
    EXPECT_EQ(manager.InactivePeers(), 1);
}

// Both peers are past the ten minutes, and the interesting one comes first in the list, so list
// order alone would pick the wrong peer.
TEST_F(InactivePeerManagerTest, AnIdlePeerOfNoInterestGoesFirstEvenBehindAnInterestingOne) {
    auto interesting = Silent(1, 11min, true);
    auto useless = Silent(2, 11min, false);
    Busy(3, 60);
    manager.TimePassed();
    EXPECT_EQ(Dropped(), std::vector<PeerId*>{useless.get()});
    EXPECT_FALSE(useless->IsConnected());
    ASSERT_EQ(manager.InactivePeerList().size(), 1u);
    EXPECT_EQ(manager.InactivePeerList()[0].ToString(), "tcp://10.0.0.2:6881");
    EXPECT_TRUE(manager.Contains(Uri("tcp://10.0.0.2:6881")));
    EXPECT_FALSE(manager.Contains(Uri("tcp://10.0.0.1:6881")));
}

TEST_F(InactivePeerManagerTest, OfTwoIdleInterestingPeersTheEarlierGoesAndScoresAreNotConsidered) {
    Available(60);
    Delivered(1, 1 << 20, 1h);  // would score 2576
    // Goes although the next peer has been idle for 20 minutes: list position decides, not the
    // longer wait. The delivering peer ahead of both stays, because scores matter only when no
    // such idle peer is found.
    auto first = Silent(2, 11min, true);
    Silent(3, 20min, true);
    Busy(4, 60);
    manager.TimePassed();
    EXPECT_EQ(Dropped(), std::vector<PeerId*>{first.get()});
}

// With 60 replacements on hand, a shortage of addresses cannot be what spares this peer; its nine
// minutes are.
TEST_F(InactivePeerManagerTest, APeerConnectedNineMinutesAgoIsNeitherIdleNorScored) {
    Available(60);
    Silent(1, 9min, false);
    Busy(2, 60);
    manager.TimePassed();
    EXPECT_TRUE(torrent.cleanups.empty());
}

struct ScoreCase {
    const char* name;
    Duration silent;
    int available;
    bool dropped;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScoreCase; without it a failure would print the raw bytes.
void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.name; }

class InactiveScoreTest : public InactivePeerManagerTest, public ::testing::WithParamInterface<ScoreCase> {};

// The score is the silence in seconds less one second per 1024 bytes delivered, rounded, and must
// exceed 600. So 1625 - 1024 = 601 is dropped and 600 is kept; 600.5 would be dropped too if
// halves were rounded up. Ten hours give 34976, yet 59 available addresses are too few to act on
// it.
TEST_P(InactiveScoreTest, APeerThatDeliveredIsDroppedOnlyWhenSilentLongerThanItsGrace) {
    // 1 MiB at 1024 bytes per second of grace: 1024 s beyond the 600 s idle time.
    const auto& c = GetParam();
    Available(c.available);
    auto peer = Delivered(1, 1 << 20, c.silent);
    Busy(2, 60);
    manager.TimePassed();
    EXPECT_EQ(Dropped(), c.dropped ? std::vector<PeerId*>{peer.get()} : std::vector<PeerId*>{});
}

INSTANTIATE_TEST_SUITE_P(
    Scores, InactiveScoreTest,
    ::testing::Values(ScoreCase{"Score601", 1625s, 60, true},  //
                      ScoreCase{"Score600", 1624s, 60, false},
                      ScoreCase{"HalfRoundsDownToEven", 1624500ms, 60, false},  // 600.5 -> 600
                      ScoreCase{"HalfRoundsUpToEven", 1625500ms, 60, true},     // 601.5 -> 602
                      ScoreCase{"TooFewReplacements", 10h, 59, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The later 800 must not displace the earlier one, so a candidate has to score strictly higher to
// take over.
TEST_F(InactivePeerManagerTest, TheBestScoreGoesAndTiesKeepTheEarlierPeer) {
    Available(60);
    Delivered(1, 1 << 20, 1724s);             // 700
    auto best = Delivered(2, 1 << 20, 1824s);  // 800
    Delivered(3, 1 << 20, 1824s);             // 800, later
    Busy(4, 60);
    manager.TimePassed();
    EXPECT_EQ(Dropped(), std::vector<PeerId*>{best.get()});
}

TEST_F(InactivePeerManagerTest, ZeroIdleTimeOrUnlimitedConnectionsSwitchItOff) {
    for (int n = 1; n <= 60; ++n) {
        Silent(n, 1h, false);
    }
    torrent.settings.SetTimeToWaitUntilIdle(Duration::zero());
    manager.TimePassed();
    EXPECT_TRUE(torrent.cleanups.empty());

    torrent.settings.SetTimeToWaitUntilIdle(10min);
    torrent.settings.SetMaxConnections(0);
    manager.TimePassed();
    EXPECT_TRUE(torrent.cleanups.empty());

    // The same 60 peers now lose one, which shows that only the two settings held the manager back
    // before.
    torrent.settings.SetMaxConnections(60);
    manager.TimePassed();
    EXPECT_EQ(torrent.cleanups.size(), 1u);
}

TEST_F(InactivePeerManagerTest, EachCallDropsAtMostOnePeer) {
    std::vector<PeerPtr> useless;
    for (int n = 1; n <= 3; ++n) {
        useless.push_back(Silent(n, 1h, false));
    }
    // Adds 59 busy peers to the three useless ones, which makes 62. The count falls between calls
    // because the fake disconnects at once.
    Busy(4, 62);
    for (int call = 0; call < 4; ++call) {
        manager.TimePassed();
    }
    // 62 -> 61 -> 60 -> 59 connections; the fourth call is below the limit.
    EXPECT_EQ(Dropped(), (std::vector<PeerId*>{useless[0].get(), useless[1].get(), useless[2].get()}));
    EXPECT_EQ(torrent.peers.ConnectedPeers.Count(), 59);
}

TEST_F(InactivePeerManagerTest, APeerWithoutAConnectionIsPassedOver) {
    auto gone = Silent(1, 1h, false);
    // Clears the connection directly instead of calling Disconnect, so the peer stays in
    // ConnectedPeers and still counts towards the 60. Being of no interest, it would otherwise be
    // chosen ahead of the idle one.
    gone->SetConnection(nullptr);  // being cleaned up
    auto idle = Silent(2, 1h, true);
    Busy(3, 60);
    manager.TimePassed();
    EXPECT_EQ(Dropped(), std::vector<PeerId*>{idle.get()});
}

TEST_F(InactivePeerManagerTest, TheListOfDroppedAddressesIsBounded) {
    // The third argument caps the remembered addresses at three, so five drops push out the two
    // oldest.
    InactivePeerManager bounded(torrent, torrent.clock, 3);
    for (int n = 1; n <= 5; ++n) {
        Silent(n, 1h, false);
    }
    // Sixty busy peers keep the count at the limit or above through all five drops, from 65 down
    // to 60.
    Busy(6, 65);
    for (int call = 0; call < 5; ++call) {
        bounded.TimePassed();
    }
    ASSERT_EQ(torrent.cleanups.size(), 5u);
    std::vector<std::string> kept;
    for (const auto& uri : bounded.InactivePeerList()) {
        kept.push_back(uri.ToString());
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"tcp://10.0.0.3:6881", "tcp://10.0.0.4:6881", "tcp://10.0.0.5:6881"}));
    EXPECT_EQ(bounded.InactivePeers(), 3);
    EXPECT_FALSE(bounded.Contains(Uri("tcp://10.0.0.1:6881")));
    EXPECT_TRUE(bounded.Contains(Uri("tcp://10.0.0.5:6881")));

    // A peer dropped again (its clean-up still pending) is remembered once, as the newest.
    torrent.cleanUpAtOnce = false;
    Silent(100, 1h, false);
    Silent(101, 1h, false);
    bounded.TimePassed();  // drops .100
    // The list already ends in .100, so the repeat must leave .4, .5, .100; storing it twice would
    // push out .4.
    bounded.TimePassed();  // .100 is still connected: again
    kept.clear();
    for (const auto& uri : bounded.InactivePeerList()) {
        kept.push_back(uri.ToString());
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"tcp://10.0.0.4:6881", "tcp://10.0.0.5:6881", "tcp://10.0.0.100:6881"}));
}

}  // namespace
