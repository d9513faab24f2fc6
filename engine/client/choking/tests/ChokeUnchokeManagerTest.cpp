/*
 * Drives the choke manager with a fake torrent and a clock moved by hand, then checks who is
 * unchoked, how many full reviews ran and what the send queues hold. Peers are told apart by a
 * number in their host name, and the expected lists are made of these numbers. Make creates the
 * manager and must come before Review, which also compares the torrent's unchoked count with the
 * peers' flags. Between reviews the tests add bytes to the peers' monitors; the expected rates are
 * these bytes divided by the seconds since the last review.
 */
#include "engine/client/choking/ChokeUnchokeManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/client/choking/tests/ChokingTestSupport.h"
#include "engine/metainfo/BitField.h"

namespace {

using namespace ChokingTest;
using Zelvano::Client::ChokeUnchokeManager;
using Zelvano::Client::PeerList;
using Zelvano::Client::TransferType;
namespace Standard = Zelvano::Client::Messages::Standard;

class ChokeUnchokeManagerTest : public ::testing::Test {
protected:
    void Make(int32_t minimumTimeBetweenReviews = 30, int32_t percent = 90) {
        // The manager keeps references to the torrent and its clock, so settings changed and time
        // advanced after this call still reach it.
        manager = std::make_unique<ChokeUnchokeManager>(torrent, minimumTimeBetweenReviews, percent, torrent.clock);
    }

    PeerPtr Interested(int n) {
        auto peer = torrent.Connect(n);
        peer->SetIsInterested(true);
        return peer;
    }

    // As if an earlier manager had unchoked the peer `ago` before now.
    void MarkUnchoked(const PeerPtr& peer, Rivulo::Platform::IClock::Duration ago) {
        // The flag is set directly, without the manager, so the count is raised by hand; otherwise
        // the check in Review would fail. No unchoke message is queued either.
        peer->SetAmChoking(false);
        peer->SetLastUnchoked(torrent.clock.Now() - ago);
        ++torrent.uploadingTo;
    }

    // One review; the unchoked count must always match the peers.
    void Review() {
        manager->UnchokeReview();
        // A failed ASSERT leaves only this helper, and the calling test carries on.
        ASSERT_EQ(torrent.uploadingTo, torrent.CountUnchoked());
    }

    // Reviews are timed: a rate limit the torrent is well below.
    void BelowDownloadTarget() {
        // With a limit set and no traffic the rate never holds a review back, so the time since
        // the last one decides.
        torrent.settings.SetMaxDownloadSpeed(100000);
        torrent.SetSpeeds(0, 0);
    }

    // Reads the number from the eighth character of the host on; std::stoi throws if no digits
    // stand there.
    static int Number(const PeerId& peer) { return std::stoi(peer.Uri().Host().substr(7)); }

    static std::vector<int> Numbers(const PeerList& list) {
        std::vector<int> out;
        for (const auto& peer : list.Peers()) {
            out.push_back(Number(*peer));
        }
        return out;
    }

    // The result follows connection order, not the order in which slots were given out, unlike
    // Numbers, which keeps the ranking of a list.
    std::vector<int> Unchoked() const {
        std::vector<int> out;
        for (const auto& peer : torrent.peers.ConnectedPeers) {
            if (!peer->AmChoking()) {
                out.push_back(Number(*peer));
            }
        }
        return out;
    }

