/*
 * Drives the end-game switcher with a standard and an end-game picker behind it, without a piece
 * manager. Chain builds the three and logs each switch in flags; a test then sets which pieces the
 * client has, calls Initialise, and picks or validates blocks through the switcher. When few
 * enough blocks are missing, Initialise itself enters the end game; otherwise a pick that finds
 * nothing tries the switch. The tests reset a peer's request count by hand to let it pick again
 * without answering.
 */
#include <gtest/gtest.h>

#include "engine/client/pickers/EndGamePicker.h"
#include "engine/client/pickers/EndGameSwitcher.h"
#include "engine/client/pickers/StandardPicker.h"
#include "engine/client/pickers/tests/PickerTestSupport.h"

using namespace PickerTest;

namespace {

constexpr int kLength = 262144;  // 16 blocks a piece

// Members are built in the order they are declared, not the order of the initialiser list: flags
// has to stand before switcher, whose callback writes to it. That callback holds this, so a Chain
// must not be copied or moved. The integer division gives 262144 / 16384 = 16 blocks a piece, and
// 0 for pieces shorter than a block.
struct Chain {
    Chain(int pieces, int pieceLength, Rivulo::Platform::IClock& clock)
        : standard(std::make_shared<StandardPicker>(pieceLength, int64_t{pieces} * pieceLength, clock)),
          endgame(std::make_shared<EndGamePicker>(pieceLength, int64_t{pieces} * pieceLength, clock)),
          switcher(standard, endgame, pieceLength / 16384, [this](bool value) { flags.push_back(value); }),
          have(std::make_shared<BitField>(pieces)) {}

    std::shared_ptr<StandardPicker> standard;
    std::shared_ptr<EndGamePicker> endgame;
    std::vector<bool> flags;
    EndGameSwitcher switcher;
    std::shared_ptr<BitField> have;
};

// A piece whose first `received` blocks arrived from `peer`.
PiecePtr PartlyReceived(int index, int received, PeerId& peer, Rivulo::Platform::IClock& clock) {
    // The torrent size is fixed at ten pieces, so this fits only chains of ten pieces of kLength.
    // At most 16 blocks can be received, as a piece has no more.
    auto piece = std::make_shared<Piece>(index, kLength, int64_t{10} * kLength);
    for (int b = 0; b < received; ++b) {
        (*piece)[b].CreateRequest(peer, clock.Now());
        (*piece)[b].SetReceived(true);
    }
    // The requests above were only a way to mark blocks as received, so the peer must not appear
    // to have them outstanding.
    peer.SetAmRequestingPiecesCount(0);
    return piece;
}

}  // namespace

TEST(EndGame, StartsBelowTwentyBlocksToFetch) {
    Rivulo::Platform::ManualClock clock;
    auto peer = MakePeer(1, 10, clock);
    peer->BitField()->SetAll(true);
    ConnectedPeerList peers;
    struct Case {
        std::vector<int> missing;  // wanted pieces the client lacks
        int received;              // blocks of them received so far
        bool endgame;
    };
    // The limit is strict: 19 blocks left start the end game and 20 do not.
    const Case cases[] = {
        {{9}, 4, true},       // 16 - 4 = 12
        {{8, 9}, 13, true},   // 32 - 13 = 19
        {{8, 9}, 12, false},  // 32 - 12 = 20
        {{9}, 0, true},       // 16
        {{7, 8, 9}, 0, false},
    };
    for (const Case& c : cases) {
        Chain chain(10, kLength, clock);
        chain.have->SetAll(true);
        for (int index : c.missing) {
            chain.have->Set(index, false);
        }
        // With one piece missing, 16 blocks are left and the end game starts here, so the step
        // below is skipped. With two missing, 32 are left and the standard picker stays active
        // until received blocks are put in.
        chain.switcher.Initialise(chain.have, {File("a", 0, 9)}, {});
        // The received blocks sit in the standard picker's pieces, as after some downloading.
        if (!chain.switcher.InEndGame() && c.received > 0) {
            PieceList pieces{PartlyReceived(c.missing[0], std::min(c.received, 16), *peer, clock)};
            if (c.received > 16) {
                pieces.push_back(PartlyReceived(c.missing[1], c.received - 16, *peer, clock));
            }
            // This goes to the standard picker directly, so the switcher learns of the received
            // blocks only at the next pick.
            chain.standard->Initialise(chain.have, {}, pieces);
        }
        // Nothing left for the standard picker for a peer with nothing: the switch is tried.
        auto asker = MakePeer(2, 10, clock);
        chain.switcher.PickPiece(*asker, BitField(10), peers, 1, 0, 10);
        EXPECT_EQ(chain.switcher.InEndGame(), c.endgame) << c.missing.size() << " missing, " << c.received;
        // A switch is reported exactly once, and staying with the standard picker reports nothing,
        // not even false.
        EXPECT_EQ(chain.flags, c.endgame ? std::vector<bool>{true} : std::vector<bool>{});
    }
}

