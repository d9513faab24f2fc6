// The raw test peer against itself: what the swarm tests rely on when they judge the engine.

#include <gtest/gtest.h>

#include "engine/metainfo/Torrent.h"
#include "tests/support/TempDir.h"
#include "tests/swarm/support/RawPeer.h"

namespace Rivulo::Swarm {
namespace {

// Plays one downloader's session over a single connection, in protocol order: handshake, bitfield,
// interested, unchoke, then requests one at a time. Each reply is read before the next message
// goes out, so a missing or extra message fails at the step where it occurs.
TEST(RawSeederThreadedTest, ServesBlocksAcrossFileEndsAndRecordsRequests) {
    Rivulo::Testing::TempDir dir("swarm-raw");
    TorrentSpec layout;
    layout.name = "raw";
    layout.files = {{"a.bin", 20000}, {"b/c.bin", 50000}};
    layout.pieceLength = 32768;
    const auto t = Generate(layout, dir.Path());
    std::vector<uint8_t> all;
    {
        std::vector<uint8_t> bytes(static_cast<size_t>(t.totalLength));
        // The expected bytes come from the seed rather than from the files on disk, so a wrong
        // read by the seeder can't also spoil the reference. Files are laid end to end: a.bin
        // fills 0 to 19999, b/c.bin the rest up to 69999.
        ByteStream(layout.seed).Fill(bytes);
        all = bytes;
    }
    RawSeeder seeder(t, dir.Path());
    auto socket = RawSocket::Connect("127.0.0.1", seeder.Port());
    const auto infoHash = t.torrent->InfoHash().ToArray();
    ASSERT_TRUE(socket.Send(Handshake(infoHash, MakePeerId())));
    const auto reply = socket.ReadHandshake(Millis(10000));
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0], 19);
    // The info hash follows the length byte, the 19-byte protocol name and 8 reserved bytes: 1 +
    // 19 + 8 = 28.
    EXPECT_TRUE(std::equal(infoHash.begin(), infoHash.end(), reply->begin() + 28));

    auto bitfield = socket.ReadMessage(Millis(10000));
    ASSERT_TRUE(bitfield);
    EXPECT_EQ(bitfield->id, Wire::Bitfield);
    ASSERT_EQ(bitfield->payload.size(), 1u);
    // 70000 bytes in pieces of 32768 make three, the last of 4464 bytes. The first piece is the
    // highest bit, so the byte is 1110 0000 with the spare bits zero.
    EXPECT_EQ(bitfield->payload[0], 0xE0);  // three pieces

    ASSERT_TRUE(socket.Send(Frame(Wire::Interested)));
    auto unchoke = socket.ReadMessage(Millis(10000));
    ASSERT_TRUE(unchoke);
    EXPECT_EQ(unchoke->id, Wire::Unchoke);

    // Piece 0's second block covers the end of a.bin and the start of b/c.bin; piece 2 is short.
    struct Ask {
        uint32_t piece, offset, length;
    } asks[] = {{0, 16384, 16384}, {2, 0, 70000 - 65536}};
    for (const auto& ask : asks) {
        ASSERT_TRUE(socket.Send(RequestFrame(ask.piece, ask.offset, ask.length)));
        auto piece = socket.ReadMessage(Millis(10000));
        ASSERT_TRUE(piece);
        ASSERT_EQ(piece->id, Wire::Piece);
        // The payload starts with the piece index and the offset, four bytes each, ahead of the
        // block.
        ASSERT_EQ(piece->payload.size(), 8 + ask.length);
        EXPECT_EQ(GetU32(piece->payload, 0), ask.piece);
        EXPECT_EQ(GetU32(piece->payload, 4), ask.offset);
        // Position in the whole torrent: 16384 for the first request, which crosses files at
        // 20000, and 65536 for the second, which ends exactly at 70000.
        const auto at = static_cast<size_t>(ask.piece) * 32768 + ask.offset;
        EXPECT_TRUE(std::equal(piece->payload.begin() + 8, piece->payload.end(), all.begin() + static_cast<long>(at)));
    }
    EXPECT_EQ(seeder.RequestedPieces(), (std::set<int32_t>{0, 2}));
    EXPECT_EQ(seeder.BlocksServed(), 2);

    // A request past the end is answered by closing.
    ASSERT_TRUE(socket.Send(RequestFrame(3, 0, 16384)));
    EXPECT_TRUE(socket.WaitClosed(Millis(10000)));
    EXPECT_EQ(seeder.BadConnections(), 1);
}

TEST(RawSeederThreadedTest, RefusesAWrongInfoHash) {
    Rivulo::Testing::TempDir dir("swarm-raw");
    TorrentSpec layout;
    layout.name = "x.bin";
    layout.files = {{"x.bin", 40000}};
    layout.pieceLength = 16384;
    const auto t = Generate(layout, dir.Path());
    RawSeeder seeder(t, dir.Path());
    auto socket = RawSocket::Connect("127.0.0.1", seeder.Port());
    // Twenty bytes, the length of a real hash, so the handshake is well formed and only the hash's
    // value is wrong.
    std::vector<uint8_t> wrong(20, 0xAB);
    ASSERT_TRUE(socket.Send(Handshake(wrong, MakePeerId())));
    EXPECT_TRUE(socket.WaitClosed(Millis(10000)));
    EXPECT_EQ(seeder.BadConnections(), 1);
}

}  // namespace
}  // namespace Rivulo::Swarm
