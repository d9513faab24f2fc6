/*
 * Builds the answers this node sends, and checks and applies those it receives. The constructors
 * that take a dictionary throw on content of the wrong kind, which the message factory reports as
 * an invalid response, so Handle works on keys that have already been checked. Nodes offered by
 * find_node and get_peers answers pass through the same filter before the engine gets them. A
 * get_peers answer also updates the token kept on the node that sent it.
 */
#include "engine/dht/messages/Responses.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "engine/dht/IMessageEngine.h"
#include "engine/dht/Node.h"
#include "engine/dht/RoutingTable.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"

namespace Zelvano::Dht::Messages {

using BEncoding::BEncodedDictionary;
using BEncoding::BEncodedList;
using BEncoding::BEncodedString;

namespace {

// The records of an answer's "nodes" that are worth a ping: not this node, not known, not a
// repeat within the answer, with an address and a port; at most MaxNewNodes of them.
void AddNewNodes(IMessageEngine& engine, std::span<const uint8_t> records) {
    auto& table = engine.RoutingTable();
    // Serves both as the count towards the limit and as the list that catches repeats within this
    // answer.
    std::vector<NodeId> taken;
    // The offset advances by a whole record only when at least that much was left, so the
    // subtraction cannot wrap. Of 60 bytes, the records at 0 and 26 are read, and the 8 bytes left
    // at 52 are ignored.
    for (size_t offset = 0; records.size() - offset >= Node::CompactNodeLength && taken.size() < MaxNewNodes;
         offset += Node::CompactNodeLength) {
        const uint8_t* record = records.data() + offset;
        // A record is 20 bytes of id, 4 of address and 2 of port. Both are tested on the raw
        // bytes, before a Node is built for a record that would be dropped anyway.
        const bool noAddress = std::all_of(record + 20, record + 24, [](uint8_t b) { return b == 0; });
        const bool noPort = record[24] == 0 && record[25] == 0;
        if (noAddress || noPort) {
            continue;
        }
        auto node = Node::FromCompactNode(records, offset, table.Clock());
        const NodeId& id = node->Id();
        if (id == engine.LocalId() || table.FindNode(id) ||
            std::find(taken.begin(), taken.end(), id) != taken.end()) {
            continue;
        }
        // The id is a reference into the node, so it must be copied here before the node is moved
        // away on the next line.
        taken.push_back(id);
        engine.Add(std::move(node));
    }
}

// Called for the exception that Cast raises on a value of the wrong kind; an absent key passes.
template <class T>
void CheckKind(const BEncodedDictionary& dictionary, std::string_view key) {
    if (auto value = dictionary.TryGetValue(key)) {
        BEncoding::Cast<T>(value);
    }
}

}  // namespace

// PingResponse

PingResponse::PingResponse(const NodeId& id, const BEncodedString& transactionId) : ResponseMessage(id, transactionId) {}

PingResponse::PingResponse(DictionaryPtr dictionary, std::shared_ptr<QueryMessage> query)
    : ResponseMessage(std::move(dictionary), std::move(query)) {}

// FindNodeResponse

FindNodeResponse::FindNodeResponse(const NodeId& id, const BEncodedString& transactionId)
    : ResponseMessage(id, transactionId) {
    // Makes sure the key exists even if no nodes are set later, as the reading constructor refuses
    // an answer without it.
    SetNodes(BEncodedString());
}

FindNodeResponse::FindNodeResponse(DictionaryPtr dictionary, std::shared_ptr<QueryMessage> query)
    : ResponseMessage(std::move(dictionary), std::move(query)) {
    auto& values = Parameters();
    if (values.ContainsKey("nodes")) {
        Nodes();  // must be a string
        return;
    }
    // Some nodes misspell the key; take the first that begins with "nodes". "nodes6" holds 38-byte
    // IPv6 records, which must never be read as IPv4 ones.
    constexpr std::string_view prefix = "nodes";
    for (const auto& [key, value] : values) {
        const auto bytes = key.Span();
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (text.starts_with(prefix) && text != "nodes6") {
            auto nodes = BEncoding::Cast<BEncodedString>(value);
            // Stored under the proper key because Nodes() looks nowhere else; an answer with
            // "nodes2", for example, becomes readable this way. Set changes the dictionary being
            // walked, so the loop must end right after it.
            values.Set("nodes", std::move(nodes));
            return;
        }
    }
    throw ArgumentException("FindNodeResponse has no 'nodes' key");
}

void FindNodeResponse::SetNodes(BEncodedString nodes) {
    Parameters().Set("nodes", std::make_shared<BEncodedString>(std::move(nodes)));
}

void FindNodeResponse::Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) {
    ResponseMessage::Handle(engine, node);
    AddNewNodes(engine, Nodes().Span());
}

