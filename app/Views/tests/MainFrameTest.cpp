// The real main frame (MainFrame.qml with the real list page) over the real model and engine on
// loopback, offscreen: the pages it shows and their parameters, the start-up events, a row that
// follows a seeder's download, the list page's keys and menus, and the close that quits only
// after its save.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlEngine>
#include <QThread>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "ads/analytics/AppAnalytics.h"
#include "app/ViewModels/Items/StreamableFileItem.h"
#include "app/ViewModels/MainViewModel.h"
#include "app/ViewModels/TorrentInfoViewModel.h"
#include "app/ViewModels/ViewerViewModel.h"
#include "app/ViewModels/tests/ViewModelTestSupport.h"
#include "app/Views/ViewRules.h"
#include "app/Views/ViewerPageBase.h"
#include "app/shell/BrandLoader.h"
#include "app/shell/frame/AppMainFrame.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "platform/core/PackageVersion.h"
#include "tests/support/app/LoopbackSwarm.h"
#include "tests/swarm/support/RawPeer.h"
#include "viewer/tests/support/DownloadingMovie.h"

Q_IMPORT_QML_PLUGIN(Rivulo_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_Views_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_ViewerPlugin)

namespace Rivulo {
namespace {

namespace fs = std::filesystem;
using ViewModels::Testing::FakeServices;

QQuickItem* FindItem(QQuickItem* root, const QString& name) {
    if (root == nullptr) {
        return nullptr;
    }
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = FindItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// A save the test holds: the model's Saved hook waits on the saving thread until released.
class HeldSaves {
public:
    void Hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    void OnSaved() {
        std::unique_lock lock(mutex_);
        ++saved_;
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++onUiThread_;  // never held there: the test's own thread would stop
            return;
        }
        changed_.wait(lock, [&] { return !held_; });
    }
    int OnUiThread() {
        std::lock_guard lock(mutex_);
        return onUiThread_;
    }
    int Saved() {
        std::lock_guard lock(mutex_);
        return saved_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int saved_ = 0;
    int onUiThread_ = 0;
};

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ViewModels::Testing::EnsureApplication();
        analytics = std::make_shared<Testing::RecordingAnalytics>();
        Orvel::Analytics::AppAnalytics::SetCurrent(analytics);
        settings.SetIsDhtEnabled(false);
        settings.SetIsEnabledUPNP(false);
        settings.SetIsShowWhatsNewNeedV13150(false);
        downloads = fs::path(std::getenv("RIVULO_HOME")) / "chosen";
        fs::create_directories(downloads);
        settings.SetDownloadFolder(downloads);
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        ViewModels::ViewModelServices::SetCurrent(fakes.Make(&settings));
    }
    void TearDown() override {
        // The list lives as long as the app; its pages' and the add stand-in's work awaiting it
        // finishes before it goes.
        if (frame) {
            EXPECT_TRUE(QTest::qWaitFor([&] {
                auto* vm = frame->FrameWindow() && frame->FrameWindow()->Content() ? ListViewModel() : nullptr;
                const bool navigated = vm == nullptr || vm->NavigationTask().IsCompleted();
                const bool added = frame->AddPage() == nullptr || frame->AddPage()->LastWork().IsCompleted();
                return navigated && added;
            }, 10000));
            QCoreApplication::processEvents();
        }
        frame.reset();
        engine.reset();
        ViewModels::ViewModelServices::SetCurrent(nullptr);
        Views::ViewRules::SetModifiersForTesting(std::nullopt);
    }

