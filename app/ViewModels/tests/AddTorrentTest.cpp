/*
 * Runs the add page's view model against a started engine, with recorders standing in for
 * analytics, the live tile and the folder picker. The fixture puts its own services in place
 * before the engine starts. Open then builds a page, navigates it to a value and waits for its
 * folder and load tasks, and Start awaits the add itself. The value is a list of paths for a
 * queue, a single path, or a magnet URL. Outcomes are read from the engine by info hash and from
 * the navigator, dialog and toast fakes, once the task that changes them has finished.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QSignalSpy>

#include "app/ViewModels/AddTorrentViewModel.h"
#include "app/ViewModels/tests/ListTestSupport.h"
#include "engine/client/TorrentManager.h"
#include "platform/storage/FutureAccessList.h"
#include "tests/swarm/support/SwarmNode.h"

using namespace Rivulo::ViewModels;
using namespace Rivulo::ViewModels::Testing;
using Zelvano::Common::Priority;
namespace Platform = Rivulo::Platform;
namespace Model = Rivulo::Model;

namespace {

// Keeps every usage event with its label, in order.
class LabelledAnalytics final : public Orvel::Analytics::IAnalyticsService {
public:
    void Init(Orvel::Analytics::EventLevel, const std::any& = {}) override {}
    void Start() override {}
    void OnMainFrameCreated() override {}
    // Events with a property map are dropped, so one sent through this overload would not show up
    // in the expected lists.
    void TrackEvent(Orvel::Analytics::EventLevel, const std::string&, const Orvel::Analytics::PropertyMap* = nullptr) override {}
    void TrackEvent(Orvel::Analytics::EventLevel, const std::string& category, const std::optional<std::string>& action,
                    const std::optional<std::string>& label = std::nullopt) override {
        std::lock_guard lock(mutex_);
        // Joined as category/action/label, for example "Torrent/AddTorrent/StartTorrent". A
        // missing label becomes "-", which keeps it distinct from an empty one.
        events_.push_back(category + "/" + action.value_or("") + "/" + label.value_or("-"));
    }
    void TrackException(const std::exception_ptr&, const std::optional<std::string>& = std::nullopt, const std::string& = {},
                        int32_t = 0) override {}
    void TrackException(const Orvel::Analytics::ExceptionAddress&) override {}
    bool IsEnabled() const override { return true; }
    void SetIsEnabled(bool) override {}
    // Returns a copy made under the lock, so a test can compare it while further events are still
    // being recorded.
    std::vector<std::string> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

class RecordingTiles final : public ILiveTiles {
public:
    void SetLastAddedTorrentTile(const std::string& name) override { names.push_back(name); }
    std::vector<std::string> names;
};

class FolderPicker final : public IFilePicker {
public:
    Platform::Task<std::vector<fs::path>> PickFilesAsync(QString, QStringList, bool) override { co_return {}; }
    // The id is noted before the answer, so even a pick that yields no folder is counted. The
    // folder is read when the call runs, so a test may set it after the page is open.
    Platform::Task<std::optional<fs::path>> PickFolderAsync(QString id) override {
        ids.push_back(id);
        co_return folder;
    }
    std::optional<fs::path> folder;
    std::vector<QString> ids;
};

class AddTorrentTest : public ListTest {
protected:
    void SetUp() override {
        ListTest::SetUp();
        Orvel::Analytics::AppAnalytics::SetCurrent(events);
        // A copy is changed, not the object the base fixture made. Both the member, which Open
        // passes on, and the current services must then point to the copy.
        auto changed = std::make_shared<ViewModelServices>(*services);
        changed->LiveTiles = tiles;
        changed->Picker = picker;
        services = changed;
        ViewModelServices::SetCurrent(services);
        StartEngine();
    }
    void TearDown() override {
        // The view model goes first, while the services and the engine that the base tears down
        // are still there.
        page.reset();
        ListTest::TearDown();
    }

    // The page opened with the value, its loading finished.
    AddTorrentViewModel& Open(const QVariant& value) {
        // A second Open in the same test destroys the earlier view model, so a reference returned
        // by the earlier call must not be used after it.
        page = std::make_unique<AddTorrentViewModel>(nullptr, services);
        page->OnNavigatedTo(value, false);
        if (page->FolderTask()) {
            Finish(*page->FolderTask());
        }
        // Asked for only after the folder task has ended. Either task may be absent, and then
        // there is nothing to wait for.
        if (page->LoadTask()) {
            Finish(*page->LoadTask());
        }
        return *page;
    }
    static QVariant Files(const std::vector<MadeTorrent>& made) {
        QStringList list;
        for (const auto& t : made) {
            list.push_back(QString::fromStdString(t.file.string()));
        }
        return QVariant(list);
    }
    void Start() { Await(page->StartTorrent()); }
    // Reads the load task anew on each call, so after a skip or a start it waits for the file that
    // has just moved up from the queue.
    void WaitLoaded() {
        if (page->LoadTask()) {
            Finish(*page->LoadTask());
        }
    }
    // The pointers are borrowed from the page's list and last no longer than its items. Files()
    // must not be null here, as it is for a magnet link before its metadata.
    std::vector<FileItem*> Shown() const {
        std::vector<FileItem*> items;
        for (const auto& item : *page->Files()) {
            items.push_back(item.get());
        }
        return items;
    }
    std::vector<std::string> ShownPaths() const {
        std::vector<std::string> paths;
        for (FileItem* item : Shown()) {
            paths.push_back(item->Path());
        }
        return paths;
    }
    // Looks up by info hash, so a renamed torrent is still found. The result is null when the
    // engine has no such torrent.
    std::shared_ptr<Model::TorrentData> Entry(const MadeTorrent& t) {
        return manager->GetTorrentDataFromInfoHash(t.generated.torrent->InfoHash());
    }

    // The fixture keeps its own pointers to the recorders it hands to the services, so that tests
    // can read what arrived.
    std::shared_ptr<LabelledAnalytics> events = std::make_shared<LabelledAnalytics>();
    std::shared_ptr<RecordingTiles> tiles = std::make_shared<RecordingTiles>();
    std::shared_ptr<FolderPicker> picker = std::make_shared<FolderPicker>();
    std::unique_ptr<AddTorrentViewModel> page;
};

TEST_F(AddTorrentTest, ThreeQueuedFilesAreShownOneAfterAnother) {
    auto a = MakeTorrent("first", 1), b = MakeTorrent("second", 2), c = MakeTorrent("third", 3);
    auto& vm = Open(Files({a, b, c}));
    EXPECT_EQ(vm.DisplayName(), QStringLiteral("first"));
    EXPECT_TRUE(vm.CanStart());
    EXPECT_TRUE(vm.SkipCommand()->canExecute());
    EXPECT_TRUE(vm.StartAllCommand()->canExecute());
    vm.SkipTorrent();  // the first is dropped
    WaitLoaded();
    EXPECT_EQ(vm.DisplayName(), QStringLiteral("second"));
    // Without this nothing would be ticked and the files would be added as not to be downloaded.
    vm.selectAll();
    Start();
    WaitLoaded();
    EXPECT_EQ(vm.DisplayName(), QStringLiteral("third"));
    // Nothing is queued behind the third file, so there is nothing to skip to.
    EXPECT_FALSE(vm.SkipCommand()->canExecute());
    EXPECT_TRUE(fakes.navigator->pages.empty());  // the page stays for the third
    vm.selectAll();
    Start();
    ASSERT_EQ(fakes.navigator->pages.size(), 1u);
    EXPECT_EQ(fakes.navigator->pages[0].first, QStringLiteral("MainPage"));
    EXPECT_EQ(fakes.navigator->cleared, 1);
    // Three queued less the one skipped.
    EXPECT_EQ(manager->TorrentsCount(), 2);
    EXPECT_FALSE(Entry(a));
    EXPECT_TRUE(Entry(b));
    EXPECT_TRUE(Entry(c));
    EXPECT_EQ(tiles->names, (std::vector<std::string>{"second", "third"}));
}

TEST_F(AddTorrentTest, SkipPageAddsEveryQueuedFileAndStoresTheOption) {
    auto a = MakeTorrent("first", 11), b = MakeTorrent("second", 12), c = MakeTorrent("third", 13);
    auto& vm = Open(Files({a, b, c}));
    vm.SkipPage = true;
    vm.selectAll();
    Start();
    EXPECT_EQ(manager->TorrentsCount(), 3);
    EXPECT_TRUE(settings.IsSkipAddPageEnabled());
    EXPECT_EQ(vm.QueuedFiles(), 0u);
    ASSERT_EQ(fakes.navigator->pages.size(), 1u);
    EXPECT_EQ(fakes.navigator->cleared, 1);
    // The tile is set for the torrent started from the page and for the last one of the queue. The
    // second is added without a tile of its own.
    EXPECT_EQ(tiles->names, (std::vector<std::string>{"first", "third"}));
}

TEST_F(AddTorrentTest, NothingTickedAddsEveryFileAsDoNotDownload) {
    auto t = MakeTorrent("pack", 21, {{"pack\\a.bin", 20000}, {"pack\\b.bin", 30000}, {"pack\\c.bin", 100}});
    // No selectAll follows, so the ticks stay empty up to the start.
    Open(QVariant::fromValue(t.file));
    // Drops what opening the page reported, leaving only the events of the start for the exact
    // comparison below.
    events->Clear();
    Start();
    auto entry = Entry(t);
    ASSERT_TRUE(entry);
    for (const auto& file : entry->Torrent()->Files()) {
        EXPECT_EQ(file->Priority(), Priority::DoNotDownload) << file->Path();
    }
    // The name length is that of "pack", 4. ChangeSelection is reported because not every file is
    // ticked; the rename test ticks them all and does not get it.
    EXPECT_EQ(events->Events(), (std::vector<std::string>{"Torrent/AddTorrent/StartTorrent", "Torrent/AddTorrentAutomaticaly/True",
                                                          "Torrent/SkipAddPage/False", "Torrent/TorrentNameLength/4",
                                                          "Torrent/AddTorrent/ChangeSelection"}));
}

TEST_F(AddTorrentTest, ARenameAddsUnderTheNewNameAndTheTileKeepsTheFilesName) {
    auto t = MakeTorrent("original", 31);
    auto& vm = Open(QVariant::fromValue(t.file));
    vm.selectAll();
    vm.SetDisplayName(QStringLiteral("Renamed"));
    events->Clear();
    // Both calls are made without running the event loop in between, so the second meets the first
    // still under way and must return an already completed task.
    auto first = vm.StartTorrent();
    auto second = vm.StartTorrent();  // while the first runs: nothing
    EXPECT_TRUE(second.IsCompleted());
    Await(first);
    Await(second);
    auto entry = Entry(t);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Name(), "Renamed");
    EXPECT_EQ(manager->TorrentsCount(), 1);
    EXPECT_EQ(tiles->names, std::vector<std::string>{"original"});
    // "Renamed" has 7 characters, so the length is taken from the new name, while the tile above
    // still shows the old one.
    EXPECT_EQ(events->Events(), (std::vector<std::string>{"Torrent/AddTorrent/StartTorrent", "Torrent/AddTorrentAutomaticaly/True",
                                                          "Torrent/SkipAddPage/False", "Torrent/TorrentNameLength/7",
                                                          "Torrent/AddTorrent/ChangeName"}));
}

TEST_F(AddTorrentTest, OnlyATorrentWithACreationDateShowsOne) {
    auto undated = MakeTorrent("undated", 33);
    EXPECT_EQ(Open(QVariant::fromValue(undated.file)).Date(), QString());  // not the epoch's date

    // The same torrent with a "creation date" (outside the info dictionary: the same info hash).
    auto dated = MakeTorrent("dated", 34);
    std::string metainfo(dated.generated.metainfo.begin(), dated.generated.metainfo.end());
    // Finds the info key together with the "d" that opens its dictionary, which is a narrower
    // match than the word alone.
    const size_t info = metainfo.find("4:infod");
    ASSERT_NE(info, std::string::npos);
    // Bencoded strings carry their length, and "creation date" has 13 characters. The number
    // stands between "i" and "e". Placed before "info", the key also respects the sorted order of
    // dictionary keys.
    metainfo.insert(info, "13:creation datei1700000000e");
    ModelTest::WriteText(dated.file, metainfo);
    const QString shown = Open(QVariant::fromValue(dated.file)).Date();
    // The expected text is formatted here with the same locale and local time, so the test does
    // not depend on the machine's settings.
    EXPECT_EQ(shown, QLocale().toString(QDateTime::fromSecsSinceEpoch(1700000000), QLocale::ShortFormat));
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_EQ(AddTorrentViewModel::CreationDateText({}), QString());
}

TEST_F(AddTorrentTest, WithoutAFolderTheSelectFolderDialogComesFirst) {
    // A fresh option store whose default folder cannot be made, and no stored choice.
    Rivulo::Platform::FutureAccessList::Default().Remove(Rivulo::Model::SettingsManager::DownloadsFolderToken);
    // A regular file at this path keeps a directory of that name from being created, which leaves
    // the fresh settings without a default folder.
    ModelTest::WriteText(home / "downloads" / "Rivulo", "a file where the folder would go");
    Rivulo::Model::SettingsManager fresh;
    auto changed = std::make_shared<ViewModelServices>(*services);
    changed->Settings = &fresh;
    services = changed;
    auto t = MakeTorrent("folderless", 41);
    auto& vm = Open(QVariant::fromValue(t.file));
    ASSERT_FALSE(vm.TargetFolder());
    // With no folder chosen, the path text falls back to the label of the select button.
    EXPECT_EQ(vm.FolderPath(), ViewModelBase::GetString("SelectFolderButton"));
    picker->folder = home / "picked";
    fs::create_directories(*picker->folder);
    fakes.dialogs->AnswerAlways(QStringLiteral("SelectFolderButton"));
    Start();
    EXPECT_EQ(fakes.dialogs->Count(), 1u);
    EXPECT_EQ(manager->TorrentsCount(), 0);  // nothing added, the page stays
    EXPECT_TRUE(fakes.navigator->pages.empty());
    // Start returns once the dialog is answered, but the picked folder may reach the page later,
    // so the event loop is run until it does.
    ASSERT_TRUE(PumpUntil([&] { return vm.TargetFolder().has_value(); }));
    EXPECT_EQ(picker->ids, std::vector<QString>{QStringLiteral("AddTorrentPageDownloadFolderPickerId")});
    EXPECT_EQ(Await(fresh.GetDownloadFolderAsync()), home / "picked");  // also the default now
    // The same page is started again, now with a folder, so no further dialog is needed.
    Start();
    ASSERT_EQ(manager->TorrentsCount(), 1);
    EXPECT_EQ(Entry(t)->SaveFolder(), home / "picked");
}

TEST_F(AddTorrentTest, AnInvalidOrOversizeFileShowsAToastAndLeavesStartOff) {
    const fs::path invalid = home / "incoming" / "invalid.torrent";
    // Well-formed bencoding, but "info" holds the integer 3 where a torrent needs a dictionary.
    ModelTest::WriteText(invalid, "d4:infoi3ee");
    const fs::path sparse = home / "incoming" / "sparse.torrent";
    ModelTest::WriteText(sparse, "d");
    // Extends the one-byte file to 65 MiB, 68157440 bytes, without writing that much data.
    fs::resize_file(sparse, 65 * 1024 * 1024);
    for (const fs::path& file : {invalid, sparse}) {
        // The toast fake keeps its list across both rounds, so each round checks for one more than
        // before.
        const size_t toasts = fakes.toasts->Shown().size();
        auto& vm = Open(QVariant::fromValue(file));
        EXPECT_FALSE(vm.CanStart()) << file;
        EXPECT_FALSE(vm.StartCommand()->canExecute()) << file;
        EXPECT_EQ(fakes.toasts->Shown().size(), toasts + 1) << file;
        Start();  // Control+S does nothing either
        EXPECT_EQ(manager->TorrentsCount(), 0);
    }
}

TEST_F(AddTorrentTest, FilterAndNaturalOrderKeepTheTicksOfHiddenFiles) {
    auto t = MakeTorrent("show", 51,
                         {{"show\\10.txt", 100}, {"show\\2.txt", 100}, {"show\\ep1.MKV", 20000}, {"show\\ep2.mkv", 20000}});
    auto& vm = Open(QVariant::fromValue(t.file));
    // Natural order compares digits as numbers, so 2 comes before 10. A plain string comparison
    // would put "10.txt" first, as '1' sorts before '2'.
    EXPECT_EQ(ShownPaths(), (std::vector<std::string>{"show\\2.txt", "show\\10.txt", "show\\ep1.MKV", "show\\ep2.mkv"}));
    // The filter ignores case: "MKV" has to match "ep2.mkv" as well.
    vm.FilterView(QStringLiteral("MKV"));
    EXPECT_EQ(ShownPaths(), (std::vector<std::string>{"show\\ep1.MKV", "show\\ep2.mkv"}));
    vm.SetSelectedItems(Shown());  // both episodes ticked
    vm.FilterView(QStringLiteral("txt"));
    EXPECT_EQ(ShownPaths(), (std::vector<std::string>{"show\\2.txt", "show\\10.txt"}));
    EXPECT_EQ(vm.SelectedCount(), 2u);  // a refilter keeps the ticks
    vm.CalcSize();
    // Both numbers cover the whole torrent, not the view: the two ticked episodes are hidden by
    // the "txt" filter and still count.
    EXPECT_EQ(vm.CountInfo().toStdString(), "2 of 4 files");
    vm.FilterView(QString());
    EXPECT_EQ(Shown().size(), 4u);
    ASSERT_EQ(vm.Hierarchy()->Count(), 1u);  // the tree follows the list: one folder of four files
    EXPECT_EQ((*vm.Hierarchy())[0]->NodeName(), "show");
    EXPECT_EQ((*vm.Hierarchy())[0]->Children()->Count(), 4u);
    Start();
    auto entry = Entry(t);
    ASSERT_TRUE(entry);
    for (const auto& file : entry->Torrent()->Files()) {
        // Only the two episode paths contain "ep", so exactly the files ticked while the filter
        // was "MKV" must come out as Normal.
        const bool episode = file->Path().find("ep") != std::string::npos;
        EXPECT_EQ(file->Priority(), episode ? Priority::Normal : Priority::DoNotDownload) << file->Path();
    }
}

TEST_F(AddTorrentTest, AMagnetLinkIsFollowedUntilItsMetadataArrives) {
    const fs::path seedFolder = home / "swarm";
    auto big = MakeTorrent("payload.bin", 61, {{"payload.bin", 10 * 16384}}, true, seedFolder);
    Rivulo::Swarm::SwarmNode seeder(big.generated, seedFolder, Rivulo::Swarm::At("127.0.0.2"));
    seeder.Start();
    // The seeder must hold the whole payload before the page connects to it, or it could not serve
    // as the source.
    ASSERT_TRUE(seeder.WaitComplete(Rivulo::Swarm::BuildScale::Wait(std::chrono::seconds(30))));
    // The link carries the info hash alone and names no tracker, which is why the seeder's address
    // is added by hand below.
    const QUrl magnet(QString::fromStdString("magnet:?xt=urn:btih:" + big.generated.torrent->InfoHash().ToHex()));
    auto& vm = Open(QVariant(magnet));
    QSignalSpy loaded(&vm, &AddTorrentViewModel::MetadataLoaded);
    EXPECT_TRUE(vm.CanStart());  // at once, before the metadata
    ASSERT_TRUE(vm.Data());
    EXPECT_FALSE(vm.Files());
    vm.FilterView(QStringLiteral("PAYLOAD"));  // kept until the files are there
    vm.Data()->AddPeer("127.0.0.2:" + std::to_string(seeder.Port()));
    // Stops at the second signal; the exact count after it then fails if a third has already come.
    ASSERT_TRUE(PumpUntil([&] { return loaded.count() >= 2; }, 60000));
    EXPECT_EQ(loaded.count(), 2);
    ASSERT_TRUE(vm.Files());
    // The filter set before there were any files has been applied to the list that arrived, again
    // without regard to case.
    EXPECT_EQ(ShownPaths(), std::vector<std::string>{"payload.bin"});
    EXPECT_EQ(vm.DisplayName(), QStringLiteral("payload.bin"));
    EXPECT_FALSE(vm.Size().isEmpty());
    EXPECT_EQ(vm.Description().toStdString(), big.generated.torrent->Comment());
    EXPECT_EQ(vm.TargetFolder(), vm.Data()->SaveFolder());
}

TEST_F(AddTorrentTest, BackBeforeTheMetadataRemovesTheEntryAndKeepsTheData) {
    const fs::path data = home / "downloads" / "kept.bin";
    ModelTest::WriteText(data, "partial");
    auto t = MakeTorrent("kept.bin", 71);
    // No peer is ever added for this link, so the page is left while the metadata is still
    // outstanding.
    const QUrl magnet(QString::fromStdString("magnet:?xt=urn:btih:" + t.generated.torrent->InfoHash().ToHex()));
    auto& vm = Open(QVariant(magnet));
    ASSERT_TRUE(vm.Data());
    EXPECT_EQ(manager->TorrentsCount(), 1);
    // The page is navigated away from before going back, and the removal must still take place
    // after that.
    vm.OnNavigatedFrom();
    Await(vm.OnBack());
    EXPECT_EQ(manager->TorrentsCount(), 0);
    EXPECT_TRUE(fs::exists(data));
    // Events from opening the page are still in the list, so only the last one is compared.
    EXPECT_EQ(events->Events().back(), "Torrent/AddTorrent/CancelTorrent");
}

}  // namespace
