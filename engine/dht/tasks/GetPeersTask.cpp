/*
 * Runs a lookup that feeds itself: Execute asks the first nodes, and GetPeersCompleted passes each
 * usable answer to Answered, which may call SendGetPeers for closer nodes. activeQueries_ ties the
 * rounds together, and the lookup ends when it is back at zero. Nodes and tokens are both keyed by
 * the XOR distance to the info hash, so the two maps can be matched by key and are still there to
 * read in a Completed handler.
 */
#include "engine/dht/tasks/GetPeersTask.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "engine/core/peers/Peer.h"
#include "engine/dht/ITaskEngine.h"
#include "engine/dht/MessageLoop.h"
#include "engine/dht/RoutingTable.h"
#include "engine/dht/messages/Queries.h"
#include "engine/dht/messages/Responses.h"
#include "engine/dht/tasks/InitialiseTask.h"
#include "engine/dht/tasks/SendQueryTask.h"

namespace Zelvano::Dht::Tasks {

GetPeersTask::GetPeersTask(ITaskEngine& engine, const Zelvano::InfoHash& infoHash)
    : GetPeersTask(engine, NodeId(std::span<const uint8_t>(infoHash.Hash()))) {}

GetPeersTask::GetPeersTask(ITaskEngine& engine, NodeId infoHash) : engine_(engine), infoHash_(std::move(infoHash)) {}

// The pointer refers into tokens_, so it is valid only until that entry is erased.
const BEncoding::BEncodedString* GetPeersTask::TokenOf(const NodeId& distance) const {
    auto found = tokens_.find(distance);
    return found == tokens_.end() ? nullptr : &found->second;
}

void GetPeersTask::Execute() {
    if (Active()) {
        return;
    }
    SetActive(true);
    const auto closest = engine_.RoutingTable().GetClosest(infoHash_);
    for (const auto& node : Node::CloserNodes(infoHash_, closestNodes_, closest, Bucket::MaxCapacity)) {
        SendGetPeers(node);
    }
    if (activeQueries_ == 0) {
        Finish();
    }
}

void GetPeersTask::SendGetPeers(const std::shared_ptr<Node>& node) {
    NodeId distance = node->Id().Xor(infoHash_);
    // A node still held under this distance has been asked already; returning before the increment
    // keeps activeQueries_ balanced.
    if (closestActiveNodes_.count(distance) != 0) {
        return;
    }
    closestActiveNodes_.emplace(distance, node);
    ++activeQueries_;
    auto self = std::static_pointer_cast<GetPeersTask>(shared_from_this());
    auto task = std::make_shared<SendQueryTask>(
        engine_, std::make_shared<Messages::GetPeers>(engine_.LocalId(), infoHash_), node);
    task->Completed.Add([self, distance](Task&, const TaskCompleteEventArgs& e) { self->GetPeersCompleted(distance, e); });
    task->Execute();
}

void GetPeersTask::GetPeersCompleted(const NodeId& distance, const TaskCompleteEventArgs& e) {
    // Decremented before the answer is handled, because Answered may add queries. If the last one
    // names two closer nodes, the count goes 1, 0, 2 and the check at the end does not finish the
    // lookup.
    --activeQueries_;
    const auto* sent = dynamic_cast<const SendQueryEventArgs*>(&e);
    const bool timedOut = sent == nullptr || sent->TimedOut();
    // The position is the number of held nodes that are closer. With MaxCapacity closer ones it
    // equals MaxCapacity and the node is dropped; lower_bound also gives a valid position if the
    // entry is already gone.
    const auto position = std::distance(closestActiveNodes_.begin(), closestActiveNodes_.lower_bound(distance));
    if (position >= Bucket::MaxCapacity || timedOut) {
        closestActiveNodes_.erase(distance);
    }
    auto response = timedOut ? nullptr : std::dynamic_pointer_cast<Messages::GetPeersResponse>(sent->Response());
    try {
        if (response) {
            Answered(distance, *response);
        } else {
            // Timed out, or an error: no token to announce with.
            tokens_.erase(distance);
        }
    } catch (const std::exception&) {
        // A malformed answer counts as one without token, nodes or values.
        tokens_.erase(distance);
    }
    if (activeQueries_ == 0) {
        Finish();
    }
}

void GetPeersTask::Answered(const NodeId& distance, const Messages::GetPeersResponse& response) {
    auto node = closestActiveNodes_.find(distance);
    auto token = response.Token();
    if (token) {
        tokens_.insert_or_assign(distance, *token);
    } else {
        tokens_.erase(distance);
    }
    // The entry may just have been dropped for its rank. Its token then stays in tokens_, but an
    // announce that walks ClosestActiveNodes does not reach it.
    if (node != closestActiveNodes_.end()) {
        node->second->SetToken(token ? std::optional<BEncoding::BEncodedString>(*token) : std::nullopt);
    }
    if (auto values = response.Values()) {
        // One answer names at most MaxValuesPerAnswer peers; the rest is not read.
        const auto& items = values->Items();
        const BEncoding::BEncodedList taken(std::vector(
            items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), MaxValuesPerAnswer))));
        auto peers = Client::Peer::Decode(taken);
        // peersReported_ never exceeds MaxPeersPerLookup, so the unsigned subtraction cannot wrap.
        // With 480 reported and 50 decoded, 20 are kept; later answers report none.
        peers.resize(std::min(peers.size(), MaxPeersPerLookup - peersReported_));
        peersReported_ += peers.size();
        if (!peers.empty()) {
            engine_.RaisePeersFound(infoHash_, std::move(peers));
        }
    } else if (auto nodes = response.Nodes(); nodes && Active()) {
        // Reached only for an answer without values; nodes sent along with values are not
        // followed.
        const auto answered = NodesOfAnswer(*nodes, engine_.LocalId(), engine_.Clock(), MaxNodesPerAnswer);
        for (const auto& next : Node::CloserNodes(infoHash_, closestNodes_, answered, Bucket::MaxCapacity)) {
            SendGetPeers(next);
        }
    }
}

void GetPeersTask::Finish() {
    if (!Active()) {
        return;
    }
    SetActive(false);
    TaskCompleteEventArgs e;
    RaiseComplete(e);
}

}  // namespace Zelvano::Dht::Tasks
