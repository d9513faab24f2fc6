// The torrent details over the real model and engine on loopback: the piece map following a
// paced download to one chunk, peer rows coming and going, the figures refreshed, a hash check
// building one map at a time, and a switch of torrents leaving nothing of the old one.

#include <QSignalSpy>

#include "app/ViewModels/TorrentInfoViewModel.h"
#include "app/ViewModels/tests/ListTestSupport.h"
#include "app/shell/common/Utils.h"
#include "engine/client/TorrentManager.h"
#include "tests/swarm/support/RawPeer.h"
#include "tests/swarm/support/SwarmNode.h"

namespace Rivulo::ViewModels::Testing {
namespace {

using Views::Controls::Data::Chunk;
using Zelvano::Common::TorrentState;

class TorrentInfoLiveTest : public ListTest {
protected:
    void TearDown() override {
        info.reset();
        ListTest::TearDown();
    }

    void ShowInfo(const std::shared_ptr<Model::TorrentData>& data) {
        info = std::make_unique<TorrentInfoViewModel>(nullptr, services);
        info->OnNavigatedTo(QVariant::fromValue(data), false);
    }

    // Refreshes until the condition holds.
    bool RefreshUntil(const std::function<bool()>& condition, int milliseconds = 60000) {
        return PumpUntil(
            [&] {
                info->Update();
                return condition();
            },
            milliseconds);
    }

    std::vector<Chunk> Chunks() const { return info->BitfieldValue() ? info->BitfieldValue()->Chunks : std::vector<Chunk>{}; }

