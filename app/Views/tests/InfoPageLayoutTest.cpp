// The torrent page's arrangements over the real frame, model and engine on loopback, offscreen:
// the narrow layout turning to the files panel, the mobile pivot taking the files and peers and
// the information panel and giving them back, and the move of focus into the menu.

#include "app/Views/tests/MainFrameFixture.h"

#include <QJSValue>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <fstream>

#include "app/ViewModels/MainViewModel.h"
#include "app/ViewModels/TorrentInfoViewModel.h"
#include "app/Views/TorrentInfoPageCore.h"
#include "app/shell/tests/ThemeTestSupport.h"
#include "app/shell/theme/ThemeManager.h"
#include "tests/support/QuickTestSupport.h"
#include "tests/support/app/LoopbackSwarm.h"

namespace Rivulo {
namespace {

namespace fs = std::filesystem;

class InfoPageLayoutTest : public MainFrameTest {
protected:
    // The torrent page of one seeded torrent (and, with `second`, another one in the list), at
    // 1200 × 800; downloading at 1 KiB/s unless `unlimited`.
    void Open(bool second = false, bool unlimited = false) {
        swarm = std::make_unique<Testing::LoopbackSwarm>(fs::path(std::getenv("RIVULO_HOME")) / "swarm");
        std::string why;
        std::vector<fs::path> files{Seed(*swarm, "arranged", {{"a.bin", 200000}, {"b.bin", 100000}}, 811, &why)};
        ASSERT_FALSE(files[0].empty()) << why;
        if (second) {
            Swarm::TorrentSpec spec;
            spec.name = "second";
            spec.files = {{"c.bin", 100000}};
            spec.pieceLength = 32 * 1024;
            spec.seed = 812;
            ASSERT_TRUE(swarm->AddSeeder(spec, &why)) << why;
            files.push_back(swarm->WriteTorrentFile(1, fs::path(std::getenv("RIVULO_HOME")) / "second.torrent"));
        }
        settings.SetGlobalMaxDownloadSpeed(unlimited ? 0 : 1);
        settings.SetIsSkipAddPageEnabled(true);
        Make();
        // The folder picker answers as the test says, and the error toasts are recorded
        // (installed after the frame's own set).
        auto services = std::make_shared<ViewModels::ViewModelServices>(*ViewModels::ViewModelServices::Current());
        services->Picker = picker;
        services->Toasts = toasts;
        ViewModels::ViewModelServices::SetCurrent(services);
        frame->Navigate(files);
        ASSERT_TRUE(WaitForEngine());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window()));
        Window()->resize(1200, 800);
        auto* list = ListViewModel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->Torrents()->Count() == static_cast<int>(files.size()); }, 10000));
        QMetaObject::invokeMethod(Page(), "openDetails", Q_ARG(QVariant, QVariant::fromValue(list->Torrents()->get(0))));
        ASSERT_EQ(frame->FrameWindow()->CurrentPageName(), QStringLiteral("TorrentInfoPage"));
        info = qobject_cast<ViewModels::TorrentInfoViewModel*>(Page()->property("viewModel").value<QObject*>());
        ASSERT_NE(info, nullptr);
        QQuickItem* stack = FindItem(Window()->contentItem(), "frame");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !stack->property("busy").toBool(); }, 5000));
    }
    QString ParentName(const char* name) const {
        QQuickItem* item = FindItem(Page(), name);
        return item && item->parentItem() ? item->parentItem()->objectName() : QString();
    }

    void Click(const char* name) {
        QQuickItem* item = FindItem(Page(), QString::fromLatin1(name));
        ASSERT_NE(item, nullptr) << name;
        QTest::mouseClick(Window(), Qt::LeftButton, {}, item->mapToScene({item->width() / 2, item->height() / 2}).toPoint());
    }

    // A folder picker answering with the test's choice.
    class ChosenFolder final : public ViewModels::IFilePicker {
    public:
        Platform::Task<std::vector<fs::path>> PickFilesAsync(QString, QStringList, bool) override {
            co_return std::vector<fs::path>{};
        }
        Platform::Task<std::optional<fs::path>> PickFolderAsync(QString settingsId) override {
            ids.push_back(settingsId);
            co_return answer;
        }
        std::optional<fs::path> answer;
        std::vector<QString> ids;
    };

    std::shared_ptr<ChosenFolder> picker = std::make_shared<ChosenFolder>();
    std::shared_ptr<ViewModels::Testing::RecordingToasts> toasts = std::make_shared<ViewModels::Testing::RecordingToasts>();
    std::unique_ptr<Model::ThemeManager> themeService;  // outlives the frame (TearDown)
    std::unique_ptr<Testing::LoopbackSwarm> swarm;
    ViewModels::TorrentInfoViewModel* info = nullptr;
};

