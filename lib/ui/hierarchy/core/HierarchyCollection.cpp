/*
 * Holds the ordered nodes of one hierarchy level and tells observers about changes to them. The
 * changing methods share one path: check the arguments, alter items_, call Changed to move the
 * version and drop hash entries that no longer fit, then call Notify. That order lets an observer
 * look things up from inside its report. IndexOf and FindByName go through CurrentIndex, which
 * hands out lazily filled maps for long lists and null for short ones. The spans in a report point
 * at locals of the changing method, so they end with the call.
 */
#include "lib/ui/hierarchy/core/HierarchyCollection.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_set>

#include "lib/utils/Exceptions.h"

namespace Orvel::UI::UWP::Hierarchy {

namespace {

// Below this a scan is as fast as a hash and costs no memory: most folders are small.
constexpr size_t kIndexedFrom = 16;

void CheckNode(const NodePtr& node) {
    if (node == nullptr) {
        throw Orvel::Utils::ArgumentNullException("node");
    }
}

}  // namespace

// Each map is brought up to date on its own, when first asked after a change: building a tree asks
// for names only.
struct HierarchyCollection::Index {
    std::unordered_map<const IHierarchyNode*, uint32_t> positions;      // first occurrence
    // The keys are views and own no text, so an entry is good only while its node lives and keeps
    // its name.
    std::unordered_map<std::string_view, const IHierarchyNode*> names;  // first of each name
    size_t positioned = 0;                                              // items_[0, positioned) are in
    size_t named = 0;
};

HierarchyCollection::HierarchyCollection() = default;

HierarchyCollection::HierarchyCollection(std::vector<NodePtr> items) : items_(std::move(items)) {
    for (const NodePtr& node : items_) {
        // With nulls refused here too, lookups can dereference items without a test.
        CheckNode(node);
    }
}

HierarchyCollection::~HierarchyCollection() {
    // Takes the subtrees apart level by level: a chain of any depth goes without recursion.
    std::vector<NodePtr> pending = std::move(items_);
    while (!pending.empty()) {
        // Moved out before the count is read, so a count of 1 means this local is the sole owner.
        NodePtr node = std::move(pending.back());
        pending.pop_back();
        if (node.use_count() != 1) {
            continue;  // held elsewhere: it goes later, the same way
        }
        const CollectionPtr& children = node->Children();
        // A collection shared with other code keeps its items. Once emptied, the node dies at the
        // end of this pass with nothing below it to recurse into: for a chain a, b, c, pending
        // holds a, then b, then c, one at a time.
        if (children != nullptr && children.use_count() == 1 && !children->items_.empty()) {
            std::vector<NodePtr> taken = std::move(children->items_);
            children->items_.clear();
            children->index_.reset();
            pending.insert(pending.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
        }
    }
}

// Hands out the index without filling it: the caller must bring its own map up to items_.size()
// before a find.
HierarchyCollection::Index* HierarchyCollection::CurrentIndex() const {
    if (items_.size() < kIndexedFrom) {
        return nullptr;
    }
    if (index_ == nullptr) {
        index_ = std::make_unique<Index>();
    }
    return index_.get();
}

int HierarchyCollection::IndexOf(const IHierarchyNode* node) const {
    if (node == nullptr) {
        return -1;
    }
    if (Index* index = CurrentIndex()) {
        // Only the tail added since the last call is hashed: with 20 nodes in the map and 3
        // appended, the loop runs for 20, 21 and 22.
        if (index->positioned < items_.size()) {
            index->positions.reserve(items_.size());
            for (size_t i = index->positioned; i < items_.size(); ++i) {
                // emplace leaves an existing key alone, so a node held twice keeps its lower
                // index, the same answer the scan below gives.
                index->positions.emplace(items_[i].get(), static_cast<uint32_t>(i));
            }
            index->positioned = items_.size();
        }
        auto it = index->positions.find(node);
        return it != index->positions.end() ? static_cast<int>(it->second) : -1;
    }
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].get() == node) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

IHierarchyNode* HierarchyCollection::FindByName(std::string_view name) const {
    if (Index* index = CurrentIndex()) {
        // The same catch-up as in IndexOf with a mark of its own; of two nodes with one name, the
        // earlier stays.
        for (size_t i = index->named; i < items_.size(); ++i) {
            index->names.emplace(items_[i]->NodeName(), items_[i].get());
        }
        index->named = items_.size();
        auto it = index->names.find(name);
        return it != index->names.end() ? const_cast<IHierarchyNode*>(it->second) : nullptr;
    }
    for (const NodePtr& node : items_) {
        if (node->NodeName() == name) {
            return node.get();
        }
    }
    return nullptr;
}

// Must run before Notify, or observers would meet stale lookups. The maps cover a prefix of the
// list, so a change at or past both marks leaves them right: with 20 nodes named, an append passes
// 20 and the index stays, while a removal at 5 drops it whole.
void HierarchyCollection::Changed(size_t firstChanged) {
    ++version_;
    if (index_ != nullptr && (firstChanged < index_->positioned || firstChanged < index_->named)) {
        index_.reset();  // an earlier position moved: made again when next asked
    }
}

void HierarchyCollection::Notify(const CollectionChangedEventArgs& e) {
    if (observers_.empty()) {
        return;
    }
    // A copy is walked because an observer may add or remove subscriptions from its callback. A
    // change made by an observer is reported in full before this loop reaches the next one.
    const std::vector<ICollectionObserver*> observers = observers_.ToVector();
    for (ICollectionObserver* observer : observers) {
        // One removed during this report is not told any more.
        if (HasObserver(observer)) {
            observer->OnCollectionChanged(*this, e);
        }
    }
}

void HierarchyCollection::Add(NodePtr node) {
    CheckNode(node);
    const size_t at = items_.size();
    // Copied, not moved: the report's span points at the parameter, which also keeps the node
    // alive if an observer removes it at once.
    items_.push_back(node);
    Changed(at);
    Notify({CollectionChangeAction::Add, std::span<const NodePtr>(&node, 1), {}, static_cast<int>(at), -1});
}

void HierarchyCollection::AddRange(std::vector<NodePtr> nodes) {
    if (nodes.empty()) {
        return;
    }
    // Checked in full before the list is touched, so one null leaves the collection as it was.
    for (const NodePtr& node : nodes) {
        CheckNode(node);
    }
    const size_t at = items_.size();
    items_.insert(items_.end(), nodes.begin(), nodes.end());
    Changed(at);
    Notify({CollectionChangeAction::Add, std::span<const NodePtr>(nodes), {}, static_cast<int>(at), -1});
}

void HierarchyCollection::Insert(size_t index, NodePtr node) {
    CheckNode(node);
    // An index equal to the size is allowed and appends.
    if (index > items_.size()) {
        throw Orvel::Utils::ArgumentOutOfRangeException("index");
    }
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), node);
    Changed(index);
    Notify({CollectionChangeAction::Add, std::span<const NodePtr>(&node, 1), {}, static_cast<int>(index), -1});
}

