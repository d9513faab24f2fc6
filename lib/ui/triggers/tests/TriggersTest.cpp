/*
 * Tests the triggers at two levels. The plain tests drive trigger objects directly and expect
 * results at once, with ManualTrigger standing for a trigger whose state can be switched at will.
 * The TriggersInWindowTest cases load QML into a real window, look the triggers up by objectName
 * and change sizes; after a window resize they poll with qWaitFor, because the new size may arrive
 * only through the event loop. The device family source is static state in Helper, so the test
 * that replaces it also has to take it out again.
 */
#include <QQuickItem>
#include <QSignalSpy>

#include <optional>
#include <string>

#include "lib/ui/triggers/CompositeTrigger.h"
#include "lib/ui/triggers/SizeTriggers.h"
#include "lib/ui/triggers/ViewTriggers.h"
#include "lib/utils/uwp/Helper.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::CustomTriggers;
using Orvel::UI::Testing::QuickTest;

namespace {

// A trigger whose state the test sets.
class ManualTrigger : public CustomStateTriggerBase {
public:
    // Gives the tests a public way to SetActiveImpl, the same call through which the view triggers
    // report their state.
    void Set(bool value) { SetActiveImpl(value); }
};

}  // namespace

// A minimum of -1 means that dimension is not asked for, and with both at -1 the result is false
// even at 5000x5000. Zero is a real minimum, which a 0x0 size already reaches. When both are set,
// both must be reached: 720x499 fails against 720 and 500 by its height alone.
TEST(SizeTriggerTest, MinimaAndSizes) {
    struct Case {
        double minWidth, minHeight, width, height;
        bool active;
    } const cases[] = {
        {-1, -1, 5000, 5000, false},  // a new trigger never
        {720, -1, 720, 10, true},     // equal reaches
        {720, -1, 719.5, 5000, false},
        {-1, 500, 10, 500, true},     // only the height counts
        {-1, 500, 5000, 499, false},
        {720, 500, 720, 499, false},
        {720, 500, 721, 501, true},
        {0, -1, 0, 0, true},
    };
    for (const Case& c : cases) {
        // The streamed values name the failing row, since the loop reports the same source line
        // for each case.
        EXPECT_EQ(SizeReaches(c.minWidth, c.minHeight, c.width, c.height), c.active)
            << c.minWidth << " " << c.minHeight << " " << c.width << " " << c.height;
    }
    EXPECT_EQ(DiagonalInches(0, 0), 7);  // no physical size
    // The arguments are millimetres: 152.4 by 203.2 has a diagonal of 254, and 254 / 25.4 is 10
    // inches. The tolerance absorbs floating-point rounding.
    EXPECT_NEAR(DiagonalInches(254 * 0.6, 254 * 0.8), 10, 1e-9);
}

TEST(TriggerBaseTest, OnlyARealChangeRaisesAndIsActiveOnlyStores) {
    ManualTrigger trigger;
    int raised = 0;
    trigger.ActiveStateChanged.Add([&](CustomStateTriggerBase* const& sender, const ActiveStateChangedEventArgs&) {
        // The event passes a null sender, so a handler can't learn from it which trigger changed.
        EXPECT_EQ(sender, nullptr);
        ++raised;
    });
    QSignalSpy state(&trigger, &StateTriggerBase::isActiveChanged);
    // A new trigger is already inactive, so this is no change and must not raise.
    trigger.Set(false);
    EXPECT_EQ(raised, 0);
    trigger.Set(true);
    trigger.Set(true);
    EXPECT_EQ(raised, 1);
    EXPECT_TRUE(trigger.IsStateActive());
    // SetIsActive leaves the state behind IsStateActive alone and emits no isActiveChanged, so
    // both counts below stay at the one from Set(true).
    trigger.SetIsActive(false);  // stores only
    EXPECT_TRUE(trigger.IsStateActive());
    EXPECT_EQ(state.count(), 1);
    EXPECT_EQ(raised, 1);
}