TEST_F(InfoPageLayoutTest, TheNarrowLayoutTurnsToTheFilesAndMobileModeMovesBothPanelsIntoThePivotAndBack) {
    Open();
    QQuickItem* page = Page();
    EXPECT_EQ(ParentName("ItemsBlock"), QStringLiteral("ItemsBlockContainer"));
    EXPECT_EQ(ParentName("InfoPanel"), QStringLiteral("InfoPanelContainer"));
    EXPECT_TRUE(FindItem(page, "InfoPanel")->isVisible());
    EXPECT_EQ(FindItem(page, "MobilePivot"), nullptr);  // made when mobile mode first comes
    QQuickItem* speedLimit = FindItem(page, "SpeedLimit");
    QQuickItem* compactLimit = FindItem(page, "AppBarSpeedLimit");
    ASSERT_TRUE(speedLimit && compactLimit);
    EXPECT_TRUE(speedLimit->isVisible());
    EXPECT_FALSE(compactLimit->isVisible());
    EXPECT_NE(speedLimit->property("viewModel").value<QObject*>(), nullptr);
    // The information panel: the torrent's own figures, and the app's status panel following
    // every torrent while it shows.
    QQuickItem* general = FindItem(page, "GeneralInfoPanel");
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(QString::fromLatin1(general->metaObject()->className()).section('_', 0, 0), QStringLiteral("DownloadInfoControl"));
    QObject* statusTimer = general->findChild<QObject*>(QStringLiteral("_updateTimer"));
    ASSERT_NE(statusTimer, nullptr);
    EXPECT_TRUE(statusTimer->property("running").toBool());
    auto valueOf = [&](QQuickItem* within, const char* name) {
        QQuickItem* pair = FindItem(within, name);
        QQuickItem* value = pair ? FindItem(pair, "ValueText") : nullptr;
        return value ? value->property("text").toString() : QStringLiteral("(none)");
    };
    EXPECT_TRUE(valueOf(general, "TorrentsCount").contains(QLatin1Char('1'))) << valueOf(general, "TorrentsCount").toStdString();
    EXPECT_FALSE(valueOf(general, "DhtInfo").isEmpty());
    QQuickItem* figures = FindItem(page, "TorrentFigures");
    ASSERT_NE(figures, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return valueOf(figures, "Seeds") == QStringLiteral("1"); }, 10000))
        << valueOf(figures, "Seeds").toStdString();
    EXPECT_EQ(valueOf(figures, "DownloadingSpeed"), info->DownloadingSpeed());
    // A wide file row: its progress bar, percentage, size and priority.
    QQuickItem* fileRow = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (fileRow = FindItem(page, "row:a.bin")) != nullptr && fileRow->width() > 0; }, 5000));
    EXPECT_TRUE(FindItem(fileRow, "FileFigures")->isVisible());
    EXPECT_FALSE(FindItem(fileRow, "CompactFileFigures")->isVisible());

    // The peers shown, then the window narrows: the files panel comes, the information goes.
    QTest::mouseClick(Window(), Qt::LeftButton, {}, FindItem(page, "PeersButton")->mapToScene({10, 10}).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->IsPeersVisible() && !info->IsFilesVisible(); }, 3000));
    Window()->resize(700, 800);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->property("narrow").toBool(); }, 3000));
    EXPECT_TRUE(info->IsFilesVisible());
    EXPECT_FALSE(info->IsPeersVisible());
    EXPECT_TRUE(FindItem(page, "FilesButton")->property("checked").toBool());
    // The files take the whole width the information leaves.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return FindItem(page, "ItemsBlockContainer")->width() == FindItem(page, "PageRoot")->width();
    }, 3000)) << FindItem(page, "ItemsBlockContainer")->width() << " of " << FindItem(page, "PageRoot")->width();
    EXPECT_FALSE(FindItem(page, "InfoPanelContainer")->isVisible());
    EXPECT_FALSE(statusTimer->property("running").toBool());  // hidden, it follows nothing
    EXPECT_FALSE(speedLimit->isVisible());  // the compact one in the narrow layout
    EXPECT_TRUE(compactLimit->isVisible());
    EXPECT_FALSE(page->property("mobileMode").toBool());
    // In the narrow layout the peers can still be chosen.
    QTest::mouseClick(Window(), Qt::LeftButton, {}, FindItem(page, "PeersButton")->mapToScene({10, 10}).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->IsPeersVisible(); }, 3000));

    // Mobile mode: the pivot holds the files and peers in its first item, the information in its second.
    Window()->resize(480, 800);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->property("mobileMode").toBool(); }, 3000));
    QQuickItem* pivot = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (pivot = FindItem(page, "MobilePivot")) != nullptr && pivot->isVisible(); }, 3000));
    EXPECT_EQ(ParentName("ItemsBlock"), QStringLiteral("ItemsPivotContainer"));
    EXPECT_EQ(ParentName("InfoPanel"), QStringLiteral("InfoPivotContainer"));
    EXPECT_FALSE(FindItem(page, "ItemsBlockContainer")->isVisible());
    QQuickItem* items = FindItem(page, "ItemsBlock");
    EXPECT_TRUE(QTest::qWaitFor([&] { return items->isVisible() && items->width() > 0 && items->height() > 0; }, 3000));
    // At a phone's width the file rows keep their figures, compact: the percentage and size at
    // the end (the name elided before them) and the progress as a line along the foot.
    QTest::mouseClick(Window(), Qt::LeftButton, {}, FindItem(page, "FilesButton")->mapToScene({10, 10}).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->IsFilesVisible(); }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return (fileRow = FindItem(page, "row:a.bin")) != nullptr && fileRow->isVisible() && fileRow->width() > 0; }, 3000));
    EXPECT_LT(fileRow->width(), 640);
    QQuickItem* compactFigures = FindItem(fileRow, "CompactFileFigures");
    ASSERT_NE(compactFigures, nullptr);
    EXPECT_TRUE(compactFigures->isVisible());
    EXPECT_FALSE(FindItem(fileRow, "FileFigures")->isVisible());
    EXPECT_TRUE(compactFigures->property("text").toString().contains(QLatin1Char('%'))) << compactFigures->property("text").toString().toStdString();
    QQuickItem* line = FindItem(fileRow, "CompactProgress");
    EXPECT_TRUE(line->isVisible());
    EXPECT_GT(line->width(), fileRow->width() / 2);
    QQuickItem* header = FindItem(fileRow, "Header");
    EXPECT_LE(header->mapToItem(fileRow, {header->width(), 0}).x(), compactFigures->mapToItem(fileRow, {0, 0}).x());
    EXPECT_EQ(pivot->property("currentIndex").toInt(), 0);
    pivot->setProperty("currentIndex", 1);
    QQuickItem* infoPanel = FindItem(page, "InfoPanel");
    EXPECT_TRUE(QTest::qWaitFor([&] { return infoPanel->isVisible() && infoPanel->width() > 0; }, 3000));
    EXPECT_TRUE(statusTimer->property("running").toBool());

    // Back on the desktop both return to their places and the pivot hides.
    Window()->resize(1200, 800);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->property("mobileMode").toBool(); }, 3000));
    EXPECT_EQ(ParentName("ItemsBlock"), QStringLiteral("ItemsBlockContainer"));
    EXPECT_EQ(ParentName("InfoPanel"), QStringLiteral("InfoPanelContainer"));
    EXPECT_FALSE(pivot->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return infoPanel->isVisible() && infoPanel->width() > 0; }, 3000));
    EXPECT_TRUE(items->isVisible());
}

