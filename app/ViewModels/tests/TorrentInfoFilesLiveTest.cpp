// The files of the torrent details over the real model and engine: the list in natural order,
// refreshed file items, the file filter, and streaming moved from one file to another (also with
// a filter that hides the streamed file) so that the pieces asked for lie in the new file's
// window.

#include <QSignalSpy>

#include "app/ViewModels/Items/FileItemKinds.h"
#include "app/ViewModels/TorrentInfoViewModel.h"
#include "lib/ui/hierarchy/core/HierarchyHelper.h"
#include "app/ViewModels/tests/ListTestSupport.h"
#include "engine/client/TorrentManager.h"
#include "engine/client/pickers/SlidingWindowPicker.h"
#include "tests/swarm/support/RawPeer.h"

namespace Rivulo::ViewModels::Testing {
namespace {

using Zelvano::Common::Priority;
using Zelvano::Common::TorrentState;

constexpr int64_t kPiece = 16384;

class TorrentInfoFilesLiveTest : public ListTest {
protected:
    void TearDown() override {
        info.reset();
        // A priority change saves the list, and the save resumes on this thread: let it finish
        // (the suspension waits for every save) before the model goes, or its destructor waits
        // for it forever.
        if (manager) {
            Finish(manager->SuspendAsync());
        }
        ListTest::TearDown();
    }

    void ShowInfo(const std::shared_ptr<Model::TorrentData>& data) {
        info = std::make_unique<TorrentInfoViewModel>(nullptr, services);
        info->OnNavigatedTo(QVariant::fromValue(data), false);
    }

    bool RefreshUntil(const std::function<bool()>& condition, int milliseconds = 60000) {
        return PumpUntil(
            [&] {
                info->Update();
                return condition();
            },
            milliseconds);
    }

    TorrentInfoViewModel::FilePtr Item(const std::string& path) const {
        for (const auto& item : *info->Files()) {
            if (item->File()->Path() == path) {
                return item;
            }
        }
        return nullptr;
    }

    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const auto& item : *info->Files()) {
            paths.emplace_back(item->File()->Path());
        }
        return paths;
    }

    // A: ep2.mkv (pieces 0-19), B: ep10.mkv (from the middle of piece 19), then three small files.
    std::vector<Swarm::FileSpec> Layout() const {
        return {{"ep2.mkv", 20 * kPiece - 50}, {"ep10.mkv", 20 * kPiece}, {"sub.srt", 700}, {"cover.jpg", 5000},
                {"app.desktop", 300}};
    }

    std::unique_ptr<TorrentInfoViewModel> info;
};

TEST_F(TorrentInfoFilesLiveTest, TheListIsInNaturalOrderAndFollowsTheFilter) {
    StartEngine();
    auto made = MakeTorrent("show", 101, Layout());
    auto data = Add(made, false);
    ShowInfo(data);
    ASSERT_TRUE(RefreshUntil([&] { return info->Files() != nullptr; }));
    const auto paths = Paths();
    ASSERT_EQ(paths.size(), 5u);
    EXPECT_LT(std::find(paths.begin(), paths.end(), "ep2.mkv") - paths.begin(),
              std::find(paths.begin(), paths.end(), "ep10.mkv") - paths.begin())
        << paths[0] << " " << paths[1];
    auto ep10 = Item("ep10.mkv");
    ASSERT_NE(ep10, nullptr);
    EXPECT_EQ(ep10->Name(), "ep10");
    EXPECT_EQ(ep10->DisplayType(), "MKV");
    EXPECT_EQ(ep10->Priority(), QStringLiteral("Normal"));
    EXPECT_EQ(ep10->Downloaded(), QStringLiteral("0%"));

    QSignalSpy files(info.get(), &TorrentInfoViewModel::filesChanged);
    info->FilterView(QStringLiteral("  MKV "));
    EXPECT_EQ(info->FilesViewFilter(), QStringLiteral("MKV"));
    ASSERT_TRUE(RefreshUntil([&] { return info->Files() != nullptr; }));
    EXPECT_EQ(Paths().size(), 2u);  // case-insensitive
    info->FilterView(QStringLiteral("   "));
    ASSERT_TRUE(RefreshUntil([&] { return info->Files() != nullptr; }));
    EXPECT_EQ(Paths().size(), 5u);
    EXPECT_GE(files.count(), 4);
}

