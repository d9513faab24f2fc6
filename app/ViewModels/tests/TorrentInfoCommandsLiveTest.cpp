// The torrent details' commands over the real model and engine, on a torrent whose data lies in
// the download folder with two files spoilt (so some files are complete and some are not): the
// selection's availability, the parsed priority command, the view modes, the viewer's lists,
// launches and folder windows (against python-dbusmock's FileManager1 on a private bus), the
// clipboard, the folder picker, the share request, the panels and the side list.

#include <QClipboard>
#include <QDBusArgument>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>

#include <fstream>

#include "app/ViewModels/Items/FileItemKinds.h"
#include "app/ViewModels/Items/FileLauncher.h"
#include "app/ViewModels/TorrentInfoViewModel.h"
#include "app/ViewModels/tests/ListTestSupport.h"
#include "lib/ui/hierarchy/core/HierarchyHelper.h"
#include "tests/support/dbus/PrivateBus.h"

namespace Rivulo::ViewModels::Testing {
namespace {

using Zelvano::Common::Priority;
using Zelvano::Common::TorrentState;
// HashedTorrent counts its file sizes in this unit: two pieces each for a.mkv and b.mkv and one
// for each of the other four files, eight in all. Since every size is a whole multiple, no two
// files share a piece, and spoiling one file leaves its neighbours complete.
constexpr int64_t kPiece = 16384;

// Replaces the real picker so that no dialog opens. Both tasks finish without waiting for
// anything, and the ids asked for are kept for the test to compare.
class FakePicker final : public IFilePicker {
public:
    Platform::Task<std::vector<std::filesystem::path>> PickFilesAsync(QString, QStringList, bool) override {
        co_return std::vector<std::filesystem::path>{};
    }
    Platform::Task<std::optional<std::filesystem::path>> PickFolderAsync(QString settingsId) override {
        // Recorded before the answer is given, so a cancelled request leaves its id behind too.
        ids.push_back(settingsId);
        co_return answer;
    }
    // Empty means that the user cancelled, which is how each test starts; a test sets a path to
    // make the next call choose that folder.
    std::optional<std::filesystem::path> answer;
    std::vector<QString> ids;
};

// Fixture for the three tests. A test calls StartEngine, then HashedTorrent, then Show, and only
// then may use Item, which reads the list that Show has waited for.
class TorrentInfoCommandsLiveTest : public ListTest {
protected:
    void SetUp() override {
        ListTest::SetUp();
        // Show builds the view model from these services, so the fake has to be in place before it
        // runs.
        services->Picker = picker;
    }
    void TearDown() override {
        // The desktop is set through a static call and would outlive the test. Clearing it here
        // also comes before the private bus is destroyed, since that is a member and goes only
        // with the fixture.
        FileLauncher::SetDesktop(nullptr);
        info.reset();
        if (manager) {
            // Priority changes save the torrent list, and such a save resumes on this thread.
            // Suspending waits for it while the thread can still be pumped; if the base class took
            // the model down first, the model would wait for the save forever.
            Finish(manager->SuspendAsync());
        }
        ListTest::TearDown();
    }

    // The condition is tested after each Update, so it sees freshly refreshed items. It returns
    // false when the time runs out, which is a minute by default.
    bool RefreshUntil(const std::function<bool()>& condition, int milliseconds = 60000) {
        return PumpUntil(
            [&] {
                info->Update();
                return condition();
            },
            milliseconds);
    }

    // Files() is dereferenced without a check, so the list must exist: call this after Show, and
    // not once the peers panel has dropped the list. The path must match exactly, with a backslash
    // between folders; an unknown path gives null.
    TorrentInfoViewModel::FilePtr Item(const std::string& path) const {
        for (const auto& item : *info->Files()) {
            if (item->File()->Path() == path) {
                return item;
            }
        }
        return nullptr;
    }

