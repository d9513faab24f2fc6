#pragma once

// A flat list of nodes (a HierarchyCollection) as a list model: rows follow the collection's
// reports in runs (Add and Remove as inserted and removed rows, Replace as a changed row, Move as a
// moved row, Reorder and Reset as a reset), so delegates stay where their rows stay. The row of a
// node is found through the collection's index. UI thread only.

#include <QAbstractListModel>

#include "lib/ui/controls/ListViewBase.h"
#include "lib/ui/hierarchy/NodeHandles.h"

namespace Orvel::UI::UWP::Views {

class HierarchyListModel : public QAbstractListModel,
                           public Orvel::UI::UWP::Controls::IItemRows,
                           private Orvel::UI::UWP::Hierarchy::ICollectionObserver {
    Q_OBJECT

public:
    enum Roles { ItemRole = Qt::UserRole + 1, NameRole, PathRole, ToggleStateRole, HasChildrenRole };

    explicit HierarchyListModel(QObject* parent = nullptr);
    ~HierarchyListModel() override;

    void SetSource(Hierarchy::CollectionPtr source);
    const Hierarchy::CollectionPtr& Source() const { return source_; }
    Hierarchy::NodePtr NodeAt(int row) const;
    int RowOf(const Hierarchy::IHierarchyNode* node) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int RowOfItem(const QVariant& item) const override;

    // The node's toggle state changed (the toggleState role of its row).
    void RefreshRows(std::span<const Hierarchy::NodePtr> nodes);

private:
    void OnCollectionChanged(Hierarchy::HierarchyCollection& sender,
                             const Hierarchy::CollectionChangedEventArgs& e) override;

    Hierarchy::CollectionPtr source_;
};

}  // namespace Orvel::UI::UWP::Views
