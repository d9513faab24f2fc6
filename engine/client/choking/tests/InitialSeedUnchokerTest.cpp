#include "engine/client/choking/InitialSeedUnchoker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/client/choking/tests/ChokingTestSupport.h"
#include "engine/metainfo/BitField.h"

namespace {

using namespace ChokingTest;
using Zelvano::Client::InitialSeedUnchoker;
using Zelvano::Common::BitField;
using Strings = std::vector<std::string>;

constexpr int32_t kPieces = 12;
constexpr int32_t kPieceLength = 32768;  // two blocks
// The last piece holds 5 000 bytes: one block.
constexpr int64_t kSize = int64_t{kPieceLength} * (kPieces - 1) + 5000;

class InitialSeedUnchokerTest : public ::testing::Test {
protected:
    // A connected peer at 10.0.0.<n> that has the given pieces, known to the unchoker.
    PeerPtr Peer(int n, bool interested = false, std::vector<int> has = {}) {
        auto peer = torrent.Connect(n);
        auto field = std::make_shared<BitField>(kPieces);
        for (int index : has) {
            field->Set(index, true);
        }
        peer->SetBitField(field);
        peer->SetIsInterested(interested);
        unchoker.PeerConnected(peer);
        return peer;
    }

    static Strings Haves(std::initializer_list<int> indices) {
        Strings out;
        for (int i : indices) {
            out.push_back("Have " + std::to_string(i));
        }
        return out;
    }