// Pieces 0 to 4 are missing but unwanted, so only piece 9 counts: 16 blocks, below the limit,
// where counting all six would give 96. In the tiny chain 8192 / 16384 is 0 blocks a piece, so
// even ten missing pieces start the end game.
TEST(EndGame, UnwantedPiecesDoNotCountAndSmallPiecesStartAtOnce) {
    Rivulo::Platform::ManualClock clock;
    Chain chain(10, kLength, clock);
    chain.have->SetAll(true);
    for (int i = 0; i < 5; ++i) {
        chain.have->Set(i, false);  // missing, but in a file nobody wants
    }
    chain.have->Set(9, false);
    chain.switcher.Initialise(chain.have, {File("skip", 0, 4, Priority::DoNotDownload), File("b", 5, 9)}, {});
    EXPECT_TRUE(chain.switcher.InEndGame());

    Chain tiny(10, 8192, clock);  // 0 blocks a piece
    tiny.switcher.Initialise(tiny.have, {File("a", 0, 9)}, {});
    EXPECT_TRUE(tiny.switcher.InEndGame());
}

TEST(EndGame, RequestsGoToSeveralPeersAndDuplicatesAreCancelled) {
    Rivulo::Platform::ManualClock clock;
    Chain chain(10, kLength, clock);
    chain.have->SetAll(true);
    chain.have->Set(9, false);
    chain.switcher.Initialise(chain.have, {File("a", 0, 9)}, {});
    ASSERT_TRUE(chain.switcher.InEndGame());
    auto a = MakePeer(1, 10, clock);
    auto b = MakePeer(2, 10, clock);
    a->BitField()->Set(9, true);
    b->BitField()->Set(9, true);
    ConnectedPeerList peers{a, b};
    BitField candidates = Bits(10, {9});

    // Each pick takes the next block that nobody was asked for. Peer a reaches three requests
    // although MakePeer set its pending limit to 2, so that setting does not bound picks made
    // directly on the switcher.
    EXPECT_EQ(Requests(chain.switcher.PickPiece(*a, candidates, peers, 1, 0, 10)),
              (std::vector<std::pair<int, int>>{{9, 0}}));
    EXPECT_EQ(Requests(chain.switcher.PickPiece(*a, candidates, peers, 1, 0, 10)),
              (std::vector<std::pair<int, int>>{{9, 16384}}));
    EXPECT_EQ(Requests(chain.switcher.PickPiece(*a, candidates, peers, 1, 0, 10)),
              (std::vector<std::pair<int, int>>{{9, 32768}}));
    // Three outstanding: no fourth.
    EXPECT_EQ(chain.switcher.PickPiece(*a, candidates, peers, 1, 0, 10), nullptr);
    EXPECT_EQ(a->AmRequestingPiecesCount(), 3);

    // b gets the next unrequested block, then copies of a's.
    for (int i = 3; i < 16; ++i) {
        // Without this reset b would stop at three outstanding requests, before the 13 blocks left
        // over by a were handed out.
        b->SetAmRequestingPiecesCount(0);
        EXPECT_EQ(Requests(chain.switcher.PickPiece(*b, candidates, peers, 1, 0, 10)),
                  (std::vector<std::pair<int, int>>{{9, i * 16384}}));
    }
    b->SetAmRequestingPiecesCount(0);
    EXPECT_EQ(Requests(chain.switcher.PickPiece(*b, candidates, peers, 1, 0, 10)),
              (std::vector<std::pair<int, int>>{{9, 0}}));
    // 16 different blocks and the one copy: 3 requests of a, 13 of b, and b's copy of block 0.
    EXPECT_EQ(chain.switcher.CurrentRequestCount(), 17);

    // a's copy arrives first: b is told to cancel its copy, and its count falls.
    PiecePtr piece;
    // Accepting block 0 ends both requests for it, which is why the count drops from 17 to 15
    // below. The count of b goes from 1, its last pick after the reset, to 0.
    ASSERT_TRUE(chain.switcher.ValidatePiece(*a, 9, 0, 16384, piece));
    EXPECT_EQ(Sent(*b), (std::vector<std::string>{Cancel(9, 0)}));
    EXPECT_EQ(b->AmRequestingPiecesCount(), 0);
    EXPECT_EQ(a->AmRequestingPiecesCount(), 2);
    // b's late copy, a second copy from a, a wrong length: refused, nothing changes.
    EXPECT_FALSE(chain.switcher.ValidatePiece(*b, 9, 0, 16384, piece));
    EXPECT_FALSE(chain.switcher.ValidatePiece(*a, 9, 0, 16384, piece));
    // Block 1 is outstanding at a, so it is the length of 100 instead of 16384 that has this
    // refused.
    EXPECT_FALSE(chain.switcher.ValidatePiece(*a, 9, 16384, 100, piece));
    EXPECT_EQ(chain.endgame->Pieces().front()->TotalReceived(), 1);
    EXPECT_EQ(chain.switcher.CurrentRequestCount(), 15);

    // The piece records who delivered each block it accepted.
    EXPECT_EQ((*chain.endgame->Pieces().front())[0].RequestedOff(), a);
    EXPECT_EQ(chain.switcher.ContinueExistingRequest(*a), nullptr);
}

