/*
 * Decides which nodes of a hierarchy a form accepts and keeps its view in step. AcceptorForm runs
 * its acceptor after a new hierarchy, an addition, a removal or a forced update, and passes the
 * result to a virtual hook: OnHierarchyAccepted for a whole source, OnAcceptItemsChanged for a
 * part. ListForm answers with a flat collection of its own; TreeForm shows the source itself,
 * folders first, and tells the view which nodes to look at again. SeparatorForm decides nothing:
 * it hands source, owner and toggle calls to a left and a right form, and a selection on the left
 * sets the right one's source.
 */
#include "lib/ui/hierarchy/core/AcceptorForms.h"

#include <algorithm>
#include <unordered_set>

#include "lib/ui/hierarchy/core/HierarchyHelper.h"
#include "lib/utils/Tools.h"

namespace Orvel::UI::UWP::Forms {

using Orvel::UI::UWP::Hierarchy::HierarchyHelper;
using Orvel::UI::UWP::Hierarchy::SimpleAcceptor;
using Orvel::UI::UWP::Hierarchy::SimpleProcessStrategy;
using Orvel::UI::UWP::Views::IListSelectionView;
using Orvel::UI::UWP::Views::HierarchyView::IAcceptorHierarchyView;
using Orvel::UI::UWP::Views::HierarchyView::IToggleHierarchyView;

namespace {

// Each node and its subtree, pre-order, every node once. A root below one walked before is skipped;
// a root above earlier ones skips their subtrees, which were walked whole. So no node set is
// needed: a full run lists every node, and its first roots cover the rest.
template <typename Visit>
void ForEachOnce(std::span<const NodePtr> roots, Visit&& visit) {
    // Given B and then its parent A, B's subtree is visited first and the walk of A passes over B.
    // Given A and then B, the climb from B meets A, and B is skipped.
    std::unordered_set<const IHierarchyNode*> walkedRoots;
    std::vector<NodePtr> pending;
    for (const NodePtr& root : roots) {
        if (root == nullptr || walkedRoots.contains(root.get())) {
            continue;
        }
        bool covered = false;
        for (NodePtr parent = root->Parent(); parent != nullptr && !covered; parent = parent->Parent()) {
            covered = walkedRoots.contains(parent.get());
        }
        if (covered) {
            continue;
        }
        pending.push_back(root);
        while (!pending.empty()) {
            NodePtr node = std::move(pending.back());
            pending.pop_back();
            if (node != root && walkedRoots.contains(node.get())) {
                continue;  // an earlier root: its subtree is done
            }
            visit(node);
            if (const CollectionPtr& children = node->Children()) {
                // Pushed last to first, so the first child is popped next and the walk stays
                // pre-order.
                for (size_t i = children->Count(); i-- > 0;) {
                    pending.push_back((*children)[i]);
                }
            }
        }
        walkedRoots.insert(root.get());
    }
}

}  // namespace

AcceptorForm::AcceptorForm() : acceptor_(std::make_shared<SimpleAcceptor<SimpleProcessStrategy>>()) {}

std::vector<NodePtr> AcceptorForm::AcceptProcess(std::span<const NodePtr> items) const {
    if (acceptor_ == nullptr) {
        return {};
    }
    return acceptor_->Process(this, items, HierarchySource());
}

// A node without an acceptor object is never accepted, whatever the default; the true is for a
// node that has one but no decision for this form.
bool AcceptorForm::IsAcceptedHere(const NodePtr& node) const {
    return node->Acceptor() != nullptr && node->Acceptor()->IsAcceptedOrDefault(this, true);
}

void AcceptorForm::OnItemsControlChanged(IItemsControl* oldControl, IItemsControl* newControl) {
    ToggleForm::OnItemsControlChanged(oldControl, newControl);
    if (auto* view = dynamic_cast<IAcceptorHierarchyView*>(newControl)) {
        // A tree model reads the host while it lists rows, so the host has to be there before
        // OnHierarchyAccepted hands over a source.
        view->SetAcceptorHost(this);
    }
}

void AcceptorForm::OnHierarchyChanged() {
    std::vector<NodePtr> nodes = HierarchyHelper::ForBranchWhere(HierarchySource()).ToVector();
    // This form's earlier decisions go first, or the new run would be mixed with old answers.
    for (const NodePtr& node : nodes) {
        if (node->Acceptor() != nullptr) {
            node->Acceptor()->Reset(this);
        }
    }
    if (acceptor_ == nullptr || !acceptor_->ExaminesEveryGivenNode()) {
        // The general way: Process chooses the nodes itself, and the list it returns, not the full
        // one, is passed on.
        OnHierarchyAccepted(AcceptProcess(nodes));
        return;
    }
    // Nothing is remembered now and every node is examined: each is decided once, in pre-order,
    // and each decision is new (the strategy's widening would only reach these same nodes again).
    std::erase_if(nodes, [](const NodePtr& node) { return node->Acceptor() == nullptr; });
    for (const NodePtr& node : nodes) {
        node->Acceptor()->Accept(this, acceptor_->Condition(node, HierarchySource()));
    }
    OnHierarchyAccepted(nodes);
}

void AcceptorForm::OnItemsAdded(std::span<const NodePtr> items) {
    ToggleForm::OnItemsAdded(items);
    // The hook gets what Process returns, which need not be the added items.
    OnAcceptItemsChanged(AcceptProcess(items));
}

void AcceptorForm::OnItemsRemoved(std::span<const NodePtr> items) {
    ToggleForm::OnItemsRemoved(items);
    OnAcceptItemsChanged(AcceptProcess(items));
}

void AcceptorForm::OnForceUpdate() {
    ToggleForm::OnForceUpdate();
    if (HierarchySource() != nullptr) {
        // A copy of the top level, so the span given to Process does not hang on the live
        // collection.
        const std::vector<NodePtr> top = HierarchySource()->Items();
        OnAcceptItemsChanged(AcceptProcess(top));
    }
}

// Shows the unfiltered source; leaving out rejected nodes is up to a view that asks the acceptor
// host.
void AcceptorForm::OnHierarchyAccepted(std::span<const NodePtr>) {
    if (ItemsControl() != nullptr) {
        ItemsControl()->SetItemsSource(HierarchySource());
    }
}

void AcceptorForm::OnAcceptItemsChanged(std::span<const NodePtr>) {}

void ListForm::SortByPath(std::vector<NodePtr>& nodes) {
    // One key per node; the keys order exactly as the natural comparison of the paths.
    std::vector<std::string> keys;
    keys.reserve(nodes.size());
    for (const NodePtr& node : nodes) {
        keys.push_back(Orvel::Utils::Tools::AlphaNumericSortKey(node->Path()));
    }
    // Positions are sorted, then the nodes are moved out in that order: keys b, c, a give 2, 0, 1,
    // so the third node comes first. A position occurs once, so no node is moved from twice.
    std::vector<uint32_t> order(nodes.size());
    for (uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Equal keys keep their order: the index decides them.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const int c = keys[a].compare(keys[b]);
        return c < 0 || (c == 0 && a < b);
    });
    std::vector<NodePtr> sorted;
    sorted.reserve(nodes.size());
    for (uint32_t i : order) {
        sorted.push_back(std::move(nodes[i]));
    }
    nodes = std::move(sorted);
}

