/*
 * Holds the rows of a torrent list for QML and owns them through plain pointers in items_. Each
 * change of the row set is wrapped in Qt's begin and end calls, and rows that leave are deleted
 * later from the event loop, since views may still refer to them. Reorder is the exception: it
 * swaps pointers in place and reports changed data, not moved rows.
 */
#include "app/ViewModels/Items/TorrentListModel.h"

#include <QQmlEngine>

#include <algorithm>

namespace Rivulo::ViewModels {

TorrentListModel::TorrentListModel(QObject* parent) : QAbstractListModel(parent) {}

// Rows have no parent to delete them, so those still listed are freed here.
TorrentListModel::~TorrentListModel() {
    for (TorrentItem* item : items_) {
        delete item;
    }
}

// A valid parent means a view asks for children of a row, and a flat list has none.
int TorrentListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

QVariant TorrentListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= Count() || role != ItemRole) {
        return {};
    }
    return QVariant::fromValue<QObject*>(items_[static_cast<size_t>(index.row())]);
}

QHash<int, QByteArray> TorrentListModel::roleNames() const { return {{ItemRole, "item"}}; }

QObject* TorrentListModel::get(int index) const {
    return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)] : nullptr;
}

int TorrentListModel::IndexOf(const TorrentItem* item) const {
    auto found = std::find(items_.begin(), items_.end(), item);
    return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
}

void TorrentListModel::Adopt(TorrentItem* item) {
    // Rows have no parent: taking one out of a parent's ten thousand children is a linear
    // search, so a rebuild that drops most rows went quadratic.
    if (item->parent() != nullptr) {
        item->setParent(nullptr);
    }
    // QML may otherwise claim a parentless object returned to it from a call and garbage-collect
    // it while items_ still points there.
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
}

// Replaces all rows and returns those that left; they are already due for deletion, so the caller
// may use them only until the event loop runs. Going from A, B, C to C, D returns A and B, while C
// lives on.
std::vector<TorrentItem*> TorrentListModel::Reset(std::vector<TorrentItem*> items) {
    std::vector<TorrentItem*> kept = items;
    std::sort(kept.begin(), kept.end());
    beginResetModel();
    std::vector<TorrentItem*> old = std::exchange(items_, std::move(items));
    for (TorrentItem* item : items_) {
        Adopt(item);
    }
    endResetModel();
    // One deferred deletion for all the rows that left: each row's own would make Qt scan the
    // posted-event queue once per row (quadratic in a list of thousands).
    std::erase_if(old, [&](TorrentItem* item) { return std::binary_search(kept.begin(), kept.end(), item); });
    if (!old.empty()) {
        auto* leaving = new QObject();
        for (TorrentItem* item : old) {
            item->setParent(leaving);
        }
        leaving->deleteLater();
    }
    emit countChanged();
    return old;
}

void TorrentListModel::Insert(int index, TorrentItem* item) {
    // An index out of range is pulled in: -1 inserts at the front, a too large one appends.
    index = std::clamp(index, 0, Count());
    beginInsertRows(QModelIndex(), index, index);
    Adopt(item);
    items_.insert(items_.begin() + index, item);
    endInsertRows();
    emit countChanged();
}

void TorrentListModel::RemoveAt(int index) {
    if (index < 0 || index >= Count()) {
        return;
    }
    beginRemoveRows(QModelIndex(), index, index);
    TorrentItem* item = items_[static_cast<size_t>(index)];
    items_.erase(items_.begin() + index);
    endRemoveRows();
    item->deleteLater();
    emit countChanged();
}

void TorrentListModel::Move(int from, int to) {
    if (from == to || from < 0 || to < 0 || from >= Count() || to >= Count()) {
        return;
    }
    // Qt's destination is the row before which the moved row lands, counted before the move.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    TorrentItem* item = items_[static_cast<size_t>(from)];
    // After the erase, to is the final index in both directions: moving 0 to 2 in A, B, C, D gives
    // B, C, A, D.
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, item);
    endMoveRows();
}

// Overwrites the differing positions and announces each unbroken run once. The order must hold the
// same rows, because a pointer overwritten here is neither deleted nor returned.
int TorrentListModel::Reorder(const std::vector<TorrentItem*>& order) {
    const int count = std::min(Count(), static_cast<int>(order.size()));
    int replaced = 0;
    int runStart = -1;
    // The extra pass at count closes a run that reaches the last row.
    for (int i = 0; i <= count; ++i) {
        const bool differs = i < count && items_[static_cast<size_t>(i)] != order[static_cast<size_t>(i)];
        if (differs) {
            items_[static_cast<size_t>(i)] = order[static_cast<size_t>(i)];
            ++replaced;
            if (runStart < 0) {
                runStart = i;
            }
        } else if (runStart >= 0) {
            emit dataChanged(index(runStart), index(i - 1), {ItemRole});
            runStart = -1;
        }
    }
    return replaced;
}

}  // namespace Rivulo::ViewModels
