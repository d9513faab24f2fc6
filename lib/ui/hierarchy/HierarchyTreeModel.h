#pragma once

// The rows a tree view lists: the accepted top-level nodes and, below each expanded row, its
// accepted children, pre-order, so a subtree is one run of rows. A row is a node's container, on
// screen or not: it keeps the mirrored toggle state, whether the node has accepted children and
// the expansion, all here (no object per row). Nodes the acceptor host rejects are not listed,
// with their subtrees.
//
// The model follows every collection of the tree: a change below an expanded, listed node lists
// that node's run again (one removal and one insertion report); a change of the top level lists
// everything again. Expansion is kept per node while the source stays. State changes are reported
// as dataChanged in runs of neighbouring rows. UI thread only.

#include <QAbstractListModel>

#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/ui/controls/ListViewBase.h"
#include "lib/ui/hierarchy/NodeHandles.h"

namespace Orvel::UI::UWP::Views::HierarchyView {

class HierarchyTreeModel : public QAbstractListModel,
                           public Orvel::UI::UWP::Controls::IItemRows,
                           private Orvel::UI::UWP::Hierarchy::ICollectionObserver {
    Q_OBJECT

public:
    enum Roles {
        ItemRole = Qt::UserRole + 1,
        NameRole,
        PathRole,
        DepthRole,
        HasChildrenRole,
        ExpandedRole,
        ToggleStateRole,
        HasAcceptedItemsRole,
        SelectedRole,
    };

    struct Row {
        Hierarchy::NodePtr node;
        int depth = 0;
        Hierarchy::ToggleState state = Hierarchy::ToggleState::Unchecked;
        bool expanded = false;
        bool hasAccepted = false;
    };

    explicit HierarchyTreeModel(QObject* parent = nullptr);
    ~HierarchyTreeModel() override;

    void SetSource(Hierarchy::CollectionPtr source);
    const Hierarchy::CollectionPtr& Source() const { return source_; }
    // Read when rows are listed; rows listed before keep what they showed.
    void SetAcceptorHost(const Hierarchy::IAcceptorHost* host) { host_ = host; }
    const Hierarchy::IAcceptorHost* AcceptorHost() const { return host_; }

    int Count() const { return static_cast<int>(rows_.size()); }
    const Row* RowAt(int row) const;
    int RowOf(const Hierarchy::IHierarchyNode* node) const;
    int RowOfItem(const QVariant& item) const override;
    // One past the last row of the subtree listed below the row.
    int SubtreeEnd(int row) const;

    bool SetExpanded(int row, bool expanded);
    bool IsExpanded(const Hierarchy::IHierarchyNode* node) const { return expanded_.contains(node); }

    // Mirrors the nodes' states into their rows; the changed rows' nodes by their new state.
    struct StateChanges {
        std::vector<Hierarchy::NodePtr> unchecked, checked, indeterminate;
        bool Empty() const { return unchecked.empty() && checked.empty() && indeterminate.empty(); }
    };
    StateChanges MirrorStates(std::span<const Hierarchy::NodePtr> nodes);
    // Sets the row's state (as its check box does); true when it changed.
    bool SetRowState(int row, Hierarchy::ToggleState state);
    // Every listed row to the state.
    StateChanges SetAllRowStates(Hierarchy::ToggleState state);

    // Acceptance again: for every listed row, or along the given nodes.
    void UpdateAcceptance();
    void UpdateAcceptance(std::span<const Hierarchy::NodePtr> nodes);

    int SelectedRow() const { return selected_ != nullptr ? RowOf(selected_.get()) : -1; }
    const Hierarchy::NodePtr& SelectedNode() const { return selected_; }
    // Selects the node (null: none); the old node when it changed.
    bool Select(const Hierarchy::NodePtr& node, Hierarchy::NodePtr* old = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void OnCollectionChanged(Hierarchy::HierarchyCollection& sender,
                             const Hierarchy::CollectionChangedEventArgs& e) override;
    bool Accepted(const Hierarchy::NodePtr& node) const;
    bool HasAcceptedChildren(const Hierarchy::NodePtr& node) const;
    // The listed rows of the children (their accepted nodes, and below expanded ones), pre-order.
    void ListChildren(const Hierarchy::CollectionPtr& children, int depth, std::vector<Row>& out) const;
    void RelistBelow(int row);
    void RelistAll();
    void Follow(const Hierarchy::CollectionPtr& collection, const Hierarchy::NodePtr& owner);
    void FollowAll(std::span<const Hierarchy::NodePtr> nodes);
    void LeaveAll(std::span<const Hierarchy::NodePtr> nodes);
    void LeaveEverything();
    void EmitChanged(std::vector<int> rows, const QList<int>& roles);
    void Invalidate() { indexValid_ = false; }

    struct Followed {
        std::weak_ptr<Hierarchy::HierarchyCollection> collection;
        std::weak_ptr<Hierarchy::IHierarchyNode> owner;  // empty for the top level
    };

    Hierarchy::CollectionPtr source_;
    const Hierarchy::IAcceptorHost* host_ = nullptr;
    std::vector<Row> rows_;
    std::unordered_set<const Hierarchy::IHierarchyNode*> expanded_;
    std::unordered_map<const Hierarchy::HierarchyCollection*, Followed> followed_;
    mutable std::unordered_map<const Hierarchy::IHierarchyNode*, int> index_;
    mutable bool indexValid_ = false;
    Hierarchy::NodePtr selected_;
};

}  // namespace Orvel::UI::UWP::Views::HierarchyView
