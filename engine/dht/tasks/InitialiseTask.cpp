/*
 * Searches outward from a set of starting nodes towards a target identifier, and also holds the
 * two readers for compact node data. Execute sends the first round through SendFindNode;
 * FindNodeComplete filters each answer with NodesOfAnswer and hands the result back to
 * SendFindNode. closestNodes_ is shared by all rounds, so later nodes are measured against earlier
 * ones, and activeRequests_ reaching zero ends the search.
 */
#include "engine/dht/tasks/InitialiseTask.h"

#include <algorithm>

#include "engine/dht/ITaskEngine.h"
#include "engine/dht/RoutingTable.h"
#include "engine/dht/messages/Queries.h"
#include "engine/dht/messages/Responses.h"
#include "engine/dht/tasks/SendQueryTask.h"
#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodedValue.h"

namespace Zelvano::Dht::Tasks {

using BEncoding::BEncodedDictionary;
using BEncoding::BEncodedString;

Node::NodeList NodesOfAnswer(const BEncodedString& nodes, const NodeId& localId, Rivulo::Platform::IClock& clock,
                             size_t maxRecords) {
    Node::NodeList result;
    const auto records = nodes.Span();
    // Caps the bytes before the loop, so skipped records count towards maxRecords too. With
    // 26-byte records and a limit of 8, at most 208 bytes are looked at.
    const size_t end = std::min(records.size(), maxRecords * Node::CompactNodeLength);
    // offset never passes end, so the unsigned difference cannot wrap. For 60 bytes, the records
    // at 0 and 26 are read; at 52 only 8 bytes remain and the loop stops.
    for (size_t offset = 0; end - offset >= Node::CompactNodeLength; offset += Node::CompactNodeLength) {
        const uint8_t* record = records.data() + offset;
        // In a record, bytes 0 to 19 are the identifier, 20 to 23 the IPv4 address and 24 to 25
        // the port.
        const bool noAddress = std::all_of(record + 20, record + 24, [](uint8_t b) { return b == 0; });
        const bool noPort = record[24] == 0 && record[25] == 0;
        if (noAddress || noPort) {
            continue;
        }
        auto node = Node::FromCompactNode(records, offset, clock);
        if (node->Id() != localId) {
            result.push_back(std::move(node));
        }
    }
    return result;
}

InitialiseTask::InitialiseTask(ITaskEngine& engine, Node::NodeList initialNodes, bool pingInitialNodes)
    : engine_(engine), initialNodes_(std::move(initialNodes)), pingInitialNodes_(pingInitialNodes) {}

InitialiseTask::InitialiseTask(ITaskEngine& engine, Node::NodeList initialNodes, bool pingInitialNodes, NodeId target)
    : engine_(engine),
      initialNodes_(std::move(initialNodes)),
      pingInitialNodes_(pingInitialNodes),
      target_(std::move(target)) {}

// Returns a reference into this task or the engine, so it copies nothing.
const NodeId& InitialiseTask::Target() const { return target_ ? *target_ : engine_.LocalId(); }

Node::NodeList InitialiseTask::ParseSavedNodes(const std::vector<uint8_t>& bytes, Rivulo::Platform::IClock& clock) {
    if (bytes.empty()) {
        return {};
    }
    std::shared_ptr<BEncoding::BEncodedValue> value;
    try {
        value = BEncoding::BEncodedValue::Decode(bytes, false);
    } catch (const std::exception&) {
        return {};
    }
    auto dictionary = BEncoding::TryCast<BEncodedDictionary>(value);
    if (!dictionary) {
        return {};
    }
    auto nodes = BEncoding::TryCast<BEncodedString>(dictionary->TryGetValue("nodes"));
    if (!nodes) {
        return {};
    }
    // The whole string is handed over, without the record limit that NodesOfAnswer applies to
    // answers.
    return Node::FromCompactNode(*nodes, clock);
}

void InitialiseTask::Execute() {
    if (Active()) {
        return;
    }
    SetActive(true);
    if (pingInitialNodes_) {
        for (const auto& node : initialNodes_) {
            engine_.Add(node);
        }
    }
    SendFindNode(initialNodes_);
    // Still zero when there was no node to ask; without this check no completion would ever arrive
    // to end the task.
    if (activeRequests_ == 0) {
        Finish();
    }
}

void InitialiseTask::SendFindNode(const Node::NodeList& nodes) {
    const auto& localId = engine_.LocalId();
    const auto& target = Target();
    auto self = std::static_pointer_cast<InitialiseTask>(shared_from_this());
    for (const auto& node : Node::CloserNodes(target, closestNodes_, nodes, Bucket::MaxCapacity)) {
        // Each increment is matched by one decrement in FindNodeComplete, so it has to come before
        // Execute.
        ++activeRequests_;
        auto task = std::make_shared<SendQueryTask>(engine_, std::make_shared<Messages::FindNode>(localId, target),
                                                    node);
        task->Completed.Add([self](Task&, const TaskCompleteEventArgs& e) { self->FindNodeComplete(e); });
        task->Execute();
    }
}

void InitialiseTask::FindNodeComplete(const TaskCompleteEventArgs& e) {
    --activeRequests_;
    const auto* sent = dynamic_cast<const SendQueryEventArgs*>(&e);
    if (sent != nullptr && sent->Response()) {
        // Counted before the type and the nodes are looked at, so a response of another kind or
        // with unreadable nodes still counts as an answer.
        ++answers_;
        try {
            if (auto response = std::dynamic_pointer_cast<Messages::FindNodeResponse>(sent->Response())) {
                SendFindNode(NodesOfAnswer(response->Nodes(), engine_.LocalId(), engine_.Clock()));
            }
        } catch (const std::exception&) {
            // An answer whose nodes cannot be read adds none.
        }
    }
    if (activeRequests_ == 0) {
        Finish();
    }
}

void InitialiseTask::Finish() {
    if (!Active()) {
        return;
    }
    SetActive(false);
    TaskCompleteEventArgs e;
    RaiseComplete(e);
}

}  // namespace Zelvano::Dht::Tasks
