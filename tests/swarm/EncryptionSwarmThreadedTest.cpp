// Loopback swarms over encrypted connections: full RC4 and header-only encryption, with either side
// dialling; engines that share no method refuse each other; an engine that prefers encryption falls
// back to plain text against a peer that speaks nothing else.

#include <gtest/gtest.h>

#include <atomic>

#include "engine/client/TorrentManager.h"
#include "engine/core/EventArgs.h"
#include "tests/support/TempDir.h"
#include "tests/swarm/support/SwarmNode.h"

namespace Rivulo::Swarm {
namespace {

using State = Zelvano::Common::TorrentState;
using Zelvano::EncryptionTypes;

NodeOptions Encrypted(std::string host, EncryptionTypes allowed, bool prefer = false) {
    NodeOptions options = At(std::move(host));
    options.allowedEncryption = allowed;
    options.preferEncryption = prefer;
    return options;
}

GeneratedTorrent SmallTorrent(const std::filesystem::path& folder) {
    TorrentSpec layout;
    layout.name = "enc";
    layout.files = MixedFiles(int64_t{6} << 20);
    layout.pieceLength = 64 * 1024;
    layout.seed = 41;
    return Generate(layout, folder);
}

// Counts the torrent's connections that passed their handshakes, and those that ended.
struct ConnectionCounts {
    explicit ConnectionCounts(Zelvano::Client::TorrentManager& manager) {
        manager.PeerConnected.Add([this](Zelvano::Client::TorrentManager&, const Zelvano::Client::PeerConnectionEventArgs&) {
            ++connected;
        });
        manager.PeerDisconnected.Add(
            [this](Zelvano::Client::TorrentManager&, const Zelvano::Client::PeerConnectionEventArgs&) { ++ended; });
    }
    std::atomic<int> connected{0};
    std::atomic<int> ended{0};
};

TEST(EncryptionSwarmThreadedTest, EncryptedDownloadsAreByteIdenticalWhicheverSideDials) {
    struct Case {
        const char* name;
        EncryptionTypes method;
        bool seederDials;
    };
    const Case cases[] = {
        {"full RC4, the leecher dials", EncryptionTypes::RC4Full, false},
        {"full RC4, the seeder dials", EncryptionTypes::RC4Full, true},
        {"header only, the leecher dials", EncryptionTypes::RC4Header, false},
        {"header only, the seeder dials", EncryptionTypes::RC4Header, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rivulo::Testing::TempDir dir("swarm-enc");
        const auto t = SmallTorrent(dir / "seed");
        SwarmNode seeder(t, dir / "seed", Encrypted("127.0.0.1", c.method));
        SwarmNode leecher(t, dir / "leech", Encrypted("127.0.0.2", c.method));
        seeder.Start();
        ASSERT_TRUE(seeder.WaitComplete(BuildScale::Wait(Seconds(60)))) << seeder.Describe();
        leecher.Start();
        if (c.seederDials) {
            seeder.AddPeer(leecher);
        } else {
            leecher.AddPeer(seeder);
        }
        ASSERT_TRUE(leecher.WaitComplete(BuildScale::Wait(Seconds(120)))) << leecher.Describe();
        std::string why;
        EXPECT_TRUE(SameFiles(t, dir / "leech", &why)) << why;
        EXPECT_EQ(leecher.HashFailures(), 0);
        EXPECT_FALSE(leecher.SawState(State::Error));
        EXPECT_FALSE(seeder.SawState(State::Error));
    }
}

TEST(EncryptionSwarmThreadedTest, EnginesThatShareNoMethodRefuseEachOther) {
    struct Case {
        const char* name;
        EncryptionTypes seeder;
        EncryptionTypes leecher;
    };
    const Case cases[] = {
        {"an encrypting leecher, a plain seeder", EncryptionTypes::RC4Full | EncryptionTypes::RC4Header,
         EncryptionTypes::PlainText},
        {"a plain leecher, an encrypting seeder", EncryptionTypes::PlainText, EncryptionTypes::RC4Full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rivulo::Testing::TempDir dir("swarm-enc-refuse");
        const auto t = SmallTorrent(dir / "seed");
        // Named from the seeder's side: the seeder accepts what the leecher sends.
        SwarmNode seeder(t, dir / "seed", Encrypted("127.0.0.1", c.leecher));
        SwarmNode leecher(t, dir / "leech", Encrypted("127.0.0.2", c.seeder));
        ConnectionCounts counts(leecher.Manager());
        seeder.Start();
        ASSERT_TRUE(seeder.WaitComplete(BuildScale::Wait(Seconds(60)))) << seeder.Describe();
        leecher.Start();
        leecher.AddPeer(seeder);
        // Every attempt ends without a connection, and the leecher does not stop trying in error.
        ASSERT_TRUE(leecher.WaitFor([&] { return counts.ended.load() >= 2; }, BuildScale::Wait(Seconds(60))))
            << leecher.Describe();
        EXPECT_EQ(counts.connected.load(), 0);
        EXPECT_EQ(leecher.StoredPieces(), 0);
        EXPECT_FALSE(leecher.SawState(State::Error));
        EXPECT_FALSE(seeder.SawState(State::Error));
    }
}

TEST(EncryptionSwarmThreadedTest, PreferringEncryptionFallsBackToPlainTextAgainstAPlainPeer) {
    Rivulo::Testing::TempDir dir("swarm-enc-prefer");
    const auto t = SmallTorrent(dir / "seed");
    SwarmNode seeder(t, dir / "seed", Encrypted("127.0.0.1", EncryptionTypes::PlainText));
    SwarmNode leecher(t, dir / "leech", Encrypted("127.0.0.2", EncryptionTypes::All, true));
    ConnectionCounts counts(leecher.Manager());
    seeder.Start();
    ASSERT_TRUE(seeder.WaitComplete(BuildScale::Wait(Seconds(60)))) << seeder.Describe();
    leecher.Start();
    leecher.AddPeer(seeder);
    ASSERT_TRUE(leecher.WaitComplete(BuildScale::Wait(Seconds(120)))) << leecher.Describe();
    std::string why;
    EXPECT_TRUE(SameFiles(t, dir / "leech", &why)) << why;
    // The first attempt, encrypted, was refused; the redial in plain text is the one that worked.
    EXPECT_GE(counts.ended.load(), 1);
    EXPECT_GE(counts.connected.load(), 1);
}

}  // namespace
}  // namespace Rivulo::Swarm