    void Make() {
        AppMainFrame::Options options;
        Model::TorrentsManager::Options list;
        list.ListenHost = "127.0.0.1";
        list.Engine.LocalPeerDiscovery = false;
        list.Saved = [this](Model::SaveKind) { saves.OnSaved(); };
        options.Torrents = std::move(list);
        options.Exit = [this](int code) {
            exits.push_back(code);
            savedAtExit = saves.Saved();
        };
        frame = std::make_unique<AppMainFrame>(std::make_unique<QmlMainFrame>(*engine), std::move(options));
    }
    // A loopback seeder of one torrent; the torrent's file, or empty with the reason in `why`.
    fs::path Seed(Testing::LoopbackSwarm& swarm, const std::string& name, std::vector<Swarm::FileSpec> files,
                  uint64_t seed, std::string* why) {
        Swarm::TorrentSpec spec;
        spec.name = name;
        spec.files = std::move(files);
        spec.pieceLength = 32 * 1024;
        spec.seed = seed;
        if (!swarm.AddSeeder(spec, why)) {
            return {};
        }
        return swarm.WriteTorrentFile(0, fs::path(std::getenv("RIVULO_HOME")) / (name + ".torrent"));
    }
    QQuickWindow* Window() const { return frame->Window().Window(); }
    QQuickItem* Page() const { return frame->FrameWindow()->Content(); }
    ViewModels::MainViewModel* ListViewModel() const {
        return qobject_cast<ViewModels::MainViewModel*>(Page()->property("viewModel").value<QObject*>());
    }
    bool WaitForEngine() {
        return QTest::qWaitFor([&] { return frame->ViewModel().Torrents().IsTorrentsLoaded(); }, 10000);
    }

    Testing::ShellEnvironment environment;
    Model::SettingsManager settings;
    FakeServices fakes;
    std::shared_ptr<Testing::RecordingAnalytics> analytics;
    fs::path downloads;
    std::unique_ptr<QQmlEngine> engine;
    HeldSaves saves;
    std::vector<int> exits;
    int savedAtExit = -1;
    std::unique_ptr<AppMainFrame> frame;
};

TEST_F(MainFrameTest, TheListPageTakesEachActivationsParameterAndTheWindowSendsItsStartUpEvents) {
    BrandLoader::SetPackageFamilyNameForTesting(LoaderRivuloLite::PackageFamilyName);
    Make();
    ASSERT_NE(Window(), nullptr);
    EXPECT_EQ(Window()->title(), QStringLiteral("Rivulo"));
    EXPECT_FALSE(frame->HasContent());
    frame->Navigate(std::string("launchatstartup:"));
    ASSERT_TRUE(frame->HasContent());
    EXPECT_EQ(Window()->minimumSize(), QSize(395, 608));
    EXPECT_TRUE(Window()->isVisible());
    NavigationFrame* inner = frame->FrameWindow();
    EXPECT_EQ(inner->CurrentPageName(), QStringLiteral("MainPage"));
    EXPECT_EQ(inner->Parameter().toUrl(), QUrl(QStringLiteral("launchatstartup:")));
    ASSERT_NE(ListViewModel(), nullptr);
    ASSERT_TRUE(WaitForEngine());
    frame->Navigate(std::vector<fs::path>{"/a.torrent", "/b.torrent"});
    EXPECT_EQ(inner->Parameter().toStringList(), (QStringList{"/a.torrent", "/b.torrent"}));
    EXPECT_EQ(inner->BackStack(), QStringList{"MainPage"});

    // The window's first frame sends the settings batch: theme, background, touch, version.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return analytics->Calls().end() !=
               std::find(analytics->Calls().begin(), analytics->Calls().end(), "TrackEvent Settings Version");
    }, 5000));
    const auto calls = analytics->Calls();
    auto at = std::find(calls.begin(), calls.end(), "TrackEvent Settings ThemeName");
    ASSERT_NE(at, calls.end());
    ASSERT_GE(calls.end() - at, 4);
    EXPECT_EQ(*(at + 1), "TrackEvent Settings Background");
    EXPECT_EQ(*(at + 2), "TrackEvent Settings Device");
    EXPECT_EQ(*(at + 3), "TrackEvent Settings Version");
    const auto events = AppMainFrame::SettingsEvents("SilverTheme", 1, false);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].Label, "SilverTheme");
    EXPECT_EQ(events[1].Label, "1");
    EXPECT_EQ(events[2].Label, "NoTouch");
    EXPECT_EQ(AppMainFrame::SettingsEvents("x", 0, true)[2].Label, "TouchPresent");
    EXPECT_EQ(events[3].Label, Platform::CurrentPackageVersion().ToString());
}