TEST(CompositeTriggerTest, AllMustBeActive) {
    ManualTrigger a, b;
    CompositeTrigger composite;
    int raised = 0;
    composite.ActiveStateChanged.Add([&](CustomStateTriggerBase* const&, const ActiveStateChangedEventArgs&) { ++raised; });
    a.Set(true);
    composite.Add(&a);
    EXPECT_FALSE(composite.IsActive());  // one child: not evaluated yet
    // The child is already active, so setting true again would raise nothing; it has to go through
    // false for the composite to hear a change to true.
    a.Set(false);
    a.Set(true);
    EXPECT_TRUE(composite.IsActive());  // its change evaluates
    composite.Add(&b);
    EXPECT_FALSE(composite.IsActive());
    b.Set(true);
    EXPECT_TRUE(composite.IsActive());
    // The three changes are: active when a returns to true, inactive when the inactive b is added,
    // active again when b turns true. Switching a to false raised nothing, as the composite was
    // still inactive.
    EXPECT_EQ(raised, 3);
    composite.Remove(&b);
    composite.Remove(&a);
    EXPECT_TRUE(composite.IsActive());  // an empty composite keeps its state
}

TEST(CompareTriggerTest, EqualValuesAreActive) {
    BooleanCompareTrigger unset;
    EXPECT_TRUE(unset.IsActive());  // both read as false
    unset.SetValue(true);
    EXPECT_FALSE(unset.IsActive());
    unset.SetAimValue(true);
    EXPECT_TRUE(unset.IsActive());

    CompareTrigger compare;
    EXPECT_TRUE(compare.IsActive());
    // The value is still unset here, so it differs from the text until SetValue supplies the same
    // one.
    compare.SetAimValue(QStringLiteral("Paused"));
    EXPECT_FALSE(compare.IsActive());
    compare.SetValue(QStringLiteral("Paused"));
    EXPECT_TRUE(compare.IsActive());
}

TEST(DeviceTriggerTest, FamilyTextAndXbox) {
    using Orvel::Utils::UWP::Helper;
    // The first half relies on Helper reporting the desktop family while no source has been set by
    // a test.
    DeviceFamilyTriggers family;
    family.SetDeviceFamily(QStringLiteral("Windows.Desktop"));
    EXPECT_TRUE(family.IsActive());
    family.SetDeviceFamily(QStringLiteral("windows.desktop"));  // case counts
    EXPECT_FALSE(family.IsActive());
    EXPECT_FALSE(IsXboxTrigger().IsActive());

    Helper::SetDeviceFamilySource([] { return std::optional<std::string>("Windows.Xbox"); });
    // The family is read in the constructor, so a new trigger is needed to see the replaced
    // source.
    EXPECT_TRUE(IsXboxTrigger().IsActive());
    // Setting the property is what makes the existing trigger compare again; replacing the source
    // alone does not notify it.
    family.SetDeviceFamily(QStringLiteral("Windows.Xbox"));
    EXPECT_TRUE(family.IsActive());
    // The source outlives this test, so the Xbox one must not stay behind for the tests that
    // follow.
    Helper::SetDeviceFamilySource({});
}

class TriggersInWindowTest : public QuickTest {};