TEST_F(InfoPageLayoutTest, LeftFromTheFilesTakesFocusIntoTheMenuUnlessASettingsPaneIsOpenAndFromTheSideListAlways) {
    Open();
    QQuickItem* page = Page();
    QQuickItem* nav = FindItem(page, "NavControl");
    ASSERT_NE(nav, nullptr);
    ASSERT_FALSE(nav->property("isNavigationOpen").toBool());
    QVariant command = page->property("moveToHamburgerCommand");
    auto canExecute = [&] {
        QJSValue value = command.value<QJSValue>();
        return value.property(QStringLiteral("canExecute")).call().toBool();
    };

    // Focus beside the page's places: nothing.
    FindItem(page, "FilterBox")->forceActiveFocus();
    EXPECT_FALSE(canExecute());

    // The files with a settings pane open: the page's command does not run.
    QQuickItem* files = FindItem(page, "HierarchyElement");
    nav->setProperty("openedSubPane", 3);
    files->forceActiveFocus();
    EXPECT_FALSE(canExecute());
    nav->setProperty("openedSubPane", 0);
    // The focus elsewhere, a click on a file (one that can be neither viewed nor launched) takes
    // it into the tree, so the Left that follows reaches the page.
    QQuickItem* filterBox = FindItem(page, "FilterBox");
    filterBox->forceActiveFocus();
    QQuickItem* row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = FindItem(page, "row:a.bin")) != nullptr && row->isVisible(); }, 5000));
    QTest::mouseClick(Window(), Qt::LeftButton, {}, row->mapToScene({row->width() / 2, row->height() / 2}).toPoint());
    EXPECT_TRUE(FindItem(page, "FilesTreeItemView")->hasActiveFocus());
    EXPECT_TRUE(canExecute());
    QTest::keyClick(Window(), Qt::Key_Left);
    EXPECT_TRUE(nav->property("isNavigationOpen").toBool());
    ASSERT_NE(Window()->activeFocusItem(), nullptr);
    EXPECT_EQ(Window()->activeFocusItem()->objectName(), QStringLiteral("HumbugerButton"));
    EXPECT_FALSE(canExecute());  // the pane is open now

    // So does a click on a row of the flat list.
    nav->setProperty("isNavigationOpen", false);
    info->setFilesView(3);
    QQuickItem* listRow = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (listRow = FindItem(page, "File_b")) != nullptr && listRow->width() > 0; }, 5000));
    filterBox->forceActiveFocus();
    QTest::mouseClick(Window(), Qt::LeftButton, {}, listRow->mapToScene({listRow->width() / 2, listRow->height() / 2}).toPoint());
    EXPECT_TRUE(FindItem(page, "FilesGridView")->hasActiveFocus());
    QTest::keyClick(Window(), Qt::Key_Left);
    EXPECT_TRUE(nav->property("isNavigationOpen").toBool());

    // The side list lives in a sub-pane: with that open and the pane closed, it may move.
    nav->setProperty("isNavigationOpen", false);
    nav->setProperty("openedSubPane", 1);
    QQuickItem* side = FindItem(page, "TorrentsList");
    ASSERT_NE(side, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return side->isVisible(); }, 3000));
    side->forceActiveFocus();
    EXPECT_TRUE(canExecute());
    nav->setProperty("isNavigationOpen", true);
    EXPECT_FALSE(canExecute());
}