// Permission to fetch piece 3 while choked does not help in the end game. Interest is judged
// separately, from the pieces offered, so the same piece still makes a peer interesting.
TEST(EndGame, ChokingPeersGetNothing) {
    Rivulo::Platform::ManualClock clock;
    Chain chain(10, kLength, clock);
    chain.have->SetAll(true);
    chain.have->Set(3, false);
    chain.switcher.Initialise(chain.have, {File("a", 0, 9)}, {});
    auto peer = MakePeer(1, 10, clock);
    peer->SetIsChoking(true);
    peer->SetSupportsFastPeer(true);
    peer->SetIsAllowedFastPieces({3});
    ConnectedPeerList peers{peer};
    EXPECT_EQ(chain.switcher.PickPiece(*peer, Bits(10, {3}), peers, 1, 0, 10), nullptr);
    EXPECT_TRUE(chain.switcher.IsInteresting(Bits(10, {3})));
    EXPECT_FALSE(chain.switcher.IsInteresting(BitField(10)));
}

TEST(EndGame, CancellationsAndTimeOuts) {
    Rivulo::Platform::ManualClock clock;
    Chain chain(10, kLength, clock);
    chain.have->SetAll(true);
    chain.have->Set(2, false);
    chain.switcher.Initialise(chain.have, {File("a", 0, 9)}, {});
    auto a = MakePeer(1, 10, clock);
    auto b = MakePeer(2, 10, clock);
    a->BitField()->SetAll(true);
    b->BitField()->SetAll(true);
    ConnectedPeerList peers{a, b};
    // The three picks take offsets 0 and 16384 for a and 32768 for b. The rejection then leaves a
    // with offset 0 only, and that request is the one that times out.
    chain.switcher.PickPiece(*a, Bits(10, {2}), peers, 1, 0, 10);
    chain.switcher.PickPiece(*a, Bits(10, {2}), peers, 1, 0, 10);
    chain.switcher.PickPiece(*b, Bits(10, {2}), peers, 1, 0, 10);

    chain.switcher.CancelRequest(*a, 2, 16384, 16384);  // rejected
    EXPECT_EQ(a->AmRequestingPiecesCount(), 1);
    EXPECT_EQ(a->QueueLength(), 0);  // no cancel message for a rejected request
    chain.switcher.CancelRequests(*b);  // b went away
    EXPECT_EQ(b->AmRequestingPiecesCount(), 0);

    // Moving the clock by 61 seconds takes the remaining request past its time limit; no real time
    // passes.
    clock.Advance(std::chrono::seconds(61));
    chain.switcher.CancelTimedOutRequests();
    EXPECT_EQ(a->AmRequestingPiecesCount(), 0);
    EXPECT_EQ(chain.switcher.CurrentRequestCount(), 0);
    // The blocks nobody was asked for yet come next.
    EXPECT_EQ(Requests(chain.switcher.PickPiece(*b, Bits(10, {2}), peers, 1, 0, 10)),
              (std::vector<std::pair<int, int>>{{2, 48 * 1024}}));
}

