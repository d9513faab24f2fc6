#pragma once

// What the forms need of the items controls that show a hierarchy, without Qt: the tri-state tree
// view (IToggleHierarchyView, IAcceptorHierarchyView) and a list or grid whose selection stands for
// the check marks (IListSelectionView). The Qt views implement them; tests and view models may
// bring their own.
//
// A container is a listed row, on screen or not: HasContainer says whether the node is listed
// (a node below a collapsed folder is not), and a container's state mirrors its node's.
//
// Reports (events) name nodes: ToggleChanged (removed = unchecked, added = checked, and the
// indeterminate ones), SelectionChanged (removed, added), ItemTapped. Single-threaded.

#include <optional>
#include <span>
#include <vector>

#include "lib/ui/hierarchy/core/HierarchyCollection.h"
#include "lib/ui/hierarchy/core/HierarchyNode.h"
#include "lib/utils/Event.h"

namespace Orvel::UI::UWP::Views {

using Orvel::UI::UWP::Hierarchy::CollectionPtr;
using Orvel::UI::UWP::Hierarchy::IAcceptorHost;
using Orvel::UI::UWP::Hierarchy::IHierarchyNode;
using Orvel::UI::UWP::Hierarchy::NodePtr;
using Orvel::UI::UWP::Hierarchy::ToggleState;

struct SelectionChangedEventArgs {
    std::vector<NodePtr> RemovedItems;
    std::vector<NodePtr> AddedItems;
};

struct ToggleChangedEventArgs {
    std::vector<NodePtr> RemovedItems;        // now unchecked
    std::vector<NodePtr> AddedItems;          // now checked
    std::vector<NodePtr> IndeterminatedItems;  // now indeterminate
};

struct TreeItemTappedEventArgs {
    NodePtr Item;  // the node of the tapped row
    int Row = -1;  // the row, as the view lists it
};

struct EmptyEventArgs {};

class IItemsControl {
public:
    virtual ~IItemsControl() = default;
    virtual void SetItemsSource(const CollectionPtr& items) = 0;
    virtual CollectionPtr ItemsSource() const = 0;
};

class IListSelectionView : public virtual IItemsControl {
public:
    // Each listed node's row becomes selected exactly when the node is Checked; the selection
    // changes this makes are reported like any other.
    virtual void ApplySelection(std::span<const NodePtr> items) = 0;

    Orvel::Utils::Event<IListSelectionView, SelectionChangedEventArgs> SelectionChanged;
};

namespace HierarchyView {

class IToggleHierarchyView : public virtual IItemsControl {
public:
    virtual bool HasContainer(const IHierarchyNode* item) const = 0;
    virtual std::optional<ToggleState> ContainerState(const IHierarchyNode* item) const = 0;
    // Each listed node's container takes the node's state; the containers that changed are
    // reported through ToggleChanged, in one report.
    virtual void ApplyToggleStates(std::span<const NodePtr> items) = 0;
    virtual std::vector<NodePtr> HierarchyItems() const = 0;
    virtual std::vector<NodePtr> HierarchyCheckedItems() const = 0;
    virtual std::vector<NodePtr> HierarchyIndeterminateItems() const = 0;

    void OnToggleChanged(std::vector<NodePtr> unchecked, std::vector<NodePtr> checked, std::vector<NodePtr> indeterminate) {
        ToggleChanged.RaiseWith(*this, [&] {
            return ToggleChangedEventArgs{std::move(unchecked), std::move(checked), std::move(indeterminate)};
        });
    }

    Orvel::Utils::Event<IToggleHierarchyView, ToggleChangedEventArgs> ToggleChanged;
    Orvel::Utils::Event<IToggleHierarchyView, SelectionChangedEventArgs> SelectionChanged;
    Orvel::Utils::Event<IToggleHierarchyView, TreeItemTappedEventArgs> ItemTapped;
    Orvel::Utils::Event<IToggleHierarchyView, EmptyEventArgs> ToggleModeChanged;
};

class IAcceptorHierarchyView {
public:
    virtual ~IAcceptorHierarchyView() = default;
    virtual const IAcceptorHost* AcceptorHost() const = 0;
    virtual void SetAcceptorHost(const IAcceptorHost* host) = 0;
    // Visibility and "has accepted items" again, for every listed row or along the given nodes.
    virtual void UpdateHierarchy() = 0;
    virtual void UpdateHierarchy(std::span<const NodePtr> nodes) = 0;
};

}  // namespace HierarchyView

}  // namespace Orvel::UI::UWP::Views
