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

#include "app/ViewModels/MainViewModel.h"
#include "app/ViewModels/TorrentInfoViewModel.h"
#include "app/Views/TorrentInfoPageCore.h"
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