// Dragging a file row out: a mouse drag either way starts it; a finger starts it only across the
// row (along the list it scrolls). Nothing is downloaded yet, so each start is refused at once.
TEST_F(InfoPageLayoutTest, AFileRowIsDraggedOutByAMouseEitherWayAndByAFingerOnlyAcrossIt) {
    Open();
    QQuickItem* page = Page();
    QQuickItem* row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = FindItem(page, "row:a.bin")) != nullptr && row->width() > 0; }, 5000));
    QObject* byMouse = row->findChild<QObject*>(QStringLiteral("DragOut"));
    QObject* byTouch = row->findChild<QObject*>(QStringLiteral("TouchDragOut"));
    ASSERT_TRUE(byMouse && byTouch);
    QSignalSpy mouseStarts(byMouse, SIGNAL(dragOutRequested()));
    QSignalSpy touchStarts(byTouch, SIGNAL(dragOutRequested()));
    const QPoint from = row->mapToScene({row->width() / 3, row->height() / 2}).toPoint();
    QPointingDevice* finger = Orvel::UI::Testing::TestTouchScreen();

    struct Case {
        const char* what;
        bool touch;
        QPoint step;
        int mouse, fingers;  // the starts expected of each handler
    };
    const Case cases[] = {
        {"a mouse across", false, {12, 0}, 1, 0},
        {"a mouse along", false, {0, 12}, 1, 0},
        {"a finger across", true, {12, 0}, 0, 1},
        {"a finger along", true, {0, 12}, 0, 0},
    };
    for (const Case& c : cases) {
        mouseStarts.clear();
        touchStarts.clear();
        if (c.touch) {
            QTest::touchEvent(Window(), finger).press(0, from);
            for (int i = 1; i <= 6; ++i) {
                QTest::touchEvent(Window(), finger).move(0, from + c.step * i);
            }
            QTest::touchEvent(Window(), finger).release(0, from + c.step * 6);
        } else {
            QTest::mousePress(Window(), Qt::LeftButton, {}, from);
            for (int i = 1; i <= 6; ++i) {
                QTest::mouseMove(Window(), from + c.step * i);
            }
            QTest::mouseRelease(Window(), Qt::LeftButton, {}, from + c.step * 6);
        }
        QTest::qWait(50);
        EXPECT_EQ(mouseStarts.count(), c.mouse) << c.what;
        EXPECT_EQ(touchStarts.count(), c.fingers) << c.what;
    }
    EXPECT_EQ(info->SelectedItems().size(), 0u);  // no drag checked anything
}

