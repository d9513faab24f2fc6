/*
 * Flattens a node hierarchy into rows_, a depth-first list of the accepted nodes whose ancestors
 * are expanded. Each row keeps its own copy of depth, toggle state and expansion, so the list
 * stays as the views know it until a method here changes it and signals that. The model observes
 * the source and the child collections below it; a change at the top lists everything again, a
 * deeper one only the run below its owner's row. RowOf finds rows through a map that is rebuilt on
 * demand after the rows have moved.
 */
#include "lib/ui/hierarchy/HierarchyTreeModel.h"

#include <algorithm>

#include "lib/ui/hierarchy/core/HierarchyHelper.h"

namespace Orvel::UI::UWP::Views::HierarchyView {

using Hierarchy::CollectionChangeAction;
using Hierarchy::CollectionPtr;
using Hierarchy::HierarchyHelper;
using Hierarchy::NodePtr;
using Hierarchy::ToggleState;

HierarchyTreeModel::HierarchyTreeModel(QObject* parent) : QAbstractListModel(parent) {}

HierarchyTreeModel::~HierarchyTreeModel() { LeaveEverything(); }

void HierarchyTreeModel::SetSource(CollectionPtr source) {
    if (source == source_) {
        return;
    }
    // The old collections are left before source_ changes. Expansion and selection belong to nodes
    // of the old source, so they are dropped as well. The new source is followed with a null
    // owner, as no row stands for it.
    LeaveEverything();
    expanded_.clear();
    selected_.reset();
    source_ = std::move(source);
    if (source_ != nullptr) {
        Follow(source_, nullptr);
        FollowAll(source_->Items());
    }
    RelistAll();
}

// A node without an acceptor is accepted; true is also the default handed to an acceptor.
bool HierarchyTreeModel::Accepted(const NodePtr& node) const {
    return node->Acceptor() == nullptr || node->Acceptor()->IsAcceptedOrDefault(host_, true);
}

bool HierarchyTreeModel::HasAcceptedChildren(const NodePtr& node) const {
    const CollectionPtr& children = node->Children();
    if (children == nullptr) {
        return false;
    }
    for (const NodePtr& child : *children) {
        if (Accepted(child)) {
            return true;
        }
    }
    return false;
}

// Walks depth first with its own stack instead of recursion, so a deep hierarchy cannot exhaust
// the call stack. If A is expanded and holds A1, and B follows A, the rows are A at depth 0, A1 at
// depth 1 and B at depth 0. Rows are appended to out; the model itself is not changed.
void HierarchyTreeModel::ListChildren(const CollectionPtr& children, int depth, std::vector<Row>& out) const {
    if (children == nullptr) {
        return;
    }
    struct Frame {
        CollectionPtr collection;
        size_t index;
        int depth;
    };
    std::vector<Frame> stack{{children, 0, depth}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.index >= frame.collection->Count()) {
            stack.pop_back();
            continue;
        }
        const NodePtr& node = (*frame.collection)[frame.index++];
        // A refused node is skipped together with everything below it, even if nodes down there
        // would be accepted.
        if (!Accepted(node)) {
            continue;
        }
        // Only a node with children shows as expanded (the set keeps the wish for when it has some).
        const bool folder = node->HasChildren();
        const bool expanded = folder && expanded_.contains(node.get());
        const ToggleState state = node->Toggle() != nullptr ? node->Toggle()->State() : ToggleState::Unchecked;
        out.push_back(Row{node, frame.depth, state, expanded, folder && HasAcceptedChildren(node)});
        if (expanded) {
            // The depth is read before push_back, which may move the frames and leave the
            // reference dangling. Because index was advanced already, the walk resumes at the next
            // sibling once the child frame is popped.
            const int childDepth = frame.depth + 1;
            stack.push_back({node->Children(), 0, childDepth});
        }
    }
}

void HierarchyTreeModel::RelistAll() {
    beginResetModel();
    rows_.clear();
    if (source_ != nullptr) {
        ListChildren(source_, 0, rows_);
    }
    Invalidate();
    endResetModel();
}

