/*
 * Checks the list used to choose which peers to unchoke: a cursor that walks it, picks of a single
 * peer, and a sort whose order depends on the list's type and on whether we are seeding. Peers get
 * their choke state, rates, byte counts and unchoke times by hand, and the current time is passed
 * in, so each expected order can be worked out from the numbers in the test. Results are compared
 * by host, as each peer's host ends in its own number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/client/peers/PeerList.h"
#include "engine/client/peers/tests/PeerTestSupport.h"

using namespace Zelvano::Client;
using Zelvano::Common::PeerListType;
using PeerTest::FakeConnection;
using PeerTest::FakeTorrent;
using PeerTest::MakePeer;
using namespace std::chrono_literals;

namespace {

class PeerListTest : public ::testing::Test {
protected:
    // A connected peer at 10.0.0.n.
    std::shared_ptr<PeerId> Make(int n) {
        auto id = std::make_shared<PeerId>(MakePeer("tcp://10.0.0." + std::to_string(n) + ":6881"), &torrent_);
        id->SetConnection(std::make_shared<FakeConnection>());
        return id;
    }

    // Gives the hosts in the list's present order, which is how the sort tests read their result.
    static std::vector<std::string> Hosts(const PeerList& list) {
        std::vector<std::string> out;
        for (const auto& peer : list.Peers()) {
            out.push_back(peer->Uri().Host());
        }
        return out;
    }

    FakeTorrent torrent_;
    // A fixed moment well past the clock's zero, so going back up to 100 seconds still gives a
    // positive time.
    PeerId::TimePoint now_ = PeerId::TimePoint{} + 1000s;
};

}  // namespace

TEST_F(PeerListTest, ScansAndCounts) {
    PeerList list(PeerListType::CandidatePeers);
    EXPECT_EQ(list.GetNextPeer(), nullptr);
    auto a = Make(1);
    auto b = Make(2);
    list.Add(a);
    list.Add(b);
    b->SetAmChoking(false);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.UnchokedPeers(), 1);
    EXPECT_TRUE(list.MorePeers());
    // Each call hands out the next peer and moves the cursor. At the end it returns null until
    // StartScan puts it back to the front.
    EXPECT_EQ(list.GetNextPeer(), a);
    EXPECT_EQ(list.GetNextPeer(), b);
    EXPECT_FALSE(list.MorePeers());
    EXPECT_EQ(list.GetNextPeer(), nullptr);
    list.StartScan();
    EXPECT_EQ(list.GetNextPeer(), a);
    EXPECT_TRUE(list.Includes(Make(2).get()));  // the same peer, another object
    EXPECT_FALSE(list.Includes(Make(3).get()));
    EXPECT_FALSE(list.Includes(nullptr));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.MorePeers());
}

TEST_F(PeerListTest, FirstInterestedChokedPeer) {
    PeerList list(PeerListType::CandidatePeers);
    // The three peers before the wanted one each miss one condition: this one isn't interested,
    // the next is already unchoked and the third has lost its connection. Passing over them shows
    // that all three conditions are checked.
    auto notInterested = Make(1);
    auto unchoked = Make(2);
    unchoked->SetIsInterested(true);
    unchoked->SetAmChoking(false);
    auto gone = Make(3);
    gone->SetIsInterested(true);
    gone->SetConnection(nullptr);
    auto wanted = Make(4);
    wanted->SetIsInterested(true);
    for (const auto& peer : {notInterested, unchoked, gone, wanted}) {
        list.Add(peer);
    }
    EXPECT_EQ(list.GetFirstInterestedChokedPeer(), wanted);
    wanted->SetIsInterested(false);
    EXPECT_EQ(list.GetFirstInterestedChokedPeer(), nullptr);
}

TEST_F(PeerListTest, OptimisticUnchokePicksTheLongestWait) {
    PeerList list(PeerListType::OptimisticUnchokeCandidatePeers);
    auto p10 = Make(1);
    auto p40 = Make(2);
    auto p30 = Make(3);
    p10->SetLastUnchoked(now_ - 10s);
    p40->SetLastUnchoked(now_ - 40s);
    p30->SetLastUnchoked(now_ - 30s);
    for (const auto& peer : {p10, p40, p30}) {
        // With payload received, a peer's wait counts in full, so the 40 seconds of the second
        // beat the 30 of the third.
        peer->Monitor().BytesReceived(100, TransferType::Data);
        list.Add(peer);
    }
    EXPECT_EQ(list.GetOUPeer(now_), p40);

    // Without a payload byte the second scores 20 and the third wins.
    PeerList silent(PeerListType::OptimisticUnchokeCandidatePeers);
    auto q10 = Make(4);
    auto q40 = Make(5);
    auto q30 = Make(6);
    q10->SetLastUnchoked(now_ - 10s);
    q40->SetLastUnchoked(now_ - 40s);
    q30->SetLastUnchoked(now_ - 30s);
    // A single byte is enough for the full score. The peer that waited 40 seconds gets none, so
    // its wait is halved to 20, below the 30 of the third.
    q10->Monitor().BytesReceived(1, TransferType::Data);
    q30->Monitor().BytesReceived(1, TransferType::Data);
    for (const auto& peer : {q10, q40, q30}) {
        silent.Add(peer);
    }
    EXPECT_EQ(silent.GetOUPeer(now_), q30);

    // A never-unchoked choked peer wins outright; unchoked and disconnected peers never qualify.
    auto fresh = Make(7);
    list.Add(fresh);
    EXPECT_EQ(list.GetOUPeer(now_), fresh);
    // Unchoking it takes it out of the choice, and the longest wait decides again.
    fresh->SetAmChoking(false);
    EXPECT_EQ(list.GetOUPeer(now_), p40);
    p40->SetConnection(nullptr);
    // With the 40 second peer disconnected, 30 seconds beats 10.
    EXPECT_EQ(list.GetOUPeer(now_), p30);

    // Equal scores: the earlier one.
    PeerList tie(PeerListType::OptimisticUnchokeCandidatePeers);
    auto first = Make(8);
    auto second = Make(9);
    first->SetLastUnchoked(now_ - 5s);
    second->SetLastUnchoked(now_ - 5s);
    tie.Add(first);
    tie.Add(second);
    EXPECT_EQ(tie.GetOUPeer(now_), first);
    // An empty list has nobody to offer and gives null.
    EXPECT_EQ(PeerList(PeerListType::NascentPeers).GetOUPeer(now_), nullptr);
}

TEST_F(PeerListTest, CandidatesWhileDownloadingPutInterestingPeersFirstByRate) {
    PeerList list(PeerListType::CandidatePeers);
    const struct {
        int n;
        bool amInterested;
        double rate;
    } peers[] = {{1, false, 500}, {2, true, 10}, {3, false, 900}, {4, true, 300}, {5, true, 20}};
    for (const auto& p : peers) {
        auto id = Make(p.n);
        id->SetAmInterested(p.amInterested);
        id->SetLastReviewDownloadRate(p.rate);
        // Makes upload rates the mirror of download rates, so the two sorts can't give the same
        // order by chance. Peer 2 downloads at 10 and uploads at 990.
        id->SetLastReviewUploadRate(1000 - p.rate);
        list.Add(id);
    }
    list.Sort(false);
    // Interest goes before rate: 4, 5 and 2 lead with 300, 20 and 10, although 3 reaches 900 and 1
    // reaches 500.
    EXPECT_EQ(Hosts(list), (std::vector<std::string>{"10.0.0.4", "10.0.0.5", "10.0.0.2", "10.0.0.3", "10.0.0.1"}));
    list.Sort(true);  // seeding: by upload rate alone
    // The upload rates are 990, 980, 700, 500 and 100, and our interest no longer counts.
    EXPECT_EQ(Hosts(list), (std::vector<std::string>{"10.0.0.2", "10.0.0.5", "10.0.0.4", "10.0.0.1", "10.0.0.3"}));
}

TEST_F(PeerListTest, NascentPeersPutTheMostRecentlyUnchokedFirst) {
    PeerList list(PeerListType::NascentPeers);
    for (int n : {1, 2, 3}) {
        auto id = Make(n);
        id->SetLastUnchoked(now_ - std::chrono::seconds(n * 10));
        list.Add(id);
    }
    // Changes a peer already in the list, from 10 seconds ago to 100. The sort has to read the
    // times as they are now, which moves this peer from first to last.
    list.Peers()[0]->SetLastUnchoked(now_ - 100s);
    list.Sort(false);
    EXPECT_EQ(Hosts(list), (std::vector<std::string>{"10.0.0.2", "10.0.0.3", "10.0.0.1"}));
}

TEST_F(PeerListTest, OptimisticCandidatesByPayloadThenUnchokeTime) {
    PeerList list(PeerListType::OptimisticUnchokeCandidatePeers);
    auto rich = Make(1);
    rich->Monitor().BytesReceived(5000, TransferType::Data);
    rich->Monitor().BytesSent(1, TransferType::Data);
    auto older = Make(2);
    older->SetLastUnchoked(now_ - 50s);
    auto never = Make(3);
    auto recent = Make(4);
    recent->SetLastUnchoked(now_ - 5s);
    for (const auto& peer : {older, never, rich, recent}) {
        list.Add(peer);
    }
    list.Sort(false);
    // Payload decides first, so the peer that gave 5000 bytes leads. Among the three without any,
    // the one never unchoked comes first, then the one unchoked 5 seconds ago, then the one at 50.
    EXPECT_EQ(Hosts(list), (std::vector<std::string>{"10.0.0.1", "10.0.0.3", "10.0.0.4", "10.0.0.2"}));
    // When seeding, what we sent counts: 9000 bytes here against 1 for the peer that led before.
    recent->Monitor().BytesSent(9000, TransferType::Data);
    list.Sort(true);
    EXPECT_EQ(Hosts(list).front(), "10.0.0.4");
}

TEST_F(PeerListTest, SortingSurvivesComparisonsThatAreNoOrdering) {
    // Peers never unchoked compare equal to every other nascent peer, which is no strict weak
    // ordering; the sort must still keep every entry exactly once.
    std::mt19937 rng(7);
    PeerList list(PeerListType::NascentPeers);
    for (int n = 1; n <= 200; ++n) {
        auto id = Make(n % 250 + 1);
        // Leaves about one peer in three without an unchoke time, spread through the list, so the
        // inconsistent comparisons do occur. A standard sort has undefined behaviour with such a
        // comparison and could lose entries or read out of bounds.
        if (rng() % 3 != 0) {
            id->SetLastUnchoked(now_ - std::chrono::seconds(rng() % 100));
        }
        list.Add(id);
    }
    std::vector<PeerId*> before;
    for (const auto& peer : list.Peers()) {
        before.push_back(peer.get());
    }
    list.Sort(false);
    std::vector<PeerId*> after;
    for (const auto& peer : list.Peers()) {
        after.push_back(peer.get());
    }
    // Sorting both pointer lists takes the order out of the comparison. They are equal when no
    // entry was lost or doubled.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
    // Between runs of never-unchoked peers, the unchoked ones are in falling order.
    for (size_t i = 1; i < list.Peers().size(); ++i) {
        const auto& a = list.Peers()[i - 1]->LastUnchoked();
        const auto& b = list.Peers()[i]->LastUnchoked();
        // Pairs with a never-unchoked peer are skipped, as such a peer compares equal to its
        // neighbours and says nothing about their order. Times are whole seconds below 100, so
        // equal ones occur and are allowed.
        if (a && b) {
            EXPECT_GE(*a, *b) << i;
        }
    }
}
