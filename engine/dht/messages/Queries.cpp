/*
 * Builds the queries this node sends and answers those it receives. The four known types each have
 * a constructor that fills in a fresh query and one that wraps a received dictionary; both give
 * the base class a creator for the matching response type, which the message factory calls when
 * the answer comes in. Each Handle runs the base handler, reads what it needs, and then queues a
 * reply under the query's own transaction id. Because reading comes before queueing, an exception
 * over a malformed argument leaves no half-finished reply behind.
 */
#include "engine/dht/messages/Queries.h"

#include <algorithm>

#include "engine/dht/IMessageEngine.h"
#include "engine/dht/Node.h"
#include "engine/dht/PeerStore.h"
#include "engine/dht/RoutingTable.h"
#include "engine/dht/TokenManager.h"
#include "engine/dht/messages/Responses.h"
#include "engine/metainfo/BEncodedNumber.h"

namespace Zelvano::Dht::Messages {

using BEncoding::BEncodedDictionary;
using BEncoding::BEncodedList;
using BEncoding::BEncodedNumber;
using BEncoding::BEncodedString;

namespace {

// Ties a query type to its response type; the response also receives the query it answers.
template <class Response>
ResponseCreator CreatorOf() {
    return [](DictionaryPtr dictionary, std::shared_ptr<QueryMessage> query) -> std::shared_ptr<ResponseMessage> {
        return std::make_shared<Response>(std::move(dictionary), std::move(query));
    };
}

// The one node with exactly the target id, or the table's closest nodes to it.
BEncodedString NodesFor(IMessageEngine& engine, const NodeId& target) {
    auto& table = engine.RoutingTable();
    if (auto exact = table.FindNode(target)) {
        return exact->CompactNode();
    }
    return Node::CompactNode(table.GetClosest(target));
}

// A node looking for its own id (a bootstrap) already knows where it is: it gets the closest
// other nodes, else it would only ever learn of itself.
BEncodedString NodesAround(IMessageEngine& engine, const Node& asker) {
    auto closest = engine.RoutingTable().GetClosest(asker.Id());
    // The asker may be in the table and would then be its own closest match. If it is the only
    // node there, the list passed on is empty.
    std::erase_if(closest, [&](const auto& node) { return node->Id() == asker.Id(); });
    return Node::CompactNode(closest);
}


}  // namespace

// Ping

Ping::Ping(const NodeId& id) : QueryMessage(id, Name, CreatorOf<PingResponse>()) {}

Ping::Ping(DictionaryPtr dictionary) : QueryMessage(std::move(dictionary), CreatorOf<PingResponse>()) {}

void Ping::Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) {
    QueryMessage::Handle(engine, node);
    auto response = std::make_shared<PingResponse>(engine.LocalId(), RequireTransactionId());
    // HandleReceived passes a node at the endpoint the message came from, so the reply goes back
    // to the actual sender.
    engine.EnqueueSend(std::move(response), node->EndPoint());
}

// FindNode

FindNode::FindNode(const NodeId& id, const NodeId& target) : QueryMessage(id, Name, CreatorOf<FindNodeResponse>()) {
    Parameters().Set("target", IdString(target));
}

FindNode::FindNode(DictionaryPtr dictionary) : QueryMessage(std::move(dictionary), CreatorOf<FindNodeResponse>()) {}

void FindNode::Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) {
    QueryMessage::Handle(engine, node);
    const NodeId target = Target();
    auto response = std::make_shared<FindNodeResponse>(engine.LocalId(), RequireTransactionId());
    // HandleReceived may already have added the asker to the table, in which case NodesFor would
    // find it and return just the asker's own record.
    response->SetNodes(target == node->Id() ? NodesAround(engine, *node) : NodesFor(engine, target));
    engine.EnqueueSend(std::move(response), node->EndPoint());
}

// GetPeers

GetPeers::GetPeers(const NodeId& id, const NodeId& infoHash) : QueryMessage(id, Name, CreatorOf<GetPeersResponse>()) {
    Parameters().Set("info_hash", IdString(infoHash));
}

GetPeers::GetPeers(DictionaryPtr dictionary) : QueryMessage(std::move(dictionary), CreatorOf<GetPeersResponse>()) {}

