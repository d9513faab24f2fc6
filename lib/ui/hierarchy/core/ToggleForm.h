#pragma once

// Tri-state check marks on a form. The user checks nodes in the form's items control: the tree
// view reports unchecked, checked and indeterminate nodes; a list or grid reports its selection
// (selected = checked). The form then writes the new state into the touched nodes and all their
// descendants, works out every ancestor again from its direct children (all children agree: their
// state; otherwise Indeterminate), tells its owner the changed nodes and makes every toggle form of
// the owner show them.
//
// Each ancestor is worked out once, deepest first, after every touched node has its new state,
// and each changed node is listed once: touched nodes in the order given (each list's nodes
// followed by their descendants, pre-order), then the ancestors, deepest first.
//
// Reports from the items control are ignored while FreezeToggleState is set, and while the form
// itself writes states into its control (ApplyChanges), so its own writes never feed back. A
// list's report that only agrees with the nodes (a row made selected for a Checked node, or
// deselected for an Unchecked one) changes nothing and is not passed on.
// Single-threaded.

#include <span>
#include <vector>

#include "lib/ui/hierarchy/core/BaseForm.h"
#include "lib/ui/hierarchy/core/Views.h"

namespace Orvel::UI::UWP::Forms {

class IToggleForm {
public:
    virtual ~IToggleForm() = default;
    virtual bool FreezeToggleState() const = 0;
    virtual void SetFreezeToggleState(bool freeze) = 0;
    virtual void ApplyChanges(std::span<const NodePtr> items) = 0;
    virtual void UpdateToggles(std::span<const NodePtr> uncheckedItems, std::span<const NodePtr> checkedItems,
                               std::span<const NodePtr> indeterminateItems) = 0;
};

class ToggleRules {
public:
    // A folder's state from its direct toggle children (none: Unchecked).
    static ToggleState GetChildrenState(IHierarchyNode* node);
    // Sets the states and works out the ancestors; the changed nodes, each once, in the order above.
    static std::vector<NodePtr> Propagate(std::span<const NodePtr> uncheckedItems, std::span<const NodePtr> checkedItems,
                                          std::span<const NodePtr> indeterminateItems);
    // Works out the ancestors of the nodes again (deepest first, each once) and lists them.
    static std::vector<NodePtr> UpdateParentToggleItem(std::span<const NodePtr> items);
};

class ToggleForm : public BaseForm, public IToggleForm {
public:
    ToggleForm();
    ~ToggleForm() override;

    bool FreezeToggleState() const override { return freeze_; }
    void SetFreezeToggleState(bool freeze) override { freeze_ = freeze; }
    // Writes the nodes' states into this form's items control.
    void ApplyChanges(std::span<const NodePtr> items) override;
    void UpdateToggles(std::span<const NodePtr> uncheckedItems, std::span<const NodePtr> checkedItems,
                       std::span<const NodePtr> indeterminateItems) override;

    // Every toggle node of the hierarchy, pre-order.
    std::vector<NodePtr> GetToggleNodes() const;

    void OnForceUpdate() override;

protected:
    void OnItemsControlChanged(IItemsControl* oldControl, IItemsControl* newControl) override;
    void OnItemsAdded(std::span<const NodePtr> items) override;
    void OnItemsRemoved(std::span<const NodePtr> items) override;

    // The new states of the nodes' parents, shown in this form only (the owner is not told).
    void UpdateParentToggles(std::span<const NodePtr> items);
    void UpdateToggleForms(std::span<const NodePtr> items);

private:
    void Attach(IItemsControl* control);
    void Detach(IItemsControl* control);
    void OnSelectionReport(const Views::SelectionChangedEventArgs& e);
    void OnToggleReport(const Views::ToggleChangedEventArgs& e);

    bool isChangeProcess_ = false;
    bool freeze_ = false;
    uint64_t toggleToken_ = 0;
    uint64_t selectionToken_ = 0;
};

// Only the nodes that have a toggle component.
std::vector<NodePtr> ToggleNodesOf(std::span<const NodePtr> items);

}  // namespace Orvel::UI::UWP::Forms