TEST(EndGame, ResetReturnsToTheStandardPicker) {
    Rivulo::Platform::ManualClock clock;
    Chain chain(10, kLength, clock);
    chain.have->SetAll(true);
    chain.have->Set(9, false);
    chain.switcher.Initialise(chain.have, {File("a", 0, 9)}, {});
    ASSERT_TRUE(chain.switcher.InEndGame());
    // Reset reports false through the callback, and the standard picker works on without another
    // Initialise.
    chain.switcher.Reset();
    EXPECT_FALSE(chain.switcher.InEndGame());
    EXPECT_EQ(chain.flags, (std::vector<bool>{true, false}));
    EXPECT_EQ(&chain.switcher.ActivePicker(), chain.standard.get());

    auto peer = MakePeer(1, 10, clock);
    peer->BitField()->SetAll(true);
    ConnectedPeerList peers{peer};
    // The standard picker answers again; once it has nothing the switch is tried afresh.
    EXPECT_EQ(Requests(chain.switcher.PickPiece(*peer, Bits(10, {9}), peers, 1, 0, 10)),
              (std::vector<std::pair<int, int>>{{9, 0}}));
    EXPECT_FALSE(chain.switcher.InEndGame());
    peer->SetAmRequestingPiecesCount(0);
    EXPECT_EQ(Requests(chain.switcher.PickPiece(*peer, Bits(10, {9}), peers, 1, 0, 10)),
              (std::vector<std::pair<int, int>>{{9, 16384}}));  // its own piece
}

TEST(EndGame, ARequestCarriedIntoTheEndGameCanStillBeAnswered) {
    Rivulo::Platform::ManualClock clock;
    auto peer = MakePeer(1, 10, clock);
    auto piece = std::make_shared<Piece>(9, kLength, int64_t{10} * kLength);
    (*piece)[0].CreateRequest(*peer, clock.Now());
    (*piece)[1].CreateRequest(*peer, clock.Now());
    (*piece)[1].SetReceived(true);  // answered already: not carried as a request
    Chain chain(10, kLength, clock);
    chain.have->SetAll(true);
    chain.have->Set(9, false);
    // The carried piece has one block received, so 15 are left and the end game starts at once. Of
    // its two requested blocks only block 0 is still open, hence a request count of 1.
    chain.switcher.Initialise(chain.have, {File("a", 0, 9)}, {piece});
    ASSERT_TRUE(chain.switcher.InEndGame());
    EXPECT_EQ(chain.switcher.CurrentRequestCount(), 1);
    PiecePtr got;
    EXPECT_TRUE(chain.switcher.ValidatePiece(*peer, 9, 0, 16384, got));
    // The very same Piece object comes back, not a copy, so state gathered before the switch is
    // kept.
    EXPECT_EQ(got, piece);
    EXPECT_EQ(chain.switcher.ExportActiveRequests(), (PieceList{piece}));
}