    // The torrent, checked against its data in the download folder with b.mkv and p2.jpg spoilt.
    std::shared_ptr<Model::TorrentData> HashedTorrent(const std::string& name, uint64_t seed) {
        auto made = MakeTorrent(name, seed,
                                {{"a.mkv", 2 * kPiece}, {"b.mkv", 2 * kPiece}, {"Docs/notes.txt", kPiece},
                                 {"Pics/p1.jpg", kPiece}, {"Pics/p2.jpg", kPiece}, {"setup.exe", kPiece}},
                                true, home / "downloads" / name);  // where the model keeps this torrent
        // The relative paths can include folders, so only the last component is compared:
        // Pics/p2.jpg is matched as p2.jpg.
        for (const auto& relative : made.generated.relativePaths) {
            const std::string file = relative.filename().string();
            if (file == "b.mkv" || file == "p2.jpg") {
                // Opening for both reading and writing keeps the existing content; writing alone
                // would cut the file down to the six bytes written. The size therefore stays the
                // same and only the first piece goes bad: b.mkv keeps its second piece, while
                // p2.jpg loses its only one.
                std::fstream spoilt(home / "downloads" / name / relative, std::ios::in | std::ios::out | std::ios::binary);
                spoilt << "spoilt";
            }
        }
        auto data = Add(made, false);
        // The spoiling has to be finished by now, because the check reads the files from the disk.
        // Each stream above was closed at the end of its loop round, so the bytes are written out.
        data->Start(false);
        return data;
    }

    // Returns void because the ASSERT macros can only be used in such functions.
    void Show(const std::shared_ptr<Model::TorrentData>& data) {
        info = std::make_unique<TorrentInfoViewModel>(nullptr, services);
        info->OnNavigatedTo(QVariant::fromValue(data), false);
        // The torrent's state alone is not enough, because the file items follow it only on a
        // refresh; a.mkv shown as complete proves that they have caught up. Files() is tested
        // before Item is called, since Item dereferences it. On failure the state's number is
        // printed.
        ASSERT_TRUE(RefreshUntil([&] {
            return data->GetState() != TorrentState::Hashing && data->GetState() != TorrentState::Stopped &&
                   info->Files() != nullptr && Item("a.mkv") && Item("a.mkv")->Completed();
        })) << static_cast<int>(data->GetState());
    }

    // The URIs of each ShowItems call.
    std::vector<QStringList> ShowItemsCalls() {
        // The mock records each call it receives, and GetMethodCalls returns those for one method
        // as an array of structures, each holding a time and the argument list.
        QDBusMessage reply = bus->CallMock(QString::fromLatin1(Platform::Desktop::DesktopFiles::FileManagerService),
                                           QString::fromLatin1(Platform::Desktop::DesktopFiles::FileManagerPath),
                                           QStringLiteral("GetMethodCalls"), {QStringLiteral("ShowItems")});
        std::vector<QStringList> calls;
        // An error reply gives an empty list, so the caller's check of the size fails instead of
        // the reading below.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return calls;
        }
        // Qt D-Bus hands over an array of structures undecoded, so it is read by hand, with each
        // begin matched by its end.
        const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            qulonglong time = 0;
            QVariantList args;
            list.beginStructure();
            // The values come in wire order, so the time has to be read to reach the arguments,
            // although it is not used.
            list >> time >> args;
            list.endStructure();
            // The first argument of ShowItems is the list of URIs; the startup id after it is left
            // out.
            calls.push_back(args.value(0).toStringList());
        }
        list.endArray();
        return calls;
    }
    // The steps build on each other: the bus, the mock service on it, the ShowItems method on the
    // mock, and last the launcher's desktop, which is then connected to a service ready to answer.
    void StartFileManager() {
        bus = std::make_unique<Rivulo::Testing::PrivateBus>();
        ASSERT_TRUE(bus->IsUp());
        using Platform::Desktop::DesktopFiles;
        ASSERT_TRUE(bus->StartMock({DesktopFiles::FileManagerService, DesktopFiles::FileManagerPath, DesktopFiles::FileManagerInterface},
                                   QString::fromLatin1(DesktopFiles::FileManagerService)));
        // The signature "ass" is an array of strings followed by one string, which is the form of
        // FileManager1's ShowItems: the URIs, then the startup id.
        QDBusMessage reply = bus->CallMock(QString::fromLatin1(DesktopFiles::FileManagerService), QString::fromLatin1(DesktopFiles::FileManagerPath),
                                           QStringLiteral("AddMethod"),
                                           {QString(), QStringLiteral("ShowItems"), QStringLiteral("ass"), QString(), QString()});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        FileLauncher::SetDesktop(std::make_shared<const DesktopFiles>(bus->Connection()));
    }
    static QString Uri(const fs::path& path) {
        // The URIs are compared as text, so they need the encoded form, in which a space in a path
        // becomes %20.
        return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(QUrl::FullyEncoded);
    }