// Tests the given nodes alone, not their subtrees; a displayed node that is not among them stays.
void ListForm::RemoveAcceptItems(HierarchyCollection& items, std::span<const NodePtr> source) const {
    std::unordered_set<const IHierarchyNode*> rejected;
    for (const NodePtr& node : source) {
        if (node != nullptr && !IsAcceptedHere(node)) {
            rejected.insert(node.get());
        }
    }
    if (!rejected.empty()) {
        items.RemoveWhere([&](const NodePtr& node) { return rejected.contains(node.get()); });
    }
}

// Unlike RemoveAcceptItems this searches the subtrees too, so an accepted node below a rejected
// one is found. ForEachOnce prevents duplicates within the result; the Contains test cannot, as
// items does not change during the walk.
std::vector<NodePtr> ListForm::AcceptedToAdd(const HierarchyCollection& items, std::span<const NodePtr> source) const {
    std::vector<NodePtr> added;
    ForEachOnce(source, [&](const NodePtr& node) {
        if (IsAcceptedHere(node) && !items.Contains(node.get())) {
            added.push_back(node);
        }
    });
    return added;
}

void ListForm::OnHierarchyAccepted(std::span<const NodePtr> changeItems) {
    if (ItemsControl() == nullptr) {
        return;
    }
    // Against an empty collection no node counts as shown already, so the list is built from
    // nothing.
    HierarchyCollection empty;
    std::vector<NodePtr> accepted = AcceptedToAdd(empty, changeItems);
    SortByPath(accepted);
    displayed_ = std::make_shared<HierarchyCollection>(std::move(accepted));
    ItemsControl()->SetItemsSource(displayed_);
}

void ListForm::OnAcceptItemsChanged(std::span<const NodePtr> changeItems) {
    // No collection exists until OnHierarchyAccepted has run with a control, so there is nothing
    // to update before that.
    if (displayed_ == nullptr || changeItems.empty()) {
        return;
    }
    // Rejected nodes leave first, then additions are checked against what remains. Sorting belongs
    // to the full build in OnHierarchyAccepted.
    RemoveAcceptItems(*displayed_, changeItems);
    displayed_->AddRange(AcceptedToAdd(*displayed_, changeItems));
}

