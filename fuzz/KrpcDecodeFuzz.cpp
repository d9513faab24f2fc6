// DecodeMessage against TryDecodeMessage, on twin factories with the same queries pending ("aa"
// ping, "ab" find_node, "ac" get_peers, "ad" announce_peer, all sent to 127.0.0.1:6881). The first
// input byte picks where the datagram claims to come from (that address, the same address
// IPv4-mapped, another port, an IPv6 address); the rest is the datagram. Both must agree on the
// outcome, the message and its encoding, and DecodeMessage's failure must be a MessageException
// carrying the reason. A response is taken once: the same datagram decoded again is refused.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/EndPoint.h"
#include "engine/dht/MessageException.h"
#include "engine/dht/NodeId.h"
#include "engine/dht/messages/Message.h"
#include "engine/dht/messages/MessageFactory.h"
#include "engine/dht/messages/Queries.h"
#include "engine/metainfo/BEncoding.h"
#include "engine/metainfo/Exceptions.h"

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

template <class Query>
void Pending(MessageFactory& factory, std::shared_ptr<Query> query, const char* t, const Client::EndPoint& to) {
    query->SetTransactionId(BEncodedString(t));
    factory.RegisterSend(query, to);
}

void Prepare(MessageFactory& factory, const Client::EndPoint& to) {
    const NodeId local = IdFrom("LOCALNODE-0123456789");
    const NodeId target = IdFrom("target-target-target");
    Pending(factory, std::make_shared<Ping>(local), "aa", to);
    Pending(factory, std::make_shared<FindNode>(local, target), "ab", to);
    Pending(factory, std::make_shared<GetPeers>(local, target), "ac", to);
    Pending(factory, std::make_shared<AnnouncePeer>(local, target, 6881, BEncodedString("token")), "ad", to);
}

Client::EndPoint Source(uint8_t choice) {
    switch (choice % 4) {
        case 1:
            return Client::EndPoint("::ffff:127.0.0.1", 6881);
        case 2:
            return Client::EndPoint("127.0.0.1", 6882);
        case 3:
            return Client::EndPoint("::1", 6881);
        default:
            return Client::EndPoint("127.0.0.1", 6881);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    std::shared_ptr<BEncodedDictionary> dictionary;
    try {
        dictionary = BEncodedValue::Decode<BEncodedDictionary>(std::span<const uint8_t>(data + 1, size - 1), false);
    } catch (const BEncodingException&) {
        return 0;
    } catch (const ArgumentException&) {
        return 0;
    } catch (const InvalidCastException&) {
        return 0;
    }
    const Client::EndPoint pendingTo("127.0.0.1", 6881);
    const Client::EndPoint source = Source(data[0]);
    MessageFactory thrower;
    MessageFactory trier;
    Prepare(thrower, pendingTo);
    Prepare(trier, pendingTo);

    std::shared_ptr<Messages::Message> tried;
    std::string error;
    const bool decoded = trier.TryDecodeMessage(dictionary, source, tried, error);
    Check(decoded == (tried != nullptr) && decoded == error.empty());

    std::shared_ptr<Messages::Message> thrown;
    try {
        thrown = thrower.DecodeMessage(dictionary, source);
        Check(thrown != nullptr);
    } catch (const Dht::MessageException& e) {
        Check(!decoded);
        Check(e.ErrorCode() == ErrorCode::GenericError);
        // what() ends at a NUL byte a query name may hold.
        Check(error.rfind(e.what(), 0) == 0);
    }
    Check(decoded == (thrown != nullptr));
    Check(thrower.RegisteredMessages() == trier.RegisteredMessages());
    if (!decoded) {
        return 0;
    }
    Check(thrown->Encode() == tried->Encode());
    Check(thrown->MessageType() == tried->MessageType());
    Check(thrown->TransactionId() != nullptr && thrown->TransactionId()->Equals(*tried->TransactionId()));

    // A response removes its query's registration: the same answer cannot be taken twice.
    const bool query = dynamic_cast<QueryMessage*>(thrown.get()) != nullptr;
    const bool response = dynamic_cast<ResponseMessage*>(thrown.get()) != nullptr;
    if (response) {
        Check(thrower.RegisteredMessages() == 3);
        std::shared_ptr<Messages::Message> second;
        Check(!trier.TryDecodeMessage(dictionary, source, second, error) && second == nullptr);
    } else if (query) {
        Check(thrower.RegisteredMessages() == 4);
    }
    return 0;
}