// Downloaded, a file's row drags that file out, from the tree and from the flat list alike.
TEST_F(InfoPageLayoutTest, ADownloadedFilesRowDragsThatFileFromTheTreeAndTheList) {
    Open(false, true);
    QQuickItem* page = Page();
    auto* core = qobject_cast<Views::TorrentInfoPageCore*>(page->property("core").value<QObject*>());
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->Status() == QStringLiteral("Seeding"); }, 20000)) << info->Status().toStdString();
    QQuickItem* row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = FindItem(page, "row:a.bin")) != nullptr; }, 5000));
    auto expectA = [&](const std::vector<fs::path>& files, const char* from) {
        ASSERT_EQ(files.size(), 1u) << from;
        EXPECT_EQ(files[0].filename(), "a.bin") << from;
        EXPECT_EQ(fs::file_size(files[0]), 200000u) << from;
    };
    expectA(core->DragFiles(row->property("item")), "the tree");
    info->setFilesView(3);
    QQuickItem* listRow = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (listRow = FindItem(page, "File_a")) != nullptr; }, 5000));
    expectA(core->DragFiles(listRow->property("modelData")), "the list");
}

// The side list by the keyboard: the arrows move only the keyboard's place, the torrent shown
// stays (and stays the selected row); Space, then Enter, switch to the row at that place; Left
// from the list takes the focus into the menu.
TEST_F(InfoPageLayoutTest, TheSideListsArrowsMoveOnlyItsPlaceAndSpaceOrEnterSwitchesTheTorrentShown) {
    Open(true);
    QQuickItem* page = Page();
    QQuickItem* nav = FindItem(page, "NavControl");
    QMetaObject::invokeMethod(page, "toggleTorrentsPane");
    QQuickItem* side = FindItem(page, "TorrentsList");
    ASSERT_TRUE(QTest::qWaitFor([&] { return side->isVisible() && side->property("count").toInt() == 2; }, 5000));
    const QString first = info->Name();
    auto rowOf = [&](int index) -> QQuickItem* {
        for (QQuickItem* child : side->property("contentItem").value<QQuickItem*>()->childItems()) {
            if (child->objectName().startsWith("Torrent_") && child->property("index").toInt() == index) {
                return child;
            }
        }
        return nullptr;
    };
    const int shown = side->property("currentIndex").toInt();
    ASSERT_GE(shown, 0);
    const int other = 1 - shown;
    QQuickItem* shownRow = rowOf(shown);
    QQuickItem* otherRow = rowOf(other);
    ASSERT_TRUE(shownRow && otherRow);
    const QString otherName = otherRow->objectName().mid(QStringLiteral("Torrent_").size());
    ASSERT_NE(otherName, first);
    EXPECT_TRUE(shownRow->property("highlighted").toBool());
    EXPECT_FALSE(otherRow->property("highlighted").toBool());

    // A click on the row shown switches nothing and gives the list the keys.
    QTest::mouseClick(Window(), Qt::LeftButton, {}, shownRow->mapToScene({shownRow->width() / 2, shownRow->height() / 2}).toPoint());
    EXPECT_TRUE(side->hasActiveFocus());
    EXPECT_EQ(info->Name(), first);
    auto framed = [&](QQuickItem* row) {
        QQuickItem* visual = FindItem(row, "TorrentFocusVisual");
        return visual != nullptr && visual->isVisible();
    };
    EXPECT_TRUE(framed(shownRow));

    // The arrows: the place moves, the torrent shown and its selected row stay.
    const Qt::Key towardsOther = other > shown ? Qt::Key_Down : Qt::Key_Up;
    const Qt::Key back = other > shown ? Qt::Key_Up : Qt::Key_Down;
    QTest::keyClick(Window(), towardsOther);
    EXPECT_EQ(side->property("currentIndex").toInt(), other);
    EXPECT_TRUE(framed(otherRow));
    EXPECT_FALSE(framed(shownRow));
    QTest::qWait(100);
    EXPECT_EQ(info->Name(), first);
    EXPECT_TRUE(shownRow->property("highlighted").toBool());
    EXPECT_FALSE(otherRow->property("highlighted").toBool());
    QTest::keyClick(Window(), back);
    EXPECT_EQ(side->property("currentIndex").toInt(), shown);
    EXPECT_EQ(info->Name(), first);

    // Space at the other row switches to it.
    QTest::keyClick(Window(), towardsOther);
    QTest::keyClick(Window(), Qt::Key_Space);
    EXPECT_TRUE(QTest::qWaitFor([&] { return info->Name() == otherName; }, 3000)) << info->Name().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowOf(other) && rowOf(other)->property("highlighted").toBool(); }, 3000));
    EXPECT_EQ(side->property("currentIndex").toInt(), other);
    EXPECT_EQ(frame->FrameWindow()->CurrentPageName(), QStringLiteral("TorrentInfoPage"));  // no navigation

    // Enter at the first row switches back.
    QTest::keyClick(Window(), back);
    EXPECT_EQ(info->Name(), otherName);
    QTest::keyClick(Window(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return info->Name() == first; }, 3000)) << info->Name().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowOf(shown) && rowOf(shown)->property("highlighted").toBool(); }, 3000));

    // Left from the list: into the menu.
    ASSERT_FALSE(nav->property("isNavigationOpen").toBool());
    QTest::keyClick(Window(), Qt::Key_Left);
    EXPECT_TRUE(nav->property("isNavigationOpen").toBool());
    ASSERT_NE(Window()->activeFocusItem(), nullptr);
    EXPECT_EQ(Window()->activeFocusItem()->objectName(), QStringLiteral("HumbugerButton"));
}

}  // namespace
}  // namespace Rivulo