    // Declared before the manager and so destroyed after it, as the manager refers to the torrent
    // and its clock.
    FakeTorrent torrent;
    std::unique_ptr<ChokeUnchokeManager> manager;
};

TEST_F(ChokeUnchokeManagerTest, FewerInterestedPeersThanSlotsAreAllUnchokedWithoutFurtherReviews) {
    Make();
    BelowDownloadTarget();
    auto p1 = Interested(1);
    auto p2 = Interested(2);
    auto p3 = Interested(3);
    Review();
    EXPECT_EQ(manager->ReviewsExecuted(), 1);
    EXPECT_EQ(Unchoked(), (std::vector<int>{1, 2, 3}));

    // A peer that loses interest is choked, and unchoked again on the next tick once it wants data.
    p2->SetIsInterested(false);
    Review();
    EXPECT_TRUE(p2->AmChoking());
    p2->SetIsInterested(true);
    Review();
    EXPECT_FALSE(p2->AmChoking());

    // The clock moves 500 seconds in all, far beyond the 30 second period, yet three interested
    // peers on four slots leave nothing to re-rank.
    for (int i = 0; i < 5; ++i) {
        torrent.clock.Advance(100s);
        Review();
    }
    EXPECT_EQ(manager->ReviewsExecuted(), 1);
    EXPECT_EQ(torrent.uploadingTo, 3);
}

struct RateCase {
    const char* name;
    bool seeding;
};

// GoogleTest finds this overload by name and prints the case name in place of the raw bytes of the
// struct.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class ChokeRateRuleTest : public ChokeUnchokeManagerTest, public ::testing::WithParamInterface<RateCase> {
protected:
    // Only the direction that the case is judged by carries traffic; the other stays at 0.
    void SetRate(int64_t rate) {
        if (GetParam().seeding) {
            torrent.SetSpeeds(0, rate);
        } else {
            torrent.SetSpeeds(rate, 0);
        }
    }
};

TEST_P(ChokeRateRuleTest, NoTimedReviewWhileTheTorrentRunsAtNinetyPercentOfItsLimit) {
    const bool seeding = GetParam().seeding;
    // Set before the first review, because that is when the manager settles whether it rates by
    // download or by upload.
    torrent.complete = seeding;
    torrent.seeding = seeding;
    if (seeding) {
        torrent.settings.SetMaxUploadSpeed(100000);
    } else {
        torrent.settings.SetMaxDownloadSpeed(100000);
    }
    Make(30, 90);
    for (int n = 1; n <= 6; ++n) {
        Interested(n);
    }
    SetRate(200000);
    Review();  // the first review runs whatever the rates
    EXPECT_EQ(manager->ReviewsExecuted(), 1);
    EXPECT_EQ(manager->IsDownloading(), !seeding);
    EXPECT_EQ(torrent.uploadingTo, 4);

    // From here 31 seconds have passed against a period of 30, so the rate alone decides: 90
    // percent of 100000 is 90000, and 89999 is the first value tried that lets a review run.
    torrent.clock.Advance(31s);
    SetRate(95000);
    Review();
    EXPECT_EQ(manager->ReviewsExecuted(), 1);
    SetRate(90000);  // exactly 90 % is not below it
    Review();
    EXPECT_EQ(manager->ReviewsExecuted(), 1);
    SetRate(89999);
    Review();
    EXPECT_EQ(manager->ReviewsExecuted(), 2);

    // The period counts from the review just run: at 29 seconds none is due, at exactly 30 it is.
    torrent.clock.Advance(29s);
    Review();
    EXPECT_EQ(manager->ReviewsExecuted(), 2);
    torrent.clock.Advance(1s);
    Review();
    EXPECT_EQ(manager->ReviewsExecuted(), 3);
    EXPECT_EQ(torrent.uploadingTo, 4);
}

INSTANTIATE_TEST_SUITE_P(Directions, ChokeRateRuleTest,
                         ::testing::Values(RateCase{"Downloading", false}, RateCase{"Seeding", true}),
                         [](const auto& info) { return std::string(info.param.name); });

class ChokeUntimedTest : public ChokeUnchokeManagerTest, public ::testing::WithParamInterface<bool> {};

