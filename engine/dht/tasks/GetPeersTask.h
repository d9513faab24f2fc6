#pragma once

// The iterative "get_peers" lookup: the table's closest nodes to the info hash are asked, then
// every node of an answer that comes closer (the 8 closest are kept), with no limit on queries in
// flight, until none is outstanding. Peers in an answer's "values" are reported through the
// engine's PeersFound; the lookup goes on until it runs out of nodes. With nobody to ask it
// completes at once.
//
// ClosestActiveNodes are the nodes that were asked, by distance; one that timed out, or that
// ranked 8th or further when its answer came, leaves it. The token each answer carried is kept per
// node for the announce that may follow; a node that answered with an error keeps none. Of an
// answer at most MaxValuesPerAnswer values and MaxNodesPerAnswer nodes are read, and one lookup
// reports at most MaxPeersPerLookup peers.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "engine/dht/Node.h"
#include "engine/dht/NodeId.h"
#include "engine/dht/tasks/Task.h"
#include "engine/metainfo/BEncodedString.h"
#include "engine/metainfo/InfoHash.h"

namespace Zelvano::Dht {
class ITaskEngine;
}

namespace Zelvano::Dht::Messages {
class GetPeersResponse;
}

namespace Zelvano::Dht::Tasks {
inline constexpr size_t MaxValuesPerAnswer = 100;
inline constexpr size_t MaxPeersPerLookup = 500;
}

namespace Zelvano::Dht::Tasks {

class GetPeersTask final : public Task {
public:
    using ActiveNodes = std::map<NodeId, std::shared_ptr<Node>>;

    GetPeersTask(ITaskEngine& engine, const InfoHash& infoHash);
    GetPeersTask(ITaskEngine& engine, NodeId infoHash);

    const NodeId& InfoHash() const noexcept { return infoHash_; }
    const ActiveNodes& ClosestActiveNodes() const noexcept { return closestActiveNodes_; }
    // The token the node at this distance gave, if any.
    const BEncoding::BEncodedString* TokenOf(const NodeId& distance) const;

    void Execute() override;

private:
    void SendGetPeers(const std::shared_ptr<Node>& node);
    void GetPeersCompleted(const NodeId& distance, const TaskCompleteEventArgs& e);
    void Answered(const NodeId& distance, const Messages::GetPeersResponse& response);
    void Finish();

    ITaskEngine& engine_;
    NodeId infoHash_;
    int32_t activeQueries_ = 0;
    Node::DistanceMap closestNodes_;
    ActiveNodes closestActiveNodes_;
    std::map<NodeId, BEncoding::BEncodedString> tokens_;
    size_t peersReported_ = 0;
};

}  // namespace Zelvano::Dht::Tasks
