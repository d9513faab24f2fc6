#include <gtest/gtest.h>

#include <chrono>

#include "engine/client/pickers/StandardPicker.h"
#include "engine/client/pickers/tests/PickerTestSupport.h"

using namespace PickerTest;
using namespace std::chrono_literals;

namespace {

constexpr int kPieces = 20;
constexpr int kPieceLength = 32768;  // two blocks a piece

class StandardPickers : public ::testing::Test {
protected:
    StandardPickers() : picker(kPieceLength, int64_t{kPieces} * kPieceLength, clock) {
        picker.Initialise(std::make_shared<BitField>(kPieces), {}, {});
        a = MakePeer(1, kPieces, clock);
        b = MakePeer(2, kPieces, clock);
        a->BitField()->SetAll(true);
        b->BitField()->SetAll(true);
    }

    // A one-block pick over the whole torrent with these candidates.
    BundlePtr Pick(PeerId& id, const BitField& candidates, int count = 1, int start = 0, int end = kPieces) {
        return picker.PickPiece(id, candidates, peers, count, start, end);
    }

    // Puts a piece on the request list with its blocks requested from the given peers (null: not
    // requested); the pieces seeded so far are handed to the picker as a carried-over list.
    void Start(int index, std::vector<PeerId*> requesters) {
        auto piece = std::make_shared<Piece>(index, kPieceLength, int64_t{kPieces} * kPieceLength);
        for (size_t block = 0; block < requesters.size(); ++block) {
            if (requesters[block] != nullptr) {
                (*piece)[static_cast<int>(block)].CreateRequest(*requesters[block], clock.Now());
            }
        }
        seeded.push_back(piece);
        picker.Initialise(std::make_shared<BitField>(kPieces), {}, seeded);
    }

    PieceList seeded;
    Rivulo::Platform::ManualClock clock;
    StandardPicker picker;
    ConnectedPeerList peers;
    std::shared_ptr<PeerId> a, b;
};

}  // namespace

TEST_F(StandardPickers, APeerFinishesItsOwnPieceFirstEvenOutsideTheWindow) {
    EXPECT_EQ(Requests(Pick(*a, Bits(kPieces, {7}), 1, 7, 7)), (std::vector<std::pair<int, int>>{{7, 0}}));
    // The window and the candidates of the next pick say piece 12; piece 7 comes first.
    EXPECT_EQ(Requests(Pick(*a, Bits(kPieces, {12}), 1, 12, 12)), (std::vector<std::pair<int, int>>{{7, 16384}}));
    EXPECT_EQ(Requests(Pick(*a, Bits(kPieces, {12}), 1, 12, 12)), (std::vector<std::pair<int, int>>{{12, 0}}));
    EXPECT_EQ(a->AmRequestingPiecesCount(), 3);
    // Another peer does not continue a's piece through ContinueExistingRequest.
    EXPECT_EQ(picker.ContinueExistingRequest(*b), nullptr);
    EXPECT_EQ(picker.ContinueExistingRequest(*a)->ToString(), Req(12, 16384));
    EXPECT_EQ(picker.CurrentRequestCount(), 4);
}

TEST_F(StandardPickers, AChokedPeerGetsOnlyItsAllowedFastPieces) {
    a->SetIsChoking(true);
    a->SetIsAllowedFastPieces({3, 25, 5});
    // Without the fast extension, nothing.
    EXPECT_EQ(Pick(*a, Range(kPieces, 0, 19)), nullptr);

    a->SetSupportsFastPeer(true);
    EXPECT_EQ(Requests(Pick(*a, Range(kPieces, 4, 19))), (std::vector<std::pair<int, int>>{{5, 0}}));
    EXPECT_EQ(a->IsAllowedFastPieces(), (std::vector<int32_t>{3, 25}));  // taken pieces leave the list
    // The piece of its own goes on first; then nothing else for a choking peer.
    EXPECT_EQ(Requests(Pick(*a, Range(kPieces, 4, 19))), (std::vector<std::pair<int, int>>{{5, 16384}}));
    EXPECT_EQ(Pick(*a, Range(kPieces, 4, 19)), nullptr);
    EXPECT_EQ(Requests(Pick(*a, Range(kPieces, 0, 19))), (std::vector<std::pair<int, int>>{{3, 0}}));
    EXPECT_EQ(a->IsAllowedFastPieces(), (std::vector<int32_t>{25}));  // out of range: stays, never taken
}

