#pragma once

// The node's view of the DHT: buckets sorted by Min that together cover the identifier space.
// Only the bucket that holds the local identifier is ever split; elsewhere a full bucket takes a
// new node in place of a Bad one, or, when the new node is among the local node's 8 nearest, in
// place of its node farthest from the local node: otherwise a neighbour that comes after the
// bucket filled would never be known, and lookups near the local identifier would miss it. The
// table holds at most one node per address: a second identifier from an address is refused while
// the node there is not Bad (a Bad one makes room), so one host cannot fill the table with made-up
// identifiers. Used on the DHT loop only.

#include <memory>
#include <string>
#include <vector>

#include "engine/core/Event.h"
#include "engine/dht/Bucket.h"
#include "engine/dht/Node.h"
#include "engine/dht/NodeId.h"
#include "platform/core/Clock.h"

namespace Zelvano::Dht {

struct NodeAddedEventArgs {
    std::shared_ptr<Dht::Node> Node;
};

class RoutingTable {
public:
    using BucketList = std::vector<std::shared_ptr<Bucket>>;

    // A new local node: random identifier, endpoint 0.0.0.0 port 0, seen now.
    explicit RoutingTable(Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());
    // ArgumentNullException ("localNode") when absent.
    explicit RoutingTable(std::shared_ptr<Node> localNode,
                          Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());

    RoutingTable(const RoutingTable&) = delete;
    RoutingTable& operator=(const RoutingTable&) = delete;

    const std::shared_ptr<Node>& LocalNode() const noexcept { return localNode_; }
    const BucketList& Buckets() const noexcept { return buckets_; }
    Rivulo::Platform::IClock& Clock() const noexcept { return *clock_; }

    // Raised on the caller's thread for each node that enters the table, except the nodes that a
    // split moves into the new buckets.
    Common::Event<RoutingTable, NodeAddedEventArgs> NodeAdded;

    // False for a node whose identifier is already in the table (that node is left as it was), for
    // one whose address a node that is not Bad holds, and for one no bucket keeps. An identifier no bucket covers (twenty FF bytes) is
    // ArgumentOutOfRangeException ("node"); an absent node ArgumentNullException ("node").
    bool Add(std::shared_ptr<Node> node) { return Add(std::move(node), true); }
    bool Add(std::shared_ptr<Node> node, bool raiseNodeAdded);

    // The node at this address (host only), or null.
    std::shared_ptr<Node> FindByAddress(const std::string& host) const;
    // The node with exactly this identifier, or null.
    std::shared_ptr<Node> FindNode(const NodeId& id) const;
    // Up to 8 nodes of any state, nearest to the target first.
    Node::NodeList GetClosest(const NodeId& target) const;
    // Every node in every bucket, whatever its state.
    int32_t CountNodes() const;
    // Back to one bucket over the whole space, with no nodes.
    void Clear();

private:
    bool Split(const std::shared_ptr<Bucket>& bucket);
    bool TakeNeighbour(const std::shared_ptr<Bucket>& bucket, const std::shared_ptr<Node>& node);
    void AddBucket(std::shared_ptr<Bucket> bucket);
    BucketList::const_iterator BucketFor(const NodeId& id) const;

    Rivulo::Platform::IClock* clock_;
    std::shared_ptr<Node> localNode_;
    BucketList buckets_;
};

}  // namespace Zelvano::Dht
