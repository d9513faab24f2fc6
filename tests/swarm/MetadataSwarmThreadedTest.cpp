// A leecher added from a magnet link, without trackers, given only a seeder's address: it fetches
// the info dictionary from the seeder, stores the metainfo copy, and once the owner (the test)
// starts it again, downloads the torrent. The seeder's info dictionary is not canonically encoded,
// so any re-encoding on the way would change its hash.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/client/ClientEngine.h"
#include "engine/client/TorrentManager.h"
#include "engine/metainfo/Torrent.h"
#include "platform/crypto/Hash.h"
#include "tests/support/TempDir.h"
#include "tests/swarm/support/SwarmNode.h"

namespace Rivulo::Swarm {
namespace {

using State = Zelvano::Common::TorrentState;
namespace fs = std::filesystem;

std::string BStr(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The generated torrent with its info dictionary written keys last-first, with a padding key that
// makes it two metadata pieces long.
GeneratedTorrent NonCanonical(const GeneratedTorrent& made, const fs::path& file) {
    const auto& torrent = *made.torrent;
    std::string pieces;
    for (int32_t i = 0; i < torrent.Pieces().Count(); ++i) {
        const auto hash = torrent.Pieces().ReadHash(i);
        pieces.append(hash.begin(), hash.end());
    }
    const std::string info = "d" + BStr("zz-padding") + BStr(std::string(20000, 'z')) + BStr("pieces") + BStr(pieces) +
                             BStr("piece length") + "i" + std::to_string(torrent.PieceLength()) + "e" + BStr("name") +
                             BStr(torrent.Name()) + BStr("length") + "i" + std::to_string(made.totalLength) + "ee";
    const std::string metainfo = "d4:info" + info + "e";
    {
        std::ofstream out(file, std::ios::binary);
        out << metainfo;
    }
    GeneratedTorrent result = made;
    const auto bytes = ReadFile(file);
    result.metainfo.assign(bytes.begin(), bytes.end());
    result.torrent = Zelvano::Common::Torrent::Load(std::span<const uint8_t>(result.metainfo));
    return result;
}

TEST(MetadataSwarmThreadedTest, AMagnetLinkFetchesTheRawInfoDictionaryAndThenTheData) {
    Rivulo::Testing::TempDir dir("swarm-magnet");
    TorrentSpec layout;
    layout.name = "magnet.bin";
    layout.files = {{"magnet.bin", int64_t{2} << 20}};
    layout.pieceLength = 256 * 1024;
    layout.seed = 42;
    const auto generated = Generate(layout, dir / "seed");
    const auto t = NonCanonical(generated, dir / "seed.torrent");

    // The hash is the one of the bytes as written, not of a sorted re-encoding.
    const auto raw = t.torrent->Metadata();
    const std::string info(raw.begin(), raw.end());
    ASSERT_TRUE(info.starts_with("d10:zz-padding"));
    ASSERT_GT(info.size(), 16384u);
    const auto digest = Rivulo::Platform::Sha1::Compute(raw);
    const Zelvano::InfoHash hash(std::span<const uint8_t>(digest.data(), digest.size()));
    ASSERT_EQ(t.torrent->InfoHash(), hash);
    ASSERT_NE(hash, generated.torrent->InfoHash());

    SwarmNode seeder(t, dir / "seed", At("127.0.0.1"));
    seeder.Start();
    ASSERT_TRUE(seeder.WaitComplete(BuildScale::Wait(Seconds(60)))) << seeder.Describe();

    SwarmNode leecher("magnet:?xt=urn:btih:" + hash.ToHex(), dir / "leech", dir / "torrents", At("127.0.0.2"));
    // The owner starts the torrent again once its metadata is ready.
    auto& manager = leecher.Manager();
    const auto token = manager.TorrentStateChanged.Add(
        [](Zelvano::Client::TorrentManager& sender, const Zelvano::Client::TorrentStateChangedEventArgs& e) {
            if (e.NewState() == State::MetadataReady) {
                sender.Start(false);
            }
        });
    leecher.Start();
    EXPECT_EQ(manager.State(), State::Metadata);
    leecher.AddPeer(seeder);

    const bool complete = leecher.WaitComplete(BuildScale::Wait(Seconds(60)));
    manager.TorrentStateChanged.Remove(token);
    ASSERT_TRUE(complete) << leecher.Describe();
    EXPECT_TRUE(leecher.SawState(State::MetadataReady));
    EXPECT_FALSE(leecher.SawState(State::Error));
    std::string why;
    EXPECT_TRUE(SameFiles(t, dir / "leech", &why)) << why;

    // The copy holds the seeder's raw info bytes, and nothing else (no trackers).
    const auto copy = dir / "torrents" / "magnet.bin.torrent";
    ASSERT_TRUE(fs::exists(copy));
    const auto stored = ReadFile(copy);
    EXPECT_TRUE(stored == "d4:info" + info + "e");
    const auto loaded = Zelvano::Common::Torrent::Load(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(stored.data()), stored.size()));
    EXPECT_EQ(loaded->InfoHash(), hash);
    EXPECT_EQ(manager.Torrent()->TorrentPath(), copy.string());
}

}  // namespace
}  // namespace Rivulo::Swarm