// Replaces the rows below one row, which must be a valid index, and keeps the row itself. With
// depths 1, 2, 3, 1 from row 2 on, SubtreeEnd gives 5 and rows 3 to 4 are removed; the fresh
// listing then goes in at row 3.
void HierarchyTreeModel::RelistBelow(int row) {
    const int end = SubtreeEnd(row);
    if (end > row + 1) {
        // rows_ changes strictly between the begin and end calls, as Qt requires. Invalidate comes
        // before the end call because slots run by it may already ask for rows.
        beginRemoveRows({}, row + 1, end - 1);
        rows_.erase(rows_.begin() + row + 1, rows_.begin() + end);
        Invalidate();
        endRemoveRows();
    }
    // This reference must not be used after the insert below, which may reallocate rows_.
    Row& owner = rows_[static_cast<size_t>(row)];
    owner.hasAccepted = HasAcceptedChildren(owner.node);
    if (owner.expanded) {
        std::vector<Row> listed;
        listed.reserve(owner.node->Children() != nullptr ? owner.node->Children()->Count() : 0);
        ListChildren(owner.node->Children(), owner.depth + 1, listed);
        // Qt has no empty insertion: with nothing listed the last row would lie before the first,
        // so the signals are skipped.
        if (!listed.empty()) {
            beginInsertRows({}, row + 1, row + static_cast<int>(listed.size()));
            rows_.insert(rows_.begin() + row + 1, std::make_move_iterator(listed.begin()),
                         std::make_move_iterator(listed.end()));
            Invalidate();
            endInsertRows();
        }
    }
    emit dataChanged(index(row), index(row), {HasChildrenRole, HasAcceptedItemsRole});
}

const HierarchyTreeModel::Row* HierarchyTreeModel::RowAt(int row) const {
    return row >= 0 && row < Count() ? &rows_[static_cast<size_t>(row)] : nullptr;
}

int HierarchyTreeModel::RowOf(const Hierarchy::IHierarchyNode* node) const {
    if (node == nullptr) {
        return -1;
    }
    // Rebuilding costs one pass over all rows, so it waits for the first lookup after a change; a
    // batch of lookups then shares one rebuild.
    if (!indexValid_) {
        index_.clear();
        index_.reserve(rows_.size());
        for (size_t i = 0; i < rows_.size(); ++i) {
            index_.emplace(rows_[i].node.get(), static_cast<int>(i));
        }
        indexValid_ = true;
    }
    auto it = index_.find(node);
    return it != index_.end() ? it->second : -1;
}

int HierarchyTreeModel::RowOfItem(const QVariant& item) const { return RowOf(Hierarchy::NodeOf(item).get()); }

// Returns the row after the last descendant, found as the first later row that is not deeper. It
// equals row + 1 when nothing is listed below, and an invalid row comes back unchanged.
int HierarchyTreeModel::SubtreeEnd(int row) const {
    if (row < 0 || row >= Count()) {
        return row;
    }
    const int depth = rows_[static_cast<size_t>(row)].depth;
    int end = row + 1;
    while (end < Count() && rows_[static_cast<size_t>(end)].depth > depth) {
        ++end;
    }
    return end;
}

bool HierarchyTreeModel::SetExpanded(int row, bool expanded) {
    if (row < 0 || row >= Count()) {
        return false;
    }
    Row& target = rows_[static_cast<size_t>(row)];
    if (target.expanded == expanded) {
        return false;
    }
    // Set before RelistBelow, which reads it to decide whether to list children again. expanded_
    // keeps the same choice by node, so it survives when the row is dropped and listed anew.
    target.expanded = expanded;
    if (expanded) {
        expanded_.insert(target.node.get());
    } else {
        // Only this node is forgotten. Expanded descendants stay in the set, so opening the node
        // again brings back their expansion too.
        expanded_.erase(target.node.get());
    }
    emit dataChanged(index(row), index(row), {ExpandedRole});
    RelistBelow(row);
    return true;
}

// Copies the nodes' toggle states into their rows and returns the nodes whose row really changed,
// sorted by new state. Nodes that are not listed are skipped, since ListChildren reads their state
// when they get a row.
HierarchyTreeModel::StateChanges HierarchyTreeModel::MirrorStates(std::span<const NodePtr> nodes) {
    StateChanges changes;
    std::vector<int> rows;
    for (const NodePtr& node : nodes) {
        if (node == nullptr || node->Toggle() == nullptr) {
            continue;
        }
        const int row = RowOf(node.get());
        if (row < 0) {
            continue;
        }
        Row& target = rows_[static_cast<size_t>(row)];
        const ToggleState state = node->Toggle()->State();
        // Also drops duplicates: the second time a node comes up, its row already matches.
        if (target.state == state) {
            continue;
        }
        target.state = state;
        rows.push_back(row);
        (state == ToggleState::Checked ? changes.checked
         : state == ToggleState::Unchecked ? changes.unchecked
                                           : changes.indeterminate)
            .push_back(node);
    }
    EmitChanged(std::move(rows), {ToggleStateRole});
    return changes;
}