void ListForm::OnItemsRemoved(std::span<const NodePtr> items) {
    if (displayed_ != nullptr) {
        // The list is flat, so removing folder A must also take out its displayed children, which
        // items does not name.
        std::unordered_set<const IHierarchyNode*> gone;
        HierarchyHelper::ForBranch(items, [&](const NodePtr& node) { gone.insert(node.get()); });
        displayed_->RemoveWhere([&](const NodePtr& node) { return gone.contains(node.get()); });
    }
    AcceptorForm::OnItemsRemoved(items);
}

void ListForm::OnItemsReset() {
    if (displayed_ != nullptr) {
        // Emptied in place, so the control keeps the same collection object and later additions
        // fill it again.
        displayed_->Clear();
    }
}

// Reorders the shared collections in place, so anything else that shows this source gets the new
// order too. HasChildren decides, so an empty folder sorts with the files. Both groups keep their
// inner order: f1, D1, f2, D2 becomes D1, D2, f1, f2.
void TreeForm::SortFolders(const CollectionPtr& collection) {
    std::vector<CollectionPtr> pending;
    if (collection != nullptr) {
        pending.push_back(collection);
    }
    while (!pending.empty()) {
        CollectionPtr current = std::move(pending.back());
        pending.pop_back();
        std::vector<NodePtr> folders;
        std::vector<NodePtr> files;
        for (const NodePtr& node : *current) {
            (node->HasChildren() ? folders : files).push_back(node);
        }
        for (const NodePtr& folder : folders) {
            pending.push_back(folder->Children());
        }
        // Already in order when no file comes before a folder.
        bool sorted = true;
        // The first folders.size() places are enough to check: if they hold the folders, files
        // fill the rest. In f1, D1 place 0 holds f1 instead of D1, so Reorder runs; a level in
        // order is left untouched.
        for (size_t i = 0; i < folders.size(); ++i) {
            sorted = sorted && (*current)[i] == folders[i];
        }
        if (!sorted) {
            folders.insert(folders.end(), files.begin(), files.end());
            current->Reorder(std::move(folders));
        }
    }
}

// Collects ancestors, nearest first; a given node is among them just when it lies above another
// given one. For two nodes in A/B the first adds B and A, and the second stops at B.
std::vector<NodePtr> TreeForm::GetParentsNodes(std::span<const NodePtr> nodes) {
    std::vector<NodePtr> parents;
    std::unordered_set<const IHierarchyNode*> seen;
    for (const NodePtr& node : nodes) {
        for (NodePtr parent = node != nullptr ? node->Parent() : nullptr; parent != nullptr; parent = parent->Parent()) {
            if (!seen.insert(parent.get()).second) {
                break;  // the rest of the chain is listed already
            }
            parents.push_back(parent);
        }
    }
    return parents;
}

// The result holds the given nodes themselves as well as everything below them.
std::vector<NodePtr> TreeForm::GetChildrenNodes(std::span<const NodePtr> nodes) {
    std::vector<NodePtr> all;
    ForEachOnce(nodes, [&](const NodePtr& node) { all.push_back(node); });
    return all;
}

void TreeForm::OnHierarchyAccepted(std::span<const NodePtr> changeItems) {
    if (ItemsControl() != nullptr) {
        // Sorted before the control gets the source, so that rows are listed in their final order.
        SortFolders(HierarchySource());
        ItemsControl()->SetItemsSource(HierarchySource());
    }
    // Every node was decided afresh: the view looks at all of its rows again.
    auto* view = dynamic_cast<IAcceptorHierarchyView*>(ItemsControl());
    if (view != nullptr && !changeItems.empty()) {
        view->UpdateHierarchy();
    }
}

void TreeForm::OnAcceptItemsChanged(std::span<const NodePtr> changeItems) { UpdateHierarchyControl(changeItems); }

void TreeForm::UpdateHierarchyControl(std::span<const NodePtr> changeItems) {
    auto* view = dynamic_cast<IAcceptorHierarchyView*>(ItemsControl());
    if (changeItems.empty() || view == nullptr) {
        return;
    }
    // Ancestors are looked at again because a change below a folder can alter whether it has
    // accepted children.
    std::vector<NodePtr> nodes = GetParentsNodes(changeItems);
    std::vector<NodePtr> children = GetChildrenNodes(changeItems);
    // A node can be in both lists: with A and its child B changed, A is an ancestor of B and a
    // given node too. The set lets it through once, in its place among the ancestors.
    std::unordered_set<const IHierarchyNode*> listed(nodes.size() + children.size());
    std::vector<NodePtr> all;
    all.reserve(nodes.size() + children.size());
    for (std::vector<NodePtr>* part : {&nodes, &children}) {
        for (NodePtr& node : *part) {
            if (listed.insert(node.get()).second) {
                all.push_back(std::move(node));
            }
        }
    }
    view->UpdateHierarchy(all);
}