void HierarchyCollection::RemoveAt(size_t index) {
    if (index >= items_.size()) {
        throw Orvel::Utils::ArgumentOutOfRangeException("index");
    }
    // Taken out first so that the report can still show the node; without another owner it is
    // destroyed when this method returns.
    NodePtr old = std::move(items_[index]);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    Changed(index);
    Notify({CollectionChangeAction::Remove, {}, std::span<const NodePtr>(&old, 1), -1, static_cast<int>(index)});
}

bool HierarchyCollection::Remove(const IHierarchyNode* node) {
    const int index = IndexOf(node);
    if (index < 0) {
        return false;
    }
    RemoveAt(static_cast<size_t>(index));
    return true;
}

// Works from the back, taking out and reporting one run before looking for the next. For a b c d
// with b and c picked, last stops at 3 and begin at 1, so old is b c and the report says 1. The
// next round tests a again, so the predicate must give a steady answer for the same node.
size_t HierarchyCollection::RemoveWhere(const std::function<bool(const NodePtr&)>& predicate) {
    size_t removed = 0;
    size_t end = items_.size();
    while (end > 0) {
        // The last run [begin, end) of picked nodes before `end`.
        size_t last = end;
        while (last > 0 && !predicate(items_[last - 1])) {
            --last;
        }
        if (last == 0) {
            break;
        }
        size_t begin = last - 1;
        while (begin > 0 && predicate(items_[begin - 1])) {
            --begin;
        }
        std::vector<NodePtr> old(std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(begin)),
                                 std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(last)));
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(begin),
                     items_.begin() + static_cast<std::ptrdiff_t>(last));
        Changed(begin);
        removed += old.size();
        Notify({CollectionChangeAction::Remove, {}, std::span<const NodePtr>(old), -1, static_cast<int>(begin)});
        // An observer may have shortened the list during the report; without this limit the next
        // round could read past the end.
        end = std::min(begin, items_.size());
    }
    return removed;
}

