/*
 * Changes check marks from code by writing node states and then driving the owner's toggle forms.
 * A single node goes through UpdateToggles, which spreads the state, while a change of all nodes
 * writes the model first and only asks the forms to show it.
 */
#include "lib/ui/hierarchy/core/ToggleHierarchyComponent.h"

#include "lib/ui/hierarchy/core/ToggleForm.h"

namespace Orvel::UI::UWP::Forms {

void ToggleHierarchyComponent::ChangeToggleState(const NodePtr& item, ToggleState state) {
    if (item == nullptr || item->Toggle() == nullptr) {
        return;
    }
    // Setting the state early does not stop the forms from spreading it, since the propagation
    // never skips a node that already has the state.
    item->Toggle()->SetState(state);
    if (owner_ == nullptr) {
        return;
    }
    std::vector<NodePtr> unchecked;
    std::vector<NodePtr> checked;
    std::vector<NodePtr> indeterminate;
    switch (state) {
    case ToggleState::Unchecked:
        unchecked.push_back(item);
        break;
    case ToggleState::Checked:
        checked.push_back(item);
        break;
    case ToggleState::Indeterminate:
        indeterminate.push_back(item);
        break;
    }
    for (BaseForm* form : owner_->FormList()) {
        if (auto* toggle = dynamic_cast<IToggleForm*>(form)) {
            toggle->UpdateToggles(unchecked, checked, indeterminate);
        }
    }
}

void ToggleHierarchyComponent::ChangeTogglesState(ToggleState state) {
    if (owner_ == nullptr) {
        return;
    }
    Orvel::UI::UWP::Hierarchy::HierarchyHelper::ForBranch(owner_->HierarchySource(), [state](const NodePtr& node) {
        if (node->Toggle() != nullptr) {
            node->Toggle()->SetState(state);
        }
    });
    // No ancestor pass is needed, as folders and children were just given the same state.
    for (BaseForm* form : owner_->FormList()) {
        if (dynamic_cast<IToggleForm*>(form) != nullptr) {
            form->OnForceUpdate();
        }
    }
}

Orvel::UI::UWP::Hierarchy::BranchRange ToggleHierarchyComponent::FindToggles(ToggleState state) const {
    CollectionPtr source = owner_ != nullptr ? owner_->HierarchySource() : nullptr;
    // The state is captured by value because the filter runs while the range is walked, after this
    // call has returned.
    return Orvel::UI::UWP::Hierarchy::HierarchyHelper::ForBranchWhere(
        source != nullptr ? source : empty_, [state](const NodePtr& node) {
            return node->Toggle() != nullptr && node->Toggle()->State() == state;
        });
}

}  // namespace Orvel::UI::UWP::Forms
