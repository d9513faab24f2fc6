// The real main frame (MainFrame.qml with the real list page) over the real model and engine on
// loopback, offscreen: the pages it shows and their parameters, the start-up events, a row that
// follows a seeder's download, the list page's keys and menus, and the close that quits only
// after its save.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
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
#include "ads/promotion/ui/AppsPromotionManager.h"
#include "ads/promotion/ui/tests/PromotionTestSupport.h"
#include "app/ViewModels/AddTorrentViewModel.h"
#include "app/ViewModels/AppPromotionManager.h"
#include "app/ViewModels/Items/StreamableFileItem.h"
#include "app/ViewModels/MainViewModel.h"
#include "app/ViewModels/TorrentInfoViewModel.h"
#include "app/ViewModels/ViewerViewModel.h"
#include "app/ViewModels/tests/ViewModelTestSupport.h"
#include "app/Views/ViewRules.h"
#include "app/Views/TorrentInfoPageCore.h"
#include "app/Views/ViewerPageBase.h"
#include "app/Views/tests/MainFrameFixture.h"
#include "app/shell/BrandLoader.h"
#include "app/shell/frame/AppMainFrame.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "platform/core/PackageVersion.h"
#include "lib/utils/SettingsOption.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/app/LoopbackSwarm.h"
#include "tests/swarm/support/RawPeer.h"
#include "viewer/tests/support/DownloadingMovie.h"

