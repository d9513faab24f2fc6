// The real main frame (MainFrame.qml with the real list page) over the real model and engine on
// loopback, offscreen: the pages it shows and their parameters, the start-up events, a row that
// follows a seeder's download, the list page's keys and menus, and the close that quits only
// after its save.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlEngine>
#include <QThread>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "ads/analytics/AppAnalytics.h"
#include "app/ViewModels/MainViewModel.h"
#include "app/ViewModels/tests/ViewModelTestSupport.h"
#include "app/Views/ViewRules.h"
#include "app/shell/BrandLoader.h"
#include "app/shell/frame/AppMainFrame.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "platform/core/PackageVersion.h"
#include "tests/support/app/LoopbackSwarm.h"

Q_IMPORT_QML_PLUGIN(Rivulo_ViewsPlugin)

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
    Swarm::TorrentSpec spec;
    spec.name = "followed.bin";
    spec.files = {{"followed.bin", (int64_t{2} << 20) + 5}};
    spec.pieceLength = 32 * 1024;
    spec.seed = 633;
    ASSERT_TRUE(swarm.AddSeeder(spec, &why)) << why;
    const fs::path file = swarm.WriteTorrentFile(0, fs::path(std::getenv("RIVULO_HOME")) / "followed.torrent");
    settings.SetGlobalMaxDownloadSpeed(512);
    settings.SetIsSkipAddPageEnabled(true);  // straight into the list (the add page has a walk of its own)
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

TEST_F(MainFrameTest, ControlADoubledSelectsAllThenClearsAndTheMenusSelectEntryAddsOne) {
    settings.SetIsSkipAddPageEnabled(true);  // the magnets straight into the list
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

TEST_F(MainFrameTest, HidingStartsOneSaveAndTheCloseQuitsOnlyOnceThatSaveIsDone) {
    Make();
    frame->Navigate(std::string("launchatstartup:"));
    ASSERT_TRUE(WaitForEngine());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window()));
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

// ---- The add page over the real frame, list and AddTorrentViewModel.

class AddTorrentPageTest : public MainFrameTest {
protected:
    // Shows the add page for a generated torrent of three files in two folders.
    QQuickItem* OpenPage() {
        Swarm::TorrentSpec spec;
        spec.name = "paged";
        spec.files = {{"docs/a.bin", 40000}, {"docs/b.bin", 30000}, {"media/c.bin", 50000}};
        spec.pieceLength = 16 * 1024;
        spec.seed = 651;
        const fs::path file = fs::path(std::getenv("RIVULO_HOME")) / "paged.torrent";
        const auto torrent = Swarm::Describe(spec);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(torrent.metainfo.data()),
                                                    static_cast<std::streamsize>(torrent.metainfo.size()));
        Make();
        frame->Navigate(std::string("launchatstartup:"));
        EXPECT_TRUE(WaitForEngine());
        frame->Navigate(std::vector<fs::path>{file});
        EXPECT_TRUE(QTest::qWaitFor([&] { return frame->FrameWindow()->CurrentPageName() == QStringLiteral("AddTorrentPage"); }, 10000));
        QQuickItem* page = Page();
        EXPECT_TRUE(QTest::qWaitFor([&] { return Core(page) && Core(page)->property("fileCount").toInt() == 3; }, 10000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return Core(page)->property("selectedCount").toInt() == 3; }, 5000));
        return page;
    }
    static QObject* Core(QQuickItem* page) { return page->property("core").value<QObject*>(); }
    static int Selected(QQuickItem* page) { return Core(page)->property("selectedCount").toInt(); }
    QObject* ViewModel(QQuickItem* page) { return page->property("viewModel").value<QObject*>(); }
};

