#pragma once

// A form presents one hierarchy in one items control (a list, a grid or the tri-state tree view)
// and turns every change of the hierarchy's collections into a few notifications.
//
// Setting HierarchySource moves the form's subscriptions from the old tree to the new one (the
// root collection and every Children collection below it, at any depth) and then calls
// OnHierarchyChanged. Changes of any followed collection:
// - Add: the new subtrees are followed, then OnItemsAdded(new items);
// - Remove: exactly the removed subtrees stop being followed, then OnItemsRemoved(old items);
// - Replace: as a Remove of the old item and then an Add of the new one;
// - Move, Reorder: ignored;
// - Reset of the root collection: the old subtrees stop being followed and OnItemsReset() runs (the
//   root itself stays followed); new items it holds then come as an Add;
// - Reset of a collection below the root: a Remove of its old items (and an Add of new ones), so
//   the rest of the tree stays listed and followed.
// The form remembers which collections it follows and leaves all of them when it goes.
//
// The owner (the hierarchy control) is a plain pointer: the owner clears it before it goes.
// Single-threaded.

#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "lib/ui/hierarchy/core/HierarchyCollection.h"
#include "lib/ui/hierarchy/core/HierarchyNode.h"
#include "lib/ui/hierarchy/core/Views.h"

namespace Orvel::UI::UWP::Forms {

using Orvel::UI::UWP::Hierarchy::CollectionPtr;
using Orvel::UI::UWP::Hierarchy::HierarchyCollection;
using Orvel::UI::UWP::Hierarchy::IHierarchyNode;
using Orvel::UI::UWP::Hierarchy::NodePtr;
using Orvel::UI::UWP::Hierarchy::ToggleState;
using Orvel::UI::UWP::Views::IItemsControl;

class BaseForm;

// The owner of forms: the hierarchy control.
class IToggleHierarchyControl {
public:
    virtual ~IToggleHierarchyControl() = default;
    // Raises the owner's ToggleStateChanged with the nodes whose check mark changed.
    virtual void OnToggleStateChanged(std::span<const NodePtr> toggles) = 0;
    // The owner's forms, in order.
    virtual std::vector<BaseForm*> FormList() const = 0;
    virtual CollectionPtr HierarchySource() const = 0;
};

class BaseForm : private Orvel::UI::UWP::Hierarchy::ICollectionObserver {
public:
    BaseForm();
    BaseForm(const BaseForm&) = delete;
    BaseForm& operator=(const BaseForm&) = delete;
    ~BaseForm() override;

    IToggleHierarchyControl* Owner() const { return owner_; }
    void SetOwner(IToggleHierarchyControl* owner) { owner_ = owner; }

    IItemsControl* ItemsControl() const { return itemsControl_; }
    void SetItemsControl(IItemsControl* control);

    const CollectionPtr& HierarchySource() const { return hierarchySource_; }
    void SetHierarchySource(CollectionPtr source);

    // Called by the owner once it is ready.
    virtual void OnLoaded() {}
    // Called by the owner to make the form work everything out again.
    virtual void OnForceUpdate() {}

    // How many collections the form follows now.
    size_t FollowedCollections() const;
    bool Follows(const HierarchyCollection* collection) const {
        return collection != nullptr && collection->HasObserver(this);
    }

protected:
    virtual void OnItemsControlChanged(IItemsControl* oldControl, IItemsControl* newControl);
    // Default: the items control shows HierarchySource.
    virtual void OnHierarchyChanged();
    virtual void OnItemsAdded(std::span<const NodePtr> items);
    virtual void OnItemsRemoved(std::span<const NodePtr> items);
    virtual void OnItemsReset() {}

private:
    void OnCollectionChanged(HierarchyCollection& sender,
                             const Orvel::UI::UWP::Hierarchy::CollectionChangedEventArgs& e) override;
    void Follow(const CollectionPtr& collection);
    void Leave(HierarchyCollection* collection);
    void FollowAll(std::span<const NodePtr> nodes);
    void LeaveAll(std::span<const NodePtr> nodes);
    void LeaveEverything();

    IToggleHierarchyControl* owner_ = nullptr;
    IItemsControl* itemsControl_ = nullptr;
    CollectionPtr hierarchySource_;
    // Every collection followed at some time (the collection itself says whether it still is),
    // so that the form can leave all of them when it goes; compacted as it grows.
    std::vector<std::weak_ptr<HierarchyCollection>> followed_;
    size_t left_ = 0;
};

}  // namespace Orvel::UI::UWP::Forms
