#pragma once

// The responses to the four queries.

#include <cstddef>
#include <memory>

#include "engine/dht/NodeId.h"
#include "engine/dht/messages/Message.h"
#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/BEncodedString.h"

namespace Zelvano::Dht::Messages {

class PingResponse final : public ResponseMessage {
public:
    PingResponse(const NodeId& id, const BEncoding::BEncodedString& transactionId);
    PingResponse(DictionaryPtr dictionary, std::shared_ptr<QueryMessage> query);
};

class FindNodeResponse final : public ResponseMessage {
public:
    // With an empty "nodes" string.
    FindNodeResponse(const NodeId& id, const BEncoding::BEncodedString& transactionId);
    // Without "nodes", the first key that begins with "nodes" (other than "nodes6", whose records
    // are IPv6) stands in for it; with none, ArgumentException "FindNodeResponse has no 'nodes' key".
    FindNodeResponse(DictionaryPtr dictionary, std::shared_ptr<QueryMessage> query);

    // "nodes": 26-byte compact node records.
    const BEncoding::BEncodedString& Nodes() const { return RequireString(Parameters(), "nodes"); }
    void SetNodes(BEncoding::BEncodedString nodes);

    // Hands the new nodes of the answer (at most MaxNewNodes) to the engine, which pings them.
    void Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) override;
};

class GetPeersResponse final : public ResponseMessage {
public:
    GetPeersResponse(const NodeId& id, const BEncoding::BEncodedString& transactionId,
                     const BEncoding::BEncodedString& token);
    GetPeersResponse(DictionaryPtr dictionary, std::shared_ptr<QueryMessage> query);

    // Each null when absent.
    std::shared_ptr<BEncoding::BEncodedString> Token() const;
    void SetToken(BEncoding::BEncodedString token);
    std::shared_ptr<BEncoding::BEncodedString> Nodes() const;
    // InvalidOperationException "Already contains the values key" when "values" is present.
    void SetNodes(BEncoding::BEncodedString nodes);
    // "values": 6-byte compact peer addresses.
    std::shared_ptr<BEncoding::BEncodedList> Values() const;
    // InvalidOperationException "Already contains the nodes key" when "nodes" is present.
    void SetValues(std::shared_ptr<BEncoding::BEncodedList> values);

    // Keeps the answer's token on the node and hands the new nodes of "nodes" to the engine.
    void Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) override;
};

class AnnouncePeerResponse final : public ResponseMessage {
public:
    AnnouncePeerResponse(const NodeId& id, const BEncoding::BEncodedString& transactionId);
    AnnouncePeerResponse(DictionaryPtr dictionary, std::shared_ptr<QueryMessage> query);
};

// The most nodes one answer's "nodes" may contribute; records of known ids, of port 0 or of
// address 0.0.0.0 do not count and are skipped.
inline constexpr size_t MaxNewNodes = 16;

// The largest get_peers answer this node sends: stored peers beyond what fits are left out.
inline constexpr size_t MaxResponseLength = 1400;

}  // namespace Zelvano::Dht::Messages
