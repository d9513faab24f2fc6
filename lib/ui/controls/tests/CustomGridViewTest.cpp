/*
 * Drives a CustomGridView in a real window with synthetic mouse, touch, pen and key events, then
 * checks the selected rows, the focused item and the context menu signals. The tests of the first
 * fixture call LoadGrid before anything else, because it builds the scene and fills the pointers
 * they use. Clicks and drags use fixed pixels, so the expected indices come from the cell size:
 * the item under a point is row × columns + column, and {220, 60} with 100×50 cells in four
 * columns gives 1 × 4 + 2 = 6. The second fixture loads a scene of its own in each test and covers
 * the SelectableGridViewItem delegate and the behaviour that sets the column count.
 */
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <set>
#include <vector>

#include "lib/ui/controls/CustomGridView.h"
#include "lib/ui/controls/ListViewBase.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;

namespace {

// 200 items in 4 columns of 100×50 cells; each delegate is 90×40, so the last 10 units of a cell
// are its right and bottom margins.
class CustomGridViewTest : public QuickTest {
protected:
    // The text in extra is pasted into the grid's QML as further property lines. An ASSERT in a
    // helper leaves just the helper, so callers wrap this in ASSERT_NO_FATAL_FAILURE; without that
    // a failed load would go on to use null pointers.
    void LoadGrid(const char* extra = "") {
        QByteArray qml = R"(
            import QtQuick
            import Orvel.UI.UWP.Controls
            Window {
                width: 400; height: 400
                CustomGridView {
                    objectName: "grid"
                    anchors.fill: parent
                    cellWidth: 100; cellHeight: 50
                    ListViewBase.selectionMode: ListViewBase.None
                    ListViewBase.isItemClickEnabled: true
                    EXTRA
                    model: ListModel {
                        Component.onCompleted: { for (let i = 0; i < 200; ++i) append({ name: "item " + i }) }
                    }
                    delegate: Rectangle {
                        id: cell
                        objectName: "cell" + index
                        width: 90; height: 40
                        SelectorItem.index: index
                        color: cell.SelectorItem.isSelected ? "lightsteelblue" : GridView.view.alternateBackground(index)
                        border.color: "silver"
                        Text { anchors.centerIn: parent; text: name }
                        TapHandler { onTapped: cell.SelectorItem.click() }
                    }
                }
            })";
        // The replacement is case-sensitive and hits each occurrence, so the placeholder word must
        // not turn up anywhere else in the QML. With the default argument the line is simply left
        // blank.
        qml.replace("EXTRA", extra);
        ASSERT_NE(Load(qml), nullptr);
        grid_ = Find<QQuickItem>("grid");
        ASSERT_NE(grid_, nullptr);
        // The QML item and the C++ object behind it are separate: grid_ is used for item
        // properties, core_ for the C++ calls. A property that does not hold a CustomGridView
        // converts to null, which the check below catches.
        core_ = grid_->property("core").value<CustomGridView*>();
        base_ = ListViewBase::From(grid_);
        band_ = FindItem(grid_, "SelectionRect");
        ASSERT_TRUE(core_ && base_ && band_);
        ASSERT_EQ(base_->Count(), 200);
    }

    // Returned as a set so that the tests compare which rows are selected and not the order in
    // which they were added.
    std::set<int> Selected() const {
        const std::vector<int> rows = base_->SelectedRows();
        return {rows.begin(), rows.end()};
    }

    // Presses and moves but does not release, so a test can look at the band in mid-drag and add
    // more moves. The caller has to send the matching release itself, with the same button, before
    // it starts another drag.
    void Drag(QPoint from, std::vector<QPoint> moves, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mousePress(window_, button, {}, from);
        for (const QPoint& to : moves) {
            QTest::mouseMove(window_, to);
        }
    }

    // These four point into the loaded scene and are not owned here. They are null until LoadGrid
    // has run.
    QQuickItem* grid_ = nullptr;
    CustomGridView* core_ = nullptr;
    ListViewBase* base_ = nullptr;
    QQuickItem* band_ = nullptr;
};

