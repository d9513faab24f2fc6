/*
 * Runs real transfers over loopback and checks how the rows of the main list follow them: which
 * properties they announce, when they change place and what the filter counts and status panel
 * show meanwhile. Torrents are added through the model, a local seeder supplies the data, and
 * PumpUntil keeps the UI loop running while the engine works. Recorders are attached after a row
 * has settled, so they hold what changed from then on.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/ViewModels/DownloadInfoViewModel.h"
#include "app/ViewModels/tests/ListTestSupport.h"
#include "tests/swarm/support/RawPeer.h"
#include "tests/swarm/support/SwarmNode.h"

using namespace Rivulo::ViewModels;
using namespace Rivulo::ViewModels::Testing;
using Zelvano::Common::TorrentState;

namespace {

// The names each announced property had, per row.
class Announcements {
public:
    // Names are stored under the row's pointer, so one recorder can watch several rows.
    void Watch(TorrentItem* item) {
        item->PropertyChanged.Add([this, item](Orvel::UI::BindableBase&, const Orvel::Utils::PropertyChangedEventArgs& e) {
            names[item].push_back(e.PropertyName);
        });
    }
    bool Saw(TorrentItem* item, const std::string& name) {
        // Indexing creates an empty list for a row that has announced nothing, so the answer is
        // then false.
        const auto& list = names[item];
        return std::find(list.begin(), list.end(), name) != list.end();
    }
    std::map<TorrentItem*, std::vector<std::string>> names;
};

class LiveListTest : public ListTest {
protected:
    // The base setup creates the manager, so the engine can be started only after it.
    void SetUp() override {
        ListTest::SetUp();
        StartEngine();
    }
};

TEST_F(LiveListTest, AnUnchangedUpdateAnnouncesOnlyOrderAndElapsedTime) {
    Add(MakeTorrent("still", 61));
    Show();
    TorrentItem* item = vm->OrderedTorrents()[0];
    // The first update takes over the current values; the recorded second one then has nothing new
    // to compare.
    item->Update();
    Announcements seen;
    seen.Watch(item);
    item->Update();
    EXPECT_EQ(seen.names[item], (std::vector<std::string>{"Order", "ElapsedTime"}));
    EXPECT_EQ(item->Order(), QStringLiteral("1"));
    EXPECT_EQ(item->DownloadRate(), QStringLiteral("-"));
    EXPECT_TRUE(item->Speed().isEmpty());
    EXPECT_TRUE(item->Peers().isEmpty());
    EXPECT_EQ(item->FilesCountShort(), QStringLiteral("1"));
    EXPECT_EQ(item->Downloaded(), QStringLiteral("0%"));
}

// A paced seeder on loopback: the row follows the download, moves at Seeding under the status
// order, the active filter counts it while it transfers and the status panel shows its speed.
TEST_F(LiveListTest, APacedDownloadRefreshesItsRowAndMovesAtSeeding) {
    const fs::path seedFolder = home / "seed";
    // Its data is written straight into the model's download folder, so this torrent is found
    // complete and reaches Seeding without a peer. The other one's data lies in a separate folder
    // and has to be downloaded.
    auto seeded = MakeTorrent("seeded", 71, {}, true, home / "downloads");
    auto live = MakeTorrent("zlive", 72, {{"zlive", 40 * 16384}}, true, seedFolder);
    Rivulo::Swarm::RawSeeder seeder(live.generated, seedFolder);
    // Slows the transfer of the 40 pieces so that the polling below can catch it while it runs.
    seeder.SetPacing(std::chrono::milliseconds(60));
    auto seededData = Add(seeded, true);
    ASSERT_TRUE(PumpUntil([&] { return seededData->GetState() == TorrentState::Seeding; }));
    settings.SetSortingMode(3);
    Show();
    auto liveData = Add(live, true);
    liveData->AddPeer("127.0.0.1:" + std::to_string(seeder.Port()));
    DownloadInfoViewModel info(nullptr, services);
    info.OnNavigatedTo(QVariant(), false);

    TorrentItem* row = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        // The size is checked before indexing. The unfinished torrent is expected ahead of the
        // seeding one, which makes its later move to the end visible.
        row = vm->OrderedTorrents().size() == 2 ? vm->OrderedTorrents()[0] : nullptr;
        return row != nullptr && row->Data() == liveData;
    }));
    Announcements seen;
    seen.Watch(row);
    int maxActive = 0;
    int maxPanelSpeed = 0;
    int maxRowSpeed = 0;
    // Speeds and the active count can fall back once the download ends, so the largest values seen
    // on the way are kept. The condition does this sampling on each poll and ends when the row is
    // both last and seeding.
    ASSERT_TRUE(PumpUntil(
        [&] {
            info.UpdateValues();
            maxActive = std::max(maxActive, vm->Filters()->Counts().Of(Rules::FilterKind::Active));
            maxPanelSpeed = std::max(maxPanelSpeed, info.TotalDownloadSpeed());
            maxRowSpeed = std::max(maxRowSpeed, row->DownloadSpeedValue());
            return vm->OrderedTorrents().back() == row && row->StateValue() == TorrentState::Seeding;
        },
        60000))
        << seeder.BlocksServed() << " blocks served";
    EXPECT_TRUE(seen.Saw(row, "Progress"));
    EXPECT_TRUE(seen.Saw(row, "DownloadSpeed"));
    EXPECT_TRUE(seen.Saw(row, "State"));
    EXPECT_GT(maxRowSpeed, 0);
    EXPECT_GT(maxPanelSpeed, 0);
    EXPECT_GE(maxActive, 1);
    EXPECT_EQ(vm->OrderedTorrents().front()->Data(), seededData);
    EXPECT_EQ(row->Downloaded(), QStringLiteral("100%"));
    EXPECT_TRUE(row->IsDownloaded());
    info.OnNavigatedFrom();
}

// A magnet link without a name: the row shows what it knows, then its name and size with the
// metadata, and takes its place under the size order.
TEST_F(LiveListTest, AMagnetRowTakesItsNameAndSizeWithItsMetadata) {
    const fs::path seedFolder = home / "swarm";
    // 30 * 16384 = 491520 bytes against 163840 for the other torrent, so this one belongs first as
    // soon as its size is known.
    auto big = MakeTorrent("payload", 81, {{"payload.bin", 30 * 16384}}, true, seedFolder);
    Add(MakeTorrent("middle", 82, {{"middle", 10 * 16384}}));
    Rivulo::Swarm::SwarmNode seeder(big.generated, seedFolder, Rivulo::Swarm::At("127.0.0.2"));
    seeder.Start();
    // The seeder must have its data complete before it can serve the download.
    ASSERT_TRUE(seeder.WaitComplete(Rivulo::Swarm::BuildScale::Wait(std::chrono::seconds(30))));
    settings.SetSortingMode(2);  // size, larger first
    Show();
    // The link carries nothing but the info hash, so name, size and files are unknown until a peer
    // delivers the metadata.
    auto data = Await(manager->AddAsync(controller, "magnet:?xt=urn:btih:" + big.generated.torrent->InfoHash().ToHex()));
    manager->FinishTorrentAddition(data);
    TorrentItem* row = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        // Without a size the row sorts behind the one of known size.
        row = vm->OrderedTorrents().size() == 2 ? vm->OrderedTorrents()[1] : nullptr;
        return row != nullptr && row->Data() == data;
    }));
    EXPECT_EQ(row->FilesCount(), QStringLiteral("-"));
    EXPECT_TRUE(row->Size().isEmpty());
    EXPECT_TRUE(row->EstimatedTime().isEmpty());
    EXPECT_TRUE(row->CreatedBy().isEmpty());
    Announcements seen;
    seen.Watch(row);
    Await(data->StartAsync(false));
    // The link names no tracker, so the seeder's address is handed over directly.
    data->AddPeer("127.0.0.2:" + std::to_string(seeder.Port()));
    // Comparing pointers shows that the existing row moved to the front and was not replaced by a
    // new one.
    ASSERT_TRUE(PumpUntil([&] { return vm->OrderedTorrents().front() == row; }, 60000));
    EXPECT_EQ(row->Name(), QStringLiteral("payload"));
    EXPECT_FALSE(row->Size().isEmpty());
    EXPECT_EQ(row->FilesCountShort(), QStringLiteral("1"));
    // The announcements may arrive after the reordering, so they get a wait of their own.
    ASSERT_TRUE(PumpUntil([&] { return seen.Saw(row, "Name") && seen.Saw(row, "Size"); }));
}

}  // namespace
