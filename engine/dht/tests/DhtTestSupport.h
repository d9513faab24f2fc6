#pragma once

// Shared pieces of the DHT tests: identifiers from readable text, a fake engine for the handlers
// and a helper that sends a bencoded datagram through the decoder and the handlers.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/EndPoint.h"
#include "engine/dht/IMessageEngine.h"
#include "engine/dht/Node.h"
#include "engine/dht/NodeId.h"
#include "engine/dht/PeerStore.h"
#include "engine/dht/RoutingTable.h"
#include "engine/dht/TokenManager.h"
#include "engine/dht/messages/Message.h"
#include "engine/dht/messages/MessageFactory.h"
#include "engine/dht/messages/ReceivedMessage.h"
#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodedValue.h"
#include "platform/core/Clock.h"

namespace DhtTest {

using Bytes = std::vector<uint8_t>;

inline Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string S(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// A 20-byte id from 20 characters of text.
inline Zelvano::Dht::NodeId Id(std::string_view text20) { return Zelvano::Dht::NodeId(B(text20)); }

// A 20-byte id of zeros with the given first byte and last byte.
inline Zelvano::Dht::NodeId IdOf(uint8_t first, uint8_t last = 0) {
    Bytes bytes(20, 0);
    bytes[0] = first;
    bytes[19] = last;
    return Zelvano::Dht::NodeId(std::move(bytes));
}

class FakeEngine final : public Zelvano::Dht::IMessageEngine {
public:
    struct Sent {
        std::shared_ptr<Zelvano::Dht::Messages::Message> Message;
        Zelvano::Client::EndPoint Destination;
    };

    explicit FakeEngine(Rivulo::Platform::ManualClock& clock,
                        Zelvano::Dht::NodeId localId = Id("LOCALNODE-0123456789"))
        : table_(std::make_shared<Zelvano::Dht::Node>(std::move(localId), Zelvano::Client::EndPoint("0.0.0.0", 0), clock),
                 clock),
          store_(clock),
          tokens_(clock) {}

    const Zelvano::Dht::NodeId& LocalId() const override { return table_.LocalNode()->Id(); }
    Zelvano::Dht::RoutingTable& RoutingTable() override { return table_; }
    Zelvano::Dht::PeerStore& Torrents() override { return store_; }
    Zelvano::Dht::TokenManager& TokenManager() override { return tokens_; }
    void EnqueueSend(std::shared_ptr<Zelvano::Dht::Messages::Message> message,
                     const Zelvano::Client::EndPoint& destination) override {
        sent.push_back(Sent{std::move(message), destination});
    }
    void Add(std::shared_ptr<Zelvano::Dht::Node> node) override { added.push_back(std::move(node)); }

    // The only message sent, as type T (null when it is of another type); fails the test unless
    // exactly one was sent.
    template <class T>
    std::shared_ptr<T> Only() const {
        if (sent.size() != 1) {
            return nullptr;
        }
        return std::dynamic_pointer_cast<T>(sent[0].Message);
    }

    std::vector<Sent> sent;
    std::vector<std::shared_ptr<Zelvano::Dht::Node>> added;

private:
    Zelvano::Dht::RoutingTable table_;
    Zelvano::Dht::PeerStore store_;
    Zelvano::Dht::TokenManager tokens_;
};

// Decodes the bencoded text as one datagram from `source` and handles what decodes. False when
// the decoder dropped it.
inline bool Receive(FakeEngine& engine, Zelvano::Dht::Messages::MessageFactory& factory, std::string_view datagram,
                    const Zelvano::Client::EndPoint& source) {
    auto bytes = B(datagram);
    auto value = Zelvano::BEncoding::BEncodedValue::Decode(bytes, false);
    auto dictionary = Zelvano::BEncoding::TryCast<Zelvano::BEncoding::BEncodedDictionary>(value);
    if (!dictionary) {
        return false;
    }
    std::shared_ptr<Zelvano::Dht::Messages::Message> message;
    std::string error;
    if (!factory.TryDecodeMessage(dictionary, source, message, error)) {
        return false;
    }
    Zelvano::Dht::Messages::HandleReceived(engine, message, source);
    return true;
}

// A message's wire form as text.
inline std::string Wire(const Zelvano::Dht::Messages::Message& message) { return S(message.Encode()); }

}  // namespace DhtTest