namespace Rivulo {
namespace {

TEST_F(InfoPageLayoutTest, TheSaveFolderIsAPathControlWhoseButtonMovesTheFilesThereAndARefusedMoveKeepsItAsItWas) {
    Open(false, true);
    QQuickItem* page = Page();
    QQuickItem* control = FindItem(page, "DestinationInfo");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(QString::fromLatin1(control->metaObject()->className()).section('_', 0, 0), QStringLiteral("PathControl"));
    const QString before = info->Destination();
    EXPECT_TRUE(before.contains(QStringLiteral("chosen"))) << before.toStdString();
    EXPECT_EQ(control->property("folderPath").toString(), before);
    EXPECT_FALSE(FindItem(control, "PathText")->property("text").toString().isEmpty());
    auto whole = [](const fs::path& file, uintmax_t size) {
        std::error_code error;
        return fs::file_size(file, error) == size && !error;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return whole(downloads / "arranged" / "a.bin", 200000) && whole(downloads / "arranged" / "b.bin", 100000); }, 15000));

    // The picker cancelled: nothing changes.
    Click("PathButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->ids.size() == 1; }, 3000));
    EXPECT_EQ(picker->ids[0], QStringLiteral("InfoTorrentPageDownloadFolderPickerId"));
    QCoreApplication::processEvents();
    EXPECT_EQ(info->Destination(), before);
    EXPECT_FALSE(info->IsFolderChangingInProgress());

    // A folder chosen: while the files move the button waits and the progress shows; then the
    // control shows the new folder and the files are there.
    const fs::path moved = fs::path(std::getenv("RIVULO_HOME")) / "moved";
    fs::create_directories(moved);
    picker->answer = moved;
    std::vector<std::pair<bool, bool>> whileMoving;  // progress shown, button enabled
    QObject::connect(info, &ViewModels::TorrentInfoViewModel::isFolderChangingInProgressChanged, control, [&] {
        if (info->IsFolderChangingInProgress()) {
            whileMoving.emplace_back(FindItem(page, "FolderChangingProgress")->isVisible(),
                                     FindItem(control, "PathButton")->isEnabled());
        }
    });
    Click("PathButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->Destination() != before && !info->IsFolderChangingInProgress(); }, 15000));
    EXPECT_EQ(whileMoving, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_TRUE(info->Destination().contains(QStringLiteral("moved"))) << info->Destination().toStdString();
    EXPECT_EQ(control->property("folderPath").toString(), info->Destination());
    EXPECT_FALSE(FindItem(page, "FolderChangingProgress")->isVisible());
    EXPECT_TRUE(FindItem(control, "PathButton")->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(moved / "arranged" / "a.bin") && fs::exists(moved / "arranged" / "b.bin"); }, 10000));
    EXPECT_FALSE(fs::exists(downloads / "arranged" / "a.bin"));
    EXPECT_TRUE(toasts->Shown().empty());

    // A refused move (a file where the folder should be): the error toast, the folder and the
    // files as they were, the button ready again.
    const QString movedTo = info->Destination();
    const fs::path notAFolder = fs::path(std::getenv("RIVULO_HOME")) / "not-a-folder";
    std::ofstream(notAFolder) << "x";
    picker->answer = notAFolder / "below";
    Click("PathButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !toasts->Shown().empty() && !info->IsFolderChangingInProgress(); }, 10000))
        << info->IsFolderChangingInProgress();
    EXPECT_NE(ViewModels::Testing::ToastMessage(toasts->Shown()[0]).find("not-a-folder"), std::string::npos) << toasts->Shown()[0];
    EXPECT_EQ(info->Destination(), movedTo);
    EXPECT_EQ(control->property("folderPath").toString(), movedTo);
    EXPECT_TRUE(FindItem(control, "PathButton")->isEnabled());
    EXPECT_FALSE(FindItem(page, "FolderChangingProgress")->isVisible());
    EXPECT_TRUE(fs::exists(moved / "arranged" / "a.bin"));
}

TEST_F(InfoPageLayoutTest, NarrowTheFilterBoxHidesBehindTheCompactFilterButtonWhichShowsAndFocusesItUntilItLosesTheFocus) {
    Open();
    QQuickItem* page = Page();
    QQuickItem* box = FindItem(page, "FilterBox");
    QQuickItem* button = FindItem(page, "CompactFilterButton");
    ASSERT_TRUE(box && button);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(button->isVisible());

    Window()->resize(700, 800);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->property("narrow").toBool(); }, 3000));
    EXPECT_FALSE(box->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->width() > 0; }, 3000))
        << button->width();
    EXPECT_TRUE(button->isVisible());
    // Within the page's width.
    EXPECT_LE(button->mapToItem(page, {button->width(), 0}).x(), page->width());

    Click("CompactFilterButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->isVisible() && box->hasActiveFocus(); }, 3000));
    EXPECT_GT(box->width(), 0);
    EXPECT_LE(box->mapToItem(page, {box->width(), 0}).x(), page->width());
    EXPECT_LE(box->mapToItem(page, {box->width(), 0}).x(), button->mapToItem(page, {0, 0}).x());
    for (const char key : {'b', '.', 'b'}) {
        QTest::keyClick(Window(), key);
    }
    EXPECT_EQ(box->property("text").toString(), QStringLiteral("b.b"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return info->Files() && info->Files()->size() == 1; }, 3000)) ;
    // The focus elsewhere: the box goes again (its filter stays).
    FindItem(page, "FilesButton")->forceActiveFocus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !box->isVisible(); }, 3000));
    EXPECT_EQ(info->Files()->size(), 1u);
    // A second click shows it again, a third hides it.
    Click("CompactFilterButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->isVisible() && box->hasActiveFocus(); }, 3000));
    Click("CompactFilterButton");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !box->isVisible(); }, 3000));

    // Wide again while the box has the focus: it stays in the row when the focus goes, the
    // button hides.
    Click("CompactFilterButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->isVisible() && box->hasActiveFocus(); }, 3000));
    Window()->resize(1200, 800);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->property("narrow").toBool(); }, 3000));
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(button->isVisible());
    FindItem(page, "FilesButton")->forceActiveFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(box->isVisible());
}