TEST_F(MainFrameTest, ARowFollowsTheSeedersDownloadUntilItSeeds) {
    Testing::LoopbackSwarm swarm(fs::path(std::getenv("RIVULO_HOME")) / "swarm");
    std::string why;
    const fs::path file = Seed(swarm, "followed.bin", {{"followed.bin", (int64_t{2} << 20) + 5}}, 633, &why);
    ASSERT_FALSE(file.empty()) << why;
    settings.SetGlobalMaxDownloadSpeed(512);
    Make();
    frame->Navigate(std::vector<fs::path>{file});
    ASSERT_TRUE(WaitForEngine());
    QQuickItem* row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = FindItem(Page(), "TorrentRow_followed.bin")) != nullptr; }, 10000));
    QObject* item = row->property("torrent").value<QObject*>();
    ASSERT_NE(item, nullptr);
    std::vector<double> seen;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const double progress = item->property("progress").toDouble();
        if (seen.empty() || seen.back() != progress) {
            seen.push_back(progress);
        }
        return item->property("state").toString() == QStringLiteral("Seeding");
    }, 30000)) << item->property("state").toString().toStdString();
    EXPECT_GE(seen.size(), 3u);  // it went through partial progress
    EXPECT_DOUBLE_EQ(seen.back(), 100.0);
    EXPECT_TRUE(Swarm::SameFiles(swarm.Torrents()[0], downloads, &why)) << why;
}

TEST_F(MainFrameTest, TheInfoPageListsTheSeederAsAPeerAndItsPieceMapGrows) {
    Testing::LoopbackSwarm swarm(fs::path(std::getenv("RIVULO_HOME")) / "swarm");
    std::string why;
    const fs::path file = Seed(swarm, "detailed", Swarm::MixedFiles(int64_t{2} << 20), 634, &why);
    ASSERT_FALSE(file.empty()) << why;
    settings.SetGlobalMaxDownloadSpeed(400);
    Make();
    frame->Navigate(std::vector<fs::path>{file});
    ASSERT_TRUE(WaitForEngine());
    auto* list = ListViewModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->Torrents()->Count() == 1; }, 10000));
    // A click on the row opens the torrent's page (the row's own click, as the grid reports it).
    QObject* item = list->Torrents()->get(0);
    QMetaObject::invokeMethod(Page(), "openDetails", Q_ARG(QVariant, QVariant::fromValue(item)));
    ASSERT_EQ(frame->FrameWindow()->CurrentPageName(), QStringLiteral("TorrentInfoPage"));
    QObject* info = Page()->property("viewModel").value<QObject*>();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->property("name").toString(), QStringLiteral("detailed"));
    QQuickItem* peers = FindItem(Page(), "PeersGridView");
    ASSERT_NE(peers, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return peers->property("count").toInt() == 1; }, 10000));
    const QList<QObject*> rows = info->property("peers").value<QList<QObject*>>();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0]->property("address").toString().startsWith(QStringLiteral("127.0.0.1:")));
    // The ring's pieces grow while it downloads, to the whole torrent.
    double covered = 0;
    std::vector<double> seen;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        covered = 0;
        for (const QVariant& chunk : info->property("bitfield").toList()) {
            const QVariantMap map = chunk.toMap();
            covered += map.value(QStringLiteral("end")).toDouble() - map.value(QStringLiteral("start")).toDouble();
        }
        if (seen.empty() || covered > seen.back()) {
            seen.push_back(covered);
        }
        return covered > 0.999;
    }, 30000)) << covered;
    EXPECT_GE(seen.size(), 3u);
    // Back returns to the list.
    QTest::keyClick(Window(), Qt::Key_Backspace);
    EXPECT_EQ(frame->FrameWindow()->CurrentPageName(), QStringLiteral("MainPage"));
}

