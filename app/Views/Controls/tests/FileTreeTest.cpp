/*
 * Checks how clicks, keys, focus and touch change the check states of a file tree with one folder
 * of two files and five files beside it. The fixture builds the node tree first, loads a small
 * view over it and hands the tree to the control. The tests then act through window events or the
 * view's core and read the states back from the nodes. Rows are addressed by path and turned into
 * row numbers at the moment of use, since opening or closing the folder moves the rows below it.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <string>
#include <vector>

#include "app/Views/Controls/HierarchyTreeControlCore.h"
#include "lib/ui/hierarchy/HierarchyControl.h"
#include "lib/ui/hierarchy/core/HierarchyHelper.h"
#include "tests/support/QuickTestSupport.h"

namespace {

using namespace Orvel::UI::UWP::Hierarchy;
using Rivulo::Views::Controls::Qml::HierarchyTreeControlCore;
using Node = HierarchyNode<HierarchySeparator>;

class FileTreeTest : public Orvel::UI::Testing::QuickTest {
protected:
    void SetUp() override {
        QuickTest::SetUp();
        // The folder d has no entry of its own: it comes from the part that d\x and d\y share.
        tree = HierarchyHelper::CreateHierarchy<Node>(
            std::vector<std::string>{"d\\x", "d\\y", "f1", "f2", "f3", "f4", "f5"}, [](const std::string& p) { return p; });
        // At 28 a row the view of 84 has room for three rows, and a cacheBuffer of 0 keeps none
        // ready outside it. That lets a test scroll rows away and show that checking them does not
        // need their delegates.
        ASSERT_NE(Load(R"(import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Hierarchy
import Rivulo.Views.Controls
Window {
    width: 400; height: 300; visible: true
    Button { objectName: "Before"; width: 100; height: 30 }
    HierarchyControl {
        objectName: "control"
        y: 40; width: 400; height: 84
        forms: [
            TreeForm {
                objectName: "form"
                anchors.fill: parent
                itemsControl: view
                HierarchyTreeControl { id: view; objectName: "view"; anchors.fill: parent; rowHeight: 28; cacheBuffer: 0 }
            }
        ]
    }
})"),
                  nullptr);
        control = Find<Orvel::UI::UWP::Controls::HierarchyControlCore>("control");
        view = Find<QQuickItem>("view");
        ASSERT_TRUE(control && view);
        core = qobject_cast<HierarchyTreeControlCore*>(view->property("core").value<QObject*>());
        ASSERT_NE(core, nullptr);
        control->SetHierarchySource(tree);
        // The tests start outside check mode, because the modifier clicks are expected to turn it
        // on.
        core->SetToggleMode(false);
    }
    NodePtr At(std::string_view path) { return HierarchyHelper::FindHierarchyNode<Node>(tree, path); }
    int Row(std::string_view path) { return core->FindContainerFromItem(At(path).get()); }
    ToggleState State(std::string_view path) { return At(path)->Toggle()->State(); }
    // Scrolls the row to the top of the view and clicks it.
    void Click(std::string_view path, Qt::KeyboardModifiers modifiers) {
        const int row = Row(path);
        QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 0));  // ListView.Beginning
        // Lets pending events run, so that the view can settle after the scroll. The container is
        // looked up only after this, since a row outside the view may have none.
        QTest::qWait(0);
        QQuickItem* item = core->RealisedContainer(row);
        ASSERT_NE(item, nullptr) << path;
        const QPointF at = item->mapToScene(QPointF(item->width() - 20, item->height() / 2));
        QTest::mouseClick(window_, Qt::LeftButton, modifiers, at.toPoint());
    }

    CollectionPtr tree;
    Orvel::UI::UWP::Controls::HierarchyControlCore* control = nullptr;
    QQuickItem* view = nullptr;
    HierarchyTreeControlCore* core = nullptr;
};

TEST_F(FileTreeTest, ShiftClickChecksTheSiblingsUpToTheRowEvenScrolledAway) {
    // f4 and f5 are checked beforehand, so finding them unchecked at the end proves that the range
    // click clears the siblings after the clicked row and does not merely skip them.
    for (const char* path : {"f4", "f5"}) {
        core->toggle(Row(path), 2);
    }
    Click("f3", Qt::ShiftModifier);
    // f1 and f2 are above the view (no delegates in view), and still checked.
    for (const char* path : {"f1", "f2"}) {
        QQuickItem* row = core->RealisedContainer(Row(path));
        // With the folder closed f3 is row 3, so at the top of the view contentY is 3 × 28 = 84.
        // f1 then ends at 56 and f2 at 84, both at or above the view's edge. A row without a
        // container, or with a hidden one, counts as out of view too.
        EXPECT_TRUE(row == nullptr || !row->isVisible() || row->y() + row->height() <= view->property("contentY").toDouble())
            << path << " row " << Row(path) << " y " << (row ? row->y() : -1) << " contentY "
            << view->property("contentY").toDouble() << " height " << view->height();
    }
    EXPECT_TRUE(core->ToggleMode());
    for (const char* path : {"d", "f1", "f2", "f3"}) {
        EXPECT_EQ(State(path), ToggleState::Checked) << path;
    }
    for (const char* path : {"f4", "f5"}) {
        EXPECT_EQ(State(path), ToggleState::Unchecked) << path;
    }
    EXPECT_EQ(State("d\\x"), ToggleState::Checked);  // the folder's files with it
}

TEST_F(FileTreeTest, AShiftClickRangeInsideAFolderLeavesTheFolderIndeterminate) {
    // A file inside a closed folder has no row to click.
    core->setExpanded(Row("d"), true);
    // d\x is the first of its siblings, so the range is that one file; d\y stays unchecked and the
    // folder is left with a mix.
    Click("d\\x", Qt::ShiftModifier);
    EXPECT_EQ(State("d\\x"), ToggleState::Checked);
    EXPECT_EQ(State("d\\y"), ToggleState::Unchecked);
    EXPECT_EQ(State("d"), ToggleState::Indeterminate);
    // The state the tree gives for the folder's row has to agree with the one in its node.
    EXPECT_EQ(core->ContainerState(At("d").get()), ToggleState::Indeterminate);
}

TEST_F(FileTreeTest, ControlClickTurnsOnCheckModeOnceThenTheTreeTaps) {
    int taps = 0;
    // Counts the taps the tree reports itself: none for the click that turns on check mode, one
    // for the next.
    core->ItemTapped.Add([&](auto&, const auto&) { ++taps; });
    Click("f2", Qt::ControlModifier);
    EXPECT_TRUE(core->ToggleMode());
    EXPECT_EQ(State("f2"), ToggleState::Checked);
    EXPECT_EQ(taps, 0);
    Click("f4", Qt::ControlModifier);  // in check mode: the tree's own tap, no change here
    EXPECT_EQ(core->SelectedRow(), Row("f4"));
    EXPECT_EQ(State("f4"), ToggleState::Unchecked);
    EXPECT_EQ(taps, 1);
}

TEST_F(FileTreeTest, KeysInvertTheSelectedRow) {
    // The folder is opened just long enough to give d\x a row to toggle; its mixed state has to
    // outlast the closing.
    core->setExpanded(Row("d"), true);
    core->toggle(Row("d\\x"), 2);  // d is Indeterminate now
    core->setExpanded(Row("d"), false);
    ASSERT_EQ(State("d"), ToggleState::Indeterminate);
    core->select(Row("d"));
    view->forceActiveFocus();
    // Space takes a mixed folder to checked and then to unchecked; the mixed state is not part of
    // the cycle.
    QTest::keyClick(window_, Qt::Key_Space);
    EXPECT_EQ(State("d"), ToggleState::Checked);
    QTest::keyClick(window_, Qt::Key_Space);
    EXPECT_EQ(State("d"), ToggleState::Unchecked);

    core->select(Row("f1"));
    // With Shift, the arrow inverts the row it leaves, f1, and not the one it arrives at.
    QTest::keyClick(window_, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(State("f1"), ToggleState::Checked);
    EXPECT_EQ(core->SelectedRow(), Row("f2"));  // the focus moved on
    QTest::keyClick(window_, Qt::Key_Down, Qt::ControlModifier);  // the tree's own: nothing inverted
    EXPECT_EQ(State("f2"), ToggleState::Unchecked);
}

TEST_F(FileTreeTest, FocusLooksAndPointerKinds) {
    core->select(Row("f1"));
    QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, Row("f1")), Q_ARG(int, 0));
    QTest::qWait(0);
    QQuickItem* first = core->RealisedContainer(Row("f1"));
    ASSERT_NE(first, nullptr);
    // The button stands before the tree in the tab order, so Tab brings the focus in by the
    // keyboard, which the focus look depends on.
    Find<QQuickItem>("Before")->forceActiveFocus();
    QTest::keyClick(window_, Qt::Key_Tab);  // by the keyboard
    ASSERT_TRUE(view->hasActiveFocus());
    EXPECT_TRUE(core->KeyboardFocus()) << window_->activeFocusItem()->metaObject()->className();
    EXPECT_EQ(first->property("focusVisualState").toString(), "MyFocused");
    Click("f1", Qt::NoModifier);  // by the mouse
    // Fetched again, because the scroll inside Click may have given the row another container.
    first = core->RealisedContainer(Row("f1"));
    EXPECT_EQ(first->property("focusVisualState").toString(), "MyUnfocused");

    // A mouse over the row lights its check box; a touch press changes nothing.
    const QPoint at = first->mapToScene(QPointF(first->width() - 20, first->height() / 2)).toPoint();
    // The pointer first goes to an empty place below the control, which ends at y 124, so that the
    // next move really enters the row.
    QTest::mouseMove(window_, QPoint(2, 290));
    QTest::mouseMove(window_, at);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->property("toggleVisualState").toString().endsWith("PointerOver"); }));
    QTest::mouseMove(window_, QPoint(390, 290));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !first->property("toggleVisualState").toString().endsWith("PointerOver"); }));
    const ToggleState before = State("f1");
    // A touch sequence is sent when its temporary ends with the statement. The finger is therefore
    // still down while the look is checked, and the release completes a tap that must not change
    // the state either.
    QTest::touchEvent(window_, Orvel::UI::Testing::TestTouchScreen()).press(0, at);
    EXPECT_FALSE(first->property("toggleVisualState").toString().endsWith("PointerOver"));
    QTest::touchEvent(window_, Orvel::UI::Testing::TestTouchScreen()).release(0, at);
    EXPECT_EQ(State("f1"), before);
}

}  // namespace
