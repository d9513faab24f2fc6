#pragma once

// Forms that show only what their acceptor accepts, and the concrete forms.
//
// AcceptorForm runs its acceptor over the hierarchy whenever it changes and keeps each decision in
// the node under the form (the form is the acceptor host): a new hierarchy clears the form's
// decisions and makes them all again; added or removed nodes are examined again as the acceptor's
// strategy says. Nodes never examined count as accepted.
//
// ListForm: the accepted nodes in one flat list (its items control's source), sorted by path in
// natural order whenever the whole hierarchy is decided again; later additions are appended.
// Removed nodes leave the list with their whole subtrees; a reset of the root empties it.
//
// TreeForm: the hierarchy itself, folders before files at every level (a stable pass per level,
// one Reorder report each), and tells its tree view which rows to look at again after decisions
// changed (their ancestors, and them with their subtrees).
//
// SeparatorForm: a left form and a right form over the same hierarchy; selecting a node on the
// left shows that node's children on the right. Check-mark operations pass to both.
//
// Single-threaded.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/ui/hierarchy/core/Acceptors.h"
#include "lib/ui/hierarchy/core/ToggleForm.h"

namespace Orvel::UI::UWP::Forms {

using Orvel::UI::UWP::Hierarchy::IAcceptor;

class AcceptorForm : public ToggleForm, public Orvel::UI::UWP::Hierarchy::IAcceptorHost {
public:
    AcceptorForm();

    const std::shared_ptr<IAcceptor>& Acceptor() const { return acceptor_; }
    void SetAcceptor(std::shared_ptr<IAcceptor> acceptor) { acceptor_ = std::move(acceptor); }

    void OnForceUpdate() override;

protected:
    std::vector<NodePtr> AcceptProcess(std::span<const NodePtr> items) const;

    void OnItemsControlChanged(IItemsControl* oldControl, IItemsControl* newControl) override;
    void OnHierarchyChanged() override;
    void OnItemsAdded(std::span<const NodePtr> items) override;
    void OnItemsRemoved(std::span<const NodePtr> items) override;

    // Default: the items control shows the hierarchy.
    virtual void OnHierarchyAccepted(std::span<const NodePtr> changeItems);
    virtual void OnAcceptItemsChanged(std::span<const NodePtr> changeItems);

    bool IsAcceptedHere(const NodePtr& node) const;

private:
    std::shared_ptr<IAcceptor> acceptor_;
};

class ListForm : public AcceptorForm {
public:
    // The list shown (null until the hierarchy was decided with an items control present).
    const CollectionPtr& Displayed() const { return displayed_; }

    // Sorts the nodes by path in natural order (stable).
    static void SortByPath(std::vector<NodePtr>& nodes);

protected:
    void OnHierarchyAccepted(std::span<const NodePtr> changeItems) override;
    void OnAcceptItemsChanged(std::span<const NodePtr> changeItems) override;
    void OnItemsRemoved(std::span<const NodePtr> items) override;
    void OnItemsReset() override;

private:
    void RemoveAcceptItems(HierarchyCollection& items, std::span<const NodePtr> source) const;
    std::vector<NodePtr> AcceptedToAdd(const HierarchyCollection& items, std::span<const NodePtr> source) const;

    CollectionPtr displayed_;
};

class TreeForm : public AcceptorForm {
public:
    // Folders (nodes with children) before files at every level, each in its former order.
    static void SortFolders(const CollectionPtr& collection);
    static std::vector<NodePtr> GetParentsNodes(std::span<const NodePtr> nodes);
    static std::vector<NodePtr> GetChildrenNodes(std::span<const NodePtr> nodes);

protected:
    void OnHierarchyAccepted(std::span<const NodePtr> changeItems) override;
    void OnAcceptItemsChanged(std::span<const NodePtr> changeItems) override;

private:
    void UpdateHierarchyControl(std::span<const NodePtr> changeItems);
};

class SeparatorForm : public BaseForm, public IToggleForm {
public:
    SeparatorForm();
    ~SeparatorForm() override;

    BaseForm* LeftForm() const { return left_; }
    void SetLeftForm(BaseForm* form);
    BaseForm* RightForm() const { return right_; }
    void SetRightForm(BaseForm* form) { right_ = form; }

    bool FreezeToggleState() const override { return freeze_; }
    void SetFreezeToggleState(bool freeze) override { freeze_ = freeze; }
    void ApplyChanges(std::span<const NodePtr> items) override;
    void UpdateToggles(std::span<const NodePtr> uncheckedItems, std::span<const NodePtr> checkedItems,
                       std::span<const NodePtr> indeterminateItems) override;

    void OnLoaded() override;
    void OnForceUpdate() override;

    // The left form's selection changed.
    void OnSelectionChanged(const Views::SelectionChangedEventArgs& e);

protected:
    void OnHierarchyChanged() override;

private:
    void Unsubscribe();

    BaseForm* left_ = nullptr;
    BaseForm* right_ = nullptr;
    IItemsControl* subscribed_ = nullptr;
    uint64_t token_ = 0;
    bool freeze_ = false;
};

}  // namespace Orvel::UI::UWP::Forms
