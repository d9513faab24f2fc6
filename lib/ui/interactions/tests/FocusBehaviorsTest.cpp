/*
 * Checks two ways of steering keyboard focus: one keeps it inside a panel, the other runs commands
 * bound to a direction. The first group of checks covers the plain mapping from keys to
 * directions. The window tests then send real keys and look at the active focus item and, for the
 * panel, at a counter on an ancestor that shows whether a key was passed on. Both behaviors sit on
 * a container, so they act on keys aimed at the buttons inside it.
 */
#include <QQuickItem>
#include <QQuickWindow>

#include "lib/ui/interactions/FocusBehaviors.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Interactions;
using Orvel::UI::Testing::QuickTest;

namespace {

class FocusBehaviorsTest : public QuickTest {
protected:
    // Waits until the item really has focus, since a key sent earlier would go to whatever item
    // held it before.
    void Focus(QQuickItem* item) {
        item->forceActiveFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return item->hasActiveFocus(); }, 2000));
    }
    QQuickItem* FocusedItem() const { return window_->activeFocusItem(); }
};

}  // namespace

TEST(FocusRulesTest, KeysGiveDirections) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        FocusNavigationDirection direction;
    };
    // Shift+Tab can arrive as Tab with Shift or as Backtab, so both must mean Previous. A key
    // without a direction gives None.
    for (const Case& c : {Case{Qt::Key_Tab, Qt::NoModifier, FocusNavigationDirection::Next},
                          Case{Qt::Key_Tab, Qt::ShiftModifier, FocusNavigationDirection::Previous},
                          Case{Qt::Key_Backtab, Qt::ShiftModifier, FocusNavigationDirection::Previous},
                          Case{Qt::Key_Left, Qt::NoModifier, FocusNavigationDirection::Left},
                          Case{Qt::Key_Up, Qt::NoModifier, FocusNavigationDirection::Up},
                          Case{Qt::Key_Right, Qt::NoModifier, FocusNavigationDirection::Right},
                          Case{Qt::Key_Down, Qt::NoModifier, FocusNavigationDirection::Down},
                          Case{Qt::Key_A, Qt::NoModifier, FocusNavigationDirection::None}}) {
        EXPECT_EQ(HoldFocusDirectionOf(c.key, c.modifiers), c.direction) << c.key;
    }
    using D = XYMoveBehavior;
    // The second argument is the mirrored layout: it swaps left and right and leaves up and down
    // alone.
    EXPECT_EQ(D::DirectionOf(Qt::Key_Left, false), D::XYLeft);
    EXPECT_EQ(D::DirectionOf(Qt::Key_Left, true), D::XYRight);
    EXPECT_EQ(D::DirectionOf(Qt::Key_Right, true), D::XYLeft);
    EXPECT_EQ(D::DirectionOf(Qt::Key_Up, true), D::XYUp);
    EXPECT_EQ(D::DirectionOf(Qt::Key_Down, false), D::XYDown);
    EXPECT_EQ(D::DirectionOf(Qt::Key_Enter, false), D::XYNone);
}

TEST_F(FocusBehaviorsTest, HoldFocusKeepsTabAndArrowsInsideThePanel) {
    ASSERT_NE(Load(R"(
        import QtQuick
        import QtQuick.Controls
        import Orvel.UI.UWP.Interactions
        Window {
            width: 300; height: 200
            Item {
                objectName: "root"
                anchors.fill: parent
                property int passed: 0
                Keys.onPressed: (event) => { if (event.key === Qt.Key_Down || event.key === Qt.Key_Right) passed++ }
                Column {
                    Row {
                        objectName: "panel"
                        Interaction.behaviors: [ HoldFocusBehavior { objectName: "hold" } ]
                        Button { objectName: "a"; text: "A"; width: 80 }
                        Button { objectName: "b"; text: "B"; width: 80 }
                    }
                    Button { objectName: "c"; text: "C"; width: 80 }
                }
            }
        })"),
              nullptr);
    auto* root = Find<QQuickItem>("root");
    auto* a = Find<QQuickItem>("a");
    auto* b = Find<QQuickItem>("b");
    auto* c = Find<QQuickItem>("c");
    auto* hold = Find<HoldFocusBehavior>("hold");
    ASSERT_TRUE(root && a && b && c && hold);

    // B is the last button in the panel, so Tab from here would leave it.
    Focus(b);
    QTest::keyClick(window_, Qt::Key_Tab);  // the next control is C, outside
    EXPECT_EQ(FocusedItem(), b);
    QTest::keyClick(window_, Qt::Key_Down);  // C lies below: swallowed
    // The counter on the root rises only for keys that get past the panel, so 0 shows that Down
    // was stopped there and not merely without effect.
    EXPECT_EQ(root->property("passed").toInt(), 0);
    QTest::keyClick(window_, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(FocusedItem(), a);
    // Focus is on A by now. The move would end at B, still inside, so the behavior leaves the key
    // alone and the root counts it.
    QTest::keyClick(window_, Qt::Key_Right);  // B lies right, inside: the key goes on
    EXPECT_EQ(root->property("passed").toInt(), 1);

    // The same Tab from B now reaches C, which shows that the behavior was what held it back.
    hold->Detach();
    Focus(b);
    QTest::keyClick(window_, Qt::Key_Tab);
    EXPECT_EQ(FocusedItem(), c);
}

// The commands are tried in their declared order. The first has a hidden control and the second is
// switched off, though its button is visible and enabled, so the third one gets the focus.
TEST_F(FocusBehaviorsTest, XYMoveRunsTheFirstShownEnabledItemRightToLeft) {
    ASSERT_NE(Load(R"(
        import QtQuick
        import QtQuick.Controls
        import Orvel.UI.UWP.Interactions
        Window {
            width: 300; height: 200
            Row {
                objectName: "row"
                LayoutMirroring.enabled: true
                Interaction.behaviors: [
                    XYMoveBehavior {
                        objectName: "moves"
                        direction: XYMoveBehavior.XYLeft
                        XYFocusCommand { control: hidden }
                        XYFocusCommand { control: skipped; isEnabled: false }
                        XYFocusCommand { control: target }
                    }
                ]
                Button { id: start; objectName: "start"; text: "S" }
                Button { id: hidden; text: "H"; visible: false }
                Button { id: skipped; objectName: "skipped"; text: "K" }
                Button { id: target; objectName: "target"; text: "T" }
            }
        })"),
              nullptr);
    auto* start = Find<QQuickItem>("start");
    auto* target = Find<QQuickItem>("target");
    auto* moves = Find<XYMoveBehavior>("moves");
    ASSERT_TRUE(start && target && moves);
    ASSERT_EQ(moves->Items().size(), 3);

    Focus(start);
    // Only XYLeft is set on the behavior, and in the mirrored row that is the right arrow key. The
    // left arrow therefore must change nothing.
    QTest::keyClick(window_, Qt::Key_Left);  // mirrored: XYRight, not enabled
    EXPECT_EQ(FocusedItem(), start);
    QTest::keyClick(window_, Qt::Key_Right);  // mirrored: XYLeft
    EXPECT_EQ(FocusedItem(), target);

    // XYNone is refused although a usable command still exists at this point.
    EXPECT_FALSE(moves->InvokeCommand(XYMoveBehavior::XYNone));
    // Index 2 is the target's command, the last usable one. Without it the search returns null and
    // invoking reports false, even for the enabled direction.
    moves->Items()[2]->SetIsEnabled(false);
    EXPECT_EQ(moves->FindNextCommand(), nullptr);
    EXPECT_FALSE(moves->InvokeCommand(XYMoveBehavior::XYLeft));
}