Q_IMPORT_QML_PLUGIN(Rivulo_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_Views_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(AppPromotion_UWPPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_ViewerPlugin)

namespace Rivulo {
namespace {

QPointF CentreOf(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); }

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
    // Other parts of the start send events of their own: wait for the whole batch.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto now = analytics->Calls();
        const auto first = std::find(now.begin(), now.end(), "TrackEvent Settings ThemeName");
        return first != now.end() && now.end() - first >= 4;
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

TEST_F(MainFrameTest, TheInfoPageListsTheSeederAsAPeerAndItsPieceMapGrows) {
    Testing::LoopbackSwarm swarm(fs::path(std::getenv("RIVULO_HOME")) / "swarm");
    std::string why;
    const fs::path file = Seed(swarm, "detailed", Swarm::MixedFiles(int64_t{2} << 20), 634, &why);
    ASSERT_FALSE(file.empty()) << why;
    settings.SetGlobalMaxDownloadSpeed(400);
    settings.SetIsSkipAddPageEnabled(true);  // straight into the list (the add page has tests of its own)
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

// The info page's tree over a torrent still downloading: the select button and taps check files
// and folders (the view model's selection follows), a context menu's priority acts on the clicked
// node alone (the selection cleared) or, on a checked node, on the selection; the page menu is
// not offered over the peers; a drag of files not yet downloaded is refused; mobile mode takes
// the page's menu entry out and puts it back after the shell's four.
TEST_F(MainFrameTest, TheInfoPagesTreeSelectsItsMenusActOnTheNodeOrTheSelectionAndItsEntryReturns) {
    Testing::LoopbackSwarm swarm(fs::path(std::getenv("RIVULO_HOME")) / "swarm");
    std::string why;
    const fs::path file = Seed(swarm, "tree", Swarm::MixedFiles(int64_t{2} << 20), 635, &why);
    ASSERT_FALSE(file.empty()) << why;
    settings.SetGlobalMaxDownloadSpeed(1);  // nothing completes while the test runs
    settings.SetIsSkipAddPageEnabled(true);
    Make();
    frame->Navigate(std::vector<fs::path>{file});
    ASSERT_TRUE(WaitForEngine());
    auto* list = ListViewModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->Torrents()->Count() == 1; }, 10000));
    QMetaObject::invokeMethod(Page(), "openDetails", Q_ARG(QVariant, QVariant::fromValue(list->Torrents()->get(0))));
    ASSERT_EQ(frame->FrameWindow()->CurrentPageName(), QStringLiteral("TorrentInfoPage"));
    auto* info = qobject_cast<ViewModels::TorrentInfoViewModel*>(Page()->property("viewModel").value<QObject*>());
    ASSERT_NE(info, nullptr);
    auto* core = qobject_cast<Views::TorrentInfoPageCore*>(Page()->property("core").value<QObject*>());
    ASSERT_NE(core, nullptr);
    QQuickItem* readme = nullptr;
    QQuickItem* audio = nullptr;
    QQuickItem* video = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        readme = FindItem(Page(), "row:readme.txt");
        audio = FindItem(Page(), "row:audio");
        video = FindItem(Page(), "row:video");
        return readme && audio && video && readme->isVisible();
    }, 10000));
    QQuickItem* stack = FindItem(Window()->contentItem(), "frame");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stack->property("busy").toBool(); }, 5000));
    // (The torrent's paths keep their own separator.)
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& item : info->SelectedItems()) {
            out.emplace_back(item->File()->Path());
        }
        return out;
    };
    auto priorityOf = [&](const std::string& path) {
        for (const auto& item : *info->Files()) {
            if (item->File()->Path() == path) {
                return item->File()->Priority();
            }
        }
        return Zelvano::Common::Priority::Immediate;
    };

    // The select button turns the check boxes on; taps check a file, then a folder.
    QQuickItem* select = FindItem(Page(), "SelectAppBarButton");
    ASSERT_NE(select, nullptr);
    QTest::mouseClick(Window(), Qt::LeftButton, {}, CentreOf(select).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->IsSelectionOn(); }, 3000));
    QTest::mouseClick(Window(), Qt::LeftButton, {}, CentreOf(readme).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->SelectedItems().size() == 1; }, 3000));
    EXPECT_EQ(names(), (std::vector<std::string>{"readme.txt"}));
    QTest::mouseClick(Window(), Qt::LeftButton, {}, CentreOf(video).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->SelectedItems().size() == 3; }, 3000));
    EXPECT_EQ(names(), (std::vector<std::string>{"video\\part1.mkv", "video\\part2.mkv", "readme.txt"}));

    // The audio folder's menu (unchecked, its songs stream and are incomplete).
    const QVariant audioNode = audio->property("item");
    const QVariantList menu = core->itemMenu(audioNode);
    QStringList keys;
    QVariantList priorities;
    for (const QVariant& entry : menu) {
        keys << entry.toMap().value(QStringLiteral("key")).toString();
        if (keys.back() == QLatin1String("PriorityMenuItem/Text")) {
            priorities = entry.toMap().value(QStringLiteral("items")).toList();
        }
    }
    EXPECT_EQ(keys, (QStringList{"SelectMenuItem/Text", "", "PriorityMenuItem/Text", "ViewMenuItem/Text", "OpenWithMenuItem/Text"}));
    ASSERT_EQ(priorities.size(), 5);
    EXPECT_EQ(priorities[0].toMap().value(QStringLiteral("key")).toString(), QStringLiteral("StreamingPriorityItem/Text"));
    // Its Low entry: the selection goes, the songs alone become Low.
    QVariantMap low = priorities[3].toMap();
    QMetaObject::invokeMethod(Page(), "runMenuEntry", Q_ARG(QVariant, low), Q_ARG(QVariant, audioNode));
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->SelectedItems().empty(); }, 3000));
    EXPECT_EQ(priorityOf("audio\\track01.flac"), Zelvano::Common::Priority::Low);
    EXPECT_EQ(priorityOf("audio\\track02.flac"), Zelvano::Common::Priority::Low);
    EXPECT_EQ(priorityOf("readme.txt"), Zelvano::Common::Priority::Normal);
    EXPECT_EQ(priorityOf("video\\part1.mkv"), Zelvano::Common::Priority::Normal);
    // A checked file's High entry acts on the selection: the video folder checked again.
    info->SetIsSelectionOn(true);
    QTest::mouseClick(Window(), Qt::LeftButton, {}, CentreOf(video).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->SelectedItems().size() == 2; }, 3000));
    const QVariant videoNode = video->property("item");
    EXPECT_TRUE(core->isChecked(videoNode));
    QVariantMap high = low;
    high[QStringLiteral("parameter")] = 8;
    QMetaObject::invokeMethod(Page(), "runMenuEntry", Q_ARG(QVariant, high), Q_ARG(QVariant, videoNode));
    EXPECT_EQ(info->SelectedItems().size(), 2u);
    EXPECT_EQ(priorityOf("video\\part1.mkv"), Zelvano::Common::Priority::High);
    EXPECT_EQ(priorityOf("video\\part2.mkv"), Zelvano::Common::Priority::High);
    EXPECT_EQ(priorityOf("readme.txt"), Zelvano::Common::Priority::Normal);

    // Nothing is downloaded: a drag of the selection is refused.
    EXPECT_TRUE(core->DragFiles(videoNode).empty());
    EXPECT_FALSE(core->startDrag(video, videoNode));
    // The page menu is not offered over the peers.
    EXPECT_FALSE(core->pageMenu(false).isEmpty());
    QQuickItem* peersButton = FindItem(Page(), "PeersButton");
    QTest::mouseClick(Window(), Qt::LeftButton, {}, CentreOf(peersButton).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !info->IsFilesVisible(); }, 3000));
    EXPECT_TRUE(core->pageMenu(false).isEmpty());

    // Mobile mode takes the side list's entry out of the menu; it comes back after the shell's four.
    QQuickItem* nav = FindItem(Page(), "NavControl");
    auto entryAt = [&](int index) {
        return nav->property("menuItems").toList().value(index).toMap().value(QStringLiteral("labelKey")).toString();
    };
    EXPECT_EQ(entryAt(4), QStringLiteral("TorrentsPanelHeader/Text"));
    Page()->setProperty("mobileMode", true);
    EXPECT_NE(entryAt(4), QStringLiteral("TorrentsPanelHeader/Text"));
    Page()->setProperty("mobileMode", false);
    EXPECT_EQ(entryAt(4), QStringLiteral("TorrentsPanelHeader/Text"));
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
    settings.SetIsSkipAddPageEnabled(true);  // straight into the list (the add page has tests of its own)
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

