/*
 * Changes a list's selection mode from C++ and checks what the attached behaviors do about it. The
 * first test counts the events of SelectionModeChangedBehavior; the second follows a change
 * through PropertyChangedTriggerBehavior to its TriggerCondition and on to the condition nested
 * inside that. The QML conditions write to properties of the window, which the test reads back
 * after a mode change. In both tests setting the same mode again is silent, and so is a change
 * after Detach.
 */
#include <QQuickItem>

#include <vector>

#include "lib/ui/controls/ListViewBase.h"
#include "lib/ui/controls/SelectionModeChangedBehavior.h"
#include "lib/ui/interactions/TriggerCondition.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::UWP::Interactions::SelectionModeChangedBehavior;
using Orvel::UI::UWP::Interactions::SelectionModeChangedEventArgs;
using Orvel::UI::Testing::QuickTest;

// Adds nothing to QuickTest; it gives these tests a suite name of their own.
class SelectionModeChangedBehaviorTest : public QuickTest {};

TEST_F(SelectionModeChangedBehaviorTest, OncePerChangeWithTheListAsSender) {
    ASSERT_NE(Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Controls
        import Orvel.UI.UWP.Interactions
        Window {
            width: 200; height: 200
            ListView {
                objectName: "list"
                anchors.fill: parent
                model: 5
                delegate: Text { text: index }
                ListViewBase.selectionMode: ListViewBase.None
                Interaction.behaviors: [ SelectionModeChangedBehavior { objectName: "modes" } ]
            }
        })"),
              nullptr);
    auto* list = Find<QQuickItem>("list");
    auto* behavior = Find<SelectionModeChangedBehavior>("modes");
    ASSERT_TRUE(list && behavior);
    std::vector<QQuickItem*> senders;
    // The handler keeps the sender of each event, so one vector shows both how often the event was
    // raised and for which item.
    behavior->SelectionModeChanged.Add([&](QQuickItem& sender, const SelectionModeChangedEventArgs&) { senders.push_back(&sender); });
    ListViewBase* base = ListViewBase::From(list);
    // The list starts at None, so these three calls hold two real changes, None to Multiple and
    // Multiple to None. The repeated Multiple must not add a sender.
    base->SetSelectionMode(ListViewBase::Multiple);
    base->SetSelectionMode(ListViewBase::Multiple);
    base->SetSelectionMode(ListViewBase::None);
    EXPECT_EQ(senders, (std::vector<QQuickItem*>{list, list}));
    behavior->Detach();
    // Multiple changes were seen before, so the count staying at 2 shows that Detach ended the
    // subscription.
    base->SetSelectionMode(ListViewBase::Single);
    EXPECT_EQ(senders.size(), 2u);
}

TEST_F(SelectionModeChangedBehaviorTest, TriggerRunsItsConditionedActionsOncePerChange) {
    using Orvel::UI::UWP::Interactions::PropertyChangedTriggerBehavior;
    using Orvel::UI::UWP::Interactions::TriggerCondition;
    auto* window = Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Controls
        import Orvel.UI.UWP.Interactions
        Window {
            id: root
            width: 200; height: 200
            property int asked: 0
            property int ran: 0
            property bool allow: false
            property var lastSender: null
            property var lastParameter: null
            ListView {
                objectName: "list"
                anchors.fill: parent
                model: 3
                delegate: Text { text: index }
                Interaction.behaviors: [
                    PropertyChangedTriggerBehavior {
                        objectName: "trigger"
                        TriggerCondition {
                            condition: function(sender, parameter) {
                                root.asked++
                                root.lastSender = sender
                                root.lastParameter = parameter
                                return root.allow
                            }
                            TriggerCondition { condition: function() { root.ran++; return true } }
                        }
                    }
                ]
            }
        })");
    ASSERT_NE(window, nullptr);
    auto* list = Find<QQuickItem>("list");
    auto* trigger = Find<PropertyChangedTriggerBehavior>("trigger");
    ASSERT_TRUE(list && trigger);
    // The inner TriggerCondition belongs to the outer one, not to the trigger, so the trigger
    // counts one action.
    ASSERT_EQ(trigger->Actions()->Count(), 1);
    ListViewBase* base = ListViewBase::From(list);

    base->SetSelectionMode(ListViewBase::Multiple);
    EXPECT_EQ(window->property("asked").toInt(), 1);
    EXPECT_EQ(window->property("ran").toInt(), 0);  // the condition said no
    // The condition is given the trigger itself as sender and the list as parameter, not the list
    // as sender.
    EXPECT_EQ(window->property("lastSender").value<QObject*>(), trigger);
    EXPECT_EQ(window->property("lastParameter").value<QObject*>(), list);

    window->setProperty("allow", true);
    // Allowing the action beforehand doesn't matter here: without a change of mode the condition
    // isn't even asked.
    base->SetSelectionMode(ListViewBase::Multiple);  // the same mode: nothing
    EXPECT_EQ(window->property("asked").toInt(), 1);
    base->SetSelectionMode(ListViewBase::Single);
    EXPECT_EQ(window->property("asked").toInt(), 2);
    // The inner condition ran for the second change alone, as the outer one returned false for the
    // first: asked is 2 and ran is 1.
    EXPECT_EQ(window->property("ran").toInt(), 1);

    // Without a condition Execute gives false. With one, the result follows the parameter: 6 fails
    // the comparison with 7, and 7 passes it.
    TriggerCondition bare;
    EXPECT_FALSE(bare.Execute(trigger, {}).toBool());
    bare.SetCondition([](QObject*, const QVariant& parameter) { return parameter.toInt() == 7; });
    EXPECT_FALSE(bare.Execute(trigger, 6).toBool());
    EXPECT_TRUE(bare.Execute(trigger, 7).toBool());

    trigger->Detach();
    base->SetSelectionMode(ListViewBase::None);
    EXPECT_EQ(window->property("asked").toInt(), 2);
}
