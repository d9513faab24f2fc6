// The page base's share sheet over the real list page and MainViewModel (offscreen, real model on
// loopback): a torrent's magnet link and its .torrent copy reach the clipboard by real clicks, a
// share of nothing tells why, Escape shares nothing; and after an add only one list page is left.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QStyleHints>
#include <QQuickItem>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include "app/Views/tests/MainFrameFixture.h"
#include "tests/swarm/support/TorrentFixture.h"

// The add page's banners.
Q_IMPORT_QML_PLUGIN(Orvel_UniversalBanner_UWPPlugin)

namespace Rivulo {
namespace {

// Puts one torrent into a running list page, asks that page to share it and works the sheet that
// comes up with mouse clicks and keys, reading the outcome from the clipboard. ListWithOneTorrent
// has to run first, because it creates the frame whose current page the other helpers look into.
// After that a test calls Share, waits for SheetOpen, takes a row from Shown and hands it to
// Click. The helpers keep no pointer to the sheet or its rows but look them up anew on each call.
// The tests further down use the add page's fixture instead and open their page with OpenPage.
class PageShareTest : public MainFrameTest {
protected:
    // The list page with one torrent added straight into the list; its row's item.
    QObject* ListWithOneTorrent() {
        Swarm::TorrentSpec spec;
        spec.name = "shared";
        // Two files, 40000 and 30000 bytes, take five pieces of 16384. Only the metainfo is
        // written out and no peer is started for it: the magnet link and the .torrent copy need
        // none of the content.
        spec.files = {{"shared/a.bin", 40000}, {"shared/b.bin", 30000}};
        spec.pieceLength = 16 * 1024;
        spec.seed = 661;
        const fs::path file = fs::path(std::getenv("RIVULO_HOME")) / "shared.torrent";
        const auto torrent = Swarm::Describe(spec);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before Navigate hands the path on. Binary mode keeps the metainfo byte for byte.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(torrent.metainfo.data()),
                                                    static_cast<std::streamsize>(torrent.metainfo.size()));
        settings.SetIsSkipAddPageEnabled(true);
        Make();
        frame->Navigate(std::vector<fs::path>{file});
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function returning a pointer. A failure therefore goes on to the end, and callers
        // check the result for null.
        EXPECT_TRUE(WaitForEngine());
        QQuickItem* row = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (row = FindItem(Page(), "TorrentRow_shared")) != nullptr; }, 10000));
        return row ? row->property("torrent").value<QObject*>() : nullptr;
    }
    // Returns the page's request object, or null when the page has nothing to offer. The items go
    // in as a QVariantList because the page's function takes and returns untyped values. The sheet
    // may still be opening when this returns, so callers wait for SheetOpen before they look for
    // rows.
    QObject* Share(const QList<QObject*>& items) {
        QVariant request;
        QVariantList list;
        for (QObject* item : items) {
            list.push_back(QVariant::fromValue(item));
        }
        EXPECT_TRUE(QMetaObject::invokeMethod(Page(), "requestShare", Q_RETURN_ARG(QVariant, request), Q_ARG(QVariant, list)));
        return request.value<QObject*>();
    }
    // Polls for up to three seconds until the named item is visible and as wide as the sheet, less
    // one pixel for rounding: in a sheet 400 wide, 399 is enough. The result of the wait is
    // dropped on purpose. The last line decides, giving null for an item that is missing or
    // hidden, so callers need just one null check.
    QQuickItem* Shown(const char* name) {
        QQuickItem* item = nullptr;
        static_cast<void>(QTest::qWaitFor([&] {
            item = FindItem(SheetContent(), QString::fromLatin1(name));
            // Laid out: the rows fill the sheet's width.
            return item != nullptr && item->isVisible() && item->width() > 0 && item->width() >= SheetContent()->width() - 1;
        }, 3000));
        return item != nullptr && item->isVisible() ? item : nullptr;
    }
    // The centre is mapped from the item's own coordinates to the scene's, which are what the
    // window's mouse events use. An item of 200 by 40 at (10, 100) is clicked at (110, 120).
    void Click(QQuickItem* item) {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(Window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    QObject* Sheet() { return Page()->findChild<QObject*>(QStringLiteral("ShareSheet")); }
    QQuickItem* SheetContent() { return Sheet() ? Sheet()->property("contentItem").value<QQuickItem*>() : nullptr; }
    bool SheetOpen() { return Sheet() != nullptr && Sheet()->property("opened").toBool(); }
};

TEST_F(PageShareTest, TheListPagesSheetCopiesTheMagnetLinkAndTheTorrentCopyByClicks) {
    QObject* item = ListWithOneTorrent();
    ASSERT_NE(item, nullptr);
    // The expected link is taken from the model's torrent, not from the sheet, so the comparisons
    // below check the page against an independent source.
    const QString magnet = QString::fromStdString(qobject_cast<ViewModels::TorrentItem*>(item)->Data()->GetMagnetLink());
    ASSERT_TRUE(magnet.startsWith("magnet:?"));

    QObject* request = Share({item});
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->property("applicationLink").toString(), magnet);
    ASSERT_TRUE(QTest::qWaitFor([&] { return SheetOpen(); }, 3000));
    QQuickItem* copyLink = Shown("ShareTarget:CopyMagnetLink");
    ASSERT_NE(copyLink, nullptr);
    EXPECT_EQ(copyLink->property("text").toString(), QStringLiteral("Copy magnet link"));
    // The title puts its separator after the name even when there is a single torrent, hence the
    // trailing "; ".
    EXPECT_EQ(Shown("ShareSheetTitle")->property("text").toString(), QStringLiteral("shared; "));
    Click(copyLink);
    // Read without waiting: the link has to be on the clipboard by the time the click has been
    // handled. The files further down are given time to arrive.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), magnet);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !SheetOpen(); }, 3000));

    // The files target hands over the torrent's .torrent copy, as a file list.
    QGuiApplication::clipboard()->clear();
    ASSERT_NE(Share({item}), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return SheetOpen(); }, 3000));
    QQuickItem* copyFiles = Shown("ShareTarget:CopyFiles");
    ASSERT_NE(copyFiles, nullptr);
    Click(copyFiles);
    // The clipboard was cleared above, so URLs found here can only come from this click. The mime
    // data is fetched again on each poll because the clipboard owns it and may replace it.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data != nullptr && data->hasUrls();
    }, 5000));
    const QList<QUrl> urls = QGuiApplication::clipboard()->mimeData()->urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_TRUE(urls[0].isLocalFile());
    EXPECT_TRUE(urls[0].toLocalFile().endsWith(".torrent")) << urls[0].toString().toStdString();
    // The clipboard carries just a path, so the copy has to be on disk still when a target comes
    // to paste it.
    EXPECT_TRUE(fs::exists(urls[0].toLocalFile().toStdString()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !SheetOpen(); }, 3000));
}