// Each case lacks one condition for timed reviews: false has a 30 second period but no rate limit,
// true has a limit but a period of zero.
TEST_P(ChokeUntimedTest, WithoutARateLimitOrWithZeroMinimumOnlyFreeSlotsAreFilled) {
    const bool zeroMinimum = GetParam();
    if (zeroMinimum) {
        BelowDownloadTarget();
    }
    Make(zeroMinimum ? 0 : 30);
    std::vector<PeerPtr> peers;
    for (int n = 1; n <= 6; ++n) {
        peers.push_back(Interested(n));
    }
    Review();
    EXPECT_EQ(Unchoked(), (std::vector<int>{1, 2, 3, 4}));

    torrent.clock.Advance(100s);
    Review();
    EXPECT_EQ(manager->ReviewsExecuted(), 1);

    // A slot that comes free is filled from the last review's lists.
    torrent.Disconnect(*peers[0]);
    Review();
    EXPECT_EQ(manager->ReviewsExecuted(), 1);
    // Peers 5 and 6 were left waiting by the first review; 5 is ahead and takes the slot of peer
    // 1.
    EXPECT_EQ(Unchoked(), (std::vector<int>{2, 3, 4, 5}));

    // Completion runs one more review and switches to rating by upload, once.
    torrent.complete = true;
    Review();
    EXPECT_EQ(manager->ReviewsExecuted(), 2);
    EXPECT_FALSE(manager->IsDownloading());
    torrent.clock.Advance(100s);
    Review();
    EXPECT_EQ(manager->ReviewsExecuted(), 2);
}

INSTANTIATE_TEST_SUITE_P(Untimed, ChokeUntimedTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "ZeroMinimum" : "NoRateLimit"); });

TEST_F(ChokeUnchokeManagerTest, FullReviewRanksNascentCandidateAndOptimisticPeers) {
    Make(30);
    BelowDownloadTarget();
    // This review of no peers fixes the start of the period, so the byte counts below are spread
    // over 30 seconds: 30000 bytes make 1000 B/s.
    Review();  // nobody yet: the review period starts now
    torrent.clock.Advance(30s);

    // Unchoked 10 and 5 seconds ago, within the 30 second period, peers 1 and 2 are nascent. The
    // 100 seconds given to the others below put them past it.
    auto n1 = Interested(1);
    MarkUnchoked(n1, 10s);
    auto n2 = Interested(2);
    MarkUnchoked(n2, 5s);
    auto c1 = Interested(3);  // unchoked for long, 1000 B/s
    MarkUnchoked(c1, 100s);
    c1->SetAmInterested(true);
    c1->Monitor().BytesReceived(30000, TransferType::Data);
    auto c2 = Interested(4);  // 100 B/s
    MarkUnchoked(c2, 100s);
    c2->SetAmInterested(true);
    c2->Monitor().BytesReceived(3000, TransferType::Data);
    auto c3 = Interested(5);  // choked but sending: 200 B/s
    c3->SetAmInterested(true);
    c3->Monitor().BytesReceived(6000, TransferType::Data);
    auto c4 = Interested(6);  // fastest, but the client wants nothing from it
    MarkUnchoked(c4, 100s);
    c4->Monitor().BytesReceived(150000, TransferType::Data);
    auto o1 = Interested(7);  // sent before the last review only; unchoked 10 s ago
    o1->Monitor().BytesReceived(100, TransferType::Data);
    // Equal to the total received, so the peer counts as having sent nothing since the last review
    // and is ranked with the optimistic candidates.
    o1->SetBytesDownloadedAtLastReview(100);
    o1->SetLastUnchoked(torrent.clock.Now() - 10s);
    auto o2 = Interested(8);  // never sent, unchoked 500 s ago
    o2->SetLastUnchoked(torrent.clock.Now() - 500s);
    auto x = torrent.Connect(9);  // not interested
    auto s = Interested(10);
    s->Peer()->SetIsSeeder(true);

    Review();
    EXPECT_EQ(manager->ReviewsExecuted(), 2);
    // Exactly the peers that the client is interested in have their requests topped up, in
    // connection order.
    EXPECT_EQ(torrent.pieceRequests, (std::vector<PeerId*>{c1.get(), c2.get(), c3.get()}));
    // Nascent peers rank by latest unchoke, so 2 comes before 1. Candidates rank by rate, 1000,
    // 200 and 100 B/s, but peer 6 comes last despite 5000 because the client wants nothing from
    // it. Of the optimistic candidates, 7 was unchoked more recently than 8.
    EXPECT_EQ(Numbers(manager->NascentPeers()), (std::vector<int>{2, 1}));
    EXPECT_EQ(Numbers(manager->CandidatePeers()), (std::vector<int>{3, 5, 4, 6}));
    EXPECT_EQ(Numbers(manager->OptimisticUnchokeCandidates()), (std::vector<int>{7, 8}));
    EXPECT_DOUBLE_EQ(c1->LastReviewDownloadRate(), 1000);
    EXPECT_DOUBLE_EQ(c3->LastReviewDownloadRate(), 200);
    EXPECT_DOUBLE_EQ(c2->LastReviewDownloadRate(), 100);
    EXPECT_DOUBLE_EQ(c4->LastReviewDownloadRate(), 5000);
    EXPECT_EQ(c1->BytesDownloadedAtLastReview(), 30000);
    EXPECT_FALSE(c1->FirstReviewPeriod());

    // Three slots in list order (at most one new unchoke: five were unchoked), the fourth to the
    // optimistic pick, which ranks last but is not choked; the rest is choked.
    EXPECT_EQ(Unchoked(), (std::vector<int>{1, 2, 3, 8}));
    EXPECT_EQ(manager->OptimisticUnchokePeer(), o2);
    EXPECT_TRUE(o2->FirstReviewPeriod());
    EXPECT_EQ(o2->LastUnchoked(), torrent.clock.Now());
    EXPECT_EQ(DrainQueue(*c2), (std::vector<std::string>{"Choke"}));
    EXPECT_TRUE(s->AmChoking());
    EXPECT_TRUE(x->AmChoking());
    // Five peers were unchoked before the review; 4 and 6 lose their slots and 8 gains one, which
    // makes 5 - 2 + 1 = 4.
    EXPECT_EQ(torrent.uploadingTo, 4);
}