TEST_F(MainFrameTest, ControlADoubledSelectsAllThenClearsAndTheMenusSelectEntryAddsOne) {
    Make();
    frame->Navigate(std::string("launchatstartup:"));
    ASSERT_TRUE(WaitForEngine());
    auto* vm = ListViewModel();
    for (const char* name : {"one", "two"}) {
        const std::string magnet = std::string("magnet:?xt=urn:btih:") + (name[0] == 'o' ? std::string(40, 'a') : std::string(40, 'b')) +
                                   "&dn=" + name;
        frame->Navigate(magnet);
    }
    frame->FrameWindow()->GoBack();
    frame->FrameWindow()->GoBack();
    vm = ListViewModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->Torrents()->Count() == 2; }, 10000));
    QQuickItem* grid = FindItem(Page(), "ItemGridView");
    ASSERT_NE(grid, nullptr);
    Views::ViewRules::SetModifiersForTesting(Views::Rules::Modifiers{false, false, true});
    QTest::keyClick(Window(), Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->SelectedItemsCount() == 2; }, 3000));
    EXPECT_TRUE(vm->IsSelectionOn());
    QTest::keyClick(Window(), Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->SelectedItemsCount() == 0; }, 3000));
    Views::ViewRules::SetModifiersForTesting(Views::Rules::Modifiers{});
    // Escape leaves the selection mode; Backspace with no page below is not taken.
    QTest::keyClick(Window(), Qt::Key_Escape);
    EXPECT_FALSE(vm->IsSelectionOn());

    // The torrent menu's first entry selects the torrent it was opened for.
    QObject* second = vm->Torrents()->get(1);
    QVariantMap entry{{QStringLiteral("action"), QStringLiteral("Select")}};
    QMetaObject::invokeMethod(Page(), "runMenuEntry", Q_ARG(QVariant, entry), Q_ARG(QVariant, QVariant::fromValue(second)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->SelectedItemsCount() == 1; }, 3000));
    ASSERT_EQ(vm->SelectedItems().size(), 1u);
    EXPECT_EQ(vm->SelectedItems()[0], second);
    EXPECT_TRUE(vm->IsSelectionOn());
    // Its unselect entry takes it out again, and the selection mode ends with the last one.
    entry[QStringLiteral("action")] = QStringLiteral("UnSelect");
    QMetaObject::invokeMethod(Page(), "runMenuEntry", Q_ARG(QVariant, entry), Q_ARG(QVariant, QVariant::fromValue(second)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->SelectedItemsCount() == 0; }, 3000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !vm->IsSelectionOn(); }, 3000));
}

TEST_F(MainFrameTest, EachLayoutHasItsArrangementAndANarrowWindowStacksTheRows) {
    Make();
    frame->Navigate(std::string("launchatstartup:"));
    ASSERT_TRUE(WaitForEngine());
    Window()->resize(1200, 800);
    auto* vm = ListViewModel();
    QQuickItem* page = Page();
    struct Row {
        int mode;
        bool stacked;
        bool alternateRows;
    };
    for (const Row& row : {Row{0, true, true}, Row{1, false, false}, Row{2, false, false}}) {
        vm->SetViewCommand()->Execute(row.mode);
        QCoreApplication::processEvents();
        EXPECT_EQ(page->property("viewMode").toInt(), row.mode);
        EXPECT_EQ(page->property("stacked").toBool(), row.stacked) << row.mode;
        EXPECT_EQ(page->property("arrangement").toMap().value("alternateRows").toBool(), row.alternateRows) << row.mode;
        EXPECT_EQ(page->property("layout").toMap().value("isTable").toBool(), row.mode == 0);
    }
    EXPECT_EQ(settings.ViewMode(), 2);
    // Narrow: every layout stacks its rows compactly; mobile mode keeps the cards.
    Window()->resize(700, 800);
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->property("stacked").toBool());
    EXPECT_EQ(page->property("arrangement").toMap().value("containerStyle").toString(),
              QStringLiteral("CompactProgressGridViewItemStyle"));
    EXPECT_FALSE(page->property("mobileMode").toBool());
    Window()->resize(500, 800);
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->property("mobileMode").toBool());
    EXPECT_TRUE(FindItem(page, "NavControl")->property("mobileMode").toBool());
}

