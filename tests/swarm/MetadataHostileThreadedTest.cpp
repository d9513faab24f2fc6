// Hostile peers against a torrent that is fetching its metadata from a magnet link: data before any
// size, an unknown metadata message type, and a flood of pieces that were never asked for. Each is
// dropped or ignored; the torrent never enters its error state and fetches its metadata from the
// good peer, then downloads.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/client/ClientEngine.h"
#include "engine/client/TorrentManager.h"
#include "engine/metainfo/Torrent.h"
#include "tests/support/TempDir.h"
#include "tests/swarm/support/RawPeer.h"
#include "tests/swarm/support/SwarmNode.h"

namespace Rivulo::Swarm {
namespace {

using State = Zelvano::Common::TorrentState;

// The id under which the engine offers ut_metadata, and the one the hostile peers offer it under.
constexpr uint8_t kOurMetadataId = 2;
constexpr uint8_t kTheirMetadataId = 7;
constexpr uint8_t kExtensionBit = 0x10;  // reserved byte 5

Bytes Extended(uint8_t id, const std::string& dictionary, std::span<const uint8_t> data = {}) {
    Bytes payload{id};
    payload.insert(payload.end(), dictionary.begin(), dictionary.end());
    payload.insert(payload.end(), data.begin(), data.end());
    return Frame(Wire::Extended, payload);
}

std::string MetadataData(int32_t piece, int64_t totalSize) {
    return "d8:msg_typei1e5:piecei" + std::to_string(piece) + "e10:total_sizei" + std::to_string(totalSize) + "ee";
}

class MetadataHostile : public ::testing::Test {
protected:
    void SetUp() override {
        TorrentSpec layout;
        layout.name = "hostile.bin";
        layout.files = {{"hostile.bin", int64_t{1} << 20}};
        layout.pieceLength = 64 * 1024;
        layout.seed = 77;
        torrent_ = Generate(layout, dir_ / "seed");
        infoHash_ = torrent_.torrent->InfoHash().ToArray();
        metadataSize_ = static_cast<int64_t>(torrent_.torrent->Metadata().size());
        seeder_ = std::make_unique<SwarmNode>(torrent_, dir_ / "seed", At("127.0.0.1"));
        seeder_->Start();
        ASSERT_TRUE(seeder_->WaitComplete(BuildScale::Wait(Seconds(60)))) << seeder_->Describe();
        leecher_ = std::make_unique<SwarmNode>("magnet:?xt=urn:btih:" + torrent_.torrent->InfoHash().ToHex(),
                                               dir_ / "leech", dir_ / "torrents", At("127.0.0.2"));
        token_ = leecher_->Manager().TorrentStateChanged.Add(
            [](Zelvano::Client::TorrentManager& sender, const Zelvano::Client::TorrentStateChangedEventArgs& e) {
                if (e.NewState() == State::MetadataReady) {
                    sender.Start(false);
                }
            });
        leecher_->Start();
    }

    void TearDown() override {
        if (leecher_) {
            leecher_->Manager().TorrentStateChanged.Remove(token_);
        }
    }

    // A connection to the leecher that offers the extension protocol, with the engine's handshake
    // read; `supports` is the "m" dictionary and `size` the metadata_size announced (none when < 0).
    RawSocket Open(const std::string& from, int64_t size) {
        auto socket = RawSocket::Connect(leecher_->Host(), leecher_->Port(), from);
        auto handshake = Handshake(infoHash_, MakePeerId());
        handshake[1 + sizeof(kProtocol) - 1 + 5] |= kExtensionBit;
        EXPECT_TRUE(socket.Send(handshake));
        EXPECT_TRUE(socket.ReadHandshake(Millis(5000)).has_value());
        std::string dictionary = "d1:md11:ut_metadatai" + std::to_string(kTheirMetadataId) + "ee";
        if (size >= 0) {
            dictionary += "13:metadata_sizei" + std::to_string(size) + "e";
        }
        EXPECT_TRUE(socket.Send(Extended(0, dictionary + "e")));
        return socket;
    }

