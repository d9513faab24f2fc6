/*
 * Keeps a form subscribed to its root collection and the child collections beneath it, and
 * translates their change events into hooks that derived forms override. Setting a source drops
 * the old subscriptions, makes the new ones and then announces the hierarchy; later events adjust
 * the subscriptions before the matching hook runs. The collections themselves hold the truth about
 * who observes them, while the form's own list of weak entries only serves to find them again.
 */
#include "lib/ui/hierarchy/core/BaseForm.h"

#include <unordered_set>

#include "lib/ui/hierarchy/core/HierarchyHelper.h"

namespace Orvel::UI::UWP::Forms {

using Orvel::UI::UWP::Hierarchy::CollectionChangeAction;
using Orvel::UI::UWP::Hierarchy::CollectionChangedEventArgs;
using Orvel::UI::UWP::Hierarchy::HierarchyHelper;

BaseForm::BaseForm() = default;

// Collections can outlive the form and hold a plain pointer to it, so the subscriptions must end
// here.
BaseForm::~BaseForm() { LeaveEverything(); }

void BaseForm::SetItemsControl(IItemsControl* control) {
    if (control == itemsControl_) {
        return;
    }
    // The member is switched before the hook runs, so ItemsControl() already returns the new
    // control there and the old one is reachable only as the argument.
    IItemsControl* old = std::exchange(itemsControl_, control);
    OnItemsControlChanged(old, control);
}

void BaseForm::OnItemsControlChanged(IItemsControl*, IItemsControl*) {}

void BaseForm::SetHierarchySource(CollectionPtr source) {
    if (source == hierarchySource_) {
        return;
    }
    // Must come before the new tree is followed, since it drops every subscription on the list. A
    // null source ends with nothing followed, yet OnHierarchyChanged still runs.
    LeaveEverything();
    hierarchySource_ = std::move(source);
    if (hierarchySource_ != nullptr) {
        Follow(hierarchySource_);
        FollowAll(hierarchySource_->Items());
    }
    OnHierarchyChanged();
}

void BaseForm::OnHierarchyChanged() {
    if (itemsControl_ != nullptr) {
        itemsControl_->SetItemsSource(hierarchySource_);
    }
}

void BaseForm::OnItemsAdded(std::span<const NodePtr>) {}
void BaseForm::OnItemsRemoved(std::span<const NodePtr>) {}

void BaseForm::Follow(const CollectionPtr& collection) {
    // The check keeps the form from being registered twice with one collection. The entry is weak,
    // so a removed subtree is not kept alive by it.
    if (collection != nullptr && !collection->HasObserver(this)) {
        collection->AddObserver(this);
        followed_.push_back(collection);
    }
}

void BaseForm::Leave(HierarchyCollection* collection) {
    if (collection == nullptr || !collection->HasObserver(this)) {
        return;
    }
    // Unsubscribing first lets the sweep below discard this entry too. With 1000 entries the sweep
    // waits for the 565th leave (1000 / 2 + 64 = 564), which spreads its cost over many removals.
    collection->RemoveObserver(this);
    // Entries of collections left stay until there are as many as followed ones.
    if (++left_ > followed_.size() / 2 + 64) {
        std::erase_if(followed_, [this](const std::weak_ptr<HierarchyCollection>& entry) {
            CollectionPtr alive = entry.lock();
            return alive == nullptr || !alive->HasObserver(this);
        });
        left_ = 0;
    }
}

size_t BaseForm::FollowedCollections() const {
    std::unordered_set<const HierarchyCollection*> followed;  // one followed again is listed twice
    for (const std::weak_ptr<HierarchyCollection>& entry : followed_) {
        CollectionPtr alive = entry.lock();
        if (alive != nullptr && alive->HasObserver(this)) {
            followed.insert(alive.get());
        }
    }
    return followed.size();
}

void BaseForm::FollowAll(std::span<const NodePtr> nodes) {
    HierarchyHelper::ForBranch(nodes, [this](const NodePtr& node) { Follow(node->Children()); });
}

void BaseForm::LeaveAll(std::span<const NodePtr> nodes) {
    HierarchyHelper::ForBranch(nodes, [this](const NodePtr& node) { Leave(node->Children().get()); });
}

void BaseForm::LeaveEverything() {
    for (const std::weak_ptr<HierarchyCollection>& entry : followed_) {
        if (CollectionPtr alive = entry.lock()) {
            alive->RemoveObserver(this);  // nothing when it was left already
        }
    }
    followed_.clear();
    left_ = 0;
}

void BaseForm::OnCollectionChanged(HierarchyCollection& sender, const CollectionChangedEventArgs& e) {
    // Compared by address: only a reset treats the root differently from collections below it.
    const bool root = &sender == hierarchySource_.get();
    switch (e.Action) {
    case CollectionChangeAction::Add:
        FollowAll(e.NewItems);
        OnItemsAdded(e.NewItems);
        break;
    case CollectionChangeAction::Remove:
        LeaveAll(e.OldItems);
        OnItemsRemoved(e.OldItems);
        break;
    case CollectionChangeAction::Replace:
        // The old item is left before the new one is followed; in the opposite order, a collection
        // reachable from both would end up unfollowed.
        LeaveAll(e.OldItems);
        OnItemsRemoved(e.OldItems);
        FollowAll(e.NewItems);
        OnItemsAdded(e.NewItems);
        break;
    case CollectionChangeAction::Move:
    // The same nodes stay in the collection, so the subscriptions still fit.
    case CollectionChangeAction::Reorder:
        break;
    case CollectionChangeAction::Reset:
        LeaveAll(e.OldItems);
        // OnItemsReset runs for the root even if it held nothing, whereas an empty collection
        // below it reports no removal.
        if (root) {
            OnItemsReset();
        } else if (!e.OldItems.empty()) {
            OnItemsRemoved(e.OldItems);
        }
        if (!e.NewItems.empty()) {
            FollowAll(e.NewItems);
            OnItemsAdded(e.NewItems);
        }
        break;
    }
}

}  // namespace Orvel::UI::UWP::Forms