    // Shared with the services, so a test can change the answer after the view model has been
    // built.
    std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();
    // Null until StartFileManager is called, which only the test of the folder windows does.
    std::unique_ptr<Rivulo::Testing::PrivateBus> bus;
    std::unique_ptr<TorrentInfoViewModel> info;
};

TEST_F(TorrentInfoCommandsLiveTest, TheSelectionDecidesWhatIsAvailable) {
    StartEngine();
    auto data = HashedTorrent("mixed", 131);
    Show(data);
    auto a = Item("a.mkv");
    auto b = Item("b.mkv");
    // The torrent was made with Pics/p1.jpg, but the engine's file paths use a backslash, so the
    // lookup has to as well.
    auto p1 = Item("Pics\\p1.jpg");
    auto p2 = Item("Pics\\p2.jpg");
    ASSERT_TRUE(a && b && p1 && p2);
    EXPECT_FALSE(b->Completed());
    EXPECT_FALSE(p2->Completed());
    EXPECT_FALSE(info->Size().isEmpty());

    // Each row gives a selection and the five answers expected for it. In the last row, a.mkv
    // allows copying and b.mkv allows a priority, while the three commands that take a single file
    // are off.
    struct Case {
        std::vector<TorrentInfoViewModel::FilePtr> selected;
        bool copy, priority, openWith, view, streaming;
    } cases[] = {
        {{}, false, false, false, false, false},
        {{a}, true, false, true, true, false},
        {{b}, false, true, false, true, true},    // still downloading: viewable and streamable
        {{p1}, true, false, true, true, false},
        {{p2}, false, true, false, false, false},  // an incomplete picture cannot be viewed
        {{a, b}, true, true, false, false, false},
    };
    for (const auto& c : cases) {
        info->SetSelectedItems(c.selected);
        EXPECT_EQ(info->IsCopyAvailable(), c.copy) << c.selected.size();
        EXPECT_EQ(info->IsPriorityAvailable(), c.priority) << c.selected.size();
        EXPECT_EQ(info->IsOpenWithAvailable(), c.openWith) << c.selected.size();
        EXPECT_EQ(info->IsViewAvailable(), c.view) << c.selected.size();
        EXPECT_EQ(info->IsStreamingPriorityAvaliable(), c.streaming) << c.selected.size();
        // Opening the folder needs only a selection, whether its files are complete or not, so it
        // has no column in the table.
        EXPECT_EQ(info->IsOpenFolderAvailable(), !c.selected.empty());
    }
    // Nothing is available while the peers panel is shown.
    info->SetSelectedItemsView(1);
    EXPECT_TRUE(info->IsPeersVisible());
    EXPECT_FALSE(info->IsFilesVisible());
    // The last row left a.mkv and b.mkv selected, for which copying was available, so it is the
    // panel that turns it off here.
    EXPECT_FALSE(info->IsCopyAvailable());
    info->SetSelectedItemsView(7);  // out of range: ignored
    EXPECT_EQ(info->SelectedItemsView(), 1);
    info->SetSelectedItemsView(0);
    EXPECT_TRUE(info->IsFilesVisible());

    EXPECT_EQ(info->SelectedItemsText(), QString());
    info->SetIsSelectionOn(true);
    // The two files are still those of the last row: switching to the peers and back kept the
    // selection. The six are all the torrent's files.
    EXPECT_EQ(info->SelectedItemsText(), QStringLiteral("2 of 6 selected"));
    EXPECT_TRUE(info->IsSelectAllVisible());

    // The priority command by name: "Immediate" streams the selected file, "Streaming" is no name.
    info->SetSelectedItems({b});
    EXPECT_FALSE(info->SetPriorityCommand(QStringLiteral("Streaming")));
    EXPECT_FALSE(info->SetPriorityCommand(QStringLiteral("immediate")));
    // Numbers are parsed too, but only a priority's own value is accepted: "5" is refused here,
    // while "8" gives High below.
    EXPECT_FALSE(info->SetPriorityCommand(QStringLiteral("5")));
    EXPECT_EQ(b->File()->Priority(), Priority::Normal);
    EXPECT_TRUE(info->SetPriorityCommand(QStringLiteral("Immediate")));
    EXPECT_EQ(b->File()->Priority(), Priority::Immediate);
    EXPECT_TRUE(info->SetPriorityCommand(QStringLiteral("8")));
    EXPECT_EQ(b->File()->Priority(), Priority::High);

    // A folder node's priority reaches the files below it.
    const auto pics = Orvel::UI::UWP::Hierarchy::HierarchyHelper::FindHierarchyNode<HierarchyItem>(info->Hierarchy(), "Pics");
    ASSERT_NE(pics, nullptr);
    info->SetPriorityOfNode(pics, Priority::Low);
    EXPECT_EQ(p2->File()->Priority(), Priority::Low);
    EXPECT_EQ(p1->File()->Priority(), Priority::Normal);  // complete: unchanged

    // View modes: out-of-range values are ignored.
    QSignalSpy files(info.get(), &TorrentInfoViewModel::filesViewModeChanged);
    info->SetFilesSelectedViewType(4);
    EXPECT_EQ(files.count(), 0);
    info->SetFilesSelectedViewType(0);
    EXPECT_EQ(files.count(), 1);
    EXPECT_EQ(info->FilesSelectedViewType(), 0);
    QSignalSpy peers(info.get(), &TorrentInfoViewModel::peersViewModeChanged);
    info->SetPeersSelectedViewType(2);
    EXPECT_EQ(peers.count(), 0);
    info->SetPeersSelectedViewType(1);
    EXPECT_EQ(info->PeersSelectedViewType(), 1);
    EXPECT_EQ(peers.count(), 1);

    // Peers panel with a filter typed: the filter and the list go.
    info->FilterView(QStringLiteral("mkv"));
    // This comes last because Files() is null afterwards, and Item could no longer be used.
    info->SetIsPeersVisible(true);
    EXPECT_EQ(info->FilesViewFilter(), QString());
    EXPECT_EQ(info->Files(), nullptr);
}

