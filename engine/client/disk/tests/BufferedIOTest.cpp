// The disk manager's record of one queued transfer.

#include <gtest/gtest.h>

#include "engine/client/disk/BufferedIO.h"
#include "engine/client/disk/tests/DiskManagerTestSupport.h"

namespace {

using Zelvano::Client::BufferedIO;

TEST(BufferedIOTest, PlaceInThePieceAndText) {
    struct Case {
        int64_t offset;
        int32_t pieceLength;
        int32_t piece;
        int32_t pieceOffset;
        int32_t block;
        const char* text;
    };
    // The second offset is 229381: divided by 65536 it gives piece 3 with 32773 left over, and
    // 32773 / 16384 gives block 2. The last case has a piece length of zero, for which piece and
    // piece offset are expected to be -1 and the block 0.
    for (const Case& c : {Case{0, 65536, 0, 0, 0, "Piece: 0 Block: 0 Count: 100"},
                          Case{3 * 65536 + 2 * 16384 + 5, 65536, 3, 32773, 2, "Piece: 3 Block: 2 Count: 100"},
                          Case{int64_t{5000} * 262144, 262144, 5000, 0, 0, "Piece: 5000 Block: 0 Count: 100"},
                          Case{70000, 0, -1, -1, 0, "Piece: -1 Block: 0 Count: 100"}}) {
        SCOPED_TRACE(c.text);
        BufferedIO io;
        std::vector<uint8_t> buffer(100);
        io.Initialise(nullptr, std::span<const uint8_t>(buffer), c.offset, 100, c.pieceLength, nullptr);
        EXPECT_EQ(io.PieceIndex(), c.piece);
        EXPECT_EQ(io.PieceOffset(), c.pieceOffset);
        EXPECT_EQ(io.BlockIndex(), c.block);
        EXPECT_EQ(io.ToString(), c.text);
        // A record set up with a const span offers no buffer to read into, while Buffer still
        // points at the caller's own bytes, not at a copy.
        EXPECT_TRUE(io.ReadBuffer().empty());
        EXPECT_EQ(io.Buffer().data(), buffer.data());
    }
}

TEST(BufferedIOTest, InitialiseClearsTheRecord) {
    BufferedIO io;
    std::vector<uint8_t> buffer(10);
    // The span is mutable this time, so ReadBuffer is expected to return it. Checking that before
    // the reset shows that the empty result afterwards comes from Initialise.
    io.Initialise(nullptr, std::span<uint8_t>(buffer), 20, 10, 16384, nullptr);
    io.SetCallback([](bool) {});
    io.SetComplete(true);
    io.SetActualCount(10);
    EXPECT_EQ(io.ReadBuffer().data(), buffer.data());
    io.Initialise();
    EXPECT_TRUE(io.Buffer().empty());
    EXPECT_TRUE(io.ReadBuffer().empty());
    EXPECT_FALSE(io.Callback());
    EXPECT_FALSE(io.Complete());
    EXPECT_EQ(io.ActualCount(), 0);
    EXPECT_EQ(io.Count(), 0);
    // A cleared record has no piece, which reads as -1 and not as the valid index 0.
    EXPECT_EQ(io.PieceIndex(), -1);
}

}  // namespace
