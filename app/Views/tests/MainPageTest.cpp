// The list page's second half over the real frame, model and engine on loopback, offscreen:
// torrents dragged out as their .torrent files (made only when asked) and own drags refused, the
// mobile layout's pivot holding the list, the banners hidden with the ads off and their reports
// following the page, the move of focus into the menu, and the shell's touch swipes.

#include "app/Views/tests/MainFrameFixture.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPointingDevice>

#include "app/ViewModels/FilePicker.h"
#include "app/Views/BannerReports.h"
#include "app/Views/TorrentDrag.h"
#include "lib/utils/uwp/Helper.h"
#include "platform/storage/TransactedFile.h"

namespace Rivulo {
namespace {

namespace fs = std::filesystem;

class MainPageTest : public MainFrameTest {
protected:
    // The list page after the engine started; `torrents` seeded torrents added into it, each by a
    // .torrent file straight into the list.
    // The first `add` of them are the page's activation.
    void Open(Testing::LoopbackSwarm* swarm = nullptr, std::vector<fs::path>* files = nullptr, int torrents = 0,
              int add = 0) {
        settings.SetIsSkipAddPageEnabled(true);
        std::string why;
        for (int i = 0; i < torrents; ++i) {
            Swarm::TorrentSpec spec;
            spec.name = "dragged-" + std::to_string(i) + ".bin";
            spec.files = {{spec.name, 200000 + i}};
            spec.pieceLength = 32 * 1024;
            spec.seed = 701 + static_cast<uint64_t>(i);
            ASSERT_TRUE(swarm->AddSeeder(spec, &why)) << why;
            files->push_back(swarm->WriteTorrentFile(i, fs::path(std::getenv("RIVULO_HOME")) / (spec.name + ".torrent")));
        }
        Make();
        if (add > 0) {
            frame->Navigate(std::vector<fs::path>(files->begin(), files->begin() + add));
        } else {
            frame->Navigate(std::string("launchatstartup:"));
        }
        ASSERT_TRUE(WaitForEngine());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window()));
        QQuickItem* stack = FindItem(Window()->contentItem(), "frame");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !stack->property("busy").toBool(); }, 5000));
    }
    // Sends a drag of `data` into the page's middle, then drops it there when `drop`; whether the
    // page took the drag.
    bool DragInto(QMimeData* data, bool drop) {
        const QPoint at(Window()->width() / 2, Window()->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Window(), &enter);
        const bool taken = enter.isAccepted();
        if (drop && taken) {
            QDropEvent dropped(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(Window(), &dropped);
        } else {
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(Window(), &leave);
        }
        return taken;
    }
};

// Ctrl+L opens the add-link dialog filled from the clipboard only with what it can add: a magnet
// link or a web address; any other text leaves the box empty.
TEST_F(MainPageTest, ControlLFillsTheLinkBoxFromTheClipboardOnlyWithALinkItCanAdd) {
    Open();
    QQuickItem* stack = FindItem(Window()->contentItem(), "frame");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stack->property("busy").toBool(); }, 5000));
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=a");
    const QString address = QStringLiteral("https://example.com/file.torrent");
    const struct {
        QString clipboard;
        QString shown;
    } cases[] = {{magnet, magnet}, {QStringLiteral("two words"), QString()}, {address, address}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clipboard.toStdString());
        QGuiApplication::clipboard()->setText(c.clipboard);
        QTest::keyClick(Window(), Qt::Key_L, Qt::ControlModifier);
        QQuickItem* box = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            box = FindItem(Window()->contentItem(), "TorrentURLBox");
            return box != nullptr && box->isVisible() && box->hasActiveFocus();
        }, 5000));
        EXPECT_EQ(box->property("text").toString(), c.shown);
        QTest::keyClick(Window(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !box->isVisible(); }, 5000));
    }
}