TEST_F(PageShareTest, NothingSelectedTellsWhyAndEscapeSharesNothing) {
    QObject* item = ListWithOneTorrent();
    ASSERT_NE(item, nullptr);
    // Asked without items, the page says what it shares (here: nothing).
    QVariant asked;
    // A null value, not an empty list, is what makes the page choose the items itself. The torrent
    // is in the list but not selected, so the page finds none, yet it still returns a request, and
    // that carries the failure text.
    ASSERT_TRUE(QMetaObject::invokeMethod(Page(), "requestShare", Q_RETURN_ARG(QVariant, asked), Q_ARG(QVariant, QVariant())));
    ASSERT_NE(asked.value<QObject*>(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return SheetOpen(); }, 3000));
    QQuickItem* failure = Shown("ShareSheetFailure");
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->property("text").toString(), QStringLiteral("Select the torrents to share first."));
    // The files row may be absent or merely hidden, while the magnet row must not exist at all.
    QQuickItem* files = FindItem(SheetContent(), "ShareTarget:CopyFiles");
    EXPECT_TRUE(files == nullptr || !files->isVisible());
    EXPECT_EQ(FindItem(SheetContent(), "ShareTarget:CopyMagnetLink"), nullptr);
    QTest::keyClick(Window(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !SheetOpen(); }, 3000));

    // A known text serves as the marker: if Escape shared anything, it would be overwritten.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    ASSERT_NE(Share({item}), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return SheetOpen(); }, 3000));
    QTest::keyClick(Window(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !SheetOpen(); }, 3000));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