TEST_F(InfoPageLayoutTest, FileRowsAlreadyShownRepaintInTheNewThemesSelectionColour) {
    // The app's theme service, as the app sets it up (the page's QML singleton).
    themeService = std::make_unique<Model::ThemeManager>(&settings);
    Model::ThemeManager::SetCurrent(themeService.get());
    Model::ThemeManager* themes = themeService.get();
    ASSERT_TRUE(Testing::Finish(themes->SetTheme(themes->Themes()[3])));
    Open();
    QQuickItem* page = Page();
    std::shared_ptr<Common::Theme> first;
    for (const auto& theme : themes->Themes()) {
        if (theme.get() == themes->GetTheme()) {
            first = theme;
        }
    }
    ASSERT_NE(first, nullptr);
    QQuickItem* treeRow = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (treeRow = FindItem(page, "row:a.bin")) != nullptr && treeRow->width() > 0; }, 5000));
    QQuickItem* mark = FindItem(treeRow, "SelectionControl");
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->property("color").value<QColor>(), themes->SelectionColor());

    // The flat list with a file selected, then another theme.
    info->SetFilesSelectedViewType(0);
    QQuickItem* listRow = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (listRow = FindItem(page, "File_a")) != nullptr && listRow->isVisible(); }, 5000));
    QMetaObject::invokeMethod(page, "setChecked", Q_ARG(QVariant, QVariant::fromValue<QObject*>(listRow->property("modelData").value<QObject*>())),
                              Q_ARG(QVariant, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return listRow->property("selected").toBool(); }, 3000));
    EXPECT_EQ(listRow->property("color").value<QColor>(), themes->SelectionColor());
    const QColor old = themes->SelectionColor();
    std::shared_ptr<Common::Theme> other;
    for (const auto& theme : themes->Themes()) {
        if (theme->SelectionColor() != old) {
            other = theme;
            break;
        }
    }
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(Testing::Finish(themes->SetTheme(other)));
    ASSERT_NE(themes->SelectionColor(), old);
    EXPECT_TRUE(QTest::qWaitFor([&] { return listRow->property("color").value<QColor>() == themes->SelectionColor(); }, 3000));
    EXPECT_EQ(FindItem(page, "File_a"), listRow);  // the same row, repainted

    // The tree again: its rows in the new colour too.
    info->SetFilesSelectedViewType(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return (treeRow = FindItem(page, "row:a.bin")) != nullptr && treeRow->isVisible(); }, 5000));
    mark = FindItem(treeRow, "SelectionControl");
    EXPECT_EQ(mark->property("color").value<QColor>(), themes->SelectionColor());
    ASSERT_TRUE(Testing::Finish(themes->SetTheme(first)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return mark->property("color").value<QColor>() == old; }, 3000));
}

}  // namespace
}  // namespace Rivulo
