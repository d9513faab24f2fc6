/*
 * Turns a row number or a node, given by the QML rows or by a form, into a call on the
 * HierarchyTreeModel, then reports what really changed through QML signals and C++ events. Row
 * states, expansion and selection live in the model; this class holds just the two mode flags.
 * Check-box changes end in OnToggleChanged, with the nodes grouped by their new state. Calls that
 * can move rows read the selected row before and after, and signal when the number differs. A row
 * pointer is good until the rows are listed again, so nodes are copied out before handlers run.
 */
#include "lib/ui/hierarchy/HierarchyTreeView.h"

namespace Orvel::UI::UWP::Views::HierarchyView {

// The model is a QObject child of the view, which deletes it; the pointer is never replaced, so
// the property can be CONSTANT.
HierarchyTreeViewCore::HierarchyTreeViewCore(QObject* parent)
    : TemplatedObject(parent), model_(new HierarchyTreeModel(this)) {}

void HierarchyTreeViewCore::SetToggleMode(bool mode) {
    if (toggleMode_ == mode) {
        return;
    }
    // Set before the signal and the event, so a handler that reads ToggleMode sees the new value.
    toggleMode_ = mode;
    emit toggleModeChanged();
    ToggleModeChanged.Raise(*this, EmptyEventArgs{});
}

void HierarchyTreeViewCore::SetSelectionMode(bool mode) {
    if (selectionMode_ == mode) {
        return;
    }
    selectionMode_ = mode;
    emit selectionModeChanged();
}

// The selected row is worked out from the selected node, so a new source can change the number
// without a call of select. SelectionChanged is not raised here.
void HierarchyTreeViewCore::SetItemsSource(const CollectionPtr& items) {
    const int before = SelectedRow();
    model_->SetSource(items);
    if (before != SelectedRow()) {
        emit selectedRowChanged();
    }
}

// An unlisted node has row -1, for which RowAt gives null, and so there is no state to return.
std::optional<ToggleState> HierarchyTreeViewCore::ContainerState(const IHierarchyNode* item) const {
    const HierarchyTreeModel::Row* row = model_->RowAt(model_->RowOf(item));
    return row != nullptr ? std::optional(row->state) : std::nullopt;
}

void HierarchyTreeViewCore::Report(const HierarchyTreeModel::StateChanges& changes) {
    if (!changes.Empty()) {
        OnToggleChanged(changes.unchecked, changes.checked, changes.indeterminate);
    }
}

void HierarchyTreeViewCore::ApplyToggleStates(std::span<const NodePtr> items) { Report(model_->MirrorStates(items)); }

void HierarchyTreeViewCore::SetAll(ToggleState state) { Report(model_->SetAllRowStates(state)); }

// Walks the listed rows in order; nodes below a collapsed row have no row and are left out. As
// keep is a plain function pointer, a predicate cannot capture anything.
std::vector<NodePtr> HierarchyTreeViewCore::RowsWhere(bool (*keep)(const HierarchyTreeModel::Row&)) const {
    std::vector<NodePtr> nodes;
    for (int i = 0; i < model_->Count(); ++i) {
        const HierarchyTreeModel::Row* row = model_->RowAt(i);
        if (keep(*row)) {
            nodes.push_back(row->node);
        }
    }
    return nodes;
}

std::vector<NodePtr> HierarchyTreeViewCore::HierarchyItems() const {
    return RowsWhere([](const HierarchyTreeModel::Row&) { return true; });
}

std::vector<NodePtr> HierarchyTreeViewCore::HierarchyCheckedItems() const {
    return RowsWhere([](const HierarchyTreeModel::Row& row) { return row.state == ToggleState::Checked; });
}

std::vector<NodePtr> HierarchyTreeViewCore::HierarchyIndeterminateItems() const {
    return RowsWhere([](const HierarchyTreeModel::Row& row) { return row.state == ToggleState::Indeterminate; });
}

QQuickItem* HierarchyTreeViewCore::RealisedContainer(int row) const {
    QQuickItem* item = nullptr;
    if (View() != nullptr && row >= 0 && row < model_->Count()) {
        // The item stays null when the ListView holds no delegate for the row just now, even
        // though the row is in range.
        QMetaObject::invokeMethod(View(), "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row));
    }
    return item;
}

int HierarchyTreeViewCore::findContainerFromItem(const QVariant& item) const {
    return FindContainerFromItem(Hierarchy::NodeOf(item).get());
}

void HierarchyTreeViewCore::toggle(int row, int state) {
    if (state < 0 || state > 2) {
        return;
    }
    const auto value = static_cast<ToggleState>(state);
    const HierarchyTreeModel::Row* target = model_->RowAt(row);
    // SetRowState is false when the row already has the state, so a repeated toggle raises no
    // event.
    if (target == nullptr || !model_->SetRowState(row, value)) {
        return;
    }
    std::vector<NodePtr> node{target->node};
    if (value == ToggleState::Unchecked) {
        OnToggleChanged(node, {}, {});
    } else if (value == ToggleState::Checked) {
        OnToggleChanged({}, node, {});
    } else {
        OnToggleChanged({}, {}, node);
    }
}

// Opening or closing a row above the selection shifts its number while the node stays selected:
// with row 7 selected, opening row 2 onto three new rows makes it 10, and selectedRowChanged is
// sent.
void HierarchyTreeViewCore::setExpanded(int row, bool expanded) {
    const int before = SelectedRow();
    model_->SetExpanded(row, expanded);
    if (before != SelectedRow()) {
        emit selectedRowChanged();
    }
}

// A row outside the list gives a null node, which clears the selection; the event then names a
// removed node and no added one.
void HierarchyTreeViewCore::select(int row) {
    const HierarchyTreeModel::Row* target = model_->RowAt(row);
    NodePtr node = target != nullptr ? target->node : nullptr;
    NodePtr old;
    if (!model_->Select(node, &old)) {
        return;
    }
    emit selectedRowChanged();
    SelectionChanged.RaiseWith(*this, [&] {
        SelectionChangedEventArgs e;
        if (old != nullptr) {
            e.RemovedItems.push_back(old);
        }
        if (node != nullptr) {
            e.AddedItems.push_back(node);
        }
        return e;
    });
}

void HierarchyTreeViewCore::tap(int row) {
    const HierarchyTreeModel::Row* target = model_->RowAt(row);
    if (target == nullptr) {
        return;
    }
    NodePtr node = target->node;
    ItemTapped.Raise(*this, TreeItemTappedEventArgs{node, row});
    emit itemTapped(row, Hierarchy::ToVariant(node));
}

// True means the key was used; false lets it go on. Moves start from the row passed in: in a
// filled list, -1 with Down selects row 0, and with Up is refused.
bool HierarchyTreeViewCore::keyPressed(int key, int row) {
    const HierarchyTreeModel::Row* target = model_->RowAt(row);
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (target == nullptr) {
            return false;
        }
        tap(row);
        return true;
    case Qt::Key_Up:
        if (row <= 0) {
            return false;  // the first row: the key goes on
        }
        select(row - 1);
        return true;
    case Qt::Key_Down:
        if (row + 1 >= model_->Count()) {
            return false;
        }
        select(row + 1);
        return true;
    case Qt::Key_Right:
        // This asks the node, not the row's hasAccepted, so a row whose children are all rejected
        // can still be expanded.
        if (target == nullptr || !target->node->HasChildren()) {
            return false;
        }
        if (!target->expanded) {
            setExpanded(row, true);
        } else if (row + 1 < model_->Count() && model_->RowAt(row + 1)->depth > target->depth) {
            // A deeper next row is the first listed child. With row 3 at depth 1, row 4 is
            // selected if its depth is 2 but not if it is 1; the key counts as used either way.
            select(row + 1);
        }
        return true;
    case Qt::Key_Left:
        if (target == nullptr) {
            return false;
        }
        if (target->expanded) {
            setExpanded(row, false);
            return true;
        }
        // A closed row hands the selection to its parent; with no listed parent, as at the top
        // level, the key goes on.
        if (NodePtr parent = target->node->Parent(); parent != nullptr && model_->RowOf(parent.get()) >= 0) {
            select(model_->RowOf(parent.get()));
            return true;
        }
        return false;
    case Qt::Key_Space:
        if (target == nullptr || !toggleMode_) {
            return false;
        }
        toggle(row, target->state == ToggleState::Checked ? 0 : 2);
        return true;
    default:
        return false;
    }
}

}  // namespace Orvel::UI::UWP::Views::HierarchyView