TEST_F(MainPageTest, ADraggedTorrentIsItsFileMadeOnlyWhenAskedAndThePageRefusesItsOwnDrag) {
    Testing::LoopbackSwarm swarm(fs::path(std::getenv("RIVULO_HOME")) / "swarm");
    std::vector<fs::path> files;
    Open(&swarm, &files, 2, 1);
    auto* vm = ListViewModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->Torrents()->Count() == 1; }, 10000));
    QObject* item = vm->Torrents()->get(0);

    // Nothing to drag without a torrent row.
    EXPECT_EQ(Views::TorrentDrag::MakeData({}), nullptr);
    EXPECT_EQ(Views::TorrentDrag::MakeData({vm}), nullptr);
    auto data = Views::TorrentDrag::MakeData({item});
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasUrls());
    EXPECT_TRUE(data->hasFormat(Views::TorrentDrag::BrandFormat()));
    EXPECT_EQ(QString::fromUtf8(data->data(Views::TorrentDrag::BrandFormat())), Views::TorrentDrag::BrandName());
    EXPECT_EQ(data->Provided(), 0);

    // Over this app's own page it is no drop, and its files are not made for that.
    EXPECT_FALSE(DragInto(data.get(), true));
    EXPECT_EQ(data->Provided(), 0);
    EXPECT_EQ(vm->Torrents()->Count(), 1);

    // A target that asks gets the torrent's own .torrent file, made once.
    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 1);
    ASSERT_TRUE(urls[0].isLocalFile());
    const fs::path copy = urls[0].toLocalFile().toStdString();
    EXPECT_EQ(Platform::ReadWholeFile(copy), Platform::ReadWholeFile(files[0]));
    EXPECT_EQ(data->urls(), urls);
    EXPECT_EQ(data->Provided(), 1);

    // The same file from elsewhere (no brand of ours) is a drop that adds the other torrent.
    QMimeData other;
    other.setUrls({QUrl::fromLocalFile(QString::fromStdString(files[1].string()))});
    EXPECT_TRUE(DragInto(&other, true));
    EXPECT_TRUE(QTest::qWaitFor([&] { return vm->Torrents()->Count() == 2; }, 10000));
    // A drag of our own brand is refused whatever it carries.
    QMimeData own;
    own.setUrls(other.urls());
    own.setData(Views::TorrentDrag::BrandFormat(), Views::TorrentDrag::BrandName().toUtf8());
    EXPECT_FALSE(DragInto(&own, false));
}

TEST_F(MainPageTest, ARowDraggedWithTheMouseDragsItAloneOrTheSelectionItBelongsTo) {
    Testing::LoopbackSwarm swarm(fs::path(std::getenv("RIVULO_HOME")) / "swarm");
    std::vector<fs::path> files;
    Open(&swarm, &files, 2, 2);
    auto* vm = ListViewModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->Torrents()->Count() == 2; }, 10000));
    QQuickItem* grid = FindItem(Page(), "ItemGridView");
    Views::ViewRules::setSelected(grid, 0, false);
    QVariant rows;
    // Unselected: the row alone.
    QMetaObject::invokeMethod(Page(), "selectedRows", Q_RETURN_ARG(QVariant, rows));
    EXPECT_TRUE(rows.toList().isEmpty());
    EXPECT_EQ(Views::ViewRules::draggedRows(1, {}), QList<int>{1});
    // Both selected: a drag from either carries both.
    QMetaObject::invokeMethod(Page(), "enableSelectionMode");
    Views::ViewRules::selectAll(grid);
    QMetaObject::invokeMethod(Page(), "selectedRows", Q_RETURN_ARG(QVariant, rows));
    QList<int> selected;
    for (const QVariant& row : rows.toList()) {
        selected.push_back(row.toInt());
    }
    EXPECT_EQ(selected, (QList<int>{0, 1}));
    EXPECT_EQ(Views::ViewRules::draggedRows(1, selected), (QList<int>{0, 1}));
    // The row's handler takes mouse drags only (touch scrolls the list).
    QQuickItem* row = FindItem(Page(), "TorrentRow_dragged-0.bin");
    ASSERT_NE(row, nullptr);
    QObject* handler = row->findChild<QObject*>(QStringLiteral("DragOutHandler"));
    ASSERT_NE(handler, nullptr);
    const int devices = handler->property("acceptedDevices").toInt();
    EXPECT_TRUE(devices & int(QInputDevice::DeviceType::Mouse));
    EXPECT_FALSE(devices & int(QInputDevice::DeviceType::TouchScreen));
}