    // Reads until the engine asks this peer for a metadata piece; false when it never does.
    static bool AwaitRequest(RawSocket& socket) {
        const std::string request = "d8:msg_typei0e5:piecei0ee";
        for (int i = 0; i < 50; ++i) {
            const auto message = socket.ReadMessage(Millis(5000));
            if (!message) {
                return false;
            }
            if (!message->keepAlive && message->id == Wire::Extended && !message->payload.empty() &&
                message->payload[0] == kTheirMetadataId &&
                std::string(message->payload.begin() + 1, message->payload.end()) == request) {
                return true;
            }
        }
        return false;
    }

    Rivulo::Testing::TempDir dir_{"swarm-metadata-hostile"};
    GeneratedTorrent torrent_;
    Bytes infoHash_;
    int64_t metadataSize_ = 0;
    std::unique_ptr<SwarmNode> seeder_;
    std::unique_ptr<SwarmNode> leecher_;
    uint64_t token_ = 0;
};

TEST_F(MetadataHostile, BadPeersAreDroppedOrIgnoredAndTheGoodPeerCompletesTheFetch) {
    // Data before any size was known: the peer is dropped.
    auto early = Open("127.0.0.3", -1);
    const Bytes piece(static_cast<size_t>(std::min<int64_t>(metadataSize_, 16384)), 'e');
    EXPECT_TRUE(early.Send(Extended(kOurMetadataId, MetadataData(0, metadataSize_), piece)));
    EXPECT_TRUE(early.WaitClosed(Millis(5000))) << "data before any size left the peer connected";

    // An unknown message type: dropped.
    auto unknown = Open("127.0.0.4", -1);
    EXPECT_TRUE(unknown.Send(Extended(kOurMetadataId, "d8:msg_typei9e5:piecei0ee")));
    EXPECT_TRUE(unknown.WaitClosed(Millis(5000))) << "an unknown message type left the peer connected";
    EXPECT_EQ(leecher_->Manager().State(), State::Metadata);

    // A peer that announces the true size, is asked for piece 0, and floods pieces nobody asked for
    // (garbage of the right shape, and of the wrong total size), then refuses the piece it was asked.
    auto flood = Open("127.0.0.5", metadataSize_);
    ASSERT_TRUE(AwaitRequest(flood)) << "the peer with a size was never asked";
    const int64_t pieces = (metadataSize_ + 16383) / 16384;
    for (int i = 0; i < 1000; ++i) {
        const auto index = static_cast<int32_t>(pieces > 1 ? 1 + i % (pieces - 1) : 0);
        const bool wrongSize = pieces == 1 || i % 2 == 1;
        const int64_t total = wrongSize ? metadataSize_ + 16384 * 4 : metadataSize_;
        const auto length = static_cast<size_t>(std::min<int64_t>(16384, total - int64_t{16384} * index));
        ASSERT_TRUE(flood.Send(Extended(kOurMetadataId, MetadataData(index, total), Bytes(length, 'f'))));
    }
    ASSERT_TRUE(flood.Send(Extended(kOurMetadataId, "d8:msg_typei2e5:piecei0ee")));

    leecher_->AddPeer(*seeder_);
    ASSERT_TRUE(leecher_->WaitComplete(BuildScale::Wait(Seconds(60)))) << leecher_->Describe();
    EXPECT_FALSE(leecher_->SawState(State::Error));
    std::string why;
    EXPECT_TRUE(SameFiles(torrent_, dir_ / "leech", &why)) << why;
    const auto metadata = torrent_.torrent->Metadata();
    EXPECT_EQ(leecher_->Manager().Torrent()->InfoHash(), torrent_.torrent->InfoHash());
    std::ifstream copy(dir_ / "torrents" / "hostile.bin.torrent", std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(copy)), {});
    EXPECT_TRUE(stored == "d4:info" + std::string(metadata.begin(), metadata.end()) + "e");
}

}  // namespace
}  // namespace Rivulo::Swarm