TEST_F(MainFrameTest, EachRemoveCommandKeepsOrRemovesTheFiles) {
    Testing::LoopbackSwarm swarm(fs::path(std::getenv("RIVULO_HOME")) / "swarm");
    std::string why;
    const fs::path file = Seed(swarm, "kept.bin", {{"kept.bin", 300000}}, 635, &why);
    ASSERT_FALSE(file.empty()) << why;
    Make();
    frame->Navigate(std::vector<fs::path>{file});
    ASSERT_TRUE(WaitForEngine());
    auto* vm = ListViewModel();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return vm->Torrents()->Count() == 1 && vm->Torrents()->get(0)->property("state").toString() == QStringLiteral("Seeding");
    }, 20000));
    const fs::path data = downloads / "kept.bin";
    ASSERT_TRUE(fs::exists(data));
    // Only the files: the row stays.
    vm->removeOnlyData(vm->Torrents()->get(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fs::exists(data); }, 10000));
    QTest::qWait(0);
    EXPECT_EQ(vm->Torrents()->Count(), 1);
    // The torrent, keeping its files: fetch them again first.
    std::ofstream(data) << "kept";
    vm->removeTorrent(vm->Torrents()->get(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->Torrents()->Count() == 0; }, 10000));
    EXPECT_TRUE(fs::exists(data));
}

TEST_F(MainFrameTest, WhatsNewShowsOnceAndEscapeClosesIt) {
    settings.SetIsShowWhatsNewNeedV13150(true);
    Make();
    frame->Navigate(std::string("launchatstartup:"));
    ASSERT_TRUE(WaitForEngine());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Page()->property("isWhatsNewOpen").toBool(); }, 3000));
    EXPECT_FALSE(settings.IsShowWhatsNewNeedV13150());
    QTest::keyClick(Window(), Qt::Key_Escape);
    EXPECT_FALSE(Page()->property("isWhatsNewOpen").toBool());
    frame->Navigate(std::string("launchatstartup:"));
    ASSERT_TRUE(WaitForEngine());
    QCoreApplication::processEvents();
    EXPECT_FALSE(Page()->property("isWhatsNewOpen").toBool());  // shown once
}

TEST_F(MainFrameTest, OfADropOnlyTheTorrentFileCountsWhateverTheCaseOfItsExtension) {
    const fs::path drop = fs::path(std::getenv("RIVULO_HOME")) / "drop";
    fs::create_directories(drop / "folder.torrent");
    std::ofstream(drop / "notes.txt") << "text";
    std::ofstream(drop / "X.TORRENT") << "d4:infod4:name1:xee";
    const QList<QUrl> urls = {QUrl::fromLocalFile(QString::fromStdString((drop / "folder.torrent").string())),
                              QUrl::fromLocalFile(QString::fromStdString((drop / "notes.txt").string())),
                              QUrl::fromLocalFile(QString::fromStdString((drop / "X.TORRENT").string())),
                              QUrl(QStringLiteral("https://example.invalid/a.torrent"))};
    EXPECT_EQ(Views::ViewRules::torrentFilesOf(urls), QStringList{QString::fromStdString((drop / "X.TORRENT").string())});
    EXPECT_TRUE(Views::ViewRules::torrentFilesOf({urls[0], urls[1]}).isEmpty());
}

TEST_F(MainFrameTest, HidingStartsOneSaveAndTheCloseQuitsOnlyOnceThatSaveIsDone) {
    Make();
    frame->Navigate(std::string("launchatstartup:"));
    ASSERT_TRUE(WaitForEngine());
    // Input waits for the page's push to end.
    QQuickItem* stack = FindItem(Window()->contentItem(), "frame");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stack->property("busy").toBool(); }, 5000));
    const int before = saves.Saved();
    saves.Hold();
    Window()->close();  // as the window manager's close does
    EXPECT_FALSE(Window()->isVisible());  // the window goes at once
    EXPECT_TRUE(frame->IsClosing());
    EXPECT_EQ(frame->SavesStarted(), 1);
    QTest::qWait(300);
    // The saves that finish on the pool are held there: no exit meanwhile.
    if (saves.Saved() - before - saves.OnUiThread() < 3) {
        EXPECT_TRUE(exits.empty());
    }
    saves.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !exits.empty(); }, 5000));
    EXPECT_EQ(exits, std::vector<int>{0});
    // The exit came after the whole save: the list, the resume data and the DHT nodes.
    EXPECT_GE(savedAtExit - before, 3);
    EXPECT_EQ(frame->SavesStarted(), 1);
}

}  // namespace
}  // namespace Rivulo

