#pragma once

// The bootstrap: "find_node" for the local identifier, first to the given nodes, then to every
// node of an answer that comes closer (at most 8 are kept), until no query is outstanding. The
// given nodes may also be pinged, so that those that answer join the table. With nobody to ask
// the task completes at once. What the outcome means for the engine's state is the engine's
// business: it reads Answers once Completed is raised.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/dht/Node.h"
#include "engine/dht/tasks/Task.h"
#include "platform/core/Clock.h"

namespace Zelvano::Dht {
class ITaskEngine;
}

namespace Zelvano::Dht::Tasks {

class InitialiseTask final : public Task {
public:
    InitialiseTask(ITaskEngine& engine, Node::NodeList initialNodes, bool pingInitialNodes = true);
    // The same search for another target (the refresh of a bucket that has no node).
    InitialiseTask(ITaskEngine& engine, Node::NodeList initialNodes, bool pingInitialNodes, NodeId target);

    // The nodes of a saved node list: a bencoded dictionary whose "nodes" string holds 26-byte
    // records (a trailing partial record is ignored). Anything else, bencoding or not, holds none.
    static Node::NodeList ParseSavedNodes(const std::vector<uint8_t>& bytes, Rivulo::Platform::IClock& clock);

    const Node::NodeList& InitialNodes() const noexcept { return initialNodes_; }
    // "find_node" queries that were answered.
    int32_t Answers() const noexcept { return answers_; }

    void Execute() override;

private:
    const NodeId& Target() const;
    void SendFindNode(const Node::NodeList& nodes);
    void FindNodeComplete(const TaskCompleteEventArgs& e);
    void Finish();

    ITaskEngine& engine_;
    Node::NodeList initialNodes_;
    bool pingInitialNodes_;
    std::optional<NodeId> target_;  // the local identifier when empty
    Node::DistanceMap closestNodes_;
    int32_t activeRequests_ = 0;
    int32_t answers_ = 0;
};

// How many records of an answer's "nodes" a lookup reads: a node names its 8 closest.
inline constexpr size_t MaxNodesPerAnswer = 8;

// The nodes of an answer's "nodes" that can be asked: whole records with an address and a port,
// other than the local node, among its first maxRecords records.
Node::NodeList NodesOfAnswer(const BEncoding::BEncodedString& nodes, const NodeId& localId,
                             Rivulo::Platform::IClock& clock, size_t maxRecords = MaxNodesPerAnswer);

}  // namespace Zelvano::Dht::Tasks