// Changes only the row's copy, not the node's toggle, and returns false if there is no such row or
// nothing to change.
bool HierarchyTreeModel::SetRowState(int row, ToggleState state) {
    if (row < 0 || row >= Count() || rows_[static_cast<size_t>(row)].state == state) {
        return false;
    }
    rows_[static_cast<size_t>(row)].state = state;
    emit dataChanged(index(row), index(row), {ToggleStateRole});
    return true;
}

HierarchyTreeModel::StateChanges HierarchyTreeModel::SetAllRowStates(ToggleState state) {
    StateChanges changes;
    std::vector<int> rows;
    // One target state means one list: all changed nodes go into the member picked here, and the
    // other two stay empty.
    auto& list = state == ToggleState::Checked ? changes.checked
                 : state == ToggleState::Unchecked ? changes.unchecked
                                                   : changes.indeterminate;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].state != state) {
            rows_[i].state = state;
            rows.push_back(static_cast<int>(i));
            list.push_back(rows_[i].node);
        }
    }
    EmitChanged(std::move(rows), {ToggleStateRole});
    return changes;
}

void HierarchyTreeModel::UpdateAcceptance() { RelistAll(); }

void HierarchyTreeModel::UpdateAcceptance(std::span<const NodePtr> nodes) {
    // A listed node whose listing changes (or whose children's do) has its run listed again; a
    // top-level change lists everything.
    std::unordered_set<const Hierarchy::IHierarchyNode*> owners;
    bool all = false;
    for (const NodePtr& node : nodes) {
        if (node == nullptr) {
            continue;
        }
        NodePtr parent = node->Parent();
        const bool listed = RowOf(node.get()) >= 0;
        // A top-level node has no owner row to relist below. Everything is listed again if its
        // being listed no longer agrees with its acceptance, or if the source does not contain it.
        if (parent == nullptr) {
            all = all || (listed != Accepted(node)) || (source_ != nullptr && !source_->Contains(node.get()));
        } else {
            const int parentRow = RowOf(parent.get());
            if (parentRow >= 0 && rows_[static_cast<size_t>(parentRow)].expanded && listed != Accepted(node)) {
                owners.insert(parent.get());
            }
            // The parent is included even when collapsed, because its hasAccepted flag may depend
            // on this node.
            if (parentRow >= 0) {
                owners.insert(parent.get());
            }
        }
        if (listed && node->HasChildren()) {
            owners.insert(node.get());
        }
    }
    if (all) {
        RelistAll();
        return;
    }
    // Deepest rows first would shift nothing above them; relisting a row changes only rows below.
    std::vector<int> rows;
    for (const Hierarchy::IHierarchyNode* owner : owners) {
        const int row = RowOf(owner);
        if (row >= 0) {
            rows.push_back(row);
        }
    }
    std::sort(rows.begin(), rows.end(), std::greater<>());
    // The row numbers were all taken before the first relisting. Going from row 7 to row 2, for
    // instance, leaves 2 correct, while the other order could shift 7.
    for (int row : rows) {
        const Row& target = rows_[static_cast<size_t>(row)];
        const bool hadAccepted = target.hasAccepted;
        // A collapsed row has nothing listed below it, so it needs work only when its hasAccepted
        // flag would change.
        if (target.expanded || hadAccepted != HasAcceptedChildren(target.node)) {
            RelistBelow(row);
        }
    }
}

// Selects a node whether or not it has a row; null clears the selection. Returns false, leaving
// old untouched, if the node is selected already.
bool HierarchyTreeModel::Select(const NodePtr& node, NodePtr* old) {
    if (node == selected_) {
        return false;
    }
    // Looked up before the exchange, so that the row losing the selection is repainted as well.
    const int before = SelectedRow();
    NodePtr previous = std::exchange(selected_, node);
    if (old != nullptr) {
        *old = previous;
    }
    std::vector<int> rows;
    if (before >= 0) {
        rows.push_back(before);
    }
    if (const int now = SelectedRow(); now >= 0) {
        rows.push_back(now);
    }
    EmitChanged(std::move(rows), {SelectedRole});
    return true;
}

// Sends one signal for each run of neighbouring rows: 8, 3, 4, 5 becomes 3 to 5 and 8 to 8.
// Repeated rows fall into the same run, and an empty list sends nothing.
void HierarchyTreeModel::EmitChanged(std::vector<int> rows, const QList<int>& roles) {
    std::sort(rows.begin(), rows.end());
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] <= rows[j] + 1) {
            ++j;
        }
        emit dataChanged(index(rows[i]), index(rows[j]), roles);
        i = j + 1;
    }
}

int HierarchyTreeModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

QVariant HierarchyTreeModel::data(const QModelIndex& index, int role) const {
    const Row* row = RowAt(index.row());
    if (row == nullptr) {
        return {};
    }
    switch (role) {
    case ItemRole:
        return Hierarchy::ToVariant(row->node);
    case Qt::DisplayRole:
    case NameRole:
        return QString::fromUtf8(row->node->NodeName().data(), static_cast<qsizetype>(row->node->NodeName().size()));
    case PathRole:
        return QString::fromStdString(row->node->Path());
    case DepthRole:
        return row->depth;
    case HasChildrenRole:
        return row->node->HasChildren();
    case ExpandedRole:
        return row->expanded;
    case ToggleStateRole:
        // Taken from the row's copy, so a view sees a new state only after MirrorStates, a row
        // state setter or a relisting.
        return static_cast<int>(row->state);
    case HasAcceptedItemsRole:
        return row->hasAccepted;
    case SelectedRole:
        return row->node == selected_;
    default:
        return {};
    }
}

QHash<int, QByteArray> HierarchyTreeModel::roleNames() const {
    return {{ItemRole, "item"},
            {NameRole, "name"},
            {PathRole, "path"},
            {DepthRole, "depth"},
            {HasChildrenRole, "hasChildren"},
            {ExpandedRole, "expanded"},
            {ToggleStateRole, "toggleState"},
            {HasAcceptedItemsRole, "hasAcceptedItems"},
            {SelectedRole, "selected"},
            {Qt::DisplayRole, "display"}};
}

void HierarchyTreeModel::Follow(const CollectionPtr& collection, const NodePtr& owner) {
    // emplace fails for a collection that is followed already, so the observer is added once for
    // each collection. Null children are not entered.
    if (collection != nullptr && followed_.emplace(collection.get(), Followed{collection, owner}).second) {
        collection->AddObserver(this);
    }
}

void HierarchyTreeModel::FollowAll(std::span<const NodePtr> nodes) {
    HierarchyHelper::ForBranch(nodes, [this](const NodePtr& node) { Follow(node->Children(), node); });
}

void HierarchyTreeModel::LeaveAll(std::span<const NodePtr> nodes) {
    HierarchyHelper::ForBranch(nodes, [this](const NodePtr& node) {
        // expanded_ holds plain addresses. Without this erase, a later node allocated at the same
        // address would appear expanded.
        expanded_.erase(node.get());
        auto it = followed_.find(node->Children().get());
        if (it != followed_.end()) {
            // The map does not keep collections alive, so one may be gone by now; its entry is
            // removed all the same.
            if (CollectionPtr alive = it->second.collection.lock()) {
                alive->RemoveObserver(this);
            }
            followed_.erase(it);
        }
    });
}

void HierarchyTreeModel::LeaveEverything() {
    for (auto& [key, followed] : followed_) {
        if (CollectionPtr alive = followed.collection.lock()) {
            alive->RemoveObserver(this);
        }
    }
    followed_.clear();
}

void HierarchyTreeModel::OnCollectionChanged(Hierarchy::HierarchyCollection& sender,
                                             const Hierarchy::CollectionChangedEventArgs& e) {
    auto it = followed_.find(&sender);
    if (it == followed_.end()) {
        return;
    }
    // Locked before the switch, because following and leaving change followed_ and may invalidate
    // the iterator.
    NodePtr owner = it->second.owner.lock();
    const bool top = &sender == source_.get();
    switch (e.Action) {
    case CollectionChangeAction::Add:
        FollowAll(e.NewItems);
        break;
    case CollectionChangeAction::Remove:
        LeaveAll(e.OldItems);
        break;
    case CollectionChangeAction::Replace:
    case CollectionChangeAction::Reset:
        LeaveAll(e.OldItems);
        FollowAll(e.NewItems);
        break;
    // The same nodes remain, so the followed collections do too; only the order of the rows has to
    // be listed again below.
    case CollectionChangeAction::Move:
    case CollectionChangeAction::Reorder:
        break;
    }
    if (top) {
        RelistAll();
        return;
    }
    // If the owner has no row, nothing visible changed. Its children are read afresh when it is
    // listed and expanded later.
    const int row = owner != nullptr ? RowOf(owner.get()) : -1;
    if (row >= 0) {
        RelistBelow(row);
    }
}

}  // namespace Orvel::UI::UWP::Views::HierarchyView