TEST_F(CustomGridViewTest, AMouseBandSelectsTheCoveredCellsAndTurnsNoneIntoMultiple) {
    ASSERT_NO_FATAL_FAILURE(LoadGrid());
    // This band spans x 5 to 60, inside column 0, and y 5 to 60, which reaches row 1 at y 50. That
    // covers items 0 and 4.
    Drag({5, 5}, {{60, 60}});
    EXPECT_TRUE(band_->isVisible());
    EXPECT_EQ(base_->GetSelectionMode(), ListViewBase::Multiple);
    // The first move selects what it meets: cells 0, 1 (x 100…190), 4, 5 (y 50…90).
    EXPECT_EQ(Selected(), (std::set<int>{0, 4}));
    // x 255 lies in column 2 and y 125 in row 2, so the band covers three columns by three rows.
    // Its rectangle runs from the press point, which gives the size 255 − 5 by 125 − 5.
    QTest::mouseMove(window_, {255, 125});
    EXPECT_EQ(Selected(), (std::set<int>{0, 1, 2, 4, 5, 6, 8, 9, 10}));
    EXPECT_EQ(band_->position(), QPointF(5, 5));
    EXPECT_EQ(band_->size(), QSizeF(250, 120));
    // The picture is written only when the variable names a directory. The outcome of the test
    // does not depend on it.
    if (const QByteArray dir = qgetenv("RIVULO_SHOT_DIR"); !dir.isEmpty()) {
        window_->grabWindow().save(QString::fromLocal8Bit(dir) + "/custom-grid-band.png");
    }
    // Ending in a right and a bottom margin keeps the column and row.
    QTest::mouseMove(window_, {195, 95});
    // The band has shrunk from row and column 2 back to 1, so items 2, 6, 8, 9 and 10 lose the
    // selection they got a moment ago.
    EXPECT_EQ(Selected(), (std::set<int>{0, 1, 4, 5}));
    QTest::mouseRelease(window_, Qt::LeftButton, {}, {195, 95});
    EXPECT_FALSE(band_->isVisible());
    EXPECT_FALSE(core_->IsBandActive());
    // The view has to be interactive again once the band is over, otherwise it could no longer be
    // flicked.
    EXPECT_TRUE(grid_->property("interactive").toBool());

    // Starting in a row's bottom margin starts at the next row.
    Drag({5, 45}, {{95, 95}});
    // The press at y 45 is below the 40 units of row 0's delegates, so item 0 stays out and the
    // band begins with item 4. The selection left by the previous band is replaced, not extended.
    EXPECT_EQ(Selected(), (std::set<int>{4}));
    // Over no item: everything deselected.
    QTest::mouseMove(window_, {8, 48});
    // From {5, 45} to {8, 48} the band lies wholly within the bottom margin of row 0 and meets no
    // delegate.
    EXPECT_TRUE(Selected().empty());
    QTest::mouseRelease(window_, Qt::LeftButton, {}, {8, 48});
}