// The page shows "Wide" when the window is at least 720 wide and the panel, as high as the window,
// at least 400; it shows "Narrow" when the window is below 720. A wide but low window satisfies
// neither condition.
TEST_F(TriggersInWindowTest, StatesFollowTheWindowAndAnItem) {
    ASSERT_NE(Load(R"(
        import QtQuick
        import Orvel.UI.UWP.CustomTriggers
        Window {
            id: window
            width: 800; height: 600
            Item {
                id: page
                objectName: "page"
                anchors.fill: parent
                WindowSizeTrigger { id: wide; objectName: "wide"; minWidth: 720 }
                ControlSizeTrigger { id: tall; objectName: "tall"; minHeight: 400; targetElement: panel }
                OrientationTrigger { id: portrait; objectName: "portrait"; orientation: 1 }
                FullScreenModeTrigger { id: windowed; objectName: "windowed"; fullScreen: false }
                DiagonalSizeTrigger { id: diagonal; objectName: "diagonal"; minDiagonalSizeInInches: 0 }
                CompositeTrigger {
                    id: both
                    objectName: "both"
                    WindowSizeTrigger { minWidth: 720 }
                    ControlSizeTrigger { minHeight: 400; targetElement: panel }
                }
                Rectangle { id: panel; width: 100; height: parent.height }
                states: [
                    State { name: "Wide"; when: both.isActive },
                    State { name: "Narrow"; when: !wide.isActive }
                ]
            }
        })"),
              nullptr);
    auto* page = Find<QQuickItem>("page");
    auto* wide = window_->findChild<WindowSizeTrigger*>("wide");
    ASSERT_NE(wide, nullptr);
    // Wait for the first evaluation before checking the others, since it may come only after
    // loading.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wide->IsStateActive(); }, 2000));
    EXPECT_EQ(page->state(), "Wide");
    EXPECT_TRUE(window_->findChild<FullScreenModeTrigger*>("windowed")->IsActive());
    // A minimum of 0 inches keeps the result independent of the screen the test runs on.
    EXPECT_TRUE(window_->findChild<DiagonalSizeTrigger*>("diagonal")->IsActive());
    EXPECT_FALSE(window_->findChild<OrientationTrigger*>("portrait")->IsActive());

    // One pixel below the minimum of 720, while the height still satisfies the panel's trigger.
    window_->resize(719, 600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !wide->IsActive(); }, 2000));
    EXPECT_EQ(page->state(), "Narrow");
    window_->resize(720, 390);  // wide again, the panel too low
    ASSERT_TRUE(QTest::qWaitFor([&] { return wide->IsActive(); }, 2000));
    // With no state's condition true, the item falls back to its base state, whose name is empty.
    EXPECT_EQ(page->state(), "");
    window_->resize(500, 900);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->findChild<OrientationTrigger*>("portrait")->IsActive(); }, 2000));
    // Wide enough and, with a panel height of 700, high enough, so the composite turns active
    // again.
    window_->resize(900, 700);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->state() == "Wide"; }, 2000));
}

// The minimum width is 50: the first item (100) reaches it, the second (10) does not until it is
// widened to 60. No waiting is needed, because the trigger reacts within the setter calls.
TEST_F(TriggersInWindowTest, ASecondTargetDropsTheFirstOne) {
    ASSERT_NE(Load(R"(
        import QtQuick
        import Orvel.UI.UWP.CustomTriggers
        Window {
            width: 400; height: 300
            Item { id: first; objectName: "first"; width: 100; height: 100 }
            Item { id: second; objectName: "second"; width: 10; height: 10 }
            ControlSizeTrigger { objectName: "trigger"; minWidth: 50; targetElement: first }
        })"),
              nullptr);
    auto* trigger = window_->findChild<ControlSizeTrigger*>("trigger");
    ASSERT_NE(trigger, nullptr);
    EXPECT_TRUE(trigger->IsActive());
    trigger->SetTargetElement(Find<QQuickItem>("second"));
    EXPECT_FALSE(trigger->IsActive());
    // 200 would reach the minimum, so a connection left over from the first target would turn the
    // trigger active here.
    Find<QQuickItem>("first")->setWidth(200);  // no longer followed
    EXPECT_FALSE(trigger->IsActive());
    Find<QQuickItem>("second")->setWidth(60);
    EXPECT_TRUE(trigger->IsActive());
    trigger->SetTargetElement(nullptr);
    EXPECT_FALSE(trigger->IsActive());
}
