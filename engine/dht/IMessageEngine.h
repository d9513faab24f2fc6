#pragma once

// The engine as the KRPC handlers see it: the local identity, the routing table, the peer store,
// the token issuer, a way to queue a message for sending and a way to learn of a new node (which
// the engine pings). The DHT engine implements it; tests fake it.

#include <memory>

#include "engine/core/EndPoint.h"
#include "engine/dht/NodeId.h"

namespace Zelvano::Dht {

class Node;
class PeerStore;
class RoutingTable;
class TokenManager;

namespace Messages {
class Message;
}

class IMessageEngine {
public:
    virtual ~IMessageEngine() = default;

    virtual const NodeId& LocalId() const = 0;
    virtual Dht::RoutingTable& RoutingTable() = 0;
    virtual PeerStore& Torrents() = 0;
    virtual Dht::TokenManager& TokenManager() = 0;
    // Queues the message for the endpoint; a query is given its transaction identifier here.
    virtual void EnqueueSend(std::shared_ptr<Messages::Message> message, const Client::EndPoint& destination) = 0;
    // A node learned from an answer: the engine pings it, and it enters the table if it answers.
    virtual void Add(std::shared_ptr<Node> node) = 0;
};

}  // namespace Zelvano::Dht