// ---- The add page over the real frame, list and AddTorrentViewModel.

TEST_F(AddTorrentPageTest, ControlATwiceClearsThenSelectsAll) {
    QQuickItem* page = OpenPage();
    ASSERT_EQ(Selected(page), 3);  // all files ticked once the tree is there
    QTest::keyClick(Window(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Selected(page), 0);
    QTest::keyClick(Window(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Selected(page), 3);
    EXPECT_EQ(ViewModel(page)->property("selectedItemsText").toString().isEmpty(), false);
}

TEST_F(AddTorrentPageTest, AFolderOfManyFilesUncheckedInTheTreeLeavesExactlyTheOtherFolderTicked) {
    std::vector<Swarm::FileSpec> files;
    for (int i = 0; i < 800; ++i) {
        files.push_back({(i < 400 ? "docs/f" : "media/f") + std::to_string(i) + ".bin", 16});
    }
    QQuickItem* page = OpenPage(std::move(files));
    auto* vm = qobject_cast<ViewModels::AddTorrentViewModel*>(ViewModel(page));
    ASSERT_NE(vm, nullptr);
    QObject* tree = page->property("treeCore").value<QObject*>();
    ASSERT_NE(tree, nullptr);
    auto ticked = [&](std::string_view folder) {
        int count = 0;
        for (const auto& item : *vm->Files()) {
            count += vm->IsFileSelected(item->File().get()) && item->File()->Path().starts_with(folder) ? 1 : 0;
        }
        return count;
    };
    // The first row is "docs", as its check box leaves it: unchecked, then checked again.
    for (int state : {0, 2}) {
        QMetaObject::invokeMethod(tree, "toggle", Q_ARG(int, 0), Q_ARG(int, state));
        // The grid behind the tree goes over its cells later: that pass must change nothing.
        QTest::qWait(50);
        EXPECT_EQ(ticked("docs"), state == 2 ? 400 : 0) << state;
        EXPECT_EQ(ticked("media"), 400) << state;
        EXPECT_EQ(Selected(page), state == 2 ? 800 : 400) << state;
    }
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

// The navigation menu's more-apps entry over the real promotion (its manager made after the local
// server option, as the app's is at start).
class PromotionEntryTest : public MainFrameTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        Orvel::UI::UITools::SetMessageDialogPresenter(presenter);
    }
    void TearDown() override {
        MainFrameTest::TearDown();
        promotion.reset();
        manager.reset();
        Orvel::UI::UITools::SetMessageDialogPresenter(nullptr);
        Orvel::Utils::SettingsOption().SetOption(std::string(), "PromotionServerAddress");
    }
    void Start(const std::string& server) {
        Orvel::Utils::SettingsOption().SetOption(server, "PromotionServerAddress");
        manager = std::make_unique<AppPromotion::UWP::AppsPromotionManager>();
        promotion = std::make_shared<ViewModels::AppPromotionManager>(*manager);
        Make();
        // After the frame's own set (its add navigator), as the app's set has it.
        auto services = std::make_shared<ViewModels::ViewModelServices>(*ViewModels::ViewModelServices::Current());
        services->Promotion = promotion;
        ViewModels::ViewModelServices::SetCurrent(services);
        frame->Navigate(std::string("launchatstartup:"));
        ASSERT_TRUE(WaitForEngine());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window()));
    }
    // A click on the menu's more-apps entry, as the user gives it.
    void ClickMoreApps() {
        QQuickItem* entry = FindItem(Page(), "AppsCharmCommand");
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return entry->isVisible() && entry->width() > 0; }, 5000));
        // The glyph end: the compact pane shows only the glyphs.
        const QPointF centre = entry->mapToScene(QPointF(std::min(20.0, entry->width() / 2), entry->height() / 2));
        QTest::mouseClick(Window(), Qt::LeftButton, {}, centre.toPoint());
    }
    AppPromotion::UWP::PromotionDetailControl* Popup() const {
        const auto popups = Window()->contentItem()->findChildren<AppPromotion::UWP::PromotionDetailControl*>();
        for (auto* popup : popups) {
            if (popup->IsOpen()) {
                return popup;
            }
        }
        return nullptr;
    }
    QObject* BackHook() const {
        QQmlComponent component(qmlEngine(Window()));
        component.setData("import QtQml\nimport Rivulo.Views\nQtObject { readonly property QtObject hook: PromotionBack }\n",
                          QUrl());
        std::unique_ptr<QObject> made(component.create());
        return made ? made->property("hook").value<QObject*>() : nullptr;
    }

    std::shared_ptr<AppPromotion::UWP::Testing::RecordingPresenter> presenter =
        std::make_shared<AppPromotion::UWP::Testing::RecordingPresenter>();
    std::unique_ptr<AppPromotion::UWP::AppsPromotionManager> manager;
    std::shared_ptr<ViewModels::AppPromotionManager> promotion;
};

