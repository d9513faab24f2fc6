/*
 * Checks the hamburger menu from its layout arithmetic up to real clicks and keys. Two table tests
 * call the pure functions that place a pane beside its content and stack entries with a docked
 * group at the bottom. The fixture then loads a menu list inside a split view, and its tests
 * follow an invocation through signal, selection, focus and pane state. The last test repeats a
 * row of the stacking table with real items in a panel.
 */
#include <QGuiApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

#include "lib/ui/controls/HamburgerItemsStackPanel.h"
#include "lib/ui/controls/HamburgerMenuListView.h"
#include "lib/ui/controls/ListViewBase.h"
#include "lib/ui/controls/SplitViewHost.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;

namespace {

// The three expected numbers are the pane's width, the content's left edge and the content's
// width. An overlay pane lies over the content, so opening it changes the first number alone; an
// inline pane of 320 in 1000 pushes the content to 320 and leaves it 680. A pane is cut to the
// host's width, so 320 in 200 gives 200 with no content left, and a negative length or an infinite
// width counts as 0.
TEST(SplitPaneLayoutTest, PaneAndContentByModeAndState) {
    using M = SplitViewDisplayMode;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        M mode;
        bool open;
        double openLength, compactLength, width;
        SplitPanePlacement expected;
    } cases[] = {
        {"overlay closed", M::Overlay, false, 320, 48, 1000, {0, 0, 1000}},
        {"overlay open lies over", M::Overlay, true, 320, 48, 1000, {320, 0, 1000}},
        {"inline open pushes", M::Inline, true, 320, 48, 1000, {320, 320, 680}},
        {"inline closed", M::Inline, false, 320, 48, 1000, {0, 0, 1000}},
        {"compact overlay closed", M::CompactOverlay, false, 320, 48, 1000, {48, 48, 952}},
        {"compact overlay open", M::CompactOverlay, true, 320, 48, 1000, {320, 48, 952}},
        {"compact inline open", M::CompactInline, true, 320, 48, 1000, {320, 320, 680}},
        {"compact inline closed", M::CompactInline, false, 320, 48, 1000, {48, 48, 952}},
        {"pane wider than the host", M::Inline, true, 320, 48, 200, {200, 200, 0}},
        {"bad lengths are 0", M::CompactInline, false, 320, -5, inf, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitPaneLayout(c.mode, c.open, c.openLength, c.compactLength, c.width), c.expected) << c.name;
    }
}

// Six entries of 50 take 300, so a height of 400 leaves 100 free. That moves the last two from 200
// and 250 to 300 and 350. With a height of 250, or one that is not a number, there is nothing to
// hand out and the entries simply follow each other.
TEST(StackEntriesTest, TheTrailingGroupDocksAtTheBottom) {
    const std::vector<StackEntry> six(6, StackEntry{50, false});
    struct Case {
        const char* name;
        std::vector<StackEntry> entries;
        int bottom;
        double height;
        std::vector<double> tops;
    } cases[] = {
        {"last two of six, 100 free", six, 2, 400, {0, 50, 100, 150, 300, 350}},
        {"no free height: plain stack", six, 2, 250, {0, 50, 100, 150, 200, 250}},
        {"nothing docked", six, 0, 400, {0, 50, 100, 150, 200, 250}},
        {"separator and group apart: a gap before each",
         {{50, false}, {50, true}, {50, false}, {50, false}},
         1,
         300,
         {0, 150, 200, 350}},
        {"not finite height", six, 2, std::nan(""), {0, 50, 100, 150, 200, 250}},
        {"no entries", {}, 2, 100, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StackEntries(c.entries, c.bottom, c.height), c.tops) << c.name;
    }
}