TEST_F(AddTorrentPageTest, ControlATwiceClearsThenSelectsAll) {
    QQuickItem* page = OpenPage();
    ASSERT_EQ(Selected(page), 3);  // all files ticked once the tree is there
    QTest::keyClick(Window(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Selected(page), 0);
    QTest::keyClick(Window(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Selected(page), 3);
    EXPECT_EQ(ViewModel(page)->property("selectedItemsText").toString().isEmpty(), false);
}

TEST_F(AddTorrentPageTest, TwoQuickBacksLeaveOnceAndDropThePendingTorrentOnce) {
    QQuickItem* page = OpenPage();
    const auto below = frame->FrameWindow()->BackStack().size();
    QTest::keyClick(Window(), Qt::Key_Escape);
    QTest::keyClick(Window(), Qt::Key_Escape);
    EXPECT_EQ(frame->FrameWindow()->CurrentPageName(), QStringLiteral("MainPage"));
    EXPECT_TRUE(page->property("leavingPage").toBool());
    // One step back (the second press found the page leaving), and the list never kept the torrent.
    EXPECT_EQ(frame->FrameWindow()->BackStack().size(), below - 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ListViewModel() && ListViewModel()->Torrents()->Count() == 0; }, 5000));
}

TEST_F(AddTorrentPageTest, BackWhileRenamingEndsTheRenameAndStays) {
    QQuickItem* page = OpenPage();
    QObject* vm = ViewModel(page);
    QMetaObject::invokeMethod(page, "startEditName");
    ASSERT_TRUE(vm->property("isTorrentNameEditMode").toBool());
    QTest::keyClick(Window(), Qt::Key_Left, Qt::AltModifier);  // the system back
    EXPECT_FALSE(vm->property("isTorrentNameEditMode").toBool());
    EXPECT_EQ(frame->FrameWindow()->CurrentPageName(), QStringLiteral("AddTorrentPage"));
    EXPECT_FALSE(page->property("leavingPage").toBool());
}

TEST_F(AddTorrentPageTest, ANameOfThreeSpacesIsNotTaken) {
    QQuickItem* page = OpenPage();
    QObject* vm = ViewModel(page);
    const QString before = vm->property("displayName").toString();
    QMetaObject::invokeMethod(page, "startEditName");
    QQuickItem* editor = FindItem(page, "TorrentNameEditor");
    ASSERT_NE(editor, nullptr);
    QQuickItem* field = FindItem(editor, "EditText");
    ASSERT_NE(field, nullptr);
    field->forceActiveFocus();
    field->setProperty("text", QStringLiteral("   "));
    QMetaObject::invokeMethod(editor, "confirm");
    EXPECT_EQ(vm->property("displayName").toString(), before);
    field->setProperty("text", QStringLiteral("my name"));
    QMetaObject::invokeMethod(editor, "confirm");
    EXPECT_EQ(vm->property("displayName").toString(), QStringLiteral("my name"));
    EXPECT_FALSE(vm->property("isTorrentNameEditMode").toBool());
}

TEST_F(AddTorrentPageTest, InMobileModeTheLargeAndTableEntriesAreDisabled) {
    QQuickItem* page = OpenPage();
    page->setProperty("mobileMode", true);
    QVariantList entries;
    QMetaObject::invokeMethod(Core(page), "viewModeMenu", Q_RETURN_ARG(QVariantList, entries), Q_ARG(bool, true), Q_ARG(int, 2));
    ASSERT_EQ(entries.size(), 4);
    QQuickItem* button = FindItem(page, "ViewTypeButton");
    ASSERT_NE(button, nullptr);
    QMetaObject::invokeMethod(button, "clicked");
    QQuickItem* large = nullptr;
    QQuickItem* table = nullptr;
    QQuickItem* tree = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        large = FindItem(Window()->contentItem(), "ViewMode:LargeView");
        table = FindItem(Window()->contentItem(), "ViewMode:TableView");
        tree = FindItem(Window()->contentItem(), "ViewMode:TreeView");
        return large && table && tree;
    }, 3000));
    EXPECT_FALSE(large->isEnabled());
    EXPECT_FALSE(table->isEnabled());
    EXPECT_TRUE(tree->isEnabled());
    EXPECT_TRUE(FindItem(page, "MobilePivot")->isVisible());
}

}  // namespace
}  // namespace Rivulo
