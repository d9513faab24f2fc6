/*
 * Drives two swipe-to-select behaviours with synthetic touch and mouse input and checks what a
 * horizontal drag does to a row. The first fixture loads a real list, sends the gestures through
 * its window, reads the selection back from the attached ListViewBase and reads the visual offset
 * from the row's transform list. A gesture is a press, some moves and a release with the same
 * touch point, and the distance counts from the press. The last test needs no list view: it uses
 * plain items that carry only the selection properties.
 */
#include <QPointingDevice>
#include <QQmlContext>
#include <QQmlListReference>
#include <QQuickItem>
#include <QStringListModel>
#include <QTest>

#include <memory>
#include <vector>

#include "lib/ui/controls/ListViewBase.h"
#include "lib/ui/controls/SwipeSelectionBehavior.h"
#include "tests/support/QuickTestSupport.h"

using Orvel::UI::Testing::QuickTest;
using Orvel::UI::UWP::Controls::ListViewBase;
using Orvel::UI::UWP::Interactions::SwipeSelectionBehavior;

namespace {

// Row 0 starts at the top of the list and is 40 high, so input at y 20 lands on its grip, the item
// that carries the behaviour. Moving the rows or changing their height means changing the
// coordinates in the tests too.
class SwipeSelectionBehaviorTest : public QuickTest {
protected:
    // The base class goes first because engine_ is used right after it. The model must be a
    // context property before Load, since the markup looks up testModel by name while it is being
    // built.
    void SetUp() override {
        QuickTest::SetUp();
        model_ = std::make_unique<QStringListModel>(QStringList{"a", "b", "c"});
        engine_->rootContext()->setContextProperty("testModel", model_.get());
        ASSERT_NE(Load(R"(
            import QtQuick
            import Orvel.UI.UWP.Controls
            import Orvel.UI.UWP.Interactions
            Window {
                width: 300; height: 200
                ListView {
                    objectName: "list"
                    anchors.fill: parent
                    model: testModel
                    ListViewBase.selectionMode: ListViewBase.None
                    delegate: Rectangle {
                        objectName: "row" + index
                        width: 300; height: 40
                        SelectorItem.index: index
                        Item {
                            objectName: "grip" + index
                            anchors.fill: parent
                            Interaction.behaviors: [ SwipeSelectionBehavior { objectName: "swipe" + index } ]
                        }
                    }
                }
            })"),
                  nullptr);
        list_ = Find<QQuickItem>("list");
        base_ = ListViewBase::From(list_);
        row_ = FindItem(list_, "row0");
        ASSERT_TRUE(list_ && base_ && row_);
        touch_ = Orvel::UI::Testing::TestTouchScreen();
    }
    // The engine knows the model only as a raw pointer, so the model has to outlive the base
    // class's teardown and is freed last.
    void TearDown() override {
        QuickTest::TearDown();
        model_.reset();
    }

    // The temporary touch sequence sends its event when it is destroyed at the end of the
    // statement, so the effect can be checked on the next line. Press, Move and Release all use
    // touch point 0, which joins them into one gesture.
    void Press(QPoint at) { QTest::touchEvent(window_, touch_).press(0, at); }
    void Move(QPoint to) { QTest::touchEvent(window_, touch_).move(0, to); }
    void Release(QPoint at) { QTest::touchEvent(window_, touch_).release(0, at); }
    // Gives 0 both for a row without a transform and for one that has not moved; Transforms()
    // tells the two apart.
    double Shift() const {
        QQmlListReference transforms(row_, "transform");
        return transforms.count() > 0 ? transforms.at(0)->property("x").toDouble() : 0.0;
    }
    qsizetype Transforms() const { return QQmlListReference(row_, "transform").count(); }