TEST_F(MainPageTest, TheMobilePivotHoldsTheListInItsSelectedFilterAndGivesItBackOnTheDesktop) {
    Open();
    Window()->resize(1200, 800);
    QCoreApplication::processEvents();
    QQuickItem* page = Page();
    QQuickItem* panel = FindItem(page, "ItemsPanel");
    QQuickItem* container = FindItem(page, "ItemsContainer");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentItem(), container);
    EXPECT_EQ(FindItem(page, "MobilePivot"), nullptr);  // made when mobile mode first comes

    Window()->resize(480, 800);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->property("mobileMode").toBool(); }, 3000));
    QQuickItem* pivot = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (pivot = FindItem(page, "MobilePivot")) != nullptr && pivot->isVisible(); }, 3000));
    EXPECT_FALSE(FindItem(page, "FiltersComboBox")->isVisible());
    auto* filters = ListViewModel()->Filters();
    const int first = filters->SelectedFilter();
    EXPECT_EQ(pivot->property("currentIndex").toInt(), first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->parentItem() && panel->parentItem()->objectName() == QString("PivotItem_%1").arg(first); }, 3000));
    EXPECT_FALSE(container->isVisible());
    EXPECT_GT(panel->width(), 0);

    // Another pivot item is another filter, and the list goes along into it.
    pivot->setProperty("currentIndex", 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return filters->SelectedFilter() == 2; }, 3000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->parentItem() && panel->parentItem()->objectName() == QStringLiteral("PivotItem_2"); }, 3000));
    // A filter chosen elsewhere turns the pivot.
    filters->SetSelectedFilter(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pivot->property("currentIndex").toInt() == 1; }, 3000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->parentItem() && panel->parentItem()->objectName() == QStringLiteral("PivotItem_1"); }, 3000));

    Window()->resize(1200, 800);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->property("mobileMode").toBool(); }, 3000));
    EXPECT_EQ(panel->parentItem(), container);
    EXPECT_FALSE(pivot->isVisible());
    EXPECT_TRUE(container->isVisible());
}

TEST_F(MainPageTest, TheSpeedLimitShowsWithItsLabelOnWideWindowsAndCompactInNarrowOnesAndTheFilterBoxHides) {
    Open();
    QQuickItem* page = Page();
    Window()->resize(1200, 800);
    QCoreApplication::processEvents();
    QQuickItem* wide = FindItem(page, "SpeedLimit");
    QQuickItem* compact = FindItem(page, "AppBarSpeedLimit");
    ASSERT_TRUE(wide && compact);
    EXPECT_TRUE(wide->isVisible());
    EXPECT_FALSE(compact->isVisible());
    EXPECT_TRUE(FindItem(page, "FilterBox")->isVisible());
    EXPECT_FALSE(FindItem(page, "CompactFilterButton")->isVisible());
    Window()->resize(700, 800);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->property("narrow").toBool(); }, 3000));
    EXPECT_FALSE(wide->isVisible());
    EXPECT_TRUE(compact->isVisible());
    // The filter box hides behind its button, which shows it focused.
    QQuickItem* box = FindItem(page, "FilterBox");
    EXPECT_FALSE(box->isVisible());
    QMetaObject::invokeMethod(page, "hanldeCompactFilterButtonClick", Q_ARG(QVariant, QVariant::fromValue(box)));
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return box->hasActiveFocus(); }, 3000));
    Window()->resize(1200, 800);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->property("narrow").toBool(); }, 3000));
    EXPECT_TRUE(box->isVisible());
}

