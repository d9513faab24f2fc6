/*
 * Carries a check mark change from an items control through the node tree and back to the
 * controls. A report that passes the filters goes to ToggleRules::Propagate, which writes the
 * states into the nodes and returns the changed ones; UpdateToggleForms then hands that list to
 * the owner and to the toggle forms it lists. The nodes hold the states, and the controls are only
 * brought into line with them through ApplyChanges. The two tokens tie a form to the control it
 * listens to, so the old control must be detached before a new one is attached.
 */
#include "lib/ui/hierarchy/core/ToggleForm.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "lib/ui/hierarchy/core/HierarchyHelper.h"

namespace Orvel::UI::UWP::Forms {

using Orvel::UI::UWP::Hierarchy::HierarchyHelper;
using Orvel::UI::UWP::Hierarchy::IToggleComponent;
using Orvel::UI::UWP::Views::IListSelectionView;
using Orvel::UI::UWP::Views::HierarchyView::IToggleHierarchyView;

namespace {

// Sets the state of each node and of its toggle descendants (a child without a toggle is skipped
// with its subtree), listing them pre-order.
void SetWithChildren(const NodePtr& item, ToggleState state, std::vector<NodePtr>& touched) {
    // An explicit stack instead of recursion: the depth of the tree costs heap, not call stack.
    std::vector<NodePtr> pending{item};
    while (!pending.empty()) {
        NodePtr node = std::move(pending.back());
        pending.pop_back();
        IToggleComponent* toggle = node->Toggle();
        if (toggle == nullptr) {
            continue;
        }
        toggle->SetState(state);
        touched.push_back(node);
        const CollectionPtr& children = node->Children();
        if (children != nullptr) {
            // Pushed last to first because the newest entry is popped first: children a, b, c go
            // in as c, b, a, so a and its whole subtree are listed before b.
            for (size_t i = children->Count(); i-- > 0;) {
                pending.push_back((*children)[i]);
            }
        }
    }
}

// The toggle ancestors of the items, each once, deepest first (a climb stops at a parent without a
// toggle component).
std::vector<NodePtr> AncestorsDeepestFirst(std::span<const NodePtr> items) {
    struct Entry {
        NodePtr node;
        size_t height;  // below the top of its climb; larger is deeper
    };
    // A climb that meets a node in this map can stop, since everything above that node was
    // collected by an earlier climb.
    std::unordered_map<const IHierarchyNode*, size_t> heights;
    std::vector<Entry> ancestors;
    std::vector<NodePtr> chain;
    for (const NodePtr& item : items) {
        if (item == nullptr || item->Toggle() == nullptr) {
            continue;
        }
        chain.clear();
        size_t base = 0;
        bool joined = false;
        for (NodePtr parent = item->Parent(); parent != nullptr && parent->Toggle() != nullptr; parent = parent->Parent()) {
            auto known = heights.find(parent.get());
            if (known != heights.end()) {
                // With A, B and C of A\B\C already at heights 0, 1 and 2, an item in A\D climbs to
                // D, meets A and gets base 1, so D ends at height 1, level with B.
                base = known->second + 1;
                joined = true;
                break;
            }
            chain.push_back(parent);
        }
        // chain.back() is the top of this climb: at the known node's depth plus one, or the top.
        for (size_t i = chain.size(); i-- > 0;) {
            const size_t height = (joined ? base : 0) + (chain.size() - 1 - i);
            heights.emplace(chain[i].get(), height);
            ancestors.push_back({std::move(chain[i]), height});
        }
    }
    // Stable, so ancestors of equal height stay in the order the climbs found them.
    std::stable_sort(ancestors.begin(), ancestors.end(),
                     [](const Entry& a, const Entry& b) { return a.height > b.height; });
    std::vector<NodePtr> result;
    result.reserve(ancestors.size());
    for (Entry& entry : ancestors) {
        result.push_back(std::move(entry.node));
    }
    return result;
}

}  // namespace

// Ends at the first child that differs from the first toggle child: Checked, Checked, Unchecked
// gives Indeterminate at the third. Children that are all Indeterminate agree, so that state comes
// back as the candidate. Only direct children are read, so folders among them must be up to date
// before this call.
ToggleState ToggleRules::GetChildrenState(IHierarchyNode* node) {
    if (node == nullptr || node->Children() == nullptr) {
        return ToggleState::Unchecked;
    }
    bool any = false;
    ToggleState candidate = ToggleState::Unchecked;
    for (const NodePtr& child : *node->Children()) {
        IToggleComponent* toggle = child->Toggle();
        if (toggle == nullptr) {
            continue;
        }
        if (!any) {
            candidate = toggle->State();
            any = true;
        } else if (toggle->State() != candidate) {
            return ToggleState::Indeterminate;
        }
    }
    return any ? candidate : ToggleState::Unchecked;
}

// The order matters because each step reads states written by the steps before it. When the only
// file in A\B becomes Checked, B is set first and A then reads B's new state; the other way round,
// A would be worked out from B's old one.
std::vector<NodePtr> ToggleRules::UpdateParentToggleItem(std::span<const NodePtr> items) {
    std::vector<NodePtr> ancestors = AncestorsDeepestFirst(items);
    for (const NodePtr& ancestor : ancestors) {
        ancestor->Toggle()->SetState(GetChildrenState(ancestor.get()));
    }
    return ancestors;
}

// The lists are written in turn, so a later one wins where they overlap: a child in uncheckedItems
// below a folder in checkedItems ends up Checked.
std::vector<NodePtr> ToggleRules::Propagate(std::span<const NodePtr> uncheckedItems, std::span<const NodePtr> checkedItems,
                                            std::span<const NodePtr> indeterminateItems) {
    std::vector<NodePtr> touched;
    for (const NodePtr& item : uncheckedItems) {
        if (item != nullptr) {
            SetWithChildren(item, ToggleState::Unchecked, touched);
        }
    }
    for (const NodePtr& item : checkedItems) {
        if (item != nullptr) {
            SetWithChildren(item, ToggleState::Checked, touched);
        }
    }
    // Set on the node alone: its descendants keep their states. If a toggle node below it is also
    // given, the ancestor pass works this node out again from its children and may replace the
    // state.
    for (const NodePtr& item : indeterminateItems) {
        if (item != nullptr && item->Toggle() != nullptr) {
            item->Toggle()->SetState(ToggleState::Indeterminate);
            touched.push_back(item);
        }
    }
    std::vector<NodePtr> given;
    given.reserve(uncheckedItems.size() + checkedItems.size() + indeterminateItems.size());
    given.insert(given.end(), uncheckedItems.begin(), uncheckedItems.end());
    given.insert(given.end(), checkedItems.begin(), checkedItems.end());
    given.insert(given.end(), indeterminateItems.begin(), indeterminateItems.end());
    std::vector<NodePtr> ancestors = UpdateParentToggleItem(given);

    // One node alone lists its subtree, which holds no duplicate and none of its ancestors.
    if (given.size() <= 1) {
        touched.insert(touched.end(), std::make_move_iterator(ancestors.begin()), std::make_move_iterator(ancestors.end()));
        return touched;
    }
    std::vector<NodePtr> result;
    result.reserve(touched.size() + ancestors.size());
    std::unordered_set<const IHierarchyNode*> listed;
    listed.reserve(touched.size() + ancestors.size());
    for (std::vector<NodePtr>* part : {&touched, &ancestors}) {
        for (NodePtr& node : *part) {
            // The first mention fixes a node's place, for example when a folder and its own child
            // were both given. Entries carry no state, so dropping the later mention loses
            // nothing.
            if (listed.insert(node.get()).second) {
                result.push_back(std::move(node));
            }
        }
    }
    return result;
}

std::vector<NodePtr> ToggleNodesOf(std::span<const NodePtr> items) {
    std::vector<NodePtr> nodes;
    nodes.reserve(items.size());
    for (const NodePtr& item : items) {
        if (item != nullptr && item->Toggle() != nullptr) {
            nodes.push_back(item);
        }
    }
    return nodes;
}

ToggleForm::ToggleForm() = default;

// The handlers added in Attach capture this, so they must leave the control before the form is
// gone.
ToggleForm::~ToggleForm() { Detach(ItemsControl()); }

// Detach clears both tokens, so attaching first would lose the token of the new control.
void ToggleForm::OnItemsControlChanged(IItemsControl* oldControl, IItemsControl* newControl) {
    Detach(oldControl);
    Attach(newControl);
}

// A control that is of both kinds is treated as a toggle view. Detach tests in the same order, so
// a token goes back to the event that issued it; a null control matches neither branch.
void ToggleForm::Attach(IItemsControl* control) {
    if (auto* view = dynamic_cast<IToggleHierarchyView*>(control)) {
        toggleToken_ = view->ToggleChanged.Add([this](IToggleHierarchyView&, const Views::ToggleChangedEventArgs& e) {
            OnToggleReport(e);
        });
    } else if (auto* list = dynamic_cast<IListSelectionView*>(control)) {
        selectionToken_ = list->SelectionChanged.Add(
            [this](IListSelectionView&, const Views::SelectionChangedEventArgs& e) { OnSelectionReport(e); });
    }
}

void ToggleForm::Detach(IItemsControl* control) {
    if (auto* view = dynamic_cast<IToggleHierarchyView*>(control)) {
        view->ToggleChanged.Remove(toggleToken_);
    } else if (auto* list = dynamic_cast<IListSelectionView*>(control)) {
        list->SelectionChanged.Remove(selectionToken_);
    }
    toggleToken_ = 0;
    selectionToken_ = 0;
}

void ToggleForm::OnSelectionReport(const Views::SelectionChangedEventArgs& e) {
    if (isChangeProcess_ || freeze_) {
        return;
    }
    // A list echoes the marks as it makes rows (a selected row is a checked node): only a row whose
    // selection now disagrees with its node is a change.
    std::vector<NodePtr> unchecked = ToggleNodesOf(e.RemovedItems);
    std::vector<NodePtr> checked = ToggleNodesOf(e.AddedItems);
    // An Indeterminate node disagrees with both kinds of report, so selecting its row checks the
    // whole subtree and deselecting it unchecks the subtree.
    std::erase_if(unchecked, [](const NodePtr& node) { return node->Toggle()->State() == ToggleState::Unchecked; });
    std::erase_if(checked, [](const NodePtr& node) { return node->Toggle()->State() == ToggleState::Checked; });
    if (unchecked.empty() && checked.empty()) {
        return;
    }
    UpdateToggles(unchecked, checked, {});
}

void ToggleForm::OnToggleReport(const Views::ToggleChangedEventArgs& e) {
    if (isChangeProcess_ || freeze_) {
        return;
    }
    UpdateToggles(ToggleNodesOf(e.RemovedItems), ToggleNodesOf(e.AddedItems), ToggleNodesOf(e.IndeterminatedItems));
}

// Direct calls get here without the freeze test, which only the report handlers make.
void ToggleForm::UpdateToggles(std::span<const NodePtr> uncheckedItems, std::span<const NodePtr> checkedItems,
                               std::span<const NodePtr> indeterminateItems) {
    const std::vector<NodePtr> changed = ToggleRules::Propagate(uncheckedItems, checkedItems, indeterminateItems);
    UpdateToggleForms(changed);
}

// Without an owner the nodes keep their new states but no control is refreshed, not even this
// form's own, which is reached only through the owner's form list.
void ToggleForm::UpdateToggleForms(std::span<const NodePtr> items) {
    IToggleHierarchyControl* owner = Owner();
    if (owner == nullptr) {
        return;
    }
    owner->OnToggleStateChanged(items);
    for (BaseForm* form : owner->FormList()) {
        if (auto* toggleForm = dynamic_cast<IToggleForm*>(form)) {
            toggleForm->ApplyChanges(items);
        }
    }
}

// The control may raise its change events while it is being written, and the flag makes the report
// handlers drop them. The guard puts back the earlier value instead of false, so a nested call
// does not end the protection of the outer one.
void ToggleForm::ApplyChanges(std::span<const NodePtr> items) {
    struct Guard {
        bool& flag;
        bool before;
        explicit Guard(bool& f) : flag(f), before(f) { flag = true; }
        ~Guard() { flag = before; }
    } guard(isChangeProcess_);
    IItemsControl* control = ItemsControl();
    if (auto* view = dynamic_cast<IToggleHierarchyView*>(control)) {
        view->ApplyToggleStates(items);
    } else if (auto* list = dynamic_cast<IListSelectionView*>(control)) {
        list->ApplySelection(items);
    }
}

// Ancestors are found through each item's parent link and judged by the children their parents
// hold at this moment, so the collections must already be changed when this runs.
void ToggleForm::UpdateParentToggles(std::span<const NodePtr> items) {
    const std::vector<NodePtr> parents = ToggleRules::UpdateParentToggleItem(ToggleNodesOf(items));
    ApplyChanges(parents);
}

void ToggleForm::OnItemsAdded(std::span<const NodePtr> items) { UpdateParentToggles(items); }

void ToggleForm::OnItemsRemoved(std::span<const NodePtr> items) { UpdateParentToggles(items); }

std::vector<NodePtr> ToggleForm::GetToggleNodes() const {
    std::vector<NodePtr> nodes;
    HierarchyHelper::ForBranch(HierarchySource(), [&](const NodePtr& node) {
        if (node->Toggle() != nullptr) {
            nodes.push_back(node);
        }
    });
    return nodes;
}

// Works out no state: the nodes are shown as they stand. Only this form's control is written, so a
// caller that wants all forms refreshed has to call each of them.
void ToggleForm::OnForceUpdate() {
    const std::vector<NodePtr> nodes = GetToggleNodes();
    if (IToggleHierarchyControl* owner = Owner()) {
        owner->OnToggleStateChanged(nodes);
    }
    ApplyChanges(nodes);
}

}  // namespace Orvel::UI::UWP::Forms