void HierarchyCollection::Replace(size_t index, NodePtr node) {
    CheckNode(node);
    if (index >= items_.size()) {
        throw Orvel::Utils::ArgumentOutOfRangeException("index");
    }
    // Putting the same node back still counts as a change and is reported.
    NodePtr old = std::exchange(items_[index], node);
    Changed(index);
    Notify({CollectionChangeAction::Replace, std::span<const NodePtr>(&node, 1), std::span<const NodePtr>(&old, 1),
            static_cast<int>(index), static_cast<int>(index)});
}

void HierarchyCollection::Move(size_t oldIndex, size_t newIndex) {
    if (oldIndex >= items_.size()) {
        throw Orvel::Utils::ArgumentOutOfRangeException("oldIndex");
    }
    if (newIndex >= items_.size()) {
        throw Orvel::Utils::ArgumentOutOfRangeException("newIndex");
    }
    if (oldIndex == newIndex) {
        return;
    }
    NodePtr moved = items_[oldIndex];
    // newIndex is the place the node has afterwards. Rotating shifts only the items between the
    // two places: a b c d becomes b c a d with Move(0, 2), and a d b c with Move(3, 1).
    if (oldIndex < newIndex) {
        std::rotate(items_.begin() + static_cast<std::ptrdiff_t>(oldIndex),
                    items_.begin() + static_cast<std::ptrdiff_t>(oldIndex) + 1,
                    items_.begin() + static_cast<std::ptrdiff_t>(newIndex) + 1);
    } else {
        std::rotate(items_.begin() + static_cast<std::ptrdiff_t>(newIndex),
                    items_.begin() + static_cast<std::ptrdiff_t>(oldIndex),
                    items_.begin() + static_cast<std::ptrdiff_t>(oldIndex) + 1);
    }
    Changed(std::min(oldIndex, newIndex));
    Notify({CollectionChangeAction::Move, std::span<const NodePtr>(&moved, 1), std::span<const NodePtr>(&moved, 1),
            static_cast<int>(newIndex), static_cast<int>(oldIndex)});
}

void HierarchyCollection::Reorder(std::vector<NodePtr> order) {
    if (order.size() != items_.size()) {
        throw Orvel::Utils::ArgumentException("A new order must hold the same nodes.", "order");
    }
    {
        // Each match uses up one entry, so duplicates must occur equally often: a b b against a
        // held a a b fails at the second b. This is settled before anything changes.
        std::unordered_multiset<const IHierarchyNode*> held;
        held.reserve(items_.size());
        for (const NodePtr& node : items_) {
            held.insert(node.get());
        }
        for (const NodePtr& node : order) {
            auto it = held.find(node.get());
            if (it == held.end()) {
                throw Orvel::Utils::ArgumentException("A new order must hold the same nodes.", "order");
            }
            held.erase(it);
        }
    }
    // The same order again leaves the version alone, so walks in progress can go on.
    if (order == items_) {
        return;
    }
    std::vector<NodePtr> old = std::exchange(items_, order);
    Changed(0);
    Notify({CollectionChangeAction::Reorder, std::span<const NodePtr>(order), std::span<const NodePtr>(old), 0, 0});
}

void HierarchyCollection::Clear() { ResetTo({}); }

void HierarchyCollection::ResetTo(std::vector<NodePtr> nodes) {
    for (const NodePtr& node : nodes) {
        CheckNode(node);
    }
    // Empty to empty is no change; other calls report, even when the new nodes equal the old.
    if (nodes.empty() && items_.empty()) {
        return;
    }
    std::vector<NodePtr> old = std::exchange(items_, nodes);
    Changed(0);
    Notify({CollectionChangeAction::Reset, std::span<const NodePtr>(nodes), std::span<const NodePtr>(old), 0, 0});
}

// The pointer is not owned: an observer has to be removed before it dies. One added twice is
// called twice per report.
void HierarchyCollection::AddObserver(ICollectionObserver* observer) {
    if (observer != nullptr) {
        observers_.push_back(observer);
    }
}

void HierarchyCollection::RemoveObserver(ICollectionObserver* observer) {
    observers_.erase_first([observer](ICollectionObserver* entry) { return entry == observer; });
}

bool HierarchyCollection::HasObserver(const ICollectionObserver* observer) const {
    for (size_t i = 0; i < observers_.size(); ++i) {
        if (observers_[i] == observer) {
            return true;
        }
    }
    return false;
}

}  // namespace Orvel::UI::UWP::Hierarchy