TEST_F(MainPageTest, WithTheAdsOffTheBannersStayHiddenAndTheirReportsFollowThePage) {
    Open();
    QQuickItem* page = Page();
    auto* banner = qobject_cast<Orvel::UniversalBanner::UWP::BannerControlBase*>(FindItem(page, "Banner"));
    auto* banner2 = qobject_cast<Orvel::UniversalBanner::UWP::BannerControlBase*>(FindItem(page, "Banner2"));
    ASSERT_NE(banner, nullptr);
    ASSERT_NE(banner2, nullptr);
    EXPECT_FALSE(banner->isVisible());
    EXPECT_FALSE(banner2->isVisible());
    // Active as the ads switch says (the build's), but with no list address nothing shows.
    EXPECT_EQ(banner->Active(), ViewModels::AdsViewModel::IsAdsEnabled());
    EXPECT_FALSE(banner2->Active());  // the mobile layout's
    const auto reports = page->findChildren<Views::BannerReports*>();
    ASSERT_EQ(reports.size(), 2);
    for (auto* report : reports) {
        EXPECT_TRUE(report->Attached());
    }

    // A banner's usage event goes to analytics as "Banner"; its failure is reported silently.
    banner->AnalyticsHandler.Raise({"Shown", "picture"});
    banner2->ErrorHandler.Raise({std::make_exception_ptr(std::runtime_error("no banner today"))});
    QCoreApplication::processEvents();
    auto count = [&](const std::string& prefix) {
        const auto calls = analytics->Calls();
        return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(count("TrackEvent Banner Shown"), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return count("TrackException Banner_ErrorHandler: no banner today") == 1; }, 3000));
    EXPECT_TRUE(fakes.toasts->Shown().empty());

    // Away from the page the reports are off.
    frame->Navigate(std::string("launchatstartup:"));
    QCoreApplication::processEvents();
    for (auto* report : reports) {
        EXPECT_FALSE(report->Attached());
    }
    banner->AnalyticsHandler.Raise({"Shown", "picture"});
    EXPECT_EQ(count("TrackEvent Banner Shown"), 1);
}

TEST_F(MainPageTest, LeftFromTheListTakesFocusIntoTheClosedMenuButNotWhileASettingsPaneIsOpen) {
    Open();
    Window()->resize(1200, 800);
    QCoreApplication::processEvents();
    QQuickItem* page = Page();
    QQuickItem* nav = FindItem(page, "NavControl");
    QQuickItem* grid = FindItem(page, "ItemGridView");
    ASSERT_FALSE(nav->property("isNavigationOpen").toBool());

    // A settings pane open: the page's command does not run.
    nav->setProperty("openedSubPane", 3);
    grid->forceActiveFocus();
    QTest::keyClick(Window(), Qt::Key_Left);
    EXPECT_FALSE(nav->property("isNavigationOpen").toBool());
    nav->setProperty("openedSubPane", 0);

    grid->forceActiveFocus();
    ASSERT_TRUE(grid->hasActiveFocus());
    QTest::keyClick(Window(), Qt::Key_Left);
    EXPECT_TRUE(nav->property("isNavigationOpen").toBool());
    ASSERT_NE(Window()->activeFocusItem(), nullptr);
    EXPECT_EQ(Window()->activeFocusItem()->objectName(), QStringLiteral("HumbugerButton"));

    // From the menu button with the pane closed, the shell's own command opens it.
    nav->setProperty("isNavigationOpen", false);
    QTest::keyClick(Window(), Qt::Key_Left);
    EXPECT_TRUE(nav->property("isNavigationOpen").toBool());
}

