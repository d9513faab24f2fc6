/*
 * Checks the bookkeeping beneath the pickers: how a piece is cut into blocks, how block flags
 * drive the piece's counters, and how a request ties a block to a peer until it is cancelled or
 * times out. It also covers equality, ordering and hashing of pieces, blocks and block events, and
 * the sorted list that holds pieces by index. Time comes from a manual clock, so the timeout steps
 * are exact and need no waiting.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "engine/client/pickers/Piece.h"
#include "engine/client/pickers/SortList.h"
#include "engine/client/pickers/tests/PickerTestSupport.h"
#include "engine/metainfo/Exceptions.h"

using namespace PickerTest;
using namespace std::chrono_literals;

namespace {

// Walks the blocks in order, so a wrong count, a wrong length or a short block in the wrong place
// all show up in one vector comparison.
std::vector<int> Lengths(const Piece& piece) {
    std::vector<int> out;
    for (const Block& block : piece) {
        out.push_back(block.RequestLength());
    }
    return out;
}

}  // namespace

TEST(Pieces, BlockLayout) {
    struct Case {
        int index;
        int pieceLength;
        int64_t size;
        std::vector<int> lengths;
    };
    // A full piece of 262144 bytes is exactly 16 blocks of 16384.
    const std::vector<int> sixteen(16, 16384);
    std::vector<int> lastOfMillion(13, 16384);
    // Piece 3 starts at 3 * 262144 = 786432, which leaves 213568 of the 1000000 bytes: 13 blocks
    // take 212992 and the last one holds the other 576.
    lastOfMillion.push_back(576);
    // Each row gives the piece index, the piece length, the total size and the expected block
    // lengths. In the final row, piece 12 starts at 12 * 8192 = 98304, so 1696 of the 100000 bytes
    // are left.
    const Case cases[] = {
        {0, 262144, 1000000, sixteen},
        {2, 262144, 1000000, sixteen},
        {3, 262144, 1000000, lastOfMillion},   // the short last piece: 213568 bytes
        {0, 40000, 400000, {16384, 16384, 7232}},  // a length that is no multiple of 16 KiB
        {1, 65536, 98304, {16384, 16384}},     // a last piece of exactly 32768 bytes
        {0, 8192, 100000, {8192}},             // pieces smaller than a block
        {12, 8192, 100000, {1696}},
    };
    for (const Case& c : cases) {
        Piece piece(c.index, c.pieceLength, c.size);
        EXPECT_EQ(Lengths(piece), c.lengths) << c.index << "/" << c.pieceLength;
        // Offsets step by the full block size even when the last block is shorter.
        for (int b = 0; b < piece.BlockCount(); ++b) {
            EXPECT_EQ(piece[b].StartOffset(), b * 16384);
            EXPECT_EQ(piece[b].PieceIndex(), c.index);
        }
    }
    // 1000000 bytes in pieces of 262144 make four pieces, so 3 is the last valid index and 4 is
    // refused.
    EXPECT_THROW(Piece(4, 262144, 1000000), Zelvano::ArgumentOutOfRangeException);
    EXPECT_THROW(Piece(-1, 262144, 1000000), Zelvano::ArgumentOutOfRangeException);
    EXPECT_THROW(Piece(0, 0, 1000000), Zelvano::ArgumentOutOfRangeException);
}

TEST(Pieces, FlagsMoveTheCountersOnlyOnAChange) {
    // 65536 bytes give four blocks, the total that AllBlocksRequested is measured against.
    Piece piece(0, 65536, 1 << 20);
    Block& block = piece[1];
    block.SetReceived(true);
    block.SetReceived(true);
    EXPECT_EQ(piece.TotalReceived(), 1);
    block.SetRequested(true);
    block.SetWritten(true);
    EXPECT_EQ(piece.TotalRequested(), 1);
    EXPECT_EQ(piece.TotalWritten(), 1);
    block.SetReceived(false);
    block.SetReceived(false);
    EXPECT_EQ(piece.TotalReceived(), 0);
    // One block of four is requested, so neither the "none" nor the "all" test may hold.
    EXPECT_FALSE(piece.NoBlocksRequested());
    EXPECT_FALSE(piece.AllBlocksRequested());
    // Block 1 is already requested, so the loop may add only three; counting it again would give
    // 5.
    for (Block& b : piece) {
        b.SetRequested(true);
    }
    EXPECT_TRUE(piece.AllBlocksRequested());
    EXPECT_EQ(piece.TotalRequested(), 4);
}

TEST(Pieces, IndexOfNeedsTheExactOffsetAndLength) {
    Piece piece(3, 262144, 1000000);  // 13 blocks of 16 KiB and one of 576
    EXPECT_EQ(Block::IndexOf(piece.Blocks(), 0, 16384), 0);
    EXPECT_EQ(Block::IndexOf(piece.Blocks(), 13 * 16384, 576), 13);
    EXPECT_EQ(Block::IndexOf(piece.Blocks(), 13 * 16384, 16384), -1);  // right offset, wrong length
    EXPECT_EQ(Block::IndexOf(piece.Blocks(), 14 * 16384, 16384), -1);  // past the piece
    EXPECT_EQ(Block::IndexOf(piece.Blocks(), 100, 16384), -1);         // not on a block boundary
    // A negative offset is not found, even though it is a multiple of the block size.
    EXPECT_EQ(Block::IndexOf(piece.Blocks(), -16384, 16384), -1);
}

TEST(Pieces, RequestsCountOnThePeerAndCancelBack) {
    Rivulo::Platform::ManualClock clock;
    auto peer = MakePeer(1, 10, clock);
    Piece piece(2, 32768, 10 * 32768);
    // Creating the request does more than build a message: it raises the peer's request count,
    // records the peer on the block and marks the block as requested. Cancelling has to undo all
    // three.
    auto request = piece[1].CreateRequest(*peer, clock.Now());
    EXPECT_EQ(request->ToString(), Req(2, 16384));
    EXPECT_EQ(peer->AmRequestingPiecesCount(), 1);
    EXPECT_EQ(piece[1].RequestedOff(), peer);
    EXPECT_EQ(piece.TotalRequested(), 1);

    piece[1].CancelRequest();
    EXPECT_EQ(peer->AmRequestingPiecesCount(), 0);
    EXPECT_EQ(piece[1].RequestedOff(), nullptr);
    EXPECT_EQ(piece.TotalRequested(), 0);
    // A second cancel must not lower the peer's count again, which would leave it at -1.
    piece[1].CancelRequest();  // not requested: nothing
    EXPECT_EQ(peer->AmRequestingPiecesCount(), 0);
}

TEST(Pieces, ARequestTimesOutFromWhenItWasSentOrTheLastBlock) {
    Rivulo::Platform::ManualClock clock;
    auto peer = MakePeer(1, 10, clock);
    Piece piece(0, 32768, 10 * 32768);
    // Moves the clock on first, so the timeout has to be measured from the sending at 5s and not
    // from the clock's start.
    clock.Advance(5s);
    piece[0].CreateRequest(*peer, clock.Now());

    // Keep-alives and other messages do not hold the request open.
    clock.Advance(59s);
    // 59 seconds after sending is within the 60-second limit; the next step makes it 61, and the
    // fresh message time must not help.
    peer->SetLastMessageReceived(clock.Now());
    EXPECT_FALSE(piece[0].RequestTimedOut(clock.Now()));
    clock.Advance(2s);
    peer->SetLastMessageReceived(clock.Now());
    EXPECT_TRUE(piece[0].RequestTimedOut(clock.Now()));

    // A block from the peer does.
    peer->SetLastBlockReceived(clock.Now());
    EXPECT_FALSE(piece[0].RequestTimedOut(clock.Now()));
    clock.Advance(61s);
    EXPECT_TRUE(piece[0].RequestTimedOut(clock.Now()));

    // A received block has nothing left to wait for, so it does not time out however old the
    // request is.
    piece[0].SetReceived(true);
    EXPECT_FALSE(piece[0].RequestTimedOut(clock.Now()));
    EXPECT_FALSE(piece[1].RequestTimedOut(clock.Now()));  // never requested

    // The timeout is static and so shared by every block; it is put back to 60 seconds at the end
    // because later tests in the same process would see the change.
    Block::SetRequestTimeout(std::chrono::milliseconds(200'000));
    // With the received flag off again, only the longer limit keeps the request open: 61 seconds
    // have passed since the last block, against 200.
    piece[0].SetReceived(false);
    EXPECT_FALSE(piece[0].RequestTimedOut(clock.Now()));
    Block::SetRequestTimeout(std::chrono::milliseconds(60'000));
}

TEST(Pieces, EqualityAndOrder) {
    Piece a(5, 16384, 100 * 16384);
    Piece b(5, 16384, 100 * 16384);
    Piece c(6, 16384, 100 * 16384);
    EXPECT_TRUE(a.Equals(b));
    EXPECT_FALSE(a.Equals(c));
    EXPECT_EQ(a.GetHashCode(), 5);
    EXPECT_LT(a.CompareTo(&c), 0);
    EXPECT_GT(c.CompareTo(&a), 0);
    EXPECT_EQ(a.CompareTo(&b), 0);
    // Null sorts before any piece.
    EXPECT_EQ(a.CompareTo(nullptr), 1);
    EXPECT_TRUE(a[0] == b[0]);
    EXPECT_FALSE(a[0] == c[0]);
    // The block hash is the XOR of piece index, length and offset, here 16389.
    EXPECT_EQ(a[0].GetHashCode(), 5 ^ 16384 ^ 0);
}

TEST(Pieces, BlockEventArgsCompareByPiecePeerAndBlock) {
    Rivulo::Platform::ManualClock clock;
    auto peer = MakePeer(1, 4, clock);
    auto samePeer = MakePeer(1, 4, clock);  // another connection, equal record
    auto other = MakePeer(2, 4, clock);
    auto piece = std::make_shared<Piece>(1, 32768, 4 * 32768);
    auto again = std::make_shared<Piece>(1, 32768, 4 * 32768);

    BlockEventArgs args(nullptr, (*piece)[0], peer, piece);
    EXPECT_TRUE(args.Equals(BlockEventArgs(nullptr, (*again)[0], samePeer, again)));
    EXPECT_FALSE(args.Equals(BlockEventArgs(nullptr, (*piece)[1], peer, piece)));
    EXPECT_FALSE(args.Equals(BlockEventArgs(nullptr, (*piece)[0], other, piece)));
    EXPECT_EQ(args.GetBlock().PieceIndex(), 1);
    // The hash comes from the block alone, so events that differ only in the peer share a hash
    // although they are not equal.
    EXPECT_EQ(args.GetHashCode(), (*piece)[0].GetHashCode());
}

TEST(SortLists, KeepAscendingOrder) {
    auto piece = [](int index) { return std::make_shared<Piece>(index, 16384, 100 * 16384); };
    SortList<PiecePtr, PieceOrder> list;
    list.Add(piece(5));
    list.Add(piece(1));
    list.Add(piece(3));
    auto order = [&] {
        std::vector<int> out;
        for (const auto& p : list) {
            out.push_back(p->Index());
        }
        return out;
    };
    EXPECT_EQ(order(), (std::vector<int>{1, 3, 5}));
    list.Insert(0, piece(4));  // the index is ignored
    EXPECT_EQ(order(), (std::vector<int>{1, 3, 4, 5}));

    // The argument is a new object, so the match is made by piece order and not by address.
    EXPECT_EQ(list.IndexOf(piece(4)), 2);
    EXPECT_EQ(list.IndexOf(piece(2)), -1);
    EXPECT_TRUE(list.Contains(piece(5)));
    auto byIndex = [](int wanted) {
        return [wanted](const PiecePtr& p) { return p->Index() < wanted ? -1 : (p->Index() > wanted ? 1 : 0); };
    };
    EXPECT_EQ(list.BinarySearch(byIndex(3)), 1);
    // A miss returns the complement of the insertion point: 2 belongs at position 1, giving ~1 =
    // -2. The complement keeps a miss at position 0 negative (-1) and so distinct from a hit
    // there.
    EXPECT_EQ(list.BinarySearch(byIndex(2)), ~1);  // the insertion point
    EXPECT_EQ(list.BinarySearch(byIndex(9)), ~4);

    EXPECT_TRUE(list.Remove(piece(3)));
    EXPECT_FALSE(list.Remove(piece(3)));
    EXPECT_EQ(list.RemoveAll([](const PiecePtr& p) { return p->Index() > 4; }), 1);
    EXPECT_EQ(order(), (std::vector<int>{1, 4}));
    EXPECT_TRUE(list.Exists([](const PiecePtr& p) { return p->Index() == 4; }));
    EXPECT_EQ(list.FindAll([](const PiecePtr& p) { return p->Index() < 4; }).size(), 1u);
    EXPECT_FALSE(list.IsReadOnly());
    list.Clear();
    EXPECT_EQ(list.Count(), 0);

    SortList<int> numbers(std::vector<int>{3, 1, 2});  // taken as given, not sorted
    EXPECT_EQ(numbers[0], 3);
    numbers.Clear();
    // Equal items are kept side by side, not merged.
    numbers.Add(2);
    numbers.Add(2);
    numbers.Add(1);
    EXPECT_EQ(numbers.Items(), (std::vector<int>{1, 2, 2}));
}
