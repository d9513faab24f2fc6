/*
 * Stores known nodes in buckets that divide the identifier space, sorted by lower bound so that a
 * binary search finds the bucket for an id. Add turns away a known id or a host still in use, then
 * tries the bucket; if that refuses, it either splits the bucket around the local node's id or
 * lets the newcomer displace a farther node. Splitting feeds the old nodes back through Add.
 * GetClosest ranks nodes of all buckets by XOR distance and also helps Add judge whether a
 * newcomer is near enough. Nothing here takes a lock, so a change must not overlap another call.
 */
#include "engine/dht/RoutingTable.h"

#include <algorithm>
#include <array>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Dht {

namespace {

// The identifier's 20 big-endian bytes: the ones it was made from, else its value's.
std::array<uint8_t, NodeId::Length> Bytes20(const NodeId& id) {
    std::array<uint8_t, NodeId::Length> out{};
    if (const auto* bytes = id.Bytes(); bytes != nullptr && bytes->size() == NodeId::Length) {
        std::copy(bytes->begin(), bytes->end(), out.begin());
        return out;
    }
    // An id made from a number is left-padded: 8 becomes nineteen zero bytes and then 8. A value
    // too large for 20 bytes stays longer and is refused below.
    const auto encoded = id.BencodedString();
    if (encoded.Span().size() != NodeId::Length) {
        throw ArgumentException("A node identifier must be 20 bytes long", "target");
    }
    std::copy(encoded.Span().begin(), encoded.Span().end(), out.begin());
    return out;
}

// Gives the local node a random id and a placeholder endpoint, and marks it seen so that it does
// not start out as never seen.
std::shared_ptr<Node> NewLocalNode(Rivulo::Platform::IClock& clock) {
    auto node = std::make_shared<Node>(NodeId::Create(), Client::EndPoint("0.0.0.0", 0), clock);
    node->Seen();
    return node;
}

}  // namespace

RoutingTable::RoutingTable(Rivulo::Platform::IClock& clock) : RoutingTable(NewLocalNode(clock), clock) {}

RoutingTable::RoutingTable(std::shared_ptr<Node> localNode, Rivulo::Platform::IClock& clock)
    : clock_(&clock), localNode_(std::move(localNode)) {
    if (!localNode_) {
        throw ArgumentNullException("localNode");
    }
    // The table starts with one bucket of the default range; the local node is held apart and not
    // put into it.
    buckets_.push_back(std::make_shared<Bucket>(clock));
}

RoutingTable::BucketList::const_iterator RoutingTable::BucketFor(const NodeId& id) const {
    // Buckets are sorted by Min and do not overlap: the last one starting at or below id is the
    // only candidate.
    auto it = std::upper_bound(buckets_.begin(), buckets_.end(), id,
                               [](const NodeId& value, const auto& bucket) { return value < bucket->Min(); });
    // The id lies below the first bucket's Min, so there is no earlier bucket to step back to.
    if (it == buckets_.begin()) {
        return buckets_.end();
    }
    --it;
    return (*it)->CanContain(id) ? it : buckets_.end();
}

bool RoutingTable::Add(std::shared_ptr<Node> node, bool raiseNodeAdded) {
    if (!node) {
        throw ArgumentNullException("node");
    }
    auto it = BucketFor(node->Id());
    if (it == buckets_.end()) {
        throw ArgumentOutOfRangeException("node", "No bucket can contain this node's identifier");
    }
    // A copy, not a reference into the list: Split erases that element while the bucket is still
    // being read.
    const std::shared_ptr<Bucket> bucket = *it;
    const auto& nodes = bucket->Nodes();
    if (std::any_of(nodes.begin(), nodes.end(), [&](const auto& n) { return n->Id() == node->Id(); })) {
        return false;
    }
    // The host alone is compared, so a second port on the same host counts as the same place. A
    // node there keeps its slot unless it is Bad, in which case the newcomer may take over.
    if (auto sameHost = FindByAddress(node->EndPoint().HostName())) {
        if (sameHost->State() != NodeState::Bad) {
            return false;
        }
        // The search by host covers the whole table, so the Bad node may sit in a different bucket
        // from the newcomer's.
        for (const auto& holder : buckets_) {
            if (holder->Remove(sameHost)) {
                break;
            }
        }
    }
    const bool added = bucket->Add(node);
    if (added && raiseNodeAdded) {
        NodeAdded.Raise(*this, NodeAddedEventArgs{node});
    }
    // Only the bucket around the local id is split, which gives finer ranges near the local node.
    // The retry searches for the bucket again and may split repeatedly, until the node fits, its
    // bucket no longer holds the local id, or the range is too small.
    if (!added && bucket->CanContain(localNode_->Id()) && Split(bucket)) {
        return Add(std::move(node), raiseNodeAdded);
    }
    // Replacing a node bypasses the bucket's own Add, so the event has to be raised here.
    if (!added && !bucket->CanContain(localNode_->Id()) && TakeNeighbour(bucket, node)) {
        if (raiseNodeAdded) {
            NodeAdded.Raise(*this, NodeAddedEventArgs{node});
        }
        return true;
    }
    return added;
}