TEST_F(TorrentInfoCommandsLiveTest, ViewerListsLaunchesAndFolderWindows) {
    StartEngine();
    auto data = HashedTorrent("open", 132);
    Show(data);
    auto a = Item("a.mkv");
    auto b = Item("b.mkv");
    auto p1 = Item("Pics\\p1.jpg");
    auto p2 = Item("Pics\\p2.jpg");
    auto notes = Item("Docs\\notes.txt");
    auto setup = Item("setup.exe");
    ASSERT_TRUE(a && b && p1 && p2 && notes && setup);

    // Viewing: videos of the torrent, still downloading ones too; pictures only complete ones.
    Await(info->ViewFileAsync(a));
    ASSERT_EQ(fakes.navigator->pages.size(), 1u);
    EXPECT_EQ(fakes.navigator->pages[0].first, QStringLiteral("ViewerPage"));
    auto navigation = fakes.navigator->pages[0].second.value<NavigationData>();
    EXPECT_EQ(navigation.SelectedItem, a);
    // The list holds the torrent's files of the same kind as the one opened, so the pictures, the
    // text and the program are absent.
    EXPECT_EQ(navigation.Items, (std::vector<TorrentInfoViewModel::FilePtr>{a, b}));
    EXPECT_EQ(navigation.TorrentData, data);
    Await(info->ViewFileAsync(p1));
    navigation = fakes.navigator->pages.back().second.value<NavigationData>();
    EXPECT_EQ(navigation.Items, (std::vector<TorrentInfoViewModel::FilePtr>{p1}));
    Await(info->ViewFileAsync(notes));  // documents list documents
    navigation = fakes.navigator->pages.back().second.value<NavigationData>();
    EXPECT_EQ(navigation.Items, (std::vector<TorrentInfoViewModel::FilePtr>{notes}));

    // Without a file manager a folder is opened as it is.
    FileLauncher::SetDesktop(std::make_shared<const Platform::Desktop::DesktopFiles>(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), QStringLiteral("none"))));
    // The socket in that address does not exist, so the connection never opens and ShowItems
    // cannot be sent. The launcher gets the parent folder instead, with no file selected.
    Await(info->OpenFolderAsync({notes}));
    ASSERT_EQ(fakes.launcher->launched.size(), 1u);
    EXPECT_EQ(fakes.launcher->launched[0], QUrl::fromLocalFile(QString::fromStdString(notes->DiskPath().parent_path().string())));

    StartFileManager();
    // Three files in two folders: two windows, each with its files selected.
    Await(info->OpenFolderAsync({notes, p1, p2}));
    auto calls = ShowItemsCalls();
    ASSERT_EQ(calls.size(), 2u);
    // The windows come in the order in which their folders first appear among the items: Docs,
    // then Pics.
    EXPECT_EQ(calls[0], QStringList{Uri(notes->DiskPath())});
    EXPECT_EQ(calls[1], (QStringList{Uri(p1->DiskPath()), Uri(p2->DiskPath())}));

    // A program is shown in its folder, never started; another file goes to its application.
    Await(info->LaunchFileAsync(setup));
    calls = ShowItemsCalls();
    // The mock's record is never cleared, so the two calls from before are still counted and the
    // program's call is the third.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], QStringList{Uri(setup->DiskPath())});
    // Still only the folder launched before the file manager was started, so the program did not
    // reach the launcher.
    EXPECT_EQ(fakes.launcher->launched.size(), 1u);
    Await(info->LaunchFileAsync(notes));
    ASSERT_EQ(fakes.launcher->launched.size(), 2u);
    EXPECT_EQ(fakes.launcher->launched[1], QUrl::fromLocalFile(QString::fromStdString(notes->DiskPath().string())));
}

