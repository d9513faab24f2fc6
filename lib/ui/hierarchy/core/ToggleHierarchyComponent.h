#pragma once

// The programmatic side of the check marks of a hierarchy control: check or uncheck one node or
// all nodes in the model, and list the nodes by state. One node: its state is set and every toggle
// form of the owner brings its children, parents and view up to date (and reports the changes);
// all nodes: every toggle node of the source takes the state, then every toggle form works
// everything out again. The lists are lazy: they show the states when they are walked.
//
// The owner is a plain pointer that the owner clears before it goes; without an owner a single
// node's state is still set, everything else does nothing. Single-threaded.

#include "lib/ui/hierarchy/core/BaseForm.h"
#include "lib/ui/hierarchy/core/HierarchyHelper.h"

namespace Orvel::UI::UWP::Forms {

class ToggleHierarchyComponent {
public:
    IToggleHierarchyControl* ComponentOwner() const { return owner_; }
    void SetComponentOwner(IToggleHierarchyControl* owner) { owner_ = owner; }

    void CheckedAllToggles() { ChangeTogglesState(ToggleState::Checked); }
    void UncheckedAllToggles() { ChangeTogglesState(ToggleState::Unchecked); }
    Orvel::UI::UWP::Hierarchy::BranchRange UncheckedItems() const { return FindToggles(ToggleState::Unchecked); }
    Orvel::UI::UWP::Hierarchy::BranchRange CheckedItems() const { return FindToggles(ToggleState::Checked); }
    Orvel::UI::UWP::Hierarchy::BranchRange IndeterminateItems() const { return FindToggles(ToggleState::Indeterminate); }
    void CheckItem(const NodePtr& item) { ChangeToggleState(item, ToggleState::Checked); }
    void UncheckItem(const NodePtr& item) { ChangeToggleState(item, ToggleState::Unchecked); }

    void ChangeToggleState(const NodePtr& item, ToggleState state);
    void ChangeTogglesState(ToggleState state);
    Orvel::UI::UWP::Hierarchy::BranchRange FindToggles(ToggleState state) const;

private:
    IToggleHierarchyControl* owner_ = nullptr;
    CollectionPtr empty_ = std::make_shared<HierarchyCollection>();
};

}  // namespace Orvel::UI::UWP::Forms