    FakeTorrent torrent;
    InitialSeedUnchoker unchoker{torrent, kPieces, kPieceLength, kSize, torrent.clock};
};

TEST_F(InitialSeedUnchokerTest, FreeSlotsOfferUpToFourOfTheLowestUnknownPiecesToEachPeer) {
    auto a = Peer(1);
    auto b = Peer(2, false, {5});
    unchoker.UnchokeReview();
    // Piece 5 is known at b, so nobody is offered it; choked peers are offered pieces too.
    EXPECT_EQ(DrainQueue(*a), Haves({0, 1, 2, 3}));
    EXPECT_EQ(DrainQueue(*b), Haves({4, 6, 7, 8}));
    EXPECT_TRUE(unchoker.KnownPieces().Get(5));
    // Nothing new until something changes.
    unchoker.UnchokeReview();
    EXPECT_TRUE(DrainQueue(*a).empty());
    EXPECT_EQ(unchoker.Peers()[0].TotalPieces, 4);
}

TEST_F(InitialSeedUnchokerTest, AnInterestedChokedPeerIsUnchokedAndTheCountStaysRight) {
    auto a = Peer(1, true);
    auto b = Peer(2);
    EXPECT_TRUE(unchoker.PendingUnchoke());
    unchoker.UnchokeReview();
    EXPECT_FALSE(a->AmChoking());
    EXPECT_EQ(torrent.uploadingTo, 1);
    EXPECT_EQ(DrainQueue(*a), (Strings{"Unchoke", "Have 0", "Have 1", "Have 2", "Have 3"}));
    EXPECT_EQ(DrainQueue(*b), Haves({4, 5, 6, 7}));

    // Unchoking again, or choking a peer whose connection has gone, changes nothing.
    unchoker.Unchoke(*a);
    EXPECT_EQ(torrent.uploadingTo, 1);
    b->SetConnection(nullptr);
    b->SetAmChoking(false);
    unchoker.Choke(*b);
    EXPECT_EQ(torrent.uploadingTo, 1);
    EXPECT_TRUE(DrainQueue(*b).empty());
}

TEST_F(InitialSeedUnchokerTest, WithEverySlotTakenTheShareRatioSetsHowManyPiecesAreOffered) {
    torrent.settings.SetUploadSlots(1);
    auto a = Peer(1);
    auto b = Peer(2);
    a->SetAmChoking(false);
    b->SetAmChoking(false);
    torrent.uploadingTo = 2;
    // Ratio (shared + 1) / (total + 1): 1/5 gives one piece at a time, 3/5 still four.
    auto* dataA = unchoker.DataOf(*a);
    auto* dataB = unchoker.DataOf(*b);
    dataA->TotalPieces = 4;
    dataB->TotalPieces = 4;
    dataB->SharedPieces = 2;
    unchoker.UnchokeReview();
    EXPECT_EQ(DrainQueue(*a), Haves({0}));
    EXPECT_EQ(DrainQueue(*b), Haves({1, 2, 3, 4}));
}

TEST_F(InitialSeedUnchokerTest, AHaveRetiresThePieceAndRewardsThePeerThatPassedItOn) {
    auto a = Peer(1);
    auto b = Peer(2);
    unchoker.UnchokeReview();
    DrainQueue(*a);
    DrainQueue(*b);
    // b has piece 0 from a: a is credited and offered the next piece on offer nowhere.
    unchoker.ReceivedHave(*b, 0);
    EXPECT_EQ(unchoker.Peers()[0].SharedPieces, 1);
    EXPECT_FALSE(unchoker.Peers()[0].CurrentPieces.Get(0));
    EXPECT_EQ(DrainQueue(*a), Haves({8}));
    EXPECT_TRUE(DrainQueue(*b).empty());
    // Piece 0 is never offered again, not even when offers free up.
    torrent.clock.Advance(InitialSeedUnchoker::OfferGrace);
    unchoker.ReceivedNotInterested(*a);
    unchoker.UnchokeReview();
    // (b is not interested either: its old offers are free again too.)
    EXPECT_EQ(DrainQueue(*a), Haves({1, 2, 3, 4}));
    EXPECT_EQ(DrainQueue(*b), Haves({5, 6, 7, 8}));
}

TEST_F(InitialSeedUnchokerTest, AChokedPeerLosesItsOffersAndMovesLast) {
    auto a = Peer(1, true);
    auto b = Peer(2, true);
    torrent.settings.SetUploadSlots(2);
    unchoker.UnchokeReview();
    ASSERT_FALSE(a->AmChoking());
    EXPECT_EQ(unchoker.AdvertisedPieces().size(), 8u);
    unchoker.Choke(*a);
    EXPECT_TRUE(a->AmChoking());
    EXPECT_EQ(torrent.uploadingTo, 1);
    EXPECT_EQ(unchoker.AdvertisedPieces().size(), 4u);
    ASSERT_EQ(unchoker.Peers().size(), 2u);
    EXPECT_EQ(unchoker.Peers()[0].Peer, b);
    EXPECT_EQ(unchoker.Peers()[1].Peer, a);
    EXPECT_EQ(DrainQueue(*a).back(), "Choke");
}

TEST_F(InitialSeedUnchokerTest, EachBlockCountsOnceAndAFullyRequestedPieceIsOfferedToNobody) {
    auto a = Peer(1);
    unchoker.UnchokeReview();
    EXPECT_EQ(DrainQueue(*a), Haves({0, 1, 2, 3}));
    // The same block again and again, a block past the piece and a negative offset count nothing.
    for (int i = 0; i < 5; ++i) {
        unchoker.SentBlock(*a, 0, 0);
    }
    unchoker.SentBlock(*a, 0, kPieceLength);
    unchoker.SentBlock(*a, 0, -1);
    ASSERT_EQ(unchoker.AdvertisedPieces()[0].BlocksSent, 1);
    EXPECT_FALSE(unchoker.AdvertisedPieces()[0].FullyRequested());
    unchoker.SentBlock(*a, 0, 16384 + 100);  // inside the second block
    EXPECT_TRUE(unchoker.AdvertisedPieces()[0].FullyRequested());

    // The piece no longer counts against a, which is offered one more; b, which lacks piece 0, is not
    // offered it while a still downloads it.
    auto b = Peer(2);
    unchoker.UnchokeReview();
    EXPECT_EQ(DrainQueue(*a), Haves({4}));
    EXPECT_EQ(DrainQueue(*b), Haves({5, 6, 7, 8}));
    // a goes: piece 0 is free again.
    unchoker.PeerDisconnected(*a);
    torrent.clock.Advance(InitialSeedUnchoker::OfferGrace);
    unchoker.ReceivedNotInterested(*b);
    unchoker.UnchokeReview();
    EXPECT_EQ(DrainQueue(*b), Haves({0, 1, 2, 3}));
}

TEST_F(InitialSeedUnchokerTest, ANotInterestedPeerKeepsItsFreshOffersForAWhile) {
    auto a = Peer(1);
    auto b = Peer(2);
    unchoker.UnchokeReview();
    EXPECT_EQ(DrainQueue(*a), Haves({0, 1, 2, 3}));
    EXPECT_EQ(DrainQueue(*b), Haves({4, 5, 6, 7}));
    // a's "not interested" crossed our offers on the wire: they stay a's, nobody else gets them.
    unchoker.ReceivedNotInterested(*a);
    unchoker.ReceivedNotInterested(*b);
    unchoker.UnchokeReview();
    EXPECT_TRUE(DrainQueue(*a).empty());
    EXPECT_TRUE(DrainQueue(*b).empty());
    // b asks for a block of piece 4 and stays uninterested in the rest; a never wants its pieces.
    torrent.clock.Advance(InitialSeedUnchoker::OfferGrace - std::chrono::seconds(1));
    unchoker.SentBlock(*b, 4, 0);
    torrent.clock.Advance(std::chrono::seconds(1));
    unchoker.UnchokeReview();
    // a's offers and b's untouched ones have waited long enough: they are free again and offered anew
    // in peer order. Piece 4 stays b's and counts against it.
    EXPECT_EQ(DrainQueue(*a), Haves({0, 1, 2, 3}));
    EXPECT_EQ(DrainQueue(*b), Haves({5, 6, 7}));
}

TEST_F(InitialSeedUnchokerTest, TheShortLastPieceIsRetiredAfterItsOneBlock) {
    EXPECT_EQ(unchoker.TotalBlocks(kPieces - 1), 1);
    EXPECT_EQ(unchoker.TotalBlocks(0), 2);
    EXPECT_EQ(unchoker.PieceLength(kPieces - 1), 5000);
    std::vector<int> all;
    for (int i = 0; i < kPieces - 1; ++i) {
        all.push_back(i);
    }
    auto a = Peer(1, false, all);
    unchoker.UnchokeReview();
    EXPECT_EQ(DrainQueue(*a), Haves({kPieces - 1}));
    unchoker.SentBlock(*a, kPieces - 1, 0);
    EXPECT_TRUE(unchoker.AdvertisedPieces()[0].FullyRequested());
    EXPECT_FALSE(unchoker.Complete());
    unchoker.ReceivedHave(*a, kPieces - 1);
    EXPECT_TRUE(unchoker.Complete());
    EXPECT_TRUE(unchoker.AdvertisedPieces().empty());
}

}  // namespace