// Loads the menu in a chosen pane mode and keeps pointers to the QML item and to the C++ objects
// that work behind it.
class HamburgerMenuTest : public QuickTest {
protected:
    // Fills the mode and the open state into the QML text. The replacement is case-sensitive, so
    // displayMode, isPaneOpen and openPaneLength are left alone. The header and the text input
    // named "after" accept focus so that the key tests have a place to go outside the entries.
    void LoadMenu(int mode, bool open) {
        QByteArray qml = R"(
            import QtQuick
            import Orvel.UI.UWP.Controls
            Window {
                width: 800; height: 400
                SplitViewHost {
                    objectName: "split"
                    anchors.fill: parent
                    displayMode: MODE
                    isPaneOpen: OPEN
                    compactPaneLength: 48
                    openPaneLength: 200
                    pane: HamburgerMenuListView {
                        objectName: "menu"
                        header: Rectangle { objectName: "header"; width: 100; height: 20; activeFocusOnTab: true }
                        model: ListModel {
                            ListElement { item: "Torrents" }
                            ListElement { item: "Search" }
                            ListElement { item: "Feeds" }
                        }
                        delegate: Rectangle {
                            id: entry
                            objectName: "entry" + index
                            width: ListView.view.panelWidth; height: 40
                            SelectorItem.index: index
                            color: entry.SelectorItem.isSelected ? "lightsteelblue" : "gainsboro"
                            border.color: "grey"
                            Text { x: 8; anchors.verticalCenter: parent.verticalCenter; text: model.item }
                            TapHandler { onTapped: entry.SelectorItem.click() }
                        }
                    }
                    content: Item {
                        TextInput { objectName: "after"; width: 100; height: 20; activeFocusOnTab: true }
                    }
                }
            })";
        qml.replace("MODE", QByteArray::number(mode)).replace("OPEN", open ? "true" : "false");
        ASSERT_NE(Load(qml), nullptr);
        split_ = Find<SplitViewHost>("split");
        menu_ = Find<QQuickItem>("menu");
        ASSERT_TRUE(split_ && menu_);
        core_ = menu_->property("core").value<HamburgerMenuListView*>();
        base_ = ListViewBase::From(menu_);
        ASSERT_TRUE(core_ && base_);
        // The list must have found the split view around it, because closing the pane and
        // following its width depend on that link.
        ASSERT_EQ(core_->SplitView(), split_);
    }

    SplitViewHost* split_ = nullptr;
    QQuickItem* menu_ = nullptr;
    HamburgerMenuListView* core_ = nullptr;
    ListViewBase* base_ = nullptr;
};

TEST_F(HamburgerMenuTest, AClickInvokesOnceAndClosesAnOverlayPane) {
    // An ASSERT inside LoadMenu returns from LoadMenu alone. The wrapper ends the test as well,
    // before the null pointers are used.
    ASSERT_NO_FATAL_FAILURE(LoadMenu(0, true));
    QSignalSpy invoked(core_, &HamburgerMenuListView::itemInvoked);
    // The header is 20 high and entry 0 is 40 high, so y 60 is the first row of entry 1.
    QTest::mouseClick(window_, Qt::LeftButton, {}, {50, 60});
    ASSERT_EQ(invoked.count(), 1);
    EXPECT_EQ(invoked.at(0).at(0).value<QQuickItem*>(), base_->ContainerFromIndex(1));
    EXPECT_EQ(base_->SelectedRows(), (std::vector<int>{1}));
    EXPECT_FALSE(split_->IsPaneOpen());
    EXPECT_FALSE(menu_->isVisible());
    // Focus is expected on the invoked entry although its pane has just been hidden.
    EXPECT_EQ(window_->activeFocusItem(), base_->ContainerFromIndex(1));
}

TEST_F(HamburgerMenuTest, EnterInvokesTheFocusedEntryAndAnInlinePaneStaysOpen) {
    ASSERT_NO_FATAL_FAILURE(LoadMenu(1, true));
    QSignalSpy invoked(core_, &HamburgerMenuListView::itemInvoked);
    base_->ContainerFromIndex(2)->forceActiveFocus();
    QTest::keyClick(window_, Qt::Key_Return);
    ASSERT_EQ(invoked.count(), 1);
    EXPECT_EQ(invoked.at(0).at(0).value<QQuickItem*>(), base_->ContainerFromIndex(2));
    EXPECT_EQ(base_->SelectedRows(), (std::vector<int>{2}));
    EXPECT_TRUE(split_->IsPaneOpen());
    // Up moves between entries; Space invokes too.
    QTest::keyClick(window_, Qt::Key_Up);
    EXPECT_EQ(window_->activeFocusItem(), base_->ContainerFromIndex(1));
    QTest::keyClick(window_, Qt::Key_Space);
    EXPECT_EQ(base_->SelectedRows(), (std::vector<int>{1}));
    // Enter on something in the list that is no entry: no container, no mark.
    FindItem(menu_, "header")->forceActiveFocus();
    QTest::keyClick(window_, Qt::Key_Return);
    // Three invocations in total: Return, Space and this Return on the header. The Up key in
    // between moved focus without invoking anything.
    ASSERT_EQ(invoked.count(), 3);
    EXPECT_EQ(invoked.at(2).at(0).value<QQuickItem*>(), nullptr);
    // Invoking something that is no entry also clears the earlier selection of entry 1.
    EXPECT_TRUE(base_->SelectedRows().empty());
}