// Item 150 is in row 37, at y 1850, far below the 400 units in view. A band that worked through
// the existing delegates alone would leave such rows selected, so the result must hold the eight
// covered items and nothing else.
TEST_F(CustomGridViewTest, ItemsNotRealisedAreSelectedAndDeselectedByRange) {
    ASSERT_NO_FATAL_FAILURE(LoadGrid());
    base_->SetSelectionMode(ListViewBase::Multiple);
    base_->SelectRange(150, 10);
    // x 395 is in the right margin of column 3 and still counts as that column, so the band takes
    // two full rows, items 0 to 7.
    Drag({5, 5}, {{395, 60}});
    EXPECT_EQ(Selected(), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    QTest::mouseRelease(window_, Qt::LeftButton, {}, {395, 60});
}

// Runs the same kind of drag with input that must not start a band. The selection and the mode are
// checked at the end, so they also show that none of the earlier steps turned None into Multiple.
TEST_F(CustomGridViewTest, TouchPenRightButtonAndDisabledBandsDrawNoRectangle) {
    ASSERT_NO_FATAL_FAILURE(LoadGrid());
    QPointingDevice* touch = Orvel::UI::Testing::TestTouchScreen();
    QTest::touchEvent(window_, touch).press(0, {5, 5});
    QTest::touchEvent(window_, touch).move(0, {150, 150});
    EXPECT_FALSE(band_->isVisible());
    QTest::touchEvent(window_, touch).release(0, {150, 150});

    // A pen's presses arrive as mouse events of a stylus.
    QPointingDevice pen("pen", 4711, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                        QInputDevice::Capability::Position, 1, 1);
    // The event is built by hand because it has to carry the pen as its device. sendEvent delivers
    // it before returning, so both the event and the pen can live on the stack.
    QMouseEvent penPress(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), window_->mapToGlobal(QPointF(5, 5)),
                         Qt::LeftButton, Qt::LeftButton, {}, &pen);
    QCoreApplication::sendEvent(window_, &penPress);
    EXPECT_FALSE(core_->IsBandActive());
    EXPECT_FALSE(band_->isVisible());

    Drag({5, 5}, {{150, 150}}, Qt::RightButton);
    EXPECT_FALSE(band_->isVisible());
    QTest::mouseRelease(window_, Qt::RightButton, {}, {150, 150});

    // Switched off last, since the setting stays in force for this grid and would hide the band in
    // the steps above for the wrong reason.
    core_->SetHasRectangleSelection(false);
    Drag({5, 5}, {{150, 150}});
    EXPECT_FALSE(band_->isVisible());
    QTest::mouseRelease(window_, Qt::LeftButton, {}, {150, 150});
    EXPECT_TRUE(Selected().empty());
    EXPECT_EQ(base_->GetSelectionMode(), ListViewBase::None);
}

// Where the press lands decides who gets the drag. {20, 20} is inside the 90×40 delegate of cell
// 0, while {95, 45} is in both its right and its bottom margin.
TEST_F(CustomGridViewTest, WithItemDragsOnAPressOnAnItemDrawsNoBandAndOneBesideTheItemsDoes) {
    ASSERT_NO_FATAL_FAILURE(LoadGrid("canDragItems: true"));
    // On cell 0: the delegate's own drag has it.
    Drag({20, 20}, {{60, 22}, {150, 150}});
    EXPECT_FALSE(band_->isVisible());
    QTest::mouseRelease(window_, Qt::LeftButton, {}, {150, 150});
    EXPECT_TRUE(Selected().empty());
    // In the margin between cells: the band as before.
    Drag({95, 45}, {{150, 75}, {255, 125}});
    EXPECT_TRUE(band_->isVisible());
    QTest::mouseRelease(window_, Qt::LeftButton, {}, {255, 125});
    // Checks just that something was selected; the exact cells of a band are the subject of the
    // first test.
    EXPECT_FALSE(Selected().empty());
}

// The band is still drawn in Single mode, but it leaves the selection alone, although it crosses
// nine cells.
TEST_F(CustomGridViewTest, SingleModeBandsSelectNothing) {
    ASSERT_NO_FATAL_FAILURE(LoadGrid());
    base_->SetSelectionMode(ListViewBase::Single);
    Drag({5, 5}, {{255, 125}});
    EXPECT_TRUE(band_->isVisible());
    EXPECT_TRUE(Selected().empty());
    QTest::mouseRelease(window_, Qt::LeftButton, {}, {255, 125});
}