class HalfTheSlotsTest : public ChokeUnchokeManagerTest {
protected:
    // Four unchoked peers (the fourth the optimistic pick), then three choked ones that send.
    void SetUpReview(bool optimisticPeerSent) {
        Make(30);
        BelowDownloadTarget();
        for (int n = 1; n <= 4; ++n) {
            u.push_back(Interested(n));
        }
        Review();
        ASSERT_EQ(Unchoked(), (std::vector<int>{1, 2, 3, 4}));
        // On the first review three slots go by rank and the fourth is the optimistic one, so peer
        // 4 holds it.
        ASSERT_EQ(manager->OptimisticUnchokePeer(), u[3]);

        torrent.clock.Advance(30s);
        int bytes = 3000;
        // Peers 5, 6 and 7 send 3000, 2000 and 1000 bytes, which fixes their rank as 5, 6, 7.
        for (int n = 5; n <= 7; ++n, bytes -= 1000) {
            Interested(n)->Monitor().BytesReceived(bytes, TransferType::Data);
        }
        if (optimisticPeerSent) {
            u[3]->Monitor().BytesReceived(500, TransferType::Data);
        }
        Review();
        ASSERT_EQ(manager->ReviewsExecuted(), 2);
    }

    std::vector<PeerPtr> u;
};

TEST_F(HalfTheSlotsTest, FourSlotsWithFourUnchokedNewlyUnchokeAtMostTwo) {
    // The optimistic peer sent in its first period: it is nascent, so all four slots are reallocated.
    SetUpReview(true);
    EXPECT_EQ(Numbers(manager->NascentPeers()), (std::vector<int>{4}));
    EXPECT_EQ(Numbers(manager->CandidatePeers()), (std::vector<int>{5, 6, 7}));
    // Peer 4 keeps its slot as nascent, and 5 and 6 use up the two new unchokes. Peer 7 is passed
    // over, and the last slot stays with peer 1, which was unchoked already.
    EXPECT_EQ(Unchoked(), (std::vector<int>{1, 4, 5, 6}));
}