TEST_F(StandardPickers, SuggestedPiecesComeBeforeTheWindowForFastPeers) {
    a->SuggestedPieces() = {9};
    EXPECT_EQ(Requests(Pick(*a, Range(kPieces, 0, 19))), (std::vector<std::pair<int, int>>{{0, 0}}));  // no fast support
    b->SetSupportsFastPeer(true);
    b->SuggestedPieces() = {0, 9};  // 0 is being downloaded already
    EXPECT_EQ(Requests(Pick(*b, Range(kPieces, 0, 19))), (std::vector<std::pair<int, int>>{{0, 16384}}));  // helps a
    EXPECT_EQ(Requests(Pick(*b, Range(kPieces, 0, 19))), (std::vector<std::pair<int, int>>{{9, 0}}));
    EXPECT_EQ(b->SuggestedPieces(), (std::vector<int32_t>{0}));
}

TEST_F(StandardPickers, CanRequestFindsRunsOfFreeCandidates) {
    struct Case {
        std::vector<int> requested;  // pieces someone is downloading
        BitField candidates;
        int start, end, needed;
        int expectedFirst, expectedCount;
    };
    BitField zeroToNine = Range(kPieces, 0, 9);
    BitField gap = Range(kPieces, 0, 9);
    gap.Set(6, false);
    const Case cases[] = {
        {{3}, zeroToNine, 0, 9, 5, 4, 5},     // the run 4 to 8
        {{3, 6}, zeroToNine, 0, 9, 5, 0, 3},  // runs 0-2 and 7-9 tie: the earlier wins
        {{}, zeroToNine, 0, 4, 8, 0, 8},      // a run at the window's end goes on past it...
        {{}, gap, 0, 4, 8, 0, 6},             // ...but only through candidates
        {{}, Range(kPieces, 16, 19), 10, 19, 8, 16, 4},  // not past the torrent's end
        {{0, 1, 2}, Bits(kPieces, {0, 1, 2}), 0, 19, 1, -1, 0},
        {{}, BitField(kPieces), 0, 19, 1, -1, 0},
    };
    for (const Case& c : cases) {
        StandardPicker fresh(kPieceLength, int64_t{kPieces} * kPieceLength, clock);
        fresh.Initialise(std::make_shared<BitField>(kPieces), {}, {});
        for (int index : c.requested) {
            auto starter = MakePeer(100 + index, kPieces, clock);
            fresh.PickPiece(*starter, Bits(kPieces, {index}), peers, 1, index, index);
        }
        int count = c.needed;
        EXPECT_EQ(fresh.CanRequest(c.candidates, c.start, c.end, count), c.expectedFirst) << c.start << "-" << c.end;
        EXPECT_EQ(count, c.expectedCount);
    }
}

TEST_F(StandardPickers, AWebSeedPickFillsTheLongestRun) {
    StandardPicker big(262144, int64_t{20} * 262144, clock);
    big.Initialise(std::make_shared<BitField>(20), {}, {});
    for (int index : {5, 11, 17}) {
        auto starter = MakePeer(100 + index, 20, clock);
        big.PickPiece(*starter, Bits(20, {index}), peers, 1, index, index);
    }
    // 128 blocks of 256 KiB pieces need 8 pieces; the longest free runs have five (0-4 first).
    auto bundle = big.PickPiece(*a, Range(20, 0, 19), peers, 128, 0, 20);
    auto requests = Requests(bundle);
    ASSERT_EQ(requests.size(), 80u);
    EXPECT_EQ(requests.front(), (std::pair<int, int>{0, 0}));
    EXPECT_EQ(requests.back(), (std::pair<int, int>{4, 15 * 16384}));
    EXPECT_EQ(a->AmRequestingPiecesCount(), 80);

    // A multi-block pick within one piece stops at the count.
    auto partial = big.PickPiece(*a, Range(20, 12, 19), peers, 3, 0, 20);
    EXPECT_EQ(Requests(partial), (std::vector<std::pair<int, int>>{{12, 0}, {12, 16384}, {12, 32768}}));
}

