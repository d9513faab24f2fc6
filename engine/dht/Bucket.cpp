/*
 * Keeps a small list of nodes for one identifier range, and stamps the clock's time whenever Add,
 * Remove or Replace changes that list. DhtEngine reads the stamp to decide when a range needs
 * refreshing. New nodes go to the end, so the list stays in order of arrival until SortBySeen
 * reorders it.
 */
#include "engine/dht/Bucket.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Dht {

Bucket::Bucket(Rivulo::Platform::IClock& clock)
    : Bucket(NodeId(std::vector<uint8_t>(NodeId::Length, 0x00)), NodeId(std::vector<uint8_t>(NodeId::Length, 0xFF)),
             clock) {}

Bucket::Bucket(NodeId min, NodeId max, Rivulo::Platform::IClock& clock)
    : min_(std::move(min)), max_(std::move(max)), clock_(&clock), lastChanged_(clock.WallNow()) {
    // Neither Add nor Replace grows the list past MaxCapacity, so this one allocation is enough.
    nodes_.reserve(MaxCapacity);
}

bool Bucket::Add(std::shared_ptr<Node> node) {
    if (!node) {
        throw ArgumentNullException("node");
    }
    if (nodes_.size() < static_cast<size_t>(MaxCapacity)) {
        nodes_.push_back(std::move(node));
        lastChanged_ = clock_->WallNow();
        return true;
    }
    // The test lowers i before the body uses it, so the unsigned index stops at 0 without
    // wrapping. With 8 nodes and Bad ones at 2 and 5, index 5 is erased and the new node lands at
    // 7.
    for (size_t i = nodes_.size(); i-- > 0;) {
        if (nodes_[i]->State() == NodeState::Bad) {
            nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(i));
            nodes_.push_back(std::move(node));
            lastChanged_ = clock_->WallNow();
            return true;
        }
    }
    return false;
}

bool Bucket::Remove(const std::shared_ptr<Node>& node) {
    // Compares pointers, not identifiers: another Node object with an equal id is not found.
    auto it = std::find(nodes_.begin(), nodes_.end(), node);
    if (it == nodes_.end()) {
        return false;
    }
    nodes_.erase(it);
    lastChanged_ = clock_->WallNow();
    return true;
}

void Bucket::Replace(const std::shared_ptr<Node>& old, std::shared_ptr<Node> node) {
    auto it = std::find(nodes_.begin(), nodes_.end(), old);
    if (it == nodes_.end()) {
        throw ArgumentException("The node to replace is not in this bucket", "old");
    }
    nodes_.erase(it);
    nodes_.push_back(std::move(node));
    lastChanged_ = clock_->WallNow();
}

bool Bucket::CanContain(const Node* node) const {
    if (node == nullptr) {
        throw ArgumentNullException("node");
    }
    return CanContain(node->Id());
}

bool Bucket::CanContain(const NodeId* id) const {
    if (id == nullptr) {
        throw ArgumentNullException("id");
    }
    return CanContain(*id);
}

void Bucket::SortBySeen() {
    // Nodes seen at the same time keep their relative order.
    std::stable_sort(nodes_.begin(), nodes_.end(),
                     [](const auto& a, const auto& b) { return a->LastSeen() < b->LastSeen(); });
}

int Bucket::CompareTo(const Bucket* other) const {
    return other == nullptr ? 1 : min_.CompareTo(other->min_);
}

std::string Bucket::ToString() const {
    return fmt::format("Count: {2} Min: {0}  Max: {1}", min_.ToString(), max_.ToString(), nodes_.size());
}

}  // namespace Zelvano::Dht
