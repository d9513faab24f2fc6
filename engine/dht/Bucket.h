#pragma once

// A range [Min, Max) of the identifier space holding at most MaxCapacity nodes.

#include <memory>
#include <string>
#include <vector>

#include "engine/dht/Node.h"
#include "engine/dht/NodeId.h"
#include "platform/core/Clock.h"

namespace Zelvano::Dht {

class Bucket {
public:
    using WallTime = Rivulo::Platform::IClock::WallTime;
    static constexpr int32_t MaxCapacity = 8;

    // The whole space: twenty 00 bytes up to twenty FF bytes.
    explicit Bucket(Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());
    Bucket(NodeId min, NodeId max, Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());

    const NodeId& Min() const noexcept { return min_; }
    const NodeId& Max() const noexcept { return max_; }
    const Node::NodeList& Nodes() const noexcept { return nodes_; }
    WallTime LastChanged() const noexcept { return lastChanged_; }
    void SetLastChanged(WallTime value) noexcept { lastChanged_ = value; }

    // Appends the node while there is room; a full bucket takes it only in place of its Bad node
    // nearest the end of the list. False when the node was not kept.
    bool Add(std::shared_ptr<Node> node);
    // Puts the node in place of one of the bucket's nodes (which must be in it).
    void Replace(const std::shared_ptr<Node>& old, std::shared_ptr<Node> node);
    // Takes the node out; false when it is not in this bucket.
    bool Remove(const std::shared_ptr<Node>& node);
    // Min <= id < Max. ArgumentNullException ("node", "id") for an absent argument.
    bool CanContain(const Node* node) const;
    bool CanContain(const NodeId* id) const;
    bool CanContain(const Node& node) const { return CanContain(node.Id()); }
    bool CanContain(const NodeId& id) const { return min_ <= id && id < max_; }
    // Least recently seen first.
    void SortBySeen();

    // By Min; 1 for an absent bucket.
    int CompareTo(const Bucket* other) const;
    bool Equals(const Bucket& other) const { return min_ == other.min_ && max_ == other.max_; }
    int32_t GetHashCode() const { return min_.GetHashCode() ^ max_.GetHashCode(); }
    // "Count: {2} Min: {0}  Max: {1}".
    std::string ToString() const;

private:
    NodeId min_;
    NodeId max_;
    Rivulo::Platform::IClock* clock_;
    Node::NodeList nodes_;
    WallTime lastChanged_;
};

}  // namespace Zelvano::Dht