TEST_F(TorrentInfoFilesLiveTest, TheTreeComesWithTheListAndEachFileHasItsKind) {
    StartEngine();
    auto made = MakeTorrent("tree", 103,
                            {{"Show/ep2.mkv", 3 * kPiece}, {"Show/Extras/cover.jpg", 5000}, {"Show/ep2.srt", 700},
                             {"song.mp3", 4000}, {"notes.txt", 2000}, {"app.desktop", 300}});
    auto data = Add(made, false);
    ShowInfo(data);
    EXPECT_EQ(info->Hierarchy()->Count(), 0u);  // an empty tree while there is no list
    QSignalSpy trees(info.get(), &TorrentInfoViewModel::hierarchyChanged);
    ASSERT_TRUE(RefreshUntil([&] { return info->Files() != nullptr; }));
    EXPECT_GE(trees.count(), 1);
    const auto& tree = info->Hierarchy();
    // Top level in the order the list meets it (natural order of the paths): the folder, then files.
    std::vector<std::string> top;
    for (const auto& node : *tree) {
        top.emplace_back(node->NodeName());
    }
    EXPECT_EQ(top, (std::vector<std::string>{"app.desktop", "notes.txt", "Show", "song.mp3"}));
    const auto show = Orvel::UI::UWP::Hierarchy::HierarchyHelper::FindHierarchyNode<HierarchyItem>(tree, "Show");
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(HierarchyConverter::ConvertToFileItem(show), nullptr);
    // A folder's children give the files below it, each once, and they are the list's own items.
    const auto under = HierarchyConverter::ConvertTreeToFileItemsWithoutNull(std::span(show->Children()->Items()));
    ASSERT_EQ(under.size(), 3u);
    for (const auto& item : under) {
        EXPECT_NE(std::find(info->Files()->begin(), info->Files()->end(), item), info->Files()->end()) << item->Path();
    }
    EXPECT_EQ(HierarchyConverter::ConvertTreeToFileItemsWithoutNull(tree).size(), 6u);
    const auto leaf = Orvel::UI::UWP::Hierarchy::HierarchyHelper::FindHierarchyNode<HierarchyItem>(tree, "Show\\Extras\\cover.jpg");
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(std::static_pointer_cast<HierarchyItem>(leaf)->FileItem(), Item("Show\\Extras\\cover.jpg"));

    // The kinds by extension; audio and video stream while incomplete, pictures show once complete.
    auto video = std::dynamic_pointer_cast<VideoFileItem>(Item("Show\\ep2.mkv"));
    auto picture = std::dynamic_pointer_cast<ImageFileItem>(Item("Show\\Extras\\cover.jpg"));
    auto song = std::dynamic_pointer_cast<AudioFileItem>(Item("song.mp3"));
    ASSERT_NE(video, nullptr);
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(song, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<DocFileItem>(Item("notes.txt")), nullptr);
    const auto plain = Item("app.desktop");
    EXPECT_EQ(dynamic_cast<ImageFileItem*>(plain.get()), nullptr);
    EXPECT_EQ(dynamic_cast<StreamableFileItem*>(plain.get()), nullptr);
    EXPECT_EQ(dynamic_cast<DocFileItem*>(plain.get()), nullptr);
    EXPECT_TRUE(video->IsStreamable());
    EXPECT_TRUE(video->CanPlay());
    EXPECT_EQ(video->CompletedOrStreamableOpacity(), 1.0);
    EXPECT_FALSE(picture->CanPlay());
    EXPECT_EQ(picture->CompletedOrStreamableOpacity(), 0.6);
    EXPECT_EQ(video->TorrentData(), data);
    // No piece present: no detail load, the texts stay empty.
    EXPECT_FALSE(video->ShouldLoadInfo());
    EXPECT_EQ(video->ItemDate(), "");
    EXPECT_EQ(video->Resolution(), "");
}

TEST_F(TorrentInfoFilesLiveTest, StreamingMovesToTheNewFileAndItsWindowIsAskedFor) {
    StartEngine();
    const fs::path seedFolder = home / "swarm";
    auto made = MakeTorrent("show", 102, Layout(), true, seedFolder);
    Rivulo::Swarm::RawSeeder seeder(made.generated, seedFolder);
    seeder.SetPacing(std::chrono::milliseconds(15));
    auto data = Add(made, true);
    ShowInfo(data);
    ASSERT_TRUE(RefreshUntil([&] { return info->Files() != nullptr; }));
    auto a = Item("ep2.mkv");
    auto b = Item("ep10.mkv");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    info->SetPriority({a}, Priority::Immediate);
    EXPECT_EQ(a->File()->Priority(), Priority::Immediate);
    EXPECT_EQ(a->Priority(), QStringLiteral("Streaming"));
    // With a filter typed, only B is listed; A still streams and must be found all the same.
    info->FilterView(QStringLiteral("ep10"));
    ASSERT_TRUE(RefreshUntil([&] { return info->Files() != nullptr; }));
    ASSERT_EQ(Paths(), std::vector<std::string>{"ep10.mkv"});
    b = info->Files()->front();
    info->SetPriority({b}, Priority::Immediate);
    EXPECT_EQ(a->File()->Priority(), Priority::Normal);
    EXPECT_EQ(b->File()->Priority(), Priority::Immediate);
    size_t immediate = 0;
    for (const auto& file : data->Torrent()->Files()) {
        immediate += file->Priority() == Priority::Immediate ? 1 : 0;
    }
    EXPECT_EQ(immediate, 1u);

    const int32_t start = b->File()->StartPieceIndex();
    ASSERT_EQ(start, 19);
    const auto& manager = data->Manager();
    const int32_t ratio = manager->CreateStreamingPicker(start, 6)->MediumToHighRatio();
    data->AddPeer("127.0.0.1:" + std::to_string(seeder.Port()));
    ASSERT_TRUE(RefreshUntil([&] { return data->BitField().Get(start); })) << seeder.BlocksServed();
    const int32_t passed = data->BitField().TrueCount();
    const auto asked = seeder.RequestedPieces();
    ASSERT_FALSE(asked.empty());
    EXPECT_GE(*asked.begin(), start);
    EXPECT_LE(*asked.rbegin(), start + 1 + 6 * (1 + ratio) + passed);

    // High on the streamed file: the standard picker again, and the file keeps downloading.
    info->SetPriority({b}, Priority::High);
    EXPECT_EQ(b->File()->Priority(), Priority::High);
    EXPECT_EQ(b->Priority(), QStringLiteral("High"));
    ASSERT_TRUE(RefreshUntil([&] { return data->GetState() == TorrentState::Seeding; })) << seeder.BlocksServed();
    ASSERT_TRUE(RefreshUntil([&] { return b->Completed(); }));
    EXPECT_EQ(b->Priority(), QStringLiteral("Completed"));
    EXPECT_EQ(b->Downloaded(), QStringLiteral("100%"));
    // A completed file keeps its priority.
    info->SetPriority({b}, Priority::Low);
    EXPECT_EQ(b->File()->Priority(), Priority::High);
}

}  // namespace
}  // namespace Rivulo::ViewModels::Testing