TEST_F(StandardPickers, ArrivingBlocksAreCheckedAgainstTheRequest) {
    Pick(*a, Bits(kPieces, {4}));
    PiecePtr piece;
    // From another peer, of another length, at another offset, or for another piece: refused.
    EXPECT_FALSE(picker.ValidatePiece(*b, 4, 0, 16384, piece));
    EXPECT_NE(piece, nullptr);  // the piece is handed back even when refused
    EXPECT_FALSE(picker.ValidatePiece(*a, 4, 0, 1000, piece));
    EXPECT_FALSE(picker.ValidatePiece(*a, 4, 16384, 16384, piece));  // never requested
    EXPECT_FALSE(picker.ValidatePiece(*a, 5, 0, 16384, piece));
    EXPECT_EQ(piece, nullptr);
    EXPECT_EQ(picker.Requests()[0]->TotalReceived(), 0);

    EXPECT_TRUE(picker.ValidatePiece(*a, 4, 0, 16384, piece));
    EXPECT_EQ(piece->TotalReceived(), 1);
    EXPECT_EQ(a->AmRequestingPiecesCount(), 0);
    EXPECT_FALSE(picker.ValidatePiece(*a, 4, 0, 16384, piece));  // a second copy
    EXPECT_EQ(piece->TotalReceived(), 1);
    EXPECT_EQ(a->AmRequestingPiecesCount(), 0);

    // a goes on with its piece; a reconnected peer with an equal record may deliver what the
    // earlier connection was asked for, and the last block takes the piece off the list.
    EXPECT_EQ(Requests(Pick(*a, Bits(kPieces, {9}))), (std::vector<std::pair<int, int>>{{4, 16384}}));
    auto again = MakePeer(1, kPieces, clock);
    again->SetAmRequestingPiecesCount(1);
    EXPECT_TRUE(picker.ValidatePiece(*again, 4, 16384, 16384, piece));
    EXPECT_EQ(again->AmRequestingPiecesCount(), 0);
    EXPECT_TRUE(piece->AllBlocksReceived());
    EXPECT_EQ(picker.Requests().Count(), 0);
    EXPECT_TRUE(picker.ExportActiveRequests().empty());
}

TEST_F(StandardPickers, CancellingAPeerFreesItsBlocks) {
    Start(1, {a.get(), a.get()});  // both blocks from a
    Start(2, {a.get(), b.get()});
    PiecePtr piece;
    ASSERT_TRUE(picker.ValidatePiece(*a, 2, 0, 16384, piece));  // piece 2 has a received block
    picker.CancelRequests(*a);
    EXPECT_EQ(a->AmRequestingPiecesCount(), 0);
    EXPECT_EQ(b->AmRequestingPiecesCount(), 1);
    // Piece 1 had nothing left and left the list; piece 2 keeps its received block.
    ASSERT_EQ(picker.Requests().Count(), 1);
    EXPECT_EQ(picker.Requests()[0]->Index(), 2);
    EXPECT_EQ(picker.Requests()[0]->TotalReceived(), 1);
    // A cancelled block is free for anyone at once.
    EXPECT_EQ(Requests(Pick(*b, Bits(kPieces, {1}), 1, 1, 1)), (std::vector<std::pair<int, int>>{{1, 0}}));

    // A rejected request cancels that block only.
    picker.CancelRequest(*b, 1, 0, 16384);
    EXPECT_EQ(b->AmRequestingPiecesCount(), 1);
    picker.CancelRequest(*b, 2, 16384, 16384);
    EXPECT_EQ(b->AmRequestingPiecesCount(), 0);
}