TEST_F(TorrentInfoCommandsLiveTest, ClipboardFolderShareAndTheSideList) {
    StartEngine();
    auto data = HashedTorrent("share", 133);
    // Added after "share" but first by name, so the side list checked at the end cannot simply be
    // in the order of adding.
    auto other = Add(MakeTorrent("another", 134), false);
    Show(data);
    auto a = Item("a.mkv");
    auto b = Item("b.mkv");

    // Only the complete file goes onto the clipboard, with a warning.
    fakes.dialogs->AnswerAlways(QString());
    info->SetSelectedItems({a, b});
    Await(info->CopyToClipboardAsync());
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(a->DiskPath().string()))});
    ASSERT_EQ(fakes.dialogs->Count(), 1u);
    EXPECT_EQ(fakes.dialogs->Shown()[0].Content, ViewModelBase::GetString("ClipboardWarningMessage"));

    // Share: incomplete files give only the title; no items give the magnet link and the copy.
    Platform::AppModel::DataRequest incomplete;
    info->OnDataRequested(incomplete, {b});
    EXPECT_EQ(incomplete.Data.Title, "share");
    EXPECT_FALSE(incomplete.Data.HasStorageItems());
    EXPECT_TRUE(incomplete.Data.FileTypes.empty());
    Platform::AppModel::DataRequest files;
    info->OnDataRequested(files, {a, b});
    EXPECT_EQ(files.Data.FileTypes, std::vector<std::string>{".mkv"});
    // The text names only complete files, each followed by "; ", so b.mkv is missing from it,
    // while the storage items below carry both paths.
    EXPECT_EQ(files.Data.Text, std::optional<std::string>("a.mkv; "));
    EXPECT_EQ(Await(files.Data.GetStorageItemsAsync()), (std::vector<fs::path>{a->DiskPath(), b->DiskPath()}));
    Platform::AppModel::DataRequest torrent;
    info->OnDataRequested(torrent, {});
    EXPECT_EQ(torrent.Data.FileTypes, std::vector<std::string>{"torrent"});
    ASSERT_TRUE(torrent.Data.ApplicationLink.has_value());
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(torrent.Data.ApplicationLink->rfind("magnet:?xt=urn:btih:", 0), 0u);
    EXPECT_EQ(Await(torrent.Data.GetStorageItemsAsync()).size(), 1u);

    // The folder picker: cancelling changes nothing; a folder moves the torrent there.
    const QString before = info->Destination();
    Await(info->ChangeFolderAsync());
    EXPECT_EQ(picker->ids, std::vector<QString>{QStringLiteral("InfoTorrentPageDownloadFolderPickerId")});
    // The flag has to be cleared on the cancelled path as well as after a real move, which is
    // checked further down.
    EXPECT_FALSE(info->IsFolderChangingInProgress());
    EXPECT_EQ(info->Destination(), before);
    const fs::path moved = home / "moved";
    fs::create_directories(moved);
    picker->answer = moved;
    Await(info->ChangeFolderAsync());
    EXPECT_FALSE(info->IsFolderChangingInProgress());
    // Compared with the folder the model reports rather than with the one picked; the next line
    // shows that it really changed.
    EXPECT_EQ(info->Destination(), QString::fromStdString(data->SaveFolder()->string()));
    EXPECT_NE(info->Destination(), before);
    // Counted from here, so that the check does not depend on earlier launches.
    const size_t launched = fakes.launcher->launched.size();
    Await(info->OpenTargetFolderAsync());
    ASSERT_EQ(fakes.launcher->launched.size(), launched + 1);
    EXPECT_EQ(fakes.launcher->launched.back(), QUrl::fromLocalFile(QString::fromStdString(data->SaveFolder()->string())));

    // The side list: every torrent by name; the filters' text narrows it; a refresh updates it.
    ASSERT_EQ(info->Torrents().size(), 2u);
    EXPECT_EQ(info->Torrents()[0]->Data(), other);
    EXPECT_EQ(info->Torrents()[1]->Data(), data);
    info->Filters()->FilterView(QStringLiteral("sha"));
    ASSERT_EQ(info->Torrents().size(), 1u);
    EXPECT_EQ(info->Torrents()[0]->Data(), data);
    info->Update();
    // Six of the eight pieces passed the check, as b.mkv and p2.jpg lost one each, so a refreshed
    // item shows progress without any peer.
    EXPECT_GT(info->Torrents()[0]->Progress(), 0.0);
    info->setTorrentToView(info->Torrents()[0]);
    EXPECT_TRUE(info->IsSameTorrent(data));
}

}  // namespace
}  // namespace Rivulo::ViewModels::Testing