SeparatorForm::SeparatorForm() = default;

// The handler captures this, so it must be off the left view before the form is gone.
SeparatorForm::~SeparatorForm() { Unsubscribe(); }

void SeparatorForm::SetLeftForm(BaseForm* form) {
    if (form != left_) {
        // The token belongs to the old left form's control, so it is given back before the pointer
        // changes; OnLoaded makes the next subscription.
        Unsubscribe();
        left_ = form;
    }
}

// The casts are tried in the same order as in OnLoaded, so for a control with both interfaces the
// token returns to the event that issued it. With nothing subscribed both casts give null and just
// the fields are reset.
void SeparatorForm::Unsubscribe() {
    if (auto* view = dynamic_cast<IToggleHierarchyView*>(subscribed_)) {
        view->SelectionChanged.Remove(token_);
    } else if (auto* list = dynamic_cast<IListSelectionView*>(subscribed_)) {
        list->SelectionChanged.Remove(token_);
    }
    subscribed_ = nullptr;
    token_ = 0;
}

void SeparatorForm::OnHierarchyChanged() {
    if (ItemsControl() != nullptr) {
        ItemsControl()->SetItemsSource(HierarchySource());
    }
    // Both sides start from the same source; a selection on the left later narrows the right one
    // to a single node's children.
    for (BaseForm* form : {left_, right_}) {
        if (form != nullptr) {
            form->SetHierarchySource(HierarchySource());
        }
    }
}

void SeparatorForm::OnLoaded() {
    for (BaseForm* form : {left_, right_}) {
        if (form != nullptr) {
            form->SetOwner(Owner());
        }
    }
    // If loading happens again, this keeps a second handler from being added and the first token
    // from being lost.
    Unsubscribe();
    if (left_ == nullptr) {
        return;
    }
    IItemsControl* control = left_->ItemsControl();
    if (auto* view = dynamic_cast<IToggleHierarchyView*>(control)) {
        token_ = view->SelectionChanged.Add(
            [this](IToggleHierarchyView&, const Views::SelectionChangedEventArgs& e) { OnSelectionChanged(e); });
        subscribed_ = control;
    } else if (auto* list = dynamic_cast<IListSelectionView*>(control)) {
        token_ = list->SelectionChanged.Add(
            [this](IListSelectionView&, const Views::SelectionChangedEventArgs& e) { OnSelectionChanged(e); });
        subscribed_ = control;
    }
}

void SeparatorForm::OnSelectionChanged(const Views::SelectionChangedEventArgs& e) {
    // A selection that was merely cleared adds no node, and the right form keeps what it shows.
    if (e.AddedItems.empty() || e.AddedItems.front() == nullptr || right_ == nullptr) {
        return;
    }
    const NodePtr& node = e.AddedItems.front();
    auto* toggle = dynamic_cast<IToggleForm*>(right_);
    if (toggle != nullptr) {
        // Frozen just around the change of source; without the release below, the right form would
        // stay frozen for later changes.
        toggle->SetFreezeToggleState(true);
    }
    right_->SetHierarchySource(node->Children());
    if (toggle != nullptr) {
        toggle->SetFreezeToggleState(false);
    }
}

// Passes the update to both forms; the separator's own control is not touched.
void SeparatorForm::OnForceUpdate() {
    for (BaseForm* form : {left_, right_}) {
        if (form != nullptr) {
            form->OnForceUpdate();
        }
    }
}

void SeparatorForm::ApplyChanges(std::span<const NodePtr> items) {
    for (BaseForm* form : {left_, right_}) {
        // The cast of an unset form is null as well, so one test skips both a missing form and one
        // without toggles.
        if (auto* toggle = dynamic_cast<IToggleForm*>(form)) {
            toggle->ApplyChanges(items);
        }
    }
}

// Both sides get the same three lists unfiltered; finding the nodes that concern it is left to the
// form.
void SeparatorForm::UpdateToggles(std::span<const NodePtr> uncheckedItems, std::span<const NodePtr> checkedItems,
                                  std::span<const NodePtr> indeterminateItems) {
    for (BaseForm* form : {left_, right_}) {
        if (auto* toggle = dynamic_cast<IToggleForm*>(form)) {
            toggle->UpdateToggles(uncheckedItems, checkedItems, indeterminateItems);
        }
    }
}

}  // namespace Orvel::UI::UWP::Forms