    std::unique_ptr<TorrentInfoViewModel> info;
};

TEST_F(TorrentInfoLiveTest, ThePieceMapAndFiguresFollowAPacedDownload) {
    StartEngine();
    const fs::path seedFolder = home / "swarm";
    auto live = MakeTorrent("live", 91, {{"live.bin", 40 * 16384}}, true, seedFolder);
    Rivulo::Swarm::RawSeeder seeder(live.generated, seedFolder);
    seeder.SetPacing(std::chrono::milliseconds(20));
    auto data = Add(live, true);
    ShowInfo(data);
    EXPECT_EQ(info->Name(), QStringLiteral("live"));
    EXPECT_EQ(info->Hash().size(), 40);
    // Built on the pool once on opening, published by a refresh.
    ASSERT_TRUE(RefreshUntil([&] { return info->BitfieldValue() != nullptr; }));
    EXPECT_TRUE(Chunks().empty());

    QSignalSpy progress(info.get(), &TorrentInfoViewModel::progressValueChanged);
    data->AddPeer("127.0.0.1:" + std::to_string(seeder.Port()));
    // Held a quarter of the way, so that a partial map is seen however slowly the maps are built
    // (under ASan on a busy machine none landed during the whole paced download).
    ASSERT_TRUE(RefreshUntil([&] { return seeder.BlocksServed() >= 10; }));
    seeder.SetPaused(true);
    int maxRequests = 0;
    size_t maxPeers = 0;
    // The peer rows' request counts follow the engine's statistics, once a second: the held blocks
    // stay outstanding until a refresh has shown them (the rest of the download can be quicker).
    ASSERT_TRUE(RefreshUntil([&] {
        const auto chunks = Chunks();
        for (const auto& peer : info->Peers()) {
            maxRequests = std::max(maxRequests, peer->InPieceCountValue());
        }
        // A partial map: pieces come in random order, so the last one may be among them.
        return !chunks.empty() && chunks != std::vector<Chunk>{{0, 1}} && maxRequests > 0;
    })) << seeder.BlocksServed() << " blocks served, " << maxRequests << " requests shown";
    seeder.SetPaused(false);
    ASSERT_TRUE(RefreshUntil([&] {
        const auto chunks = Chunks();
        maxPeers = std::max(maxPeers, info->Peers().size());
        for (const auto& peer : info->Peers()) {
            maxRequests = std::max(maxRequests, peer->InPieceCountValue());
        }
        return data->GetState() == TorrentState::Seeding && chunks == std::vector<Chunk>{{0, 1}};
    })) << seeder.BlocksServed() << " blocks served";
    EXPECT_EQ(maxPeers, 1u);
    EXPECT_GT(maxRequests, 0);  // blocks were outstanding at the seeder
    EXPECT_GT(progress.count(), 0);
    EXPECT_DOUBLE_EQ(info->ProgressValue(), 100.0);
    EXPECT_EQ(info->Downloaded(), QStringLiteral("100%"));
    EXPECT_GE(info->DownloadedBytesValue(), 40 * 16384);
    EXPECT_EQ(info->DownloadRate(), QStringLiteral("0.0"));
    EXPECT_EQ(info->Status(), Common::Utils::GetStatus(TorrentState::Seeding));
    EXPECT_FALSE(info->Destination().isEmpty());
}

TEST_F(TorrentInfoLiveTest, PeerRowsComeAndGoOncePerPeer) {
    StartEngine();
    const fs::path seedFolder = home / "nodes";
    auto shared = MakeTorrent("shared", 92, {{"shared.bin", 20 * 16384}}, true, seedFolder);
    auto data = Add(shared, true);
    ShowInfo(data);
    auto node = std::make_unique<Rivulo::Swarm::SwarmNode>(shared.generated, seedFolder);
    node->Start();
    const std::string address = node->Host() + ":" + std::to_string(node->Port());
    data->AddPeer(address);
    ASSERT_TRUE(RefreshUntil([&] { return info->Peers().size() == 1; }));
    auto* row = info->Peers().front().get();
    EXPECT_EQ(info->FindPeerItem(*row->Data()), row);
    data->AddPeer(address);  // a repeated connect adds nothing
    Drain();
    EXPECT_EQ(info->Peers().size(), 1u);
    node.reset();  // the node leaves
    ASSERT_TRUE(RefreshUntil([&] { return info->Peers().empty(); }));
}

TEST_F(TorrentInfoLiveTest, AHashCheckBuildsOneMapAtATimeAndEndsFull) {
    StartEngine();
    // The data lies in the download folder already: starting hashes every piece.
    auto whole = MakeTorrent("whole", 93, {{"whole.bin", 300 * 16384}}, true, home / "downloads");
    auto data = Add(whole, false);
    ShowInfo(data);
    data->Start(false);
    ASSERT_TRUE(RefreshUntil([&] {
        return data->GetState() == TorrentState::Seeding && !info->IsPieceMapBuilding() &&
               Chunks() == std::vector<Chunk>{{0, 1}};
    }));
    // 300 hashed pieces, at most one pass per hash and one for the opening.
    EXPECT_GE(info->PieceMapPasses(), 1u);
    EXPECT_LE(info->PieceMapPasses(), 301u);
}

TEST_F(TorrentInfoLiveTest, SwitchingTorrentsLeavesNothingOfTheOld) {
    StartEngine();
    const fs::path seedFolder = home / "swarm";
    auto first = MakeTorrent("first", 94, {{"first.bin", 60 * 16384}}, true, seedFolder);
    auto second = MakeTorrent("second", 95, {{"second.bin", 8 * 16384}});
    Rivulo::Swarm::RawSeeder seeder(first.generated, seedFolder);
    seeder.SetPacing(std::chrono::milliseconds(30));
    auto a = Add(first, true);
    auto b = Add(second, false);
    ShowInfo(a);
    a->AddPeer("127.0.0.1:" + std::to_string(seeder.Port()));
    ASSERT_TRUE(RefreshUntil([&] { return !info->Peers().empty() && !Chunks().empty(); }));
    QSignalSpy opened(info.get(), &TorrentInfoViewModel::torrentOpened);
    info->SetTorrentToView(b);
    EXPECT_EQ(opened.count(), 1);
    EXPECT_TRUE(info->Peers().empty());
    EXPECT_EQ(info->Name(), QStringLiteral("second"));
    // A keeps hashing pieces while B is shown: B's map stays empty and no row of A comes back.
    const int64_t served = seeder.BlocksServed();
    ASSERT_TRUE(RefreshUntil([&] { return seeder.BlocksServed() >= served + 16 && info->BitfieldValue() != nullptr; }));
    Drain();
    info->Update();
    EXPECT_TRUE(Chunks().empty());
    EXPECT_TRUE(info->Peers().empty());
    EXPECT_EQ(info->TorrentData(), b);
}

}  // namespace
}  // namespace Rivulo::ViewModels::Testing