TEST_F(AddTorrentPageTest, AfterAnAddOneListPageIsLeftAndBackStaysOnIt) {
    QQuickItem* page = OpenPage();
    // A QPointer turns null when its object is destroyed, which is how the test can tell later
    // that a page is really gone.
    QPointer<QQuickItem> added = page;
    NavigationFrame* inner = frame->FrameWindow();
    QObject* stack = inner->StackView();
    // The list pages below the add page (the start's, the activation's).
    const int depth = stack->property("depth").toInt();
    ASSERT_GE(depth, 2);
    std::vector<QPointer<QQuickItem>> below;
    // Stops one short of the top, which is the add page itself and is already held in `added`.
    // With a depth of 2 only index 0 is taken.
    for (int i = 0; i + 1 < depth; ++i) {
        QQuickItem* item = nullptr;
        ASSERT_TRUE(QMetaObject::invokeMethod(stack, "get", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i)));
        below.emplace_back(item);
    }
    QObject* vm = ViewModel(page);
    QObject* start = vm->property("startCommand").value<QObject*>();
    ASSERT_NE(start, nullptr);
    QMetaObject::invokeMethod(start, "Execute", Q_ARG(QVariant, QVariant()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return inner->CurrentPageName() == QStringLiteral("MainPage"); }, 10000));
    QQuickItem* list = Page();
    EXPECT_EQ(stack->property("depth").toInt(), 1);
    EXPECT_TRUE(inner->BackStack().isEmpty());
    // The add page and the list page below it are gone, not kept under the new one.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return added.isNull() && std::all_of(below.begin(), below.end(), [](const auto& p) { return p.isNull(); });
    }, 5000));

    // Both back keys are tried. With a single page on the stack neither may replace it, so the
    // very same page object has to be current afterwards.
    QTest::keyClick(Window(), Qt::Key_Left, Qt::AltModifier);
    QTest::keyClick(Window(), Qt::Key_Backspace);
    EXPECT_EQ(Page(), list);
    EXPECT_EQ(stack->property("depth").toInt(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ListViewModel() && ListViewModel()->Torrents()->Count() == 1; }, 5000));
}

TEST_F(AddTorrentPageTest, TheGridShowsTheTemplatesOfItsModeAndItsSelectionIsTheCheckMarks) {
    QQuickItem* page = OpenPage();
    QObject* vm = ViewModel(page);
    QObject* setView = vm->property("setViewCommand").value<QObject*>();
    ASSERT_NE(setView, nullptr);
    QMetaObject::invokeMethod(setView, "Execute", Q_ARG(QVariant, QVariant(0)));  // TableView
    QQuickItem* grid = FindItem(page, "FilesGridView");
    ASSERT_NE(grid, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->isVisible() && grid->property("count").toInt() > 0; }, 5000));
    EXPECT_EQ(grid->property("itemTemplate").toString(), QStringLiteral("LongFileItemTemplate"));
    QStringList cells;
    QQuickItem* fileCell = nullptr;
    // The view's content item can hold children other than cells, so they are picked by name
    // prefix. Their order is not the files' order, hence the sort before comparing.
    for (QQuickItem* child : grid->property("contentItem").value<QQuickItem*>()->childItems()) {
        if (child->objectName().startsWith("cell:")) {
            cells.push_back(child->objectName() + "=" + child->property("templateName").toString());
            if (child->objectName() == "cell:a.bin") {
                fileCell = child;
            }
        }
    }
    cells.sort();
    EXPECT_EQ(cells, (QStringList{"cell:a.bin=FileTemplate", "cell:b.bin=FileTemplate", "cell:c.bin=FileTemplate"}));
    ASSERT_NE(fileCell, nullptr);
    EXPECT_EQ(fileCell->width(), grid->width());  // a table row
    QQuickItem* size = FindItem(fileCell, "FileSize");
    ASSERT_NE(size, nullptr);
    EXPECT_FALSE(size->property("text").toString().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return fileCell->property("isSelected").toBool(); }, 3000));  // ticked: selected

    // A click on the cell unticks its file; a second ticks it again. (Offscreen, clicks on the
    // grid's first showing did not reach the check marks; the binary's walk clicks its first
    // showing. Here the grid is shown a second time first.)
    QMetaObject::invokeMethod(setView, "Execute", Q_ARG(QVariant, QVariant(3)));
    QTest::qWait(200);
    QMetaObject::invokeMethod(setView, "Execute", Q_ARG(QVariant, QVariant(0)));
    QTest::qWait(200);
    // Looked up again, since changing the view may have made new cells and the earlier pointer
    // could be stale.
    for (QQuickItem* child : grid->property("contentItem").value<QQuickItem*>()->childItems()) {
        if (child->objectName() == "cell:a.bin") fileCell = child;
    }
    QTest::mouseMove(Window(), fileCell->mapToScene(QPointF(fileCell->width() / 2, fileCell->height() / 2)).toPoint());
    QTest::mouseClick(Window(), Qt::LeftButton, Qt::NoModifier,
                      fileCell->mapToScene(QPointF(fileCell->width() / 2, fileCell->height() / 2)).toPoint());
    // All three files start ticked, so unticking a.bin leaves two.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Selected(page) == 2; }, 3000));
    EXPECT_FALSE(fileCell->property("isSelected").toBool());
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);  // not a double click
    QTest::mouseClick(Window(), Qt::LeftButton, Qt::NoModifier,
                      fileCell->mapToScene(QPointF(fileCell->width() / 2, fileCell->height() / 2)).toPoint());
    EXPECT_TRUE(QTest::qWaitFor([&] { return Selected(page) == 3; }, 3000));
    EXPECT_TRUE(fileCell->property("isSelected").toBool());

    // Clearing and selecting all in the page follow in the cells.
    QMetaObject::invokeMethod(page, "clearSelection");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fileCell->property("isSelected").toBool(); }, 3000));
    EXPECT_EQ(Selected(page), 0);
    QMetaObject::invokeMethod(page, "selectAll");
    EXPECT_TRUE(QTest::qWaitFor([&] { return fileCell->property("isSelected").toBool(); }, 3000));
    EXPECT_EQ(Selected(page), 3);

    // The tile modes: another template, tiles narrower than the view.
    QMetaObject::invokeMethod(setView, "Execute", Q_ARG(QVariant, QVariant(3)));  // NormalView
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->property("itemTemplate").toString() == "TorrentFileTemplate"; }, 3000));
    EXPECT_LT(grid->property("cellWidth").toDouble(), grid->width());
    QMetaObject::invokeMethod(setView, "Execute", Q_ARG(QVariant, QVariant(2)));  // TreeView: the tree again
    ASSERT_TRUE(QTest::qWaitFor([&] { return FindItem(page, "FilesTreeItemView")->isVisible(); }, 3000));
    EXPECT_EQ(grid->property("itemTemplate").toString(), QStringLiteral("TorrentFileTemplate"));  // left as it was
}

