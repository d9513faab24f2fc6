#pragma once

// The shown torrent list as QML's ListView sees it: rows of TorrentItem (role "item"). The list
// owns its rows (they have no QObject parent); a row that leaves it is deleted later (after the
// view has let go of it). Putting
// the same rows in a new order replaces only the positions that changed (one dataChanged per run
// of changed rows), and a move is a row move, so the view keeps its delegates.
//
// UI thread only.

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "app/ViewModels/Items/TorrentItem.h"

namespace Rivulo::ViewModels {

class TorrentListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its view model")
    Q_PROPERTY(int count READ Count NOTIFY countChanged)

public:
    enum Roles { ItemRole = Qt::UserRole + 1 };

    explicit TorrentListModel(QObject* parent = nullptr);
    ~TorrentListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int Count() const { return static_cast<int>(items_.size()); }
    TorrentItem* At(int index) const { return items_[static_cast<size_t>(index)]; }
    Q_INVOKABLE QObject* get(int index) const;
    const std::vector<TorrentItem*>& Items() const { return items_; }
    int IndexOf(const TorrentItem* item) const;

    // A new list: the old rows not in it are deleted later. Returns those rows (alive until then).
    std::vector<TorrentItem*> Reset(std::vector<TorrentItem*> items);
    void Insert(int index, TorrentItem* item);
    // Takes the row out and deletes it later.
    void RemoveAt(int index);
    void Move(int from, int to);
    // The same rows in another order: only changed positions are replaced. Returns how many.
    int Reorder(const std::vector<TorrentItem*>& order);

signals:
    void countChanged();

private:
    void Adopt(TorrentItem* item);

    std::vector<TorrentItem*> items_;
};

}  // namespace Rivulo::ViewModels
