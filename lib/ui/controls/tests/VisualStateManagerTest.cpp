/*
 * Checks how a control is moved between named visual states and how a templated control finds its
 * parts. GoToState looks among the control's groups for the one that holds the state, then lets
 * the control's manager carry out the move or refuse it. A recording manager makes that decision
 * visible, and a small templated control stores what its lookups return. Both helper types are
 * registered with QML before the markup that uses them is loaded.
 */
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include <string>
#include <vector>

#include "lib/ui/controls/TemplatedControl.h"
#include "lib/ui/controls/VisualStateManager.h"
#include "tests/support/QuickTestSupport.h"

// Q_IMPORT_QML_PLUGIN references a statically linked QML plugin so that the linker keeps it and
// its module can be imported. The macro has to stand outside any namespace.
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_ControlsPlugin)

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;

namespace {

// Refuses "Locked" and records every move it decides.
class RecordingManager : public VisualStateManager {
    Q_OBJECT

public:
    using VisualStateManager::VisualStateManager;
    // One entry per decision, as group/state, with a final + when transitions were asked for:
    // "ToggleStates/Checked+".
    std::vector<std::string> moves;

protected:
    // The move is recorded before it is decided, so refused ones appear in the list too. Returning
    // false without calling the base class leaves the group in its current state; for any other
    // name the base class makes the move.
    bool GoToStateCore(QQuickItem* control, VisualStateGroup* group, const QString& stateName,
                       bool useTransitions) override {
        moves.push_back(group->Name().toStdString() + "/" + stateName.toStdString() + (useTransitions ? "+" : ""));
        if (stateName == "Locked") {
            return false;
        }
        return VisualStateManager::GoToStateCore(control, group, stateName, useTransitions);
    }
};

// A templated control whose template names its parts.
class PartsControl : public TemplatedControl {
    Q_OBJECT

public:
    using TemplatedControl::TemplatedControl;
    // Counts the calls of OnApplyTemplate; the test expects exactly one after loading.
    int applied = 0;
    QObject* label = nullptr;
    QObject* missing = nullptr;
    QObject* nested = nullptr;

protected:
    // Looks the parts up when the template is applied and keeps the results, since
    // GetTemplateChild is called here from inside the control and the test only sees the stored
    // pointers.
    void OnApplyTemplate() override {
        ++applied;
        label = GetTemplateChild("Label");
        missing = GetTemplateChild("NoSuchPart");
        nested = GetTemplateChild("Nested");
    }
};

class VisualStateManagerTest : public QuickTest {
protected:
    void SetUp() override {
        QuickTest::SetUp();
        // SetUp runs for each test, but the initializer of a static local runs once per process,
        // so the types are registered a single time.
        static const bool registered = [] {
            qmlRegisterType<RecordingManager>("Test.States", 1, 0, "RecordingManager");
            qmlRegisterType<PartsControl>("Test.States", 1, 0, "PartsControl");
            return true;
        }();
        static_cast<void>(registered);
    }

    // One control with two independent groups: ToggleStates changes the colour of the box,
    // ModeStates its width, so a move in one can be told from a move in the other. The transition
    // is enabled only while the group's useTransitions is on, and its script sets animated, which
    // shows the tests whether a transition ran. Locked changes nothing and exists to be refused.
    static constexpr const char* kControl = R"(
        import QtQuick
        import Orvel.UI.UWP.Controls
        import Test.States
        Window {
            width: 100; height: 100
            property var manager: RecordingManager {}
            Item {
                id: control
                objectName: "control"
                property bool animated: false
                Rectangle { id: box; objectName: "box"; color: "white"; width: 10; height: 10 }
                VisualStateManager.groups: [
                    VisualStateGroup {
                        id: toggle
                        objectName: "toggle"
                        name: "ToggleStates"
                        states: [
                            State { name: "Checked"; PropertyChanges { target: box; color: "green" } },
                            State { name: "Unchecked"; PropertyChanges { target: box; color: "white" } },
                            State { name: "Locked" }
                        ]
                        transitions: Transition {
                            enabled: toggle.useTransitions
                            ScriptAction { script: control.animated = true }
                        }
                    },
                    VisualStateGroup {
                        objectName: "mode"
                        name: "ModeStates"
                        states: [ State { name: "Wide"; PropertyChanges { target: box; width: 50 } } ]
                    }
                ]
            }
        })";
};

}  // namespace

