#include "lib/ui/hierarchy/core/BaseForm.h"

#include "lib/ui/hierarchy/core/HierarchyHelper.h"

namespace Orvel::UI::UWP::Forms {

using Orvel::UI::UWP::Hierarchy::CollectionChangeAction;
using Orvel::UI::UWP::Hierarchy::CollectionChangedEventArgs;
using Orvel::UI::UWP::Hierarchy::HierarchyHelper;

BaseForm::BaseForm() = default;

BaseForm::~BaseForm() { LeaveEverything(); }

void BaseForm::SetItemsControl(IItemsControl* control) {
    if (control == itemsControl_) {
        return;
    }
    IItemsControl* old = std::exchange(itemsControl_, control);
    OnItemsControlChanged(old, control);
}

void BaseForm::OnItemsControlChanged(IItemsControl*, IItemsControl*) {}

void BaseForm::SetHierarchySource(CollectionPtr source) {
    if (source == hierarchySource_) {
        return;
    }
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
    if (collection != nullptr && followed_.emplace(collection.get(), collection).second) {
        collection->AddObserver(this);
    }
}

void BaseForm::Leave(HierarchyCollection* collection) {
    auto it = followed_.find(collection);
    if (it == followed_.end()) {
        return;
    }
    if (CollectionPtr alive = it->second.lock()) {
        alive->RemoveObserver(this);
    }
    followed_.erase(it);
}

void BaseForm::FollowAll(std::span<const NodePtr> nodes) {
    HierarchyHelper::ForBranch(nodes, [this](const NodePtr& node) { Follow(node->Children()); });
}

void BaseForm::LeaveAll(std::span<const NodePtr> nodes) {
    HierarchyHelper::ForBranch(nodes, [this](const NodePtr& node) { Leave(node->Children().get()); });
}

void BaseForm::LeaveEverything() {
    for (auto& [key, collection] : followed_) {
        if (CollectionPtr alive = collection.lock()) {
            alive->RemoveObserver(this);
        }
    }
    followed_.clear();
}

void BaseForm::OnCollectionChanged(HierarchyCollection& sender, const CollectionChangedEventArgs& e) {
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
        LeaveAll(e.OldItems);
        OnItemsRemoved(e.OldItems);
        FollowAll(e.NewItems);
        OnItemsAdded(e.NewItems);
        break;
    case CollectionChangeAction::Move:
    case CollectionChangeAction::Reorder:
        break;
    case CollectionChangeAction::Reset:
        LeaveAll(e.OldItems);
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