void GetPeers::Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) {
    QueryMessage::Handle(engine, node);
    const NodeId infoHash = InfoHash();
    const BEncodedString transactionId = RequireTransactionId();
    // Made for this node and sent with either form of the answer; AnnouncePeer::Handle later
    // verifies the token it is given against the announcing node.
    const BEncodedString token = engine.TokenManager().GenerateToken(*node);
    auto response = std::make_shared<GetPeersResponse>(engine.LocalId(), transactionId, token);

    const auto peers = engine.Torrents().GetPeers(infoHash);
    // The answer carries either nodes or values: the two setters throw when the other key is
    // already present.
    if (peers.empty()) {
        response->SetNodes(NodesFor(engine, infoHash));
    } else {
        // "6:values" "l" ... "e", then 8 bytes ("6:" and the address) per peer.
        constexpr size_t listOverhead = 8 + 2;
        constexpr size_t perPeer = 2 + Node::CompactPortLength;
        // Measured after the id, transaction id and token are in place, so that their size is
        // counted.
        const auto base = static_cast<size_t>(response->ByteLength()) + listOverhead;
        // The comparison keeps the unsigned subtraction from wrapping when the base alone fills
        // the limit; no peers fit then.
        const size_t room = base < MaxResponseLength ? (MaxResponseLength - base) / perPeer : 0;
        // With a response of 90 bytes the base is 100 and (1400 - 100) / 8 leaves room for 162
        // peers. Of 200 stored peers, the loop below then starts at index 38 and sends the last
        // 162.
        const size_t count = std::min(peers.size(), room);
        auto values = std::make_shared<BEncodedList>(count);
        // The most recent announces are the likeliest to be alive.
        for (size_t i = peers.size() - count; i < peers.size(); ++i) {
            values->Add(std::make_shared<BEncodedString>(std::span<const uint8_t>(peers[i])));
        }
        response->SetValues(std::move(values));
    }
    engine.EnqueueSend(std::move(response), node->EndPoint());
}

// AnnouncePeer

AnnouncePeer::AnnouncePeer(const NodeId& id, const NodeId& infoHash, int32_t port, const BEncodedString& token)
    : QueryMessage(id, Name, CreatorOf<AnnouncePeerResponse>()) {
    auto& arguments = Parameters();
    arguments.Set("info_hash", IdString(infoHash));
    arguments.Set("port", std::make_shared<BEncodedNumber>(port));
    arguments.Set("token", std::make_shared<BEncodedString>(token));
}

AnnouncePeer::AnnouncePeer(DictionaryPtr dictionary)
    : QueryMessage(std::move(dictionary), CreatorOf<AnnouncePeerResponse>()) {}

// A missing value, one that is no number, or a number other than 1, such as 2, leaves the "port"
// argument in charge.
bool AnnouncePeer::ImpliedPort() const {
    auto value = BEncoding::TryCast<BEncodedNumber>(Parameters().TryGetValue("implied_port"));
    return value && value->Number() == 1;
}

void AnnouncePeer::Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) {
    QueryMessage::Handle(engine, node);
    // Everything is read before anything is decided, so that a malformed query fails as a whole.
    const NodeId infoHash = InfoHash();
    const BEncodedString& token = Token();
    const BEncodedString transactionId = RequireTransactionId();
    // With an implied port, "port" is not read at all, so its absence is no error. The value stays
    // 64 bits wide until the range check, as narrowing it first would turn 65537 into a
    // valid-looking 1.
    const int64_t port = ImpliedPort() ? node->EndPoint().Port() : Port();

    auto refuse = [&](std::string_view text) {
        auto error = std::make_shared<ErrorMessage>(ErrorCode::ProtocolError, text);
        error->SetTransactionId(transactionId);
        engine.EnqueueSend(std::move(error), node->EndPoint());
    };
    // The token is checked before the port, so a query with both wrong gets just the token error.
    if (!engine.TokenManager().VerifyToken(*node, token)) {
        refuse(ErrorMessage::InvalidTokenText);
        return;
    }
    if (port < 1 || port > 65535) {
        refuse(ErrorMessage::InvalidPortText);
        return;
    }

    PeerStore::CompactPeer peer;
    // Writes the node's own address and port first; the last two bytes are then replaced by the
    // announced port, high byte first. Port 6881 is stored as 26 and 225, since 26 * 256 + 225 =
    // 6881.
    node->CompactPort(peer, 0);
    peer[4] = static_cast<uint8_t>(port >> 8);
    peer[5] = static_cast<uint8_t>(port);
    engine.Torrents().Add(infoHash, peer);
    engine.EnqueueSend(std::make_shared<AnnouncePeerResponse>(engine.LocalId(), transactionId), node->EndPoint());
}

// UnknownQuery

UnknownQuery::UnknownQuery(DictionaryPtr dictionary)
    : QueryMessage(std::move(dictionary), [](DictionaryPtr, std::shared_ptr<QueryMessage>) {
          return std::shared_ptr<ResponseMessage>();  // never sent, so never answered
      }) {}

// No arguments are read, as their form is not known for such a query. The transaction id is the
// one thing needed, and the factory refuses a query without it before building this object.
void UnknownQuery::Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) {
    QueryMessage::Handle(engine, node);
    auto error = std::make_shared<ErrorMessage>(ErrorCode::MethodUnknown, MethodUnknownText);
    error->SetTransactionId(RequireTransactionId());
    engine.EnqueueSend(std::move(error), node->EndPoint());
}

}  // namespace Zelvano::Dht::Messages