TEST_F(VisualStateManagerTest, GoesToTheGroupThatHoldsTheState) {
    ASSERT_NE(Load(kControl), nullptr);
    auto* control = Find<QQuickItem>("control");
    auto* box = Find<QQuickItem>("box");
    auto* toggle = Find<VisualStateGroup>("toggle");
    auto* mode = Find<VisualStateGroup>("mode");
    ASSERT_TRUE(control && box && toggle && mode);
    EXPECT_EQ(VisualStateManager::GetVisualStateGroups(control).size(), 2u);
    EXPECT_EQ(VisualStateManager::FindGroup(control, "ModeStates"), mode);
    EXPECT_EQ(toggle->StateNames(), (QStringList{"Checked", "Unchecked", "Locked"}));

    // The signal carries the old state name first and the new one second; before the first move
    // the old name is empty.
    QSignalSpy changes(toggle, &VisualStateGroup::currentStateChanged);
    EXPECT_TRUE(VisualStateManager::GoToState(control, "Checked", false));
    EXPECT_EQ(toggle->CurrentStateName(), "Checked");
    EXPECT_EQ(box->property("color").value<QColor>(), QColor("green"));
    EXPECT_FALSE(control->property("animated").toBool());  // no transition without the flag
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][0].toString(), "");
    EXPECT_EQ(changes[0][1].toString(), "Checked");

    // Asking for the current state succeeds, but nothing changes, so the signal is not sent again.
    EXPECT_TRUE(VisualStateManager::GoToState(control, "Checked", true));  // already there
    EXPECT_EQ(changes.count(), 1);

    // The caller names only the state. Wide exists in ModeStates alone, so that group moves and
    // the box grows from 10 to 50.
    EXPECT_TRUE(VisualStateManager::GoToState(control, "Wide", false));
    EXPECT_EQ(mode->CurrentStateName(), "Wide");
    EXPECT_EQ(toggle->CurrentStateName(), "Checked");  // the other group keeps its state
    EXPECT_DOUBLE_EQ(box->width(), 50);

    EXPECT_TRUE(VisualStateManager::GoToState(control, "Unchecked", true));
    // The script in the transition has already run when GoToState returns, so there is no wait
    // here.
    EXPECT_TRUE(control->property("animated").toBool());
    EXPECT_EQ(box->property("color").value<QColor>(), QColor("white"));

    // Three ways to get false: no group has the state, the item has no groups, or there is no
    // control at all.
    EXPECT_FALSE(VisualStateManager::GoToState(control, "NoSuchState", false));
    EXPECT_FALSE(VisualStateManager::GoToState(box, "Checked", false));  // a control without groups
    EXPECT_FALSE(VisualStateManager::GoToState(nullptr, "Checked", false));
}

TEST_F(VisualStateManagerTest, ACustomManagerDecidesEveryMove) {
    auto* window = Load(kControl);
    ASSERT_NE(window, nullptr);
    auto* control = Find<QQuickItem>("control");
    auto* toggle = Find<VisualStateGroup>("toggle");
    auto* manager = qobject_cast<RecordingManager*>(window->property("manager").value<QObject*>());
    ASSERT_TRUE(control && toggle && manager);
    // The attached object is created here if the control does not have one yet. Setting the custom
    // manager on it affects this control's moves only from then on.
    auto* attached = qobject_cast<VisualStateManagerAttached*>(qmlAttachedPropertiesObject<VisualStateManager>(control));
    attached->SetCustom(manager);

    EXPECT_TRUE(VisualStateManager::GoToState(control, "Checked", true));
    EXPECT_EQ(toggle->CurrentStateName(), "Checked");
    // Locked does exist in a group, so the manager is asked, and its refusal becomes the result of
    // GoToState.
    EXPECT_FALSE(VisualStateManager::GoToState(control, "Locked", false));
    EXPECT_EQ(toggle->CurrentStateName(), "Checked");  // refused
    EXPECT_FALSE(VisualStateManager::GoToState(control, "Elsewhere", false));  // no group: not asked
    // Two entries after three calls: the state that no group holds never got as far as the
    // manager.
    EXPECT_EQ(manager->moves, (std::vector<std::string>{"ToggleStates/Checked+", "ToggleStates/Locked"}));

    // From markup, through the attached object.
    EXPECT_TRUE(attached->goToState("Unchecked", false));
    EXPECT_EQ(toggle->CurrentStateName(), "Unchecked");
    EXPECT_EQ(manager->moves.size(), 3u);
}

TEST_F(VisualStateManagerTest, PartsAreFoundOnceAndAMissingOneIsTolerated) {
    ASSERT_NE(Load(R"(
        import QtQuick
        import Test.States
        Window {
            width: 100; height: 100
            PartsControl {
                objectName: "parts"
                Item { Text { objectName: "Label"; text: "x" } }
                property QtObject holder: QtObject { objectName: "Nested" }
            }
        })"),
              nullptr);
    auto* control = Find<PartsControl>("parts");
    ASSERT_NE(control, nullptr);
    // Shows that the lookups did run, so the null in missing further down is the answer of the
    // lookup and not just the initial value.
    EXPECT_EQ(control->applied, 1);
    // Label sits inside another item, so the search has to go deeper than the control's direct
    // children.
    ASSERT_NE(control->label, nullptr);
    EXPECT_EQ(control->label->property("text").toString(), "x");
    EXPECT_EQ(control->missing, nullptr);
    EXPECT_NE(control->nested, nullptr);  // a plain object of the template counts too
    EXPECT_TRUE(control->IsTemplateApplied());
}

#include "VisualStateManagerTest.moc"