// GetPeersResponse

GetPeersResponse::GetPeersResponse(const NodeId& id, const BEncodedString& transactionId, const BEncodedString& token)
    : ResponseMessage(id, transactionId) {
    SetToken(token);
}

GetPeersResponse::GetPeersResponse(DictionaryPtr dictionary, std::shared_ptr<QueryMessage> query)
    : ResponseMessage(std::move(dictionary), std::move(query)) {
    const auto& values = Parameters();
    // All three keys are optional, but a value of the wrong kind is refused here. For a received
    // answer, a null from the accessors therefore means the key is absent.
    CheckKind<BEncodedString>(values, "token");
    CheckKind<BEncodedString>(values, "nodes");
    CheckKind<BEncodedList>(values, "values");
}

std::shared_ptr<BEncodedString> GetPeersResponse::Token() const {
    return BEncoding::TryCast<BEncodedString>(Parameters().TryGetValue("token"));
}

void GetPeersResponse::SetToken(BEncodedString token) {
    Parameters().Set("token", std::make_shared<BEncodedString>(std::move(token)));
}

std::shared_ptr<BEncodedString> GetPeersResponse::Nodes() const {
    return BEncoding::TryCast<BEncodedString>(Parameters().TryGetValue("nodes"));
}

void GetPeersResponse::SetNodes(BEncodedString nodes) {
    auto& values = Parameters();
    // The setters alone keep "nodes" and "values" apart; a received answer may hold both, as its
    // constructor checks just their kinds.
    if (values.ContainsKey("values")) {
        throw InvalidOperationException("Already contains the values key");
    }
    values.Set("nodes", std::make_shared<BEncodedString>(std::move(nodes)));
}

std::shared_ptr<BEncodedList> GetPeersResponse::Values() const {
    return BEncoding::TryCast<BEncodedList>(Parameters().TryGetValue("values"));
}

void GetPeersResponse::SetValues(std::shared_ptr<BEncodedList> values) {
    if (!values) {
        throw ArgumentNullException("values");
    }
    auto& parameters = Parameters();
    if (parameters.ContainsKey("nodes")) {
        throw InvalidOperationException("Already contains the nodes key");
    }
    parameters.Set("values", std::move(values));
}

void GetPeersResponse::Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) {
    ResponseMessage::Handle(engine, node);
    auto token = Token();
    // An answer without a token passes nullopt rather than skipping the call, so the node is not
    // left with the token of an earlier answer.
    node->SetToken(token ? std::optional<BEncodedString>(*token) : std::nullopt);
    // Read whether or not the answer also holds "values".
    if (auto nodes = Nodes()) {
        AddNewNodes(engine, nodes->Span());
    }
}

// AnnouncePeerResponse

AnnouncePeerResponse::AnnouncePeerResponse(const NodeId& id, const BEncodedString& transactionId)
    : ResponseMessage(id, transactionId) {}

// Adds no checks to those of the base class, as this answer has no keys of its own to read.
AnnouncePeerResponse::AnnouncePeerResponse(DictionaryPtr dictionary, std::shared_ptr<QueryMessage> query)
    : ResponseMessage(std::move(dictionary), std::move(query)) {}

}  // namespace Zelvano::Dht::Messages