// The menu needs a right press on an item followed by its release. Each step below leaves out or
// uses up one of the two, and the running count of signals shows whether a menu was requested.
TEST_F(CustomGridViewTest, ARightClickAfterAPressOnAnItemRequestsOneMenu) {
    ASSERT_NO_FATAL_FAILURE(LoadGrid());
    QSignalSpy menus(core_, &CustomGridView::itemContextMenuRequested);
    QTest::mouseClick(window_, Qt::RightButton, {}, {120, 60});
    // This must stop the test on failure, because the next lines read the first signal's
    // arguments.
    ASSERT_EQ(menus.count(), 1);
    EXPECT_EQ(menus.at(0).at(0).value<QQuickItem*>(), base_->ContainerFromIndex(5));
    // The position is relative to the item: cell 5 starts at {100, 50}, so the click at {120, 60}
    // becomes {20, 10}.
    EXPECT_EQ(menus.at(0).at(1).toPointF(), QPointF(20, 10));
    // A release with no press on an item before it (the menu key's path) opens nothing.
    QTest::mouseRelease(window_, Qt::RightButton, {}, {120, 60});
    // Nor does a right click in a margin.
    QTest::mouseClick(window_, Qt::RightButton, {}, {195, 95});
    EXPECT_EQ(menus.count(), 1);
    // A touch hold shows the menu and clears the press, so the right tap after it opens nothing.
    QTest::mousePress(window_, Qt::RightButton, {}, {120, 60});
    EXPECT_TRUE(core_->ShowItemContextMenu(base_->ContainerFromIndex(5), {1, 1}));
    QTest::mouseRelease(window_, Qt::RightButton, {}, {120, 60});
    // One request comes from the first right click and one from the direct call; the release adds
    // none.
    EXPECT_EQ(menus.count(), 2);
}

// Shift with an arrow toggles the items from the old focus up to, but not including, the new one.
// Down from 3 to 7 switches on 3, 4, 5 and 6. Up from 7 to 3 toggles 7, 6, 5 and 4, leaving 3 and
// 7. Right from 3 to 4 toggles 3 and leaves 7.
TEST_F(CustomGridViewTest, SpaceAndShiftArrowsToggleFromTheFocusedItem) {
    ASSERT_NO_FATAL_FAILURE(LoadGrid());
    core_->Focus(3);
    // Keys go to the item with active focus, so the rest means nothing unless item 3 really has
    // it.
    ASSERT_EQ(window_->activeFocusItem(), base_->ContainerFromIndex(3));
    QTest::keyClick(window_, Qt::Key_Space);
    EXPECT_EQ(base_->GetSelectionMode(), ListViewBase::Multiple);
    EXPECT_EQ(Selected(), (std::set<int>{3}));
    QTest::keyClick(window_, Qt::Key_Space);
    EXPECT_TRUE(Selected().empty());

    QTest::keyClick(window_, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (std::set<int>{3, 4, 5, 6}));
    EXPECT_EQ(window_->activeFocusItem(), base_->ContainerFromIndex(7));
    QTest::keyClick(window_, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (std::set<int>{3, 7}));
    EXPECT_EQ(window_->activeFocusItem(), base_->ContainerFromIndex(3));
    QTest::keyClick(window_, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (std::set<int>{7}));
    EXPECT_EQ(window_->activeFocusItem(), base_->ContainerFromIndex(4));
    // Ctrl takes the key away from the selection.
    QTest::keyClick(window_, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(Selected(), (std::set<int>{7}));
    // With keyboard selection off a plain Space leaves the selection as it was, although the mode
    // is still Multiple.
    core_->SetHasKeyboardSelection(false);
    QTest::keyClick(window_, Qt::Key_Space);
    EXPECT_EQ(Selected(), (std::set<int>{7}));
}

// Nothing was clicked before, so the range starts at item 0 and ends at the clicked item 6. The
// second click, in column 3 of row 2, hits item 11 and adds that one alone, without 7 to 10.
TEST_F(CustomGridViewTest, ShiftClickInNoneModeSelectsFromTheFirstItem) {
    ASSERT_NO_FATAL_FAILURE(LoadGrid());
    QTest::mouseClick(window_, Qt::LeftButton, Qt::ShiftModifier, {220, 60});
    EXPECT_EQ(base_->GetSelectionMode(), ListViewBase::Multiple);
    EXPECT_EQ(Selected(), (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
    // In Multiple mode Shift+click adds no range (the click itself toggles its item).
    QTest::mouseClick(window_, Qt::LeftButton, Qt::ShiftModifier, {320, 110});
    EXPECT_EQ(Selected(), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 11}));
    // The application keeps the last event's modifiers: let go of Shift for the tests after.
    QTest::mouseMove(window_, {395, 395});
    EXPECT_EQ(QGuiApplication::queryKeyboardModifiers(), Qt::NoModifier);
}

TEST_F(CustomGridViewTest, FocusScrollsToAFarItemAndFocusesIt) {
    ASSERT_NO_FATAL_FAILURE(LoadGrid());
    // Makes sure that the item has no delegate yet, so that Focus has to scroll before it can give
    // focus.
    ASSERT_EQ(base_->ContainerFromIndex(150), nullptr);
    core_->Focus(150);
    // The delegate may be created some time after the call, so the test polls for it for up to two
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return base_->ContainerFromIndex(150) != nullptr; }, 2000));
    EXPECT_EQ(window_->activeFocusItem(), base_->ContainerFromIndex(150));
    EXPECT_GT(grid_->property("contentY").toDouble(), 0);
    // An index outside 0 to 199 must not lose the focus: it stays with the grid. Item 3 is focused
    // in between so that the second case, one past the last index, starts from a focused item.
    core_->Focus(-1);
    EXPECT_TRUE(grid_->hasActiveFocus());
    core_->Focus(3);
    core_->Focus(200);
    EXPECT_TRUE(grid_->hasActiveFocus());
}