TEST_F(AddTorrentPageTest, ItsSpeedLimitButtonSetsThePresetAndTheNarrowPageMovesItToTheCommandBar) {
    QQuickItem* page = OpenPage();
    QQuickItem* panel = FindItem(page, "SpeedLimit");
    QQuickItem* bar = FindItem(page, "AppBarSpeedLimit");
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible() && panel->width() > 0; }, 3000));
    EXPECT_FALSE(bar->isVisible());
    QQuickItem* button = FindItem(panel, "DownloadLimitButton");
    ASSERT_NE(button, nullptr);
    QMetaObject::invokeMethod(button, "clicked");  // (real clicks: the binary's walk)
    QQuickItem* low = nullptr;
    // The flyout is found as an object and searched through its content item. A scene y above 0
    // shows that it has been placed before the button is used.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QObject* flyout = panel->findChild<QObject*>(QStringLiteral("SpeedLimitFlyout"));
        low = flyout ? FindItem(flyout->property("contentItem").value<QQuickItem*>(), "LowSpeedButton") : nullptr;
        return low != nullptr && low->isVisible() && low->width() > 0 && low->mapToScene(QPointF(0, 0)).y() > 0;
    }, 3000));
    // toggle() changes the checked state but does not emit toggled, which Qt keeps for the user's
    // own action. The signal is therefore raised by hand so that its handler runs.
    QMetaObject::invokeMethod(low, "toggle");
    QMetaObject::invokeMethod(low, "toggled");
    EXPECT_TRUE(QTest::qWaitFor([&] { return settings.CurrentSpeedLimitPreset() == Model::SpeedLimitPreset::Low; }, 3000));

    // The property is set directly, so the narrow layout is tested without resizing the window.
    page->setProperty("isNarrowView", true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, 3000));
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(AddTorrentPageTest, APageWhoseViewModelSharesNothingShowsNoSheet) {
    QQuickItem* page = OpenPage();
    QVariant request;
    ASSERT_TRUE(QMetaObject::invokeMethod(page, "requestShare", Q_RETURN_ARG(QVariant, request), Q_ARG(QVariant, QVariantList{})));
    // The call itself succeeds and the null request is the page's answer. The sheet object exists
    // on this page too, so it has to be found and stay hidden.
    EXPECT_EQ(request.value<QObject*>(), nullptr);
    QObject* sheet = page->findChild<QObject*>(QStringLiteral("ShareSheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->property("visible").toBool());
}

}  // namespace
}  // namespace Rivulo