TEST_F(PromotionEntryTest, TheMoreAppsEntryShowsThePromotionAndABackRequestClosesItBeforeThePageSeesIt) {
    using AppPromotion::UWP::Testing::AppXml;
    Testing::TempDir folder;
    Testing::ScriptedHttpServer server(folder.Path(), {});
    server.SetScript({{"/promotion2/PromoApps.xml", nlohmann::json::array({{{"raw", "<PromoApps default='" + server.Url("/list.xml") + "'/>"}}})},
                      {"/list.xml", nlohmann::json::array({{{"raw", "<Apps>" + AppXml("One", "maker.one") + AppXml("Two", "maker.two") +
                                                                        "</Apps>"}}})}});
    ASSERT_NO_FATAL_FAILURE(Start(server.Url("")));
    NavigationFrame* inner = frame->FrameWindow();
    const QStringList stack = inner->BackStack();
    QObject* hook = BackHook();
    ASSERT_NE(hook, nullptr);
    EXPECT_TRUE(hook->property("action").isNull() || !hook->property("action").isValid());

    for (const char* way : {"Alt+Left", "Escape"}) {
        ASSERT_NO_FATAL_FAILURE(ClickMoreApps());
        AppPromotion::UWP::PromotionDetailControl* popup = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            popup = Popup();
            return popup != nullptr && popup->DetailViewModel() != nullptr && popup->DetailViewModel()->Applications().size() == 2;
        }, 10000)) << way;
        EXPECT_TRUE(promotion->IsShowing());
        EXPECT_FALSE(hook->property("action").isNull()) << way;  // the pages' back goes to the promotion first
        EXPECT_EQ(server.Requests("/list.xml").size(), std::string(way) == "Escape" ? 2u : 1u);

        if (std::string(way) == "Alt+Left") {
            QTest::keyClick(Window(), Qt::Key_Left, Qt::AltModifier);  // the page's back request
        } else {
            QTest::keyClick(Window(), Qt::Key_Escape);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !promotion->IsShowing() && Popup() == nullptr; }, 5000)) << way;
        EXPECT_TRUE(hook->property("action").isNull()) << way;
        EXPECT_EQ(inner->CurrentPageName(), QStringLiteral("MainPage")) << way;
        EXPECT_EQ(inner->BackStack(), stack) << way;
    }
    EXPECT_TRUE(presenter->shown.empty());
    // With the popup closed a back request is the page's again: the hook takes nothing.
    EXPECT_FALSE(promotion->HandleBack());
}