// The delegate's colour binding calls alternateBackground, so a new brush must make that binding
// run again without a reload. The colours alternate by item index and not by row of cells: items 0
// to 2 share the top row, yet item 1 stays transparent.
TEST_F(CustomGridViewTest, AlternateRowBrushRecoloursAtOnce) {
    ASSERT_NO_FATAL_FAILURE(LoadGrid());
    grid_->setProperty("alternateRowBrush", QColor("#336699"));
    EXPECT_EQ(base_->ContainerFromIndex(0)->property("color").value<QColor>(), QColor("#336699"));
    EXPECT_EQ(base_->ContainerFromIndex(1)->property("color").value<QColor>().alpha(), 0);
    EXPECT_EQ(base_->ContainerFromIndex(2)->property("color").value<QColor>(), QColor("#336699"));
}

TEST_F(CustomGridViewTest, ColumnsCountGivenByTheViewDrivesTheBand) {
    ASSERT_NO_FATAL_FAILURE(LoadGrid("columnsCount: 2"));
    base_->SetSelectionMode(ListViewBase::Multiple);
    // Two columns per row: the second row of cells starts at index 2.
    Drag({5, 55}, {{95, 95}});
    // Row 1, column 0 gives 1 × 2 + 0 = 2. With the four columns that fit the width it would have
    // been 4.
    EXPECT_EQ(Selected(), (std::set<int>{2}));
    QTest::mouseRelease(window_, Qt::LeftButton, {}, {95, 95});
}

}  // namespace

namespace {

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class SelectableGridViewItemTest : public QuickTest {};

TEST_F(SelectableGridViewItemTest, HoverShowsTheSquareWhileNotSelectingAndTheSquareToggles) {
    ASSERT_NE(Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Controls
        Window {
            width: 400; height: 200
            CustomGridView {
                objectName: "grid"
                anchors.fill: parent
                cellWidth: 100; cellHeight: 50
                ListViewBase.selectionMode: ListViewBase.None
                model: ListModel {
                    Component.onCompleted: { for (let i = 0; i < 20; ++i) append({ name: "item " + i }) }
                }
                delegate: SelectableGridViewItem {
                    objectName: "cell" + index
                    holdThreshold: 0.1
                    Text { text: "item " + index }
                }
            }
        })"),
              nullptr);
    auto* grid = Find<QQuickItem>("grid");
    ASSERT_NE(grid, nullptr);
    auto* core = grid->property("core").value<CustomGridView*>();
    ListViewBase* base = ListViewBase::From(grid);
    QQuickItem* cell = base->ContainerFromIndex(1);
    ASSERT_TRUE(core && cell);
    QQuickItem* square = FindItem(cell, "MultiSelectSquare");
    ASSERT_NE(square, nullptr);
    // Neither hover nor Multiple mode is present yet, and either one is enough to show the square.
    EXPECT_FALSE(square->isVisible());