TEST_F(HalfTheSlotsTest, ThreeSlotsWithFourUnchokedNewlyUnchokeAtMostOne) {
    // Nothing nascent: three slots are reallocated, the fourth stays with the last optimistic peer.
    SetUpReview(false);
    EXPECT_EQ(manager->NascentPeers().Count(), 0);
    EXPECT_EQ(Numbers(manager->OptimisticUnchokeCandidates()), (std::vector<int>{1, 2, 3, 4}));
    // Peer 5 takes the single new unchoke, so 6 and 7 are passed over and peers 1 and 2 keep the
    // other two ranked slots. Peer 4 stays in the optimistic slot outside the three.
    EXPECT_EQ(Unchoked(), (std::vector<int>{1, 2, 4, 5}));
    EXPECT_EQ(manager->OptimisticUnchokePeer(), u[3]);
}

TEST_F(ChokeUnchokeManagerTest, OptimisticUnchokeRotatesThroughTheChokedPeers) {
    // Two slots mean one given by rank and one optimistic, so each review shows one ranked peer
    // beside the pick.
    torrent.settings.SetUploadSlots(2);
    Make(30);
    BelowDownloadTarget();
    for (int n = 1; n <= 5; ++n) {
        Interested(n);
    }
    std::vector<int> picks;
    std::vector<std::vector<int>> unchoked;
    for (int review = 0; review < 5; ++review) {
        Review();
        picks.push_back(Number(*manager->OptimisticUnchokePeer()));
        unchoked.push_back(Unchoked());
        // Advancing by exactly the minimum time makes every pass of the loop a full review.
        torrent.clock.Advance(30s);
    }
    EXPECT_EQ(manager->ReviewsExecuted(), 5);
    // Never-unchoked peers first, then the one that waited longest.
    EXPECT_EQ(picks, (std::vector<int>{2, 3, 4, 5, 1}));
    // Nobody sends, so the ranking rests on unchoke times. From the third review on, the previous
    // pick moves to the ranked slot: 3 beside 4, 4 beside 5, then 5 beside 1. Peers 1 and 2 were
    // both last unchoked in the first review, and the earlier connected one is picked.
    EXPECT_EQ(unchoked, (std::vector<std::vector<int>>{{1, 2}, {1, 3}, {3, 4}, {4, 5}, {1, 5}}));
}

class ChokeTieTest : public ChokeUnchokeManagerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ChokeTieTest, EqualRatesAreRankedInConnectionOrder) {
    const bool reversed = GetParam();
    torrent.settings.SetUploadSlots(2);
    Make(30);
    BelowDownloadTarget();
    Review();
    torrent.clock.Advance(30s);
    for (int i = 0; i < 3; ++i) {
        // Reversed, the peers connect as 3, 2, 1. All send 3000 bytes in a 30 second period, 100
        // B/s each, so the connection order is all that separates them.
        const int n = reversed ? 3 - i : i + 1;
        Interested(n)->Monitor().BytesReceived(3000, TransferType::Data);
    }
    // This peer sends nothing, which makes it the sole optimistic candidate and keeps it out of
    // the tie.
    Interested(4);
    Review();
    EXPECT_EQ(manager->ReviewsExecuted(), 2);
    EXPECT_EQ(Numbers(manager->CandidatePeers()), reversed ? (std::vector<int>{3, 2, 1}) : (std::vector<int>{1, 2, 3}));
    // One slot by rank (the first connected of the equals), one optimistic.
    EXPECT_EQ(Unchoked(), reversed ? (std::vector<int>{3, 4}) : (std::vector<int>{1, 4}));
}

