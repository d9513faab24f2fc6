/*
 * Drives a real window with keys, mouse and touch and records what the attached behavior reports.
 * LoadArea builds a clipped area holding a focused field, and its handler appends each report to
 * calls_, which the tests then count and inspect. Keyboard requests take their point from the
 * focused element, pointer requests from the position of the click or hold. Since calls_ grows
 * through a test, later checks compare against the running total.
 */
#include <QPointingDevice>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <vector>

#include "lib/ui/interactions/ContextMenuBehavior.h"
#include "tests/support/QuickTestSupport.h"

using Orvel::UI::Testing::QuickTest;
using Orvel::UI::UWP::Interactions::ContextMenuBehavior;

namespace {

struct Call {
    QQuickItem* element;
    QPointF point;
};

class ContextMenuBehaviorTest : public QuickTest {
protected:
    // A fieldY of 300 or more puts the field below the area's clipped height while the window
    // still gives it focus.
    void LoadArea(int fieldY = 0) {
        QByteArray qml = R"(
            import QtQuick
            import Orvel.UI.UWP.Interactions
            Window {
                width: 500; height: 400
                Item {
                    objectName: "area"
                    width: 400; height: 300
                    clip: true
                    Interaction.behaviors: [ ContextMenuBehavior { objectName: "menus" } ]
                    Rectangle {
                        objectName: "field"
                        y: FIELD_Y
                        width: 300; height: 60
                        activeFocusOnTab: true
                        focus: true
                    }
                }
                Rectangle { objectName: "outside"; x: 420; width: 60; height: 60 }
            })";
        qml.replace("FIELD_Y", QByteArray::number(fieldY));
        ASSERT_NE(Load(qml), nullptr);
        behavior_ = Find<ContextMenuBehavior>("menus");
        field_ = Find<QQuickItem>("field");
        ASSERT_TRUE(behavior_ && field_);
        // The handler writes to calls_ through this, so the fixture has to outlive the events sent
        // to the window.
        behavior_->ContextMenuCalled.Add([this](ContextMenuBehavior& sender, const ContextMenuBehavior::ContextMenuCalledEventArgs& args) {
            EXPECT_EQ(&sender, behavior_);
            calls_.push_back({args.Element, args.RelativePoint});
        });
        // The keyboard tests need this: the menu key asks for the element that has active focus.
        field_->forceActiveFocus();
    }

    ContextMenuBehavior* behavior_ = nullptr;
    QQuickItem* field_ = nullptr;
    std::vector<Call> calls_;
};

TEST_F(ContextMenuBehaviorTest, MenuKeyAndShiftF10AskAtAThirdOfTheFocusedElement) {
    // A failed ASSERT inside LoadArea only returns from LoadArea; this wrapper ends the test too,
    // before null pointers are used.
    ASSERT_NO_FATAL_FAILURE(LoadArea());
    QTest::keyClick(window_, Qt::Key_F10, Qt::ShiftModifier);
    QTest::keyClick(window_, Qt::Key_Menu);
    ASSERT_EQ(calls_.size(), 2u);
    for (const Call& call : calls_) {
        EXPECT_EQ(call.element, field_);
        // The field is 300 by 60 and fully visible, so a third of it is (100, 20).
        EXPECT_EQ(call.point, QPointF(100, 20));
    }
    // Near misses: F10 needs Shift, and the menu key must come without Alt or Shift. The total
    // stays at 2.
    QTest::keyClick(window_, Qt::Key_F10, Qt::ControlModifier);
    QTest::keyClick(window_, Qt::Key_Menu, Qt::AltModifier);
    QTest::keyClick(window_, Qt::Key_Menu, Qt::ShiftModifier);
    QTest::keyClick(window_, Qt::Key_F10);
    EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(ContextMenuBehaviorTest, AnElementScrolledOutOfTheAreaAsksForNothing) {
    ASSERT_NO_FATAL_FAILURE(LoadArea(320));
    // Focus is checked first, so that the empty result below comes from the field being out of
    // sight and not from missing focus.
    ASSERT_TRUE(field_->hasActiveFocus());
    QTest::keyClick(window_, Qt::Key_Menu);
    EXPECT_TRUE(calls_.empty());
}

TEST_F(ContextMenuBehaviorTest, ARightClickCountsOnlyAfterAPressOnTheArea) {
    ASSERT_NO_FATAL_FAILURE(LoadArea());
    QSignalSpy signal(behavior_, &ContextMenuBehavior::contextMenuCalled);
    // Area and field both start at (0, 0), so window coordinates equal field coordinates here. One
    // click must reach both the event handler and the Qt signal.
    QTest::mouseClick(window_, Qt::RightButton, {}, {30, 40});
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].element, field_);
    EXPECT_EQ(calls_[0].point, QPointF(30, 40));
    EXPECT_EQ(signal.count(), 1);
    // No press before it: nothing; a press outside the area does not count either.
    QTest::mouseRelease(window_, Qt::RightButton, {}, {30, 40});
    // The point (450, 30) lies in the rectangle that starts at x 420, beside the area, so the
    // release that follows has no matching press.
    QTest::mousePress(window_, Qt::RightButton, {}, {450, 30});
    QTest::mouseRelease(window_, Qt::RightButton, {}, {30, 40});
    EXPECT_EQ(calls_.size(), 1u);
    // Below the field the area itself is the element.
    QTest::mouseClick(window_, Qt::RightButton, {}, {30, 200});
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[1].element, Find<QQuickItem>("area"));
}

TEST_F(ContextMenuBehaviorTest, ATouchHoldAsksOnceAndTheRightClickAfterItNothing) {
    ASSERT_NO_FATAL_FAILURE(LoadArea());
    QPointingDevice* touch = Orvel::UI::Testing::TestTouchScreen();
    // The temporary sequence sends its events when it is destroyed at the end of the statement, so
    // press and release go out separately and the finger stays down during the wait.
    QTest::touchEvent(window_, touch).press(0, {60, 30});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !calls_.empty(); }, 3000));
    QTest::touchEvent(window_, touch).release(0, {60, 30});
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].element, field_);
    // The offscreen platform maps test touches through the window's frame: a few units off.
    EXPECT_NEAR(calls_[0].point.x(), 60, 3);
    EXPECT_NEAR(calls_[0].point.y(), 30, 3);
    // Touch holds can be followed by a right-button release; it must not add a second request.
    QTest::mouseRelease(window_, Qt::RightButton, {}, {60, 30});
    EXPECT_EQ(calls_.size(), 1u);

    // Detached: nothing at all.
    behavior_->Detach();
    QTest::mouseClick(window_, Qt::RightButton, {}, {30, 40});
    QTest::keyClick(window_, Qt::Key_Menu);
    EXPECT_EQ(calls_.size(), 1u);
}

}  // namespace