    // {150, 25} is the middle of cell 1. The hover state is waited for because it need not be set
    // by the time mouseMove returns.
    QTest::mouseMove(window_, {150, 25});
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell->state() == "PointerOver"; }, 2000));
    EXPECT_TRUE(square->isVisible());
    if (const QByteArray dir = qgetenv("RIVULO_SHOT_DIR"); !dir.isEmpty()) {
        window_->grabWindow().save(QString::fromLocal8Bit(dir) + "/selectable-item-hover.png");
    }

    // The square sits in the top right corner of the cell (100…200).
    QQuickItem* check = FindItem(cell, "MultiSelectCheck");
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->isVisible());
    // The first click on the square has to do two things: switch None to Multiple and select this
    // item. The second one just takes the selection back.
    QTest::mouseClick(window_, Qt::LeftButton, {}, {186, 14});
    EXPECT_EQ(base->GetSelectionMode(), ListViewBase::Multiple);
    EXPECT_EQ(base->SelectedRows(), (std::vector<int>{1}));
    // A selected item's square shows its check mark.
    EXPECT_TRUE(check->isVisible());
    QTest::mouseClick(window_, Qt::LeftButton, {}, {186, 14});
    EXPECT_TRUE(base->SelectedRows().empty());
    EXPECT_FALSE(check->isVisible());
    // A click beside the square is the item's own: Multiple mode toggles it.
    QTest::mouseClick(window_, Qt::LeftButton, {}, {120, 40});
    EXPECT_EQ(base->SelectedRows(), (std::vector<int>{1}));
    QTest::mouseClick(window_, Qt::LeftButton, {}, {120, 40});
    // Multiple mode: the squares show without hover.
    EXPECT_TRUE(FindItem(base->ContainerFromIndex(5), "MultiSelectSquare")->isVisible());

    // A touch hold asks for one menu; touch draws no band.
    QSignalSpy menus(core, &CustomGridView::itemContextMenuRequested);
    // The finger stays down until the menu has been requested; lifting it earlier would make this
    // a tap instead of a hold. The count is checked again after the release, which must not
    // request a second menu.
    QPointingDevice* touch = Orvel::UI::Testing::TestTouchScreen();
    QTest::touchEvent(window_, touch).press(0, {250, 25});
    EXPECT_TRUE(QTest::qWaitFor([&] { return menus.count() == 1; }, 2000));
    QTest::touchEvent(window_, touch).release(0, {250, 25});
    ASSERT_EQ(menus.count(), 1);
    EXPECT_EQ(menus.at(0).at(0).value<QQuickItem*>(), base->ContainerFromIndex(2));
    EXPECT_FALSE(core->IsBandActive());
}

// The column count is the number of times itemMinWidth fits into the width: 700 / 300 gives 2, and
// 1000 / 300 gives 3.
TEST_F(SelectableGridViewItemTest, TheWrapGridBehaviourWritesItsColumnsIntoTheView) {
    ASSERT_NE(Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Controls
        import Orvel.UI.UWP.Interactions
        Window {
            width: 700; height: 300
            CustomGridView {
                objectName: "grid"
                anchors.fill: parent
                cellHeight: 50
                model: ListModel {
                    Component.onCompleted: { for (let i = 0; i < 12; ++i) append({ name: "item " + i }) }
                }
                delegate: SelectableGridViewItem { }
                Interaction.behaviors: [ AdjustableItemsWrapGridBehavior { itemMinWidth: 300 } ]
            }
        })"),
              nullptr);
    auto* grid = Find<QQuickItem>("grid");
    ASSERT_NE(grid, nullptr);
    auto* core = grid->property("core").value<CustomGridView*>();
    EXPECT_EQ(core->ColumnsCount(), 2);
    window_->setWidth(1000);
    // The new window width reaches the grid later, so wait for that first. The column count is
    // then read without a further wait, so it has to change together with the width.
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->width() == 1000; }, 2000));
    EXPECT_EQ(core->ColumnsCount(), 3);
}

}  // namespace