namespace Rivulo {
namespace {

QPointF CentreOf(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); }

// The info page's view command on a movie that is still downloading: the viewer page plays it
// over the real model; back returns to the info page, its play position is kept and its stream
// closed, and the page's view model lets go of the viewer.
TEST_F(MainFrameTest, AMovieStillDownloadingPlaysInTheViewerPageAndBackKeepsItsPlaceAndClosesItsStream) {
    const fs::path movie = Orvel::UI::Viewer::Testing::DownloadingMovie::MoviePath();
    Swarm::TorrentSpec spec;
    spec.name = movie.filename().string();
    spec.files = {{spec.name, static_cast<int64_t>(fs::file_size(movie))}};
    spec.pieceLength = 16384;
    const Swarm::GeneratedTorrent torrent = Swarm::Generate(spec, movie.parent_path(), Swarm::ExistingFiles{});
    Swarm::RawSeeder seeder(torrent, movie.parent_path(), "127.0.0.2");
    // About 20 s for the whole file: it is still downloading while it plays.
    const int64_t blocks = (torrent.totalLength + 16383) / 16384;
    seeder.SetPacing(std::chrono::microseconds(20'000'000 / std::max<int64_t>(blocks, 1)));
    const fs::path file = fs::path(std::getenv("RIVULO_HOME")) / "movie.torrent";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(torrent.metainfo.data()),
                                                static_cast<std::streamsize>(torrent.metainfo.size()));