TEST_F(MainPageTest, InlineModesRememberTheMenuStateTheMenuButtonStoresItThereAndOverlaysLeaveIt) {
    settings.SetShowSplitViewPane(true);
    Open();
    Window()->resize(1200, 800);
    frame->Navigate(std::string("launchatstartup:"));  // a page made at the wide size
    QQuickItem* stack = FindItem(Window()->contentItem(), "frame");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stack->property("busy").toBool(); }, 5000));  // input waits for the push
    QQuickItem* nav = FindItem(Page(), "NavControl");
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->property("isNavigationOpen").toBool(); }, 3000));
    // The menu button closes it and remembers that (CompactInline).
    QQuickItem* button = FindItem(Page(), "HumbugerButton");
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(Window(), Qt::LeftButton, {}, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    EXPECT_FALSE(nav->property("isNavigationOpen").toBool());
    EXPECT_FALSE(settings.ShowSplitViewPane());
    // Overlay: the button toggles without storing.
    Window()->resize(500, 800);
    QCoreApplication::processEvents();
    ASSERT_EQ(nav->property("displayMode").toInt(), 0);
    QTest::mouseClick(Window(), Qt::LeftButton, {}, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    EXPECT_TRUE(nav->property("isNavigationOpen").toBool());
    EXPECT_FALSE(settings.ShowSplitViewPane());
    // Opening it from a command is remembered in any mode.
    QMetaObject::invokeMethod(nav, "setNavigationOpen", Q_ARG(QVariant, true));
    EXPECT_TRUE(settings.ShowSplitViewPane());
}

TEST_F(MainPageTest, ATouchSwipeFromTheLeftEdgeOpensTheMenuAndASwipeLeftOnTheOpenMenuClosesIt) {
    Open();
    Window()->resize(500, 800);  // the pane lies over the page
    QCoreApplication::processEvents();
    QQuickItem* nav = FindItem(Page(), "NavControl");
    ASSERT_FALSE(nav->property("isNavigationOpen").toBool());
    static QPointingDevice* touch = QTest::createTouchDevice();
    auto swipe = [&](int fromX, int toX, int y) {
        QTest::touchEvent(Window(), touch).press(0, QPoint(fromX, y), Window());
        for (int step = 1; step <= 6; ++step) {
            QTest::qWait(10);
            QTest::touchEvent(Window(), touch).move(0, QPoint(fromX + (toX - fromX) * step / 6, y), Window());
        }
        QTest::touchEvent(Window(), touch).release(0, QPoint(toX, y), Window());
        QCoreApplication::processEvents();
    };
    // Slowly: nothing.
    QTest::touchEvent(Window(), touch).press(0, QPoint(4, 400), Window());
    for (int step = 1; step <= 4; ++step) {
        QTest::qWait(150);
        QTest::touchEvent(Window(), touch).move(0, QPoint(4 + step * 10, 400), Window());
    }
    QTest::qWait(150);
    QTest::touchEvent(Window(), touch).release(0, QPoint(44, 400), Window());
    EXPECT_FALSE(nav->property("isNavigationOpen").toBool());

    swipe(4, 200, 400);
    EXPECT_TRUE(nav->property("isNavigationOpen").toBool());
    QQuickItem* pane = FindItem(Page(), "RootSplitView");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->width() >= 240; }, 3000));  // its opening has ended
    // A swipe to the right on the open menu leaves it open; one to the left closes it.
    swipe(60, 200, 700);
    EXPECT_TRUE(nav->property("isNavigationOpen").toBool());
    swipe(200, 20, 700);
    EXPECT_FALSE(nav->property("isNavigationOpen").toBool());
}

}  // namespace
}  // namespace Rivulo

