#pragma once

// An observable, ordered collection of nodes: a hierarchy's top level, or a node's Children.
//
// Changes are reported to observers, synchronously, after the collection has changed: Add (new
// items and where they start), Remove (old items and where they were), Replace (old and new item),
// Move (one item, old and new index), Reorder (the whole order changed, same items) and Reset (the
// old items; the collection is then empty or holds the new items). Observers are told in the order
// they were added; one added during a report is told from the next report on.
//
// Lookups are O(1) on average: the first node of a name (in collection order), whether a node is
// held and its index. Small collections scan; larger ones keep hash indexes, brought up to date
// lazily from the first changed position.
//
// Every change moves Version(); walks (HierarchyHelper) check it and fail with
// InvalidOperationException when the collection changed under them. Null nodes are refused
// (ArgumentNullException); indexes out of range are ArgumentOutOfRangeException.
//
// Single-threaded.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/ui/hierarchy/core/HierarchyNode.h"
#include "lib/ui/hierarchy/core/SmallList.h"

namespace Orvel::UI::UWP::Hierarchy {

enum class CollectionChangeAction { Add, Remove, Replace, Move, Reorder, Reset };

struct CollectionChangedEventArgs {
    CollectionChangeAction Action = CollectionChangeAction::Reset;
    std::span<const NodePtr> NewItems;
    std::span<const NodePtr> OldItems;
    int NewStartingIndex = -1;
    int OldStartingIndex = -1;
};

class ICollectionObserver {
public:
    virtual ~ICollectionObserver() = default;
    virtual void OnCollectionChanged(HierarchyCollection& sender, const CollectionChangedEventArgs& e) = 0;
};

class HierarchyCollection {
public:
    HierarchyCollection();
    explicit HierarchyCollection(std::vector<NodePtr> items);
    HierarchyCollection(const HierarchyCollection&) = delete;
    HierarchyCollection& operator=(const HierarchyCollection&) = delete;
    ~HierarchyCollection();

    size_t Count() const { return items_.size(); }
    bool Empty() const { return items_.empty(); }
    const NodePtr& operator[](size_t index) const { return items_[index]; }
    const std::vector<NodePtr>& Items() const { return items_; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    uint64_t Version() const { return version_; }

    bool Contains(const IHierarchyNode* node) const { return IndexOf(node) >= 0; }
    int IndexOf(const IHierarchyNode* node) const;
    // The first node of that name in collection order, or null.
    IHierarchyNode* FindByName(std::string_view name) const;

    void Add(NodePtr node);
    // Adds every node in one report.
    void AddRange(std::vector<NodePtr> nodes);
    void Insert(size_t index, NodePtr node);
    void RemoveAt(size_t index);
    // The first occurrence; false when the node is not there.
    bool Remove(const IHierarchyNode* node);
    void Replace(size_t index, NodePtr node);
    void Move(size_t oldIndex, size_t newIndex);
    // Removes every node the predicate picks, one Remove report per run of neighbours (the last run
    // first, so each report's index holds when it is made); the number removed.
    size_t RemoveWhere(const std::function<bool(const NodePtr&)>& predicate);
    // Puts the same nodes into a new order in one report; ArgumentException when the nodes differ.
    void Reorder(std::vector<NodePtr> order);
    // Empties the collection (Reset with the old items).
    void Clear();
    // Holds the nodes instead (Reset with the old items).
    void ResetTo(std::vector<NodePtr> nodes);

    void AddObserver(ICollectionObserver* observer);
    // Removes one subscription of the observer.
    void RemoveObserver(ICollectionObserver* observer);
    bool HasObserver(const ICollectionObserver* observer) const;
    size_t ObserverCount() const { return observers_.size(); }

private:
    struct Index;
    void Changed(size_t firstChanged);
    void Notify(const CollectionChangedEventArgs& e);
    Index* CurrentIndex() const;

    std::vector<NodePtr> items_;
    Detail::SmallList<ICollectionObserver*, 3> observers_;
    mutable std::unique_ptr<Index> index_;
    uint64_t version_ = 0;
};

inline CollectionPtr MakeCollection() { return std::make_shared<HierarchyCollection>(); }

}  // namespace Orvel::UI::UWP::Hierarchy
