// KRPC decoding and handling must never crash or let a failure escape, whatever a datagram holds.
// Each input is decoded as one datagram from 127.0.0.1:6881, to which this node has one query of
// each kind pending ("aa" ping, "ab" find_node, "ac" get_peers, "ad" announce_peer), so that
// responses and errors reach their handlers too. Whatever the node sends back must encode to
// exactly its ByteLength, decode again to the same dictionary and carry "t" and "v"; an answer's
// "nodes" may add at most 16 nodes, and a get_peers answer must fit one datagram.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/EndPoint.h"
#include "engine/dht/IMessageEngine.h"
#include "engine/dht/Node.h"
#include "engine/dht/PeerStore.h"
#include "engine/dht/RoutingTable.h"
#include "engine/dht/TokenManager.h"
#include "engine/dht/messages/MessageFactory.h"
#include "engine/dht/messages/Queries.h"
#include "engine/dht/messages/ReceivedMessage.h"
#include "engine/dht/messages/Responses.h"
#include "engine/metainfo/BEncoding.h"
#include "engine/metainfo/Exceptions.h"
#include "platform/core/Clock.h"

using namespace Zelvano;
using namespace Zelvano::Dht;
using namespace Zelvano::Dht::Messages;
using namespace Zelvano::BEncoding;

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

NodeId IdFrom(std::string_view text) { return NodeId(std::vector<uint8_t>(text.begin(), text.end())); }

class Engine final : public IMessageEngine {
public:
    explicit Engine(Rivulo::Platform::IClock& clock)
        : table_(std::make_shared<Node>(IdFrom("LOCALNODE-0123456789"), Client::EndPoint("0.0.0.0", 0), clock), clock),
          store_(clock),
          tokens_(clock) {
        for (int i = 1; i <= 12; ++i) {
            std::string id = "table-node-" + std::to_string(i);
            id.resize(20, '.');
            table_.Add(std::make_shared<Node>(IdFrom(id), Client::EndPoint("10.0.0." + std::to_string(i), 6881), clock));
        }
    }
    const NodeId& LocalId() const override { return table_.LocalNode()->Id(); }
    Dht::RoutingTable& RoutingTable() override { return table_; }
    PeerStore& Torrents() override { return store_; }
    Dht::TokenManager& TokenManager() override { return tokens_; }
    void EnqueueSend(std::shared_ptr<Messages::Message> message, const Client::EndPoint&) override {
        sent.push_back(std::move(message));
    }
    void Add(std::shared_ptr<Node> node) override { added.push_back(std::move(node)); }

    std::vector<std::shared_ptr<Messages::Message>> sent;
    std::vector<std::shared_ptr<Node>> added;

private:
    Dht::RoutingTable table_;
    PeerStore store_;
    Dht::TokenManager tokens_;
};

template <class Query>
void Pending(MessageFactory& factory, std::shared_ptr<Query> query, const char* t, const Client::EndPoint& to) {
    query->SetTransactionId(BEncodedString(t));
    factory.RegisterSend(query, to);
}

void CheckSent(const Messages::Message& message) {
    const auto bytes = message.Encode();
    Check(bytes.size() == static_cast<size_t>(message.ByteLength()));
    auto again = BEncodedValue::Decode<BEncodedDictionary>(bytes);
    Check(again->Equals(message.Properties()));
    Check(message.TransactionId() != nullptr);
    Check(message.ClientVersion() == "RV01");
    if (const auto* peers = dynamic_cast<const GetPeersResponse*>(&message)) {
        if (auto values = peers->Values()) {
            Check(values->Count() <= 100);
            Check(values->Count() == 0 || bytes.size() <= MaxResponseLength);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::shared_ptr<BEncodedValue> value;
    try {
        value = BEncodedValue::Decode(std::span<const uint8_t>(data, size), false);
    } catch (const BEncodingException&) {
        return 0;
    } catch (const ArgumentException&) {
        return 0;
    } catch (const InvalidCastException&) {
        return 0;
    }
    auto dictionary = TryCast<BEncodedDictionary>(value);
    if (!dictionary) {
        return 0;
    }

    Rivulo::Platform::ManualClock clock;
    Engine engine(clock);
    MessageFactory factory;
    const Client::EndPoint source("127.0.0.1", 6881);
    const NodeId local = engine.LocalId();
    const NodeId target = IdFrom("target-target-target");
    Pending(factory, std::make_shared<Ping>(local), "aa", source);
    Pending(factory, std::make_shared<FindNode>(local, target), "ab", source);
    Pending(factory, std::make_shared<GetPeers>(local, target), "ac", source);
    Pending(factory, std::make_shared<AnnouncePeer>(local, target, 6881, BEncodedString("token")), "ad", source);

    std::shared_ptr<Messages::Message> message;
    std::string error;
    const bool decoded = factory.TryDecodeMessage(dictionary, source, message, error);
    Check(decoded == (message != nullptr));
    Check(decoded == error.empty());
    if (!decoded) {
        return 0;
    }
    (void)message->ClientVersion();
    (void)message->MessageType();
    Check(message->TransactionId() != nullptr);

    // Whatever happens inside is the handler's business: nothing may escape.
    HandleReceived(engine, message, source);
    Check(engine.sent.size() <= 1);
    Check(engine.added.size() <= MaxNewNodes);
    for (const auto& sent : engine.sent) {
        CheckSent(*sent);
    }
    return 0;
}