TEST_F(StandardPickers, RequestsTimeOutFromWhenTheyWereSent) {
    b->BitField()->Set(3, false);  // b does not help with a's piece
    Pick(*a, Bits(kPieces, {3}));
    clock.Advance(30s);
    Pick(*b, Bits(kPieces, {6}));
    clock.Advance(31s);
    a->SetLastMessageReceived(clock.Now());  // a keep-alive does not help
    picker.CancelTimedOutRequests();
    EXPECT_EQ(a->AmRequestingPiecesCount(), 0);
    EXPECT_EQ(b->AmRequestingPiecesCount(), 1);
    ASSERT_EQ(picker.Requests().Count(), 1);
    EXPECT_EQ(picker.Requests()[0]->Index(), 6);
}

TEST_F(StandardPickers, HashFailuresKeepPeersOffOthersPieces) {
    Start(3, {a.get(), nullptr});
    // b helps with a's piece through the one-block path.
    EXPECT_EQ(Requests(Pick(*b, Bits(kPieces, {8}))), (std::vector<std::pair<int, int>>{{3, 16384}}));
    picker.CancelRequest(*b, 3, 16384, 16384);

    // A peer whose record failed a check does not help others...
    b->Peer()->HashedPiece(false);
    EXPECT_EQ(Requests(Pick(*b, Bits(kPieces, {8}))), (std::vector<std::pair<int, int>>{{8, 0}}));
    picker.CancelRequests(*b);
    b->Peer()->HashedPiece(true);
    // ...and nobody helps a connected peer that failed one.
    a->Peer()->HashedPiece(false);
    EXPECT_EQ(Requests(Pick(*b, Bits(kPieces, {8}))), (std::vector<std::pair<int, int>>{{8, 0}}));
    // Once the failing peer is gone its piece is open again.
    picker.CancelRequests(*b);
    a->SetConnection(nullptr);
    EXPECT_EQ(Requests(Pick(*b, Bits(kPieces, {8}))), (std::vector<std::pair<int, int>>{{3, 16384}}));
}

TEST_F(StandardPickers, PiecesCarryOverToTheNextChain) {
    Start(5, {a.get(), nullptr});
    Start(2, {b.get(), nullptr});
    PieceList exported = picker.ExportActiveRequests();
    ASSERT_EQ(exported.size(), 2u);
    EXPECT_EQ(exported[0]->Index(), 2);

    StandardPicker next(kPieceLength, int64_t{kPieces} * kPieceLength, clock);
    next.Initialise(std::make_shared<BitField>(kPieces), {}, {exported[1], exported[0]});
    EXPECT_EQ(next.Requests()[0]->Index(), 2);
    EXPECT_EQ(next.ContinueExistingRequest(*a)->ToString(), Req(5, 16384));
    PiecePtr piece;
    EXPECT_TRUE(next.ValidatePiece(*b, 2, 0, 16384, piece));
    next.Reset();
    EXPECT_EQ(next.Requests().Count(), 0);
    EXPECT_TRUE(next.IsInteresting(Bits(kPieces, {1})));
    EXPECT_FALSE(next.IsInteresting(BitField(kPieces)));
}

TEST_F(StandardPickers, ABlockReopenedOutsideThePickerIsAskedForAgain) {
    Start(4, {a.get(), a.get()});  // every block asked for: nothing left to continue
    EXPECT_EQ(picker.ContinueExistingRequest(*a), nullptr);
    // The piece manager gives a block up (its data could not be written): it is open again.
    PiecePtr piece = picker.Requests()[0];
    (*piece)[1].SetRequested(false);
    (*piece)[1].SetRequestedOff(nullptr);
    EXPECT_EQ(picker.ContinueExistingRequest(*a)->ToString(), Req(4, 16384));
    (*piece)[0].SetRequested(false);
    (*piece)[0].SetRequestedOff(nullptr);
    EXPECT_EQ(Requests(Pick(*b, Bits(kPieces, {9}))), (std::vector<std::pair<int, int>>{{4, 0}}));
}
