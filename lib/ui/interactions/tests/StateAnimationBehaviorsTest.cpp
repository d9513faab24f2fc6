/*
 * Checks behaviors that play one animation per state and can also swap two elements. A window
 * property feeds the current state through a binding, so SetFlag is what sets a state change off.
 * The tests then complete, stop or restart animations by name and look at which ones run, which
 * are paused and which element is visible. The transition variant ties the visible element to the
 * end of the second state's animation; the other one is used to check what happens when animations
 * are replaced in mid-state.
 */
#include <QQuickItem>

#include "lib/ui/interactions/StateAnimationBehaviors.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Interactions;
using Orvel::UI::Testing::QuickTest;

namespace {

// The animations last long: the test completes them with complete(), never waits for them.
constexpr char kWindow[] = R"(
    import QtQuick
    import Orvel.UI
    import Orvel.UI.UWP.Interactions
    Window {
        width: 200; height: 200
        property bool flag: false
        NumberAnimation { id: toFirst; objectName: "toFirst"; target: box; property: "x"; to: 0; duration: 100000 }
        NumberAnimation { id: toSecond; objectName: "toSecond"; target: box; property: "x"; to: 100; duration: 100000 }
        NumberAnimation { id: instantFirst; objectName: "instantFirst"; target: box; property: "y"; to: 0; duration: 100000 }
        NumberAnimation { id: instantSecond; objectName: "instantSecond"; target: box; property: "y"; to: 100; duration: 100000 }
        NumberAnimation { objectName: "spare"; target: box; property: "width"; to: 10; duration: 100000 }
        NumberAnimation { id: freeze; objectName: "freeze"; target: box; property: "height"; to: 10; duration: 100000 }
        Item { id: one; objectName: "one" }
        Item { id: two; objectName: "two" }
        Rectangle {
            id: box
            width: 50; height: 50
            Interaction.behaviors: [
                %1 {
                    objectName: "states"
                    currentState: Converters.boolToValue(flag, TwoState.SecondState, TwoState.FirstState)
                    firstStateAnimation: toFirst
                    secondStateAnimation: toSecond
                    instantSecondStateAnimation: instantSecond
                    firstStateElement: one
                    secondStateElement: two
                }
            ]
        }
    })";

class StateAnimationBehaviorsTest : public QuickTest {
protected:
    // The placeholder in the QML becomes the behavior's type name. Both variants are looked up as
    // TwoStateAnimationBehavior, so the transition type must derive from it or the assertion below
    // fails.
    void LoadWith(const char* behavior) {
        ASSERT_NE(Load(QByteArray(kWindow).replace("%1", behavior)), nullptr);
        states_ = Find<TwoStateAnimationBehavior>("states");
        one_ = Find<QQuickItem>("one");
        two_ = Find<QQuickItem>("two");
        ASSERT_TRUE(states_ && one_ && two_);
    }
    QObject* Animation(const char* name) { return Find<QObject>(name); }
    bool Running(const char* name) { return Animation(name)->property("running").toBool(); }
    bool Paused(const char* name) { return Animation(name)->property("paused").toBool(); }
    // Jumps to the animation's end and stops it, which stands for 100 seconds of playing. It is a
    // QML method, so it is called by name.
    void Complete(const char* name) { QMetaObject::invokeMethod(Animation(name), "complete"); }
    // Setting the value it already has changes nothing, so the binding is not evaluated again.
    void SetFlag(bool flag) { window_->setProperty("flag", flag); }

    TwoStateAnimationBehavior* states_ = nullptr;
    QQuickItem* one_ = nullptr;
    QQuickItem* two_ = nullptr;
};

}  // namespace

