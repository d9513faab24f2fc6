/*
 * Presents a flat node collection to Qt views without a copy of its own: rowCount and data read
 * the collection at the moment of the call. The model observes its source from SetSource until the
 * source is replaced or the model is destroyed, and turns each collection report into the matching
 * row signals. Toggle changes are not collection changes, so they reach the views only when
 * RefreshRows is called with the nodes concerned.
 */
#include "lib/ui/hierarchy/HierarchyListModel.h"

#include <algorithm>

namespace Orvel::UI::UWP::Views {

using Hierarchy::CollectionChangeAction;
using Hierarchy::NodePtr;

HierarchyListModel::HierarchyListModel(QObject* parent) : QAbstractListModel(parent) {}

HierarchyListModel::~HierarchyListModel() {
    if (source_ != nullptr) {
        source_->RemoveObserver(this);
    }
}

void HierarchyListModel::SetSource(Hierarchy::CollectionPtr source) {
    if (source == source_) {
        return;
    }
    // The swap happens between the reset calls, so views drop the rows of the old source before
    // they read the new one. Observation moves along with it; otherwise the old collection would
    // go on reporting to this model.
    beginResetModel();
    if (source_ != nullptr) {
        source_->RemoveObserver(this);
    }
    source_ = std::move(source);
    if (source_ != nullptr) {
        source_->AddObserver(this);
    }
    endResetModel();
}

// Gives null without a source and for a row out of range, including the -1 of an invalid index,
// which data then answers with an empty QVariant.
NodePtr HierarchyListModel::NodeAt(int row) const {
    return source_ != nullptr && row >= 0 && row < static_cast<int>(source_->Count()) ? (*source_)[static_cast<size_t>(row)]
                                                                                       : nullptr;
}

int HierarchyListModel::RowOf(const Hierarchy::IHierarchyNode* node) const {
    return source_ != nullptr ? source_->IndexOf(node) : -1;
}

int HierarchyListModel::RowOfItem(const QVariant& item) const { return RowOf(Hierarchy::NodeOf(item).get()); }

int HierarchyListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || source_ == nullptr ? 0 : static_cast<int>(source_->Count());
}

QVariant HierarchyListModel::data(const QModelIndex& index, int role) const {
    NodePtr node = NodeAt(index.row());
    if (node == nullptr) {
        return {};
    }
    switch (role) {
    case ItemRole:
        return Hierarchy::ToVariant(node);
    case Qt::DisplayRole:
    case NameRole:
        return QString::fromUtf8(node->NodeName().data(), static_cast<qsizetype>(node->NodeName().size()));
    case PathRole:
        return QString::fromStdString(node->Path());
    case ToggleStateRole:
        // A node without a toggle reports 0, so delegates get an int for every row.
        return node->Toggle() != nullptr ? static_cast<int>(node->Toggle()->State()) : 0;
    case HasChildrenRole:
        return node->HasChildren();
    default:
        return {};
    }
}

QHash<int, QByteArray> HierarchyListModel::roleNames() const {
    return {{ItemRole, "item"},
            {NameRole, "name"},
            {PathRole, "path"},
            {ToggleStateRole, "toggleState"},
            {HasChildrenRole, "hasChildren"},
            {Qt::DisplayRole, "display"}};
}

void HierarchyListModel::RefreshRows(std::span<const NodePtr> nodes) {
    std::vector<int> rows;
    for (const NodePtr& node : nodes) {
        const int row = RowOf(node.get());
        if (row >= 0) {
            rows.push_back(row);
        }
    }
    std::sort(rows.begin(), rows.end());
    // Joins neighbouring rows into one signal. Sorted rows 2, 3, 3, 7 give dataChanged for 2 to 3
    // and for 7 to 7; the <= lets a node listed twice fall into the same run.
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] <= rows[j] + 1) {
            ++j;
        }
        emit dataChanged(index(rows[i]), index(rows[j]), {ToggleStateRole});
        i = j + 1;
    }
}

void HierarchyListModel::OnCollectionChanged(Hierarchy::HierarchyCollection&,
                                             const Hierarchy::CollectionChangedEventArgs& e) {
    // The collection has changed already; the reports follow it.
    switch (e.Action) {
    case CollectionChangeAction::Add: {
        const int first = e.NewStartingIndex;
        // Qt takes an inclusive last row: two items added at 3 are rows 3 to 4, hence the -1.
        beginInsertRows({}, first, first + static_cast<int>(e.NewItems.size()) - 1);
        endInsertRows();
        break;
    }
    case CollectionChangeAction::Remove: {
        const int first = e.OldStartingIndex;
        beginRemoveRows({}, first, first + static_cast<int>(e.OldItems.size()) - 1);
        endRemoveRows();
        break;
    }
    case CollectionChangeAction::Replace:
        emit dataChanged(index(e.NewStartingIndex), index(e.NewStartingIndex));
        break;
    case CollectionChangeAction::Move: {
        const int from = e.OldStartingIndex;
        const int to = e.NewStartingIndex;
        // Qt wants the row before which the moved row lands, counted before the move. Moving 1 to
        // 3 therefore passes 4, while moving 3 to 1 passes 1.
        beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
        endMoveRows();
        break;
    }
    case CollectionChangeAction::Reorder:
    case CollectionChangeAction::Reset:
        beginResetModel();
        endResetModel();
        break;
    }
}

}  // namespace Orvel::UI::UWP::Views