    std::unique_ptr<QStringListModel> model_;
    QQuickItem* list_ = nullptr;
    ListViewBase* base_ = nullptr;
    QQuickItem* row_ = nullptr;
    QPointingDevice* touch_ = nullptr;
};

TEST_F(SwipeSelectionBehaviorTest, PastThirtyUnitsTheSelectionFlipsOnceAndTheRowSnapsBack) {
    Press({100, 20});
    Move({125, 20});
    // From 100 to 125 is 25 units: the row already follows the finger, but the selection waits for
    // more than 30.
    EXPECT_TRUE(base_->SelectedRows().empty());
    EXPECT_EQ(Shift(), 25);
    Move({135, 20});
    // The list was loaded with mode None, so crossing the limit at 35 units also switches it to
    // Multiple before row 0 can count as selected.
    EXPECT_EQ(base_->GetSelectionMode(), ListViewBase::Multiple);
    EXPECT_EQ(base_->SelectedRows(), (std::vector<int>{0}));
    // Back below 30 in the same gesture: no flip back.
    Move({120, 20});
    EXPECT_EQ(base_->SelectedRows(), (std::vector<int>{0}));
    EXPECT_EQ(Shift(), 20);
    // Past 50 the row stops following.
    Move({170, 20});
    // At 70 units the row keeps the last offset it took, 20; it does not jump to the limit of 50.
    EXPECT_EQ(Shift(), 20);
    EXPECT_EQ(base_->SelectedRows(), (std::vector<int>{0}));
    Release({170, 20});
    EXPECT_EQ(Transforms(), 0);

    // A selected row of a Multiple list: the next swipe unselects it.
    Press({100, 20});
    // 65 - 100 = -35: a swipe to the left counts as much as one to the right.
    Move({65, 20});
    EXPECT_TRUE(base_->SelectedRows().empty());
    Release({65, 20});
}

TEST_F(SwipeSelectionBehaviorTest, TwentyFiveUnitsAndMouseDragsSelectNothing) {
    Press({100, 20});
    // 25 units to the left stay under the limit, so neither the selection nor the list's mode may
    // change.
    Move({75, 20});
    Release({75, 20});
    EXPECT_TRUE(base_->SelectedRows().empty());
    EXPECT_EQ(base_->GetSelectionMode(), ListViewBase::None);

    // The mouse goes 60 units, well past the limit for touch, so it is the kind of device that
    // keeps the row still, not the distance.
    QTest::mousePress(window_, Qt::LeftButton, {}, {100, 20});
    QTest::mouseMove(window_, {160, 20});
    EXPECT_EQ(Transforms(), 0);
    QTest::mouseRelease(window_, Qt::LeftButton, {}, {160, 20});
    EXPECT_TRUE(base_->SelectedRows().empty());

    // Detached: swipes do nothing.
    auto* swipe = FindItem(list_, "grip0")->findChild<SwipeSelectionBehavior*>("swipe0");
    ASSERT_NE(swipe, nullptr);
    swipe->Detach();
    // 40 units would select the row if the behaviour were still attached. The missing transform
    // shows that the move is not even followed.
    Press({100, 20});
    Move({140, 20});
    EXPECT_EQ(Transforms(), 0);
    Release({140, 20});
    EXPECT_TRUE(base_->SelectedRows().empty());
}

class SwipeSelectionUniversalBehaviorTest : public QuickTest {};

// The behaviour sits on an unnamed inner item. Its parent has isItemSelected and the item above
// that has isSelectedMode, and a swipe of 40 units must set both.
TEST_F(SwipeSelectionUniversalBehaviorTest, TheItemAndItsHostAreFoundByTheirProperties) {
    ASSERT_NE(Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Controls
        import Orvel.UI.UWP.Interactions
        Window {
            width: 300; height: 200
            Item {
                objectName: "host"
                property bool isSelectedMode: false
                anchors.fill: parent
                Rectangle {
                    objectName: "node"
                    property bool isItemSelected: false
                    width: 300; height: 40
                    Item {
                        anchors.fill: parent
                        Interaction.behaviors: [ SwipeSelectionUniversalBehavior {} ]
                    }
                }
            }
        })"),
              nullptr);
    auto* host = Find<QQuickItem>("host");
    auto* node = Find<QQuickItem>("node");
    ASSERT_TRUE(host && node);
    QPointingDevice* touch = Orvel::UI::Testing::TestTouchScreen();
    QTest::touchEvent(window_, touch).press(0, {100, 20});
    QTest::touchEvent(window_, touch).move(0, {140, 20});
    EXPECT_EQ(QQmlListReference(node, "transform").count(), 1);
    EXPECT_TRUE(host->property("isSelectedMode").toBool());
    EXPECT_TRUE(node->property("isItemSelected").toBool());
    // Back at 10 units within the same gesture, the item stays selected: one gesture flips it at
    // most once.
    QTest::touchEvent(window_, touch).move(0, {110, 20});
    EXPECT_TRUE(node->property("isItemSelected").toBool());
    QTest::touchEvent(window_, touch).release(0, {110, 20});
    EXPECT_EQ(QQmlListReference(node, "transform").count(), 0);
    // Selecting already: the start value counts, and the swipe unselects.
    QTest::touchEvent(window_, touch).press(0, {100, 20});
    // 40 units to the left turn the selected item off, while the host stays in selection mode.
    QTest::touchEvent(window_, touch).move(0, {60, 20});
    QTest::touchEvent(window_, touch).release(0, {60, 20});
    EXPECT_FALSE(node->property("isItemSelected").toBool());
    EXPECT_TRUE(host->property("isSelectedMode").toBool());
}

}  // namespace