    Make();
    frame->Navigate(std::vector<fs::path>{file});
    ASSERT_TRUE(WaitForEngine());
    auto* list = ListViewModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->Torrents()->Count() == 1; }, 10000));
    QMetaObject::invokeMethod(Page(), "openDetails", Q_ARG(QVariant, QVariant::fromValue(list->Torrents()->get(0))));
    ASSERT_EQ(frame->FrameWindow()->CurrentPageName(), QStringLiteral("TorrentInfoPage"));
    QObject* info = Page()->property("viewModel").value<QObject*>();
    QMetaObject::invokeMethod(info, "addPeer", Q_ARG(QString, QStringLiteral("127.0.0.2:%1").arg(seeder.Port())));
    QQuickItem* row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = FindItem(Page(), "File_movie")) != nullptr; }, 10000))
        << info->property("files").value<QList<QObject*>>().size() << " files";
    auto* item = qobject_cast<ViewModels::StreamableFileItem*>(info->property("files").value<QList<QObject*>>().value(0));
    ASSERT_NE(item, nullptr);
    QQuickItem* view = FindItem(Page(), "ViewFileButton");
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->isEnabled());  // nothing selected
    // Input waits for the page's push to end.
    QQuickItem* stack = FindItem(Window()->contentItem(), "frame");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stack->property("busy").toBool(); }, 5000));
    QTest::mouseMove(Window(), CentreOf(row).toPoint());
    QTest::mousePress(Window(), Qt::LeftButton, {}, CentreOf(row).toPoint());
    QTest::mouseRelease(Window(), Qt::LeftButton, {}, CentreOf(row).toPoint(), 20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isEnabled(); }, 5000))
        << info->property("selectedItems").value<QList<QObject*>>().size() << " selected";
    EXPECT_LT(item->property("progress").toDouble(), 100.0);
    // What the view command navigates with: the file, the files of its kind, the torrent.
    auto* details = qobject_cast<ViewModels::TorrentInfoViewModel*>(info);
    ASSERT_NE(details, nullptr);
    ASSERT_EQ(details->SelectedItems().size(), 1u);
    ViewModels::NavigationData data{details->SelectedItems()[0], details->SelectedItems(), details->TorrentData()};
    ASSERT_TRUE(frame->FrameWindow()->Navigate(QStringLiteral("ViewerPage"), QVariant::fromValue(data)));
    ASSERT_EQ(frame->FrameWindow()->CurrentPageName(), QStringLiteral("ViewerPage"));
    ASSERT_EQ(frame->FrameWindow()->CurrentPageName(), QStringLiteral("ViewerPage"));
    QPointer<QQuickItem> viewerPage = Page();
    auto* base = qobject_cast<Views::ViewerPageBase*>(viewerPage->property("viewerBase").value<QObject*>());
    ASSERT_NE(base, nullptr);
    auto* control = base->ControlViewModel();
    EXPECT_EQ(base->ViewModel()->ControlViewModel(), control);
    ASSERT_TRUE(QTest::qWaitFor([&] { return control->IsVideos() && control->Items().size() == 1; }, 10000));
    EXPECT_FALSE(control->CanDelete());
    EXPECT_FALSE(control->RotateVisible);
    EXPECT_TRUE(base->ViewModel()->ItemPath().endsWith(QStringLiteral("movie.mkv")));
    // It plays past 4 s while its file is still incomplete, from the stream of a downloading file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return control->PlayerPosition() > std::chrono::seconds(4); }, 30000))
        << std::chrono::duration_cast<std::chrono::milliseconds>(control->PlayerPosition()).count();
    EXPECT_LT(item->property("progress").toDouble(), 100.0);
    EXPECT_NE(item->CurrentStream(), nullptr);
    // Under Xvfb (QT_QPA_PLATFORM=xcb) with RIVULO_VIEWS_SHOTS set: two shots of the window half
    // a second of playing apart, which differ.
    if (const char* shots = std::getenv("RIVULO_VIEWS_SHOTS")) {
        const QImage first = Window()->grabWindow();
        const auto from = control->PlayerPosition();
        ASSERT_TRUE(QTest::qWaitFor([&] { return control->PlayerPosition() > from + std::chrono::milliseconds(500); }, 10000));
        const QImage second = Window()->grabWindow();
        EXPECT_NE(first, second);
        first.save(QString::fromLocal8Bit(shots) + QStringLiteral("/viewer-playing-1.png"));
        second.save(QString::fromLocal8Bit(shots) + QStringLiteral("/viewer-playing-2.png"));
    }
    // The title bar shown: the buttons in the theme's text colour (the title's own).
    EXPECT_EQ(base->TitleBarButtonForeground(), FindItem(viewerPage, "PageTitle")->property("color").value<QColor>());
    EXPECT_NE(base->TitleBarButtonForeground(), QColor(Qt::white));

    // The page's back button: back to the info page, the place kept (3 s earlier), the stream closed.
    QQuickItem* back = FindItem(viewerPage, "BackButton");
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stack->property("busy").toBool(); }, 5000));
    QTest::mouseClick(Window(), Qt::LeftButton, {}, CentreOf(back).toPoint());
    EXPECT_EQ(frame->FrameWindow()->CurrentPageName(), QStringLiteral("TorrentInfoPage"));
    if (const char* shots = std::getenv("RIVULO_VIEWS_SHOTS")) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !stack->property("busy").toBool(); }, 5000));
        Window()->grabWindow().save(QString::fromLocal8Bit(shots) + QStringLiteral("/viewer-back-to-info.png"));
    }
    EXPECT_GT(control->Settings().LoadPosition(item->property("name").toString().toStdString()), Orvel::Utils::TimeSpan{});
    EXPECT_EQ(item->CurrentStream(), nullptr);
    if (viewerPage) {
        EXPECT_EQ(base->ViewModel()->ControlViewModel(), nullptr);
    }
    seeder.Stop();
}

}  // namespace
}  // namespace Rivulo