TEST_F(PromotionEntryTest, WithoutAPromotionServerTheEntryTellsTheServiceIsNotAvailableAndStaysUsable) {
    ASSERT_NO_FATAL_FAILURE(Start(""));
    ASSERT_TRUE(manager->PromoApplicationsXmlUrl().isEmpty());
    for (size_t click = 1; click <= 2; ++click) {
        ASSERT_NO_FATAL_FAILURE(ClickMoreApps());
        ASSERT_TRUE(QTest::qWaitFor([&] { return presenter->shown.size() == click; }, 5000)) << click;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !promotion->IsShowing() && Popup() == nullptr; }, 5000)) << click;
    }
    EXPECT_FALSE(presenter->shown.front().empty());
    EXPECT_EQ(presenter->shown.front(), presenter->shown.back());
    EXPECT_EQ(frame->FrameWindow()->CurrentPageName(), QStringLiteral("MainPage"));
}

}  // namespace
}  // namespace Rivulo

namespace Rivulo {
namespace {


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

    settings.SetIsSkipAddPageEnabled(true);  // straight into the list (the add page has tests of its own)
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
    // The file tree's row (the stored layout is the tree).
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = FindItem(Page(), "row:movie.mkv")) != nullptr && row->isVisible(); }, 10000))
        << info->property("files").value<QList<QObject*>>().size() << " files";
    auto* item = qobject_cast<ViewModels::StreamableFileItem*>(info->property("files").value<QList<QObject*>>().value(0));
    ASSERT_NE(item, nullptr);
    QQuickItem* view = FindItem(Page(), "ViewFileButton");
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->isEnabled());  // nothing selected
    // Input waits for the page's push to end.
    QQuickItem* stack = FindItem(Window()->contentItem(), "frame");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stack->property("busy").toBool(); }, 5000));
    // The select button turns the tree's check boxes on; a tap on the row then checks it.
    QQuickItem* select = FindItem(Page(), "SelectAppBarButton");
    ASSERT_NE(select, nullptr);
    QTest::mouseClick(Window(), Qt::LeftButton, {}, CentreOf(select).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->property("isSelectionOn").toBool(); }, 3000));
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
    QTest::mouseClick(Window(), Qt::LeftButton, {}, CentreOf(view).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->FrameWindow()->CurrentPageName() == QStringLiteral("ViewerPage"); }, 5000));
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
    // The title bar shown: the buttons in the theme's text colour (the title's own).
    EXPECT_EQ(base->TitleBarButtonForeground(), FindItem(viewerPage, "PageTitle")->property("color").value<QColor>());
    EXPECT_NE(base->TitleBarButtonForeground(), QColor(Qt::white));
    QQuickItem* back = FindItem(viewerPage, "BackButton");
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stack->property("busy").toBool(); }, 5000));
    // (The movie lasts 6 s: what follows the 4 s mark up to the back click stays short, or the
    // movie would end and start again before the click.)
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

    // Full screen collapses the title bar: its buttons are recorded white.
    QObject* viewer = base->ViewerObject();
    ASSERT_NE(viewer, nullptr);
    QQuickItem* titleBar = FindItem(viewerPage, "TitleBarGrid");
    ASSERT_NE(titleBar, nullptr);
    EXPECT_TRUE(back->isVisible());
    QMetaObject::invokeMethod(viewer, "toggleFullScreenMode");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !titleBar->isVisible(); }, 5000));
    EXPECT_EQ(base->TitleBarButtonForeground(), QColor(Qt::white));
    // A back request there (what Backspace, Alt+Left and the mouse's back button ask the page): the
    // viewer's own back leaves full screen, then the frame goes back to the info page, handled; the
    // place kept (3 s earlier), the stream closed.
    QVariant handled;
    ASSERT_TRUE(QMetaObject::invokeMethod(viewerPage, "requestBack", Q_RETURN_ARG(QVariant, handled)));
    EXPECT_TRUE(handled.toBool());
    EXPECT_FALSE(viewer->property("isFullScreen").toBool());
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