TEST_F(StateAnimationBehaviorsTest, TransitionShowsTheSecondElementOnlyWhenItsAnimationFinishes) {
    LoadWith("TwoStateTransitionBehavior");
    EXPECT_TRUE(one_->isVisible());
    EXPECT_FALSE(two_->isVisible());
    EXPECT_FALSE(Running("toFirst"));  // nothing is applied on attach

    // The way into the second state is delayed: the first element stays visible while the
    // animation runs, and the swap comes with its end.
    SetFlag(true);
    EXPECT_TRUE(Running("toSecond"));
    EXPECT_TRUE(one_->isVisible());
    EXPECT_FALSE(two_->isVisible());
    Complete("toSecond");
    EXPECT_FALSE(one_->isVisible());
    EXPECT_TRUE(two_->isVisible());

    SetFlag(false);  // the first state swaps at once
    EXPECT_TRUE(Running("toFirst"));
    EXPECT_TRUE(one_->isVisible());
    EXPECT_FALSE(two_->isVisible());

    // The first change starts toSecond and the second one takes it back. Its late completion must
    // not swap the elements, because the state is the first one again.
    SetFlag(true);
    SetFlag(false);  // back before the second-state animation finished
    Complete("toSecond");
    EXPECT_TRUE(one_->isVisible());
    EXPECT_FALSE(two_->isVisible());

    SetFlag(true);
    // Detaching in the middle of the animation must not leave a half-finished state: toSecond
    // stops, the instant animation takes over and the elements swap without waiting.
    states_->Detach();  // snaps into the second state
    EXPECT_TRUE(Running("instantSecond"));
    EXPECT_FALSE(Running("toSecond"));
    EXPECT_FALSE(one_->isVisible());
    EXPECT_TRUE(two_->isVisible());
}

TEST_F(StateAnimationBehaviorsTest, SwappingAnimationsFreezesOnlyWhatRuns) {
    LoadWith("TwoStateAnimationBehavior");
    SetFlag(true);
    EXPECT_TRUE(Running("toSecond"));
    // The plain variant does not touch the elements on a state change, unlike the transition
    // variant.
    EXPECT_TRUE(one_->isVisible());  // elements follow only when they are set
    SetFlag(true);                   // the same state: nothing more
    Complete("toSecond");
    EXPECT_FALSE(Running("toSecond"));
    SetFlag(false);
    ASSERT_TRUE(Running("toFirst"));
    EXPECT_FALSE(Paused("toFirst"));

    // Running in its state: both state animations pause and the new one begins.
    states_->SetFirstStateAnimation(Animation("spare"));
    EXPECT_TRUE(Paused("toFirst"));
    EXPECT_TRUE(Running("spare"));

    // Stopped: only the completion hook moves.
    QMetaObject::invokeMethod(Animation("spare"), "stop");
    states_->SetFirstStateAnimation(Animation("toFirst"));
    EXPECT_FALSE(Running("spare"));

    // With a freeze animation, a swap while running plays it instead of pausing.
    states_->SetFreezeAnimation(Animation("freeze"));
    // The first swap left toFirst paused and the second did not start it. It has to run again,
    // because the freeze animation is only played when a running animation is replaced.
    QMetaObject::invokeMethod(Animation("toFirst"), "restart");
    states_->SetFirstStateAnimation(Animation("spare"));
    EXPECT_TRUE(Running("freeze"));
    // The replaced animation is not paused this time: freezing and pausing exclude each other.
    EXPECT_FALSE(Paused("toFirst"));
    EXPECT_TRUE(Running("spare"));

    // An instant animation set in its state begins unless that state's animation runs.
    states_->SetInstantFirstStateAnimation(Animation("instantFirst"));
    EXPECT_FALSE(Running("instantFirst"));
    QMetaObject::invokeMethod(Animation("spare"), "stop");
    // Clearing it first makes the next call a real change of value. With the spare animation
    // stopped, that change is what begins the instant one.
    states_->SetInstantFirstStateAnimation(nullptr);
    states_->SetInstantFirstStateAnimation(Animation("instantFirst"));
    EXPECT_TRUE(Running("instantFirst"));
}