bool RoutingTable::TakeNeighbour(const std::shared_ptr<Bucket>& bucket, const std::shared_ptr<Node>& node) {
    // Whether the node would rank among the local node's MaxCapacity nearest, and which node of the
    // bucket is farthest from the local node: that one makes room.
    using Distance = std::array<uint8_t, NodeId::Length>;
    const Distance local = Bytes20(localNode_->Id());
    auto distanceOf = [&](const Node& n) {
        Distance d = Bytes20(n.Id());
        for (size_t i = 0; i < d.size(); ++i) {
            d[i] ^= local[i];
        }
        return d;
    };
    const Distance mine = distanceOf(*node);
    const auto nearest = GetClosest(localNode_->Id());
    // Once the table can fill a whole closest list, the newcomer must be strictly nearer than the
    // last node on it. With fewer nodes known, this test is skipped.
    if (nearest.size() >= static_cast<size_t>(Bucket::MaxCapacity) && !(mine < distanceOf(*nearest.back()))) {
        return false;
    }
    std::shared_ptr<Node> farthest;
    Distance farthestDistance{};
    for (const auto& n : bucket->Nodes()) {
        const Distance d = distanceOf(*n);
        if (!farthest || farthestDistance < d) {
            farthest = n;
            farthestDistance = d;
        }
    }
    // The newcomer must also beat the node it displaces: at distance 10 it replaces 14 in a bucket
    // holding 9, 12 and 14, but at distance 15 it is refused.
    if (!farthest || !(mine < farthestDistance)) {
        return false;
    }
    bucket->Replace(farthest, node);
    return true;
}

void RoutingTable::AddBucket(std::shared_ptr<Bucket> bucket) {
    // Inserting by Min keeps the order on which the search in BucketFor depends.
    auto at = std::upper_bound(buckets_.begin(), buckets_.end(), bucket,
                               [](const auto& a, const auto& b) { return a->Min() < b->Min(); });
    buckets_.insert(at, std::move(bucket));
}

// Replaces a bucket by its two halves and adds its nodes again. The bucket must be in the list,
// and the caller must hold its own pointer to it. False means the range was too small and nothing
// changed.
bool RoutingTable::Split(const std::shared_ptr<Bucket>& bucket) {
    // A range of 8 still splits into two of 4, which are not split further, so the retries in Add
    // come to an end.
    if (bucket->Max() - bucket->Min() < NodeId(8)) {
        return false;
    }
    NodeId median = (bucket->Min() + bucket->Max()) / NodeId(2);
    // Both halves name the median as a bound; BucketFor sends an id equal to it to the right half,
    // whose Min it is.
    auto left = std::make_shared<Bucket>(bucket->Min(), median, *clock_);
    auto right = std::make_shared<Bucket>(median, bucket->Max(), *clock_);
    buckets_.erase(std::find(buckets_.begin(), buckets_.end(), bucket));
    AddBucket(std::move(left));
    AddBucket(std::move(right));
    // These nodes were in the table already, so no event is raised for them.
    for (const auto& node : bucket->Nodes()) {
        Add(node, false);
    }
    return true;
}

std::shared_ptr<Node> RoutingTable::FindByAddress(const std::string& host) const {
    for (const auto& bucket : buckets_) {
        for (const auto& node : bucket->Nodes()) {
            if (node->EndPoint().HostName() == host) {
                return node;
            }
        }
    }
    return nullptr;
}

std::shared_ptr<Node> RoutingTable::FindNode(const NodeId& id) const {
    auto it = BucketFor(id);
    if (it == buckets_.end()) {
        return nullptr;
    }
    for (const auto& node : (*it)->Nodes()) {
        if (node->Id() == id) {
            return node;
        }
    }
    return nullptr;
}

// Keeps a sorted list of at most MaxCapacity nodes while scanning every bucket, and returns it
// nearest first. For target 5, the ids 1, 4 and 7 have distances 4, 1 and 2, so the order is 4, 7,
// 1.
Node::NodeList RoutingTable::GetClosest(const NodeId& target) const {
    // Distances as 20 big-endian bytes: XOR and compare without big-number work. Byte order is
    // numeric order, so this is the XOR metric of the identifiers.
    using Distance = std::array<uint8_t, NodeId::Length>;
    const Distance to = Bytes20(target);
    std::vector<std::pair<Distance, std::shared_ptr<Node>>> closest;
    closest.reserve(Bucket::MaxCapacity + 1);
    for (const auto& bucket : buckets_) {
        for (const auto& node : bucket->Nodes()) {
            Distance distance = Bytes20(node->Id());
            for (size_t i = 0; i < distance.size(); ++i) {
                distance[i] ^= to[i];
            }
            // In a full list the farthest entry leaves before the insertion point is sought, since
            // removing it later could invalidate that iterator.
            if (closest.size() == static_cast<size_t>(Bucket::MaxCapacity)) {
                if (closest.back().first < distance) {
                    continue;
                }
                closest.pop_back();
            }
            auto at = std::upper_bound(closest.begin(), closest.end(), distance,
                                       [](const Distance& d, const auto& entry) { return d < entry.first; });
            closest.emplace(at, distance, node);
        }
    }
    Node::NodeList result;
    result.reserve(closest.size());
    for (auto& entry : closest) {
        result.push_back(std::move(entry.second));
    }
    return result;
}

int32_t RoutingTable::CountNodes() const {
    size_t count = 0;
    for (const auto& bucket : buckets_) {
        count += bucket->Nodes().size();
    }
    return static_cast<int32_t>(count);
}

void RoutingTable::Clear() {
    buckets_.clear();
    // Add throws when no bucket covers an id, so an empty default bucket must take the place of
    // the old ones.
    buckets_.push_back(std::make_shared<Bucket>(*clock_));
}

}  // namespace Zelvano::Dht