namespace Rivulo {
namespace {

class CountingVideoAd final : public ViewModels::IVideoAdManager {
public:
    Platform::Task<void> PlayAdAsync() override {
        ++plays;
        if (fails) {
            throw std::runtime_error("the ad broke");
        }
        return Platform::CompletedTask();
    }
    int plays = 0;
    bool fails = false;
};

class RecordingUriLauncher final : public Orvel::UI::IUriLauncher {
public:
    Platform::Task<bool> LaunchUriAsync(QUrl uri) override {
        launched.push_back(uri);
        return Platform::FromResult(true);
    }
    std::vector<QUrl> launched;
};

class ShellEntriesTest : public MainFrameTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        Orvel::UI::UITools::SetUriLauncher(launcher);
    }
    void TearDown() override {
        MainFrameTest::TearDown();
        Orvel::UI::UITools::SetUriLauncher(nullptr);
    }
    void Open() {
        Make();
        auto services = std::make_shared<ViewModels::ViewModelServices>(*ViewModels::ViewModelServices::Current());
        services->VideoAd = ad;
        services->IsVideoAdsActive = true;
        ViewModels::ViewModelServices::SetCurrent(services);
        frame->Navigate(std::string("launchatstartup:"));
        ASSERT_TRUE(WaitForEngine());
        nav = FindItem(Page(), "NavControl");
        ASSERT_NE(nav, nullptr);
    }
    void Invoke(const char* action) {
        const QVariant entry = QVariantMap{{QStringLiteral("action"), QString(action)}};
        QMetaObject::invokeMethod(nav, "invoke", Q_ARG(QVariant, entry));
        QCoreApplication::processEvents();
    }
    int SubPane() const { return nav->property("openedSubPane").toInt(); }
    long Events(const std::string& call) const {
        const auto calls = analytics->Calls();
        return std::count(calls.begin(), calls.end(), call);
    }

    std::shared_ptr<CountingVideoAd> ad = std::make_shared<CountingVideoAd>();
    std::shared_ptr<RecordingUriLauncher> launcher = std::make_shared<RecordingUriLauncher>();
    QQuickItem* nav = nullptr;
};

TEST_F(ShellEntriesTest, ASettingsPaneOrTheSearchOpensAfterTheVideoAdButClosingThePaneOpenOneAsksNone) {
    Open();
    Invoke("Preferences");
    EXPECT_EQ(ad->plays, 1);
    EXPECT_EQ(SubPane(), 3);
    EXPECT_EQ(Events("TrackEvent Hamburger Preferences"), 1);
    // Choosing the open pane closes it without an ad.
    Invoke("Preferences");
    EXPECT_EQ(ad->plays, 1);
    EXPECT_EQ(SubPane(), 0);
    // From Preferences to Personalization: the ad, then the switch.
    Invoke("Preferences");
    Invoke("Personalization");
    EXPECT_EQ(ad->plays, 3);
    EXPECT_EQ(SubPane(), 2);
    EXPECT_EQ(Events("TrackEvent Hamburger UISettings"), 1);
    // About asks no ad.
    Invoke("About");
    EXPECT_EQ(ad->plays, 3);
    EXPECT_EQ(SubPane(), 4);
    EXPECT_EQ(Events("TrackEvent Hamburger About"), 1);
    // The search entry: the ad, then the search.
    QObject* search = nav->property("searchDialog").value<QObject*>();
    ASSERT_NE(search, nullptr);
    Invoke("Search");
    EXPECT_EQ(ad->plays, 4);
    EXPECT_TRUE(QTest::qWaitFor([&] { return search->property("opened").toBool(); }, 3000));
}

TEST_F(ShellEntriesTest, AFailedAdStillOpensItsPaneAndTheRateEntryOpensTheReviewLink) {
    Open();
    // The view model reports an ad's failure itself; the pane opens after it as after a shown ad.
    ad->fails = true;
    Invoke("Preferences");
    EXPECT_EQ(ad->plays, 1);
    EXPECT_EQ(SubPane(), 3);

    Invoke("Rate");
    ASSERT_EQ(launcher->launched.size(), 1u);
    EXPECT_EQ(launcher->launched[0].toString(),
              QStringLiteral("ms-windows-store:REVIEW?PFN=") + QString::fromStdString(BrandLoader::CurrentPackageFamilyName()));
}