// Tab steps through the entries one by one and goes on to the content only from the last one.
// Shift+Tab steps back in the same way.
TEST_F(HamburgerMenuTest, TabOnTheLastEntryLeavesTheList) {
    ASSERT_NO_FATAL_FAILURE(LoadMenu(1, true));
    base_->ContainerFromIndex(1)->forceActiveFocus();
    QTest::keyClick(window_, Qt::Key_Tab);
    EXPECT_EQ(window_->activeFocusItem(), base_->ContainerFromIndex(2));
    QTest::keyClick(window_, Qt::Key_Tab);
    EXPECT_EQ(window_->activeFocusItem(), Find<QQuickItem>("after"));
    base_->ContainerFromIndex(1)->forceActiveFocus();
    QTest::keyClick(window_, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(window_->activeFocusItem(), base_->ContainerFromIndex(0));
    // The application keeps the last event's modifiers: let go of Shift for the tests after.
    QTest::mouseMove(window_, {700, 390});
    EXPECT_EQ(QGuiApplication::queryKeyboardModifiers(), Qt::NoModifier);
}

TEST_F(HamburgerMenuTest, AClosedCompactPaneNarrowsThePanelAndOpeningRestoresIt) {
    ASSERT_NO_FATAL_FAILURE(LoadMenu(3, false));
    // Saves a picture only when the environment variable names a directory, so an ordinary run
    // writes no file.
    if (const QByteArray dir = qgetenv("RIVULO_SHOT_DIR"); !dir.isEmpty()) {
        window_->grabWindow().save(QString::fromLocal8Bit(dir) + "/hamburger-compact.png");
    }
    QQuickItem* entry = base_->ContainerFromIndex(0);
    EXPECT_EQ(menu_->width(), 48);
    // The delegate takes its width from the list's panelWidth and not from a number of its own. It
    // shrinks to the compact 48 with the pane and is back at 200 as soon as the pane opens.
    EXPECT_EQ(entry->width(), 48);
    split_->SetIsPaneOpen(true);
    EXPECT_EQ(entry->width(), 200);
    // A closed pane in a full mode keeps the list's width.
    split_->SetDisplayModeValue(1);
    split_->SetIsPaneOpen(false);
    EXPECT_EQ(core_->PanelWidth(), menu_->width());
    // Before a split view: selects and raises, no pane steps.
    HamburgerMenuListView loose;
    QSignalSpy invoked(&loose, &HamburgerMenuListView::itemInvoked);
    // A list without a split view must cope with a null item too, and still raises the signal
    // once.
    loose.InvokeItem(nullptr);
    EXPECT_EQ(invoked.count(), 1);
}

// Repeats the first row of the stacking table with real items: six children of 50 in a height of
// 400, with the last two docked. The Repeater is itself a child item of the panel but must not
// take up a place in the stack.
TEST_F(HamburgerMenuTest, ThePanelDocksTheLastTwoOfSixAtTheBottom) {
    ASSERT_NE(Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Controls
        Window {
            width: 200; height: 400
            HamburgerItemsStackPanel {
                objectName: "panel"
                anchors.fill: parent
                bottomStackSize: 2
                Repeater {
                    model: 6
                    Rectangle { objectName: "child" + index; implicitHeight: 50 }
                }
            }
        })"),
              nullptr);
    auto* panel = Find<QQuickItem>("panel");
    ASSERT_NE(panel, nullptr);
    // Layout may come after loading, so the test waits until the last child stands at its final
    // place, 400 - 50 = 350, before checking the others.
    ASSERT_TRUE(QTest::qWaitFor([&] { return FindItem(panel, "child5") && FindItem(panel, "child5")->y() == 350; }, 2000));
    const double expected[] = {0, 50, 100, 150, 300, 350};
    for (int i = 0; i < 6; ++i) {
        QQuickItem* child = FindItem(panel, QStringLiteral("child%1").arg(i));
        EXPECT_EQ(child->y(), expected[i]) << i;
        // The rectangles set no width, so 200 shows that the panel stretches its children to its
        // own width.
        EXPECT_EQ(child->width(), 200);
    }
}

}  // namespace
