#include <QQuickItem>

#include <vector>

#include "lib/ui/controls/ListViewBase.h"
#include "lib/ui/controls/SelectionModeChangedBehavior.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::UWP::Interactions::SelectionModeChangedBehavior;
using Orvel::UI::UWP::Interactions::SelectionModeChangedEventArgs;
using Orvel::UI::Testing::QuickTest;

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
    behavior->SelectionModeChanged.Add([&](QQuickItem& sender, const SelectionModeChangedEventArgs&) { senders.push_back(&sender); });
    ListViewBase* base = ListViewBase::From(list);
    base->SetSelectionMode(ListViewBase::Multiple);
    base->SetSelectionMode(ListViewBase::Multiple);
    base->SetSelectionMode(ListViewBase::None);
    EXPECT_EQ(senders, (std::vector<QQuickItem*>{list, list}));
    behavior->Detach();
    base->SetSelectionMode(ListViewBase::Single);
    EXPECT_EQ(senders.size(), 2u);
}