// On an Xbox the remove dialog's "remove the torrent, keep its files" does nothing (the files
// could not be reached again there); removing with the files still works, by real clicks.
TEST_F(MainPageTest, OnAnXboxTheDialogsKeepFilesCommandDoesNothingAndRemovingWithFilesWorks) {
    Orvel::Utils::UWP::Helper::SetDeviceFamilySource([] { return std::optional<std::string>("Windows.Xbox"); });
    struct Reset {
        ~Reset() { Orvel::Utils::UWP::Helper::SetDeviceFamilySource({}); }
    } reset;
    Testing::LoopbackSwarm swarm(fs::path(std::getenv("RIVULO_HOME")) / "swarm");
    std::vector<fs::path> files;
    Open(&swarm, &files, 1, 1);
    auto* vm = ListViewModel();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return vm->Torrents()->Count() == 1 && vm->Torrents()->get(0)->property("state").toString() == QStringLiteral("Seeding");
    }, 20000));
    ASSERT_TRUE(vm->property("isXBox").toBool());
    const fs::path data = downloads / "dragged-0.bin";
    ASSERT_TRUE(fs::exists(data));
    const auto choose = [&](const char* button) {
        QMetaObject::invokeMethod(Page(), "doRemove", Q_ARG(QVariant, QVariant::fromValue(vm->Torrents()->get(0))));
        auto* dialog = Page()->findChild<QObject*>(QStringLiteral("RemoveTorrentDialog"));
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }, 5000));
        // The dialog's own button (the command bar has a "RemoveButton" too).
        QQuickItem* item = FindItem(dialog->property("contentItem").value<QQuickItem*>(), QString::fromLatin1(button));
        ASSERT_NE(item, nullptr) << button;
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(Window(), Qt::LeftButton, {}, centre.toPoint());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }, 5000)) << button;
    };
    ASSERT_NO_FATAL_FAILURE(choose("RemoveButton"));
    QTest::qWait(500);
    EXPECT_EQ(vm->Torrents()->Count(), 1);
    EXPECT_TRUE(fs::exists(data));
    ASSERT_NO_FATAL_FAILURE(choose("RemoveWithContentButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->Torrents()->Count() == 0 && !fs::exists(data); }, 10000));
}

// Qt's own picker shows only over a parent window (without one it showed nothing and never
// answered): it opens over the frame's window in the folder last picked from, and a double-click
// on a file's row picks that file.
TEST_F(MainPageTest, ThePickerOpensOverTheWindowAndADoubleClickOnAFilesRowPicksIt) {
    Open();
    const fs::path folder = fs::path(std::getenv("RIVULO_HOME")) / "picked";
    fs::create_directories(folder);
    std::ofstream(folder / "x.torrent") << "d4:infod4:name1:xee";
    ViewModels::QmlFilePicker::RememberFolder(QStringLiteral("PickerInTheWindow"), folder);
    ViewModels::QmlFilePicker picker(engine.get());
    auto picked = picker.PickFilesAsync(QStringLiteral("PickerInTheWindow"), {QStringLiteral(".torrent")}, true);
    QQuickItem* row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        row = FindItem(Window()->contentItem(), QStringLiteral("fileDialogDelegate0"));
        return row != nullptr && row->isVisible() && row->width() > 0 &&
               row->property("fileName").toString() == QStringLiteral("x.torrent");
    }, 10000)) << (row ? row->property("fileName").toString().toStdString() : "no row");
    const QPointF centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
    QTest::mouseDClick(Window(), Qt::LeftButton, {}, centre.toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return picked.IsCompleted(); }, 5000));
    const std::vector<fs::path> files = picked.Get();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.front(), folder / "x.torrent");
}

}  // namespace
}  // namespace Rivulo