INSTANTIATE_TEST_SUITE_P(ConnectionOrder, ChokeTieTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Reversed" : "InOrder"); });

TEST_F(ChokeUnchokeManagerTest, CompletionRatesPeersByWhatTheyTake) {
    Make(30);
    Review();
    EXPECT_TRUE(manager->IsDownloading());
    // Ten seconds is short of the 30 second period, and no rate limit is set, so the next full
    // review can come only from completion. It also makes 20000 bytes sent a rate of 2000 B/s.
    torrent.clock.Advance(10s);

    auto u1 = Interested(1);
    MarkUnchoked(u1, 100s);
    u1->Monitor().BytesSent(10000, TransferType::Data);
    auto u2 = Interested(2);
    MarkUnchoked(u2, 100s);
    u2->Monitor().BytesSent(20000, TransferType::Data);
    auto u3 = Interested(3);  // sends plenty, takes nothing
    MarkUnchoked(u3, 100s);
    u3->Monitor().BytesReceived(50000, TransferType::Data);
    torrent.complete = true;
    torrent.seeding = true;

    Review();  // not timed: completion reviews at once
    EXPECT_EQ(manager->ReviewsExecuted(), 2);
    EXPECT_FALSE(manager->IsDownloading());
    EXPECT_EQ(Numbers(manager->CandidatePeers()), (std::vector<int>{2, 1}));
    EXPECT_DOUBLE_EQ(u2->LastReviewUploadRate(), 2000);
    EXPECT_DOUBLE_EQ(u1->LastReviewUploadRate(), 1000);
    // The 50000 bytes received from peer 3 no longer count; having taken nothing, it is an
    // optimistic candidate and still gets one of the four slots.
    EXPECT_EQ(Numbers(manager->OptimisticUnchokeCandidates()), (std::vector<int>{3}));
    EXPECT_EQ(Unchoked(), (std::vector<int>{1, 2, 3}));
}

TEST_F(ChokeUnchokeManagerTest, SeedersAreNeitherChokedNorUnchokedNorCounted) {
    torrent.settings.SetUploadSlots(2);
    Make(30);
    BelowDownloadTarget();
    Interested(1);
    Interested(2);
    // Three kinds of seeder are covered: marked and choked, marked and unchoked without interest,
    // and recognised by a complete bitfield alone.
    auto flagged = Interested(3);  // choked, interested, the record says seeder
    flagged->Peer()->SetIsSeeder(true);
    flagged->SetAmInterested(true);
    auto quiet = torrent.Connect(4);  // unchoked, not interested
    quiet->Peer()->SetIsSeeder(true);
    MarkUnchoked(quiet, 100s);
    auto full = Interested(5);  // every piece, interested, unchoked
    auto pieces = std::make_shared<Zelvano::Common::BitField>(8);
    pieces->SetAll(true);
    full->SetBitField(pieces);
    MarkUnchoked(full, 100s);

    Review();
    EXPECT_EQ(torrent.pieceRequests, std::vector<PeerId*>{flagged.get()});
    // Peers 4 and 5 are unchoked already but use up neither slot, so 1 and 2 still get both. Peer
    // 4 also keeps its state despite its lack of interest, which would get another peer choked.
    EXPECT_EQ(Unchoked(), (std::vector<int>{1, 2, 4, 5}));

    // Two interested peers for two slots: no review is due, although three seeders are connected.
    torrent.clock.Advance(31s);
    Review();
    EXPECT_EQ(manager->ReviewsExecuted(), 1);
    torrent.clock.Advance(31s);
    // A third interested peer that is no seeder exceeds the two slots, and now the elapsed time
    // leads to a review.
    Interested(6);
    Review();
    EXPECT_EQ(manager->ReviewsExecuted(), 2);
    EXPECT_TRUE(flagged->AmChoking());
    EXPECT_FALSE(quiet->AmChoking());
    EXPECT_FALSE(full->AmChoking());
}

TEST_F(ChokeUnchokeManagerTest, ChokeRejectsQueuedBlocksOfAFastPeerExceptAllowedFastOnes) {
    Make();
    auto peer = Interested(1);
    peer->SetSupportsFastPeer(true);
    peer->SetAmAllowedFastPieces({3});
    manager->Unchoke(*peer);
    EXPECT_EQ(DrainQueue(*peer), (std::vector<std::string>{"Unchoke"}));
    EXPECT_TRUE(peer->ProcessingQueue());  // a send is in progress from here on
    const int starts = torrent.processQueueCalls;

    peer->Enqueue(std::make_shared<Standard::HaveMessage>(1));
    peer->Enqueue(std::make_shared<Standard::PieceMessage>(3, 0, 16384));
    peer->Enqueue(std::make_shared<Standard::PieceMessage>(5, 16384, 16384));
    // Set by hand to match the two queued blocks; the choke must lower it by one for the block it
    // rejects.
    peer->SetIsRequestingPiecesCount(2);
    manager->Choke(*peer);

    EXPECT_TRUE(peer->AmChoking());
    EXPECT_EQ(torrent.uploadingTo, 0);
    EXPECT_EQ(peer->IsRequestingPiecesCount(), 1);
    EXPECT_EQ(torrent.processQueueCalls, starts);
    // The choke goes ahead of the older Have. The block of piece 3, allowed fast, stays queued,
    // while that of piece 5 is replaced where it stood by a reject with the same piece, offset and
    // length.
    EXPECT_EQ(DrainQueue(*peer),
              (std::vector<std::string>{"Choke", "Have 1", "Piece 3/0/16384", "Reject 5/16384/16384"}));
}

TEST_F(ChokeUnchokeManagerTest, ChokeDropsQueuedBlocksOfAPlainPeer) {
    Make();
    auto peer = Interested(1);
    MarkUnchoked(peer, 1s);
    // Marking a send as in progress keeps the messages in the queue, where the test can inspect
    // them.
    peer->SetProcessingQueue(true);
    peer->Enqueue(std::make_shared<Standard::PieceMessage>(3, 0, 16384));
    peer->Enqueue(std::make_shared<Standard::InterestedMessage>());
    peer->Enqueue(std::make_shared<Standard::PieceMessage>(5, 0, 16384));
    peer->SetIsRequestingPiecesCount(2);
    manager->Choke(*peer);
    EXPECT_EQ(peer->IsRequestingPiecesCount(), 0);
    // Without the fast extension there is no reject message, so both blocks vanish; other messages
    // keep their place behind the choke.
    EXPECT_EQ(DrainQueue(*peer), (std::vector<std::string>{"Choke", "Interested"}));
}

TEST_F(ChokeUnchokeManagerTest, ChokeRestartsAnIdleQueueOnlyOnceTheChokeIsAtItsHead) {
    Make();
    auto peer = Interested(1);
    peer->SetSupportsFastPeer(true);
    MarkUnchoked(peer, 1s);
    // Queued while held, then left idle (a block read that timed out).
    peer->SetProcessingQueue(true);
    peer->Enqueue(std::make_shared<Standard::HaveMessage>(1));
    peer->Enqueue(std::make_shared<Standard::PieceMessage>(5, 0, 16384));
    peer->SetProcessingQueue(false);

    std::vector<std::string> sent;
    // Takes the head of the queue at the moment sending starts. If the manager started it before
    // placing the choke, Have 1 would be recorded here.
    torrent.onProcessQueue = [&](PeerId& id) { sent.push_back(Describe(*id.Dequeue())); };
    manager->Choke(*peer);
    EXPECT_EQ(torrent.processQueueCalls, 1);
    EXPECT_EQ(sent, (std::vector<std::string>{"Choke"}));
    EXPECT_EQ(DrainQueue(*peer), (std::vector<std::string>{"Have 1", "Reject 5/0/16384"}));
}

TEST_F(ChokeUnchokeManagerTest, ChokeAndUnchokeChangeOnlyConnectedPeersInTheOtherState) {
    Make();
    auto peer = Interested(1);
    peer->SetProcessingQueue(true);
    peer->Enqueue(std::make_shared<Standard::HaveMessage>(1));

    manager->Choke(*peer);  // already choked
    EXPECT_EQ(peer->QueueLength(), 1);

    torrent.clock.Advance(5s);
    manager->Unchoke(*peer);
    // The second call must change nothing: the count stays at 1, and the queue below holds a
    // single unchoke.
    manager->Unchoke(*peer);
    EXPECT_EQ(torrent.uploadingTo, 1);
    EXPECT_EQ(peer->LastUnchoked(), torrent.clock.Now());
    EXPECT_TRUE(peer->FirstReviewPeriod());
    EXPECT_EQ(DrainQueue(*peer), (std::vector<std::string>{"Unchoke", "Have 1"}));

    torrent.Disconnect(*peer);
    EXPECT_EQ(torrent.uploadingTo, 0);
    manager->Choke(*peer);  // gone: the clean-up has already counted it out
    EXPECT_EQ(torrent.uploadingTo, 0);
    // The flag still says unchoked because a disconnected peer is left as it is; counting it out a
    // second time would take the torrent's count to -1.
    EXPECT_FALSE(peer->AmChoking());
    EXPECT_EQ(peer->QueueLength(), 0);

    auto other = Interested(2);
    // The peer is still listed but has no connection, which is enough for the unchoke to be
    // skipped.
    other->SetConnection(nullptr);
    manager->Unchoke(*other);
    EXPECT_TRUE(other->AmChoking());
    EXPECT_EQ(torrent.uploadingTo, 0);
}

TEST_F(ChokeUnchokeManagerTest, PeerDisconnectedDuringThePassIsNotTouched) {
    Make();
    auto p1 = Interested(1);
    p1->SetAmInterested(true);
    std::weak_ptr<PeerId> p2;
    {
        // The inner scope ends the test's own reference, so p2 can expire once the torrent and the
        // manager have let go of the peer.
        auto peer = Interested(2);
        MarkUnchoked(peer, 100s);
        p2 = peer;
    }
    Interested(3);
    // Topping up p1's requests ends p2's connection at once.
    torrent.onAddPieceRequests = [&](PeerId& id) {
        if (&id == p1.get()) {
            if (auto peer = p2.lock()) {
                torrent.Disconnect(*peer);
            }
        }
    };
    Review();
    // Expired right after the review: the manager's lists do not keep a peer alive that left in
    // the middle of the pass.
    EXPECT_TRUE(p2.expired());
    EXPECT_EQ(Unchoked(), (std::vector<int>{1, 3}));
    EXPECT_EQ(torrent.uploadingTo, 2);
}

TEST_F(ChokeUnchokeManagerTest, PeerDisconnectedByItsOwnUnchokeTakesNoSlot) {
    torrent.settings.SetUploadSlots(2);
    Make();
    // Held weakly, so that the test does not itself keep the peer alive when it checks for expiry
    // at the end.
    std::weak_ptr<PeerId> p1 = Interested(1);
    for (int n = 2; n <= 4; ++n) {
        Interested(n);
    }
    // The unchoke's send fails at once and the connection is cleaned up inside it.
    torrent.onProcessQueue = [&](PeerId& id) {
        if (Number(id) == 1) {
            torrent.Disconnect(id);
        }
    };
    Review();
    // Peer 1 was first in line, but its slot passes to peer 2, and the optimistic slot goes to
    // peer 3 within the same review.
    EXPECT_EQ(Unchoked(), (std::vector<int>{2, 3}));
    EXPECT_EQ(Number(*manager->OptimisticUnchokePeer()), 3);
    EXPECT_EQ(torrent.uploadingTo, 2);

    // The next tick lets go of it.
    Review();
    EXPECT_TRUE(p1.expired());
    EXPECT_EQ(Unchoked(), (std::vector<int>{2, 3}));
}

TEST_F(ChokeUnchokeManagerTest, OptimisticPeerDisconnectedBetweenReviewsIsForgotten) {
    torrent.settings.SetUploadSlots(2);
    Make(30);
    BelowDownloadTarget();
    for (int n = 1; n <= 5; ++n) {
        Interested(n);
    }
    Review();
    std::weak_ptr<PeerId> optimistic = manager->OptimisticUnchokePeer();
    ASSERT_EQ(Number(*optimistic.lock()), 2);

    torrent.Disconnect(*optimistic.lock());
    // Already null with no review in between, since the pick is held weakly and its connection has
    // gone.
    EXPECT_EQ(manager->OptimisticUnchokePeer(), nullptr);
    torrent.clock.Advance(30s);
    Review();
    EXPECT_EQ(manager->ReviewsExecuted(), 2);
    EXPECT_TRUE(optimistic.expired());
    // Peer 3 is next among those never unchoked, while peer 1 keeps the ranked slot.
    EXPECT_EQ(Number(*manager->OptimisticUnchokePeer()), 3);
    EXPECT_EQ(Unchoked(), (std::vector<int>{1, 3}));
}

}  // namespace
