#pragma once

// What happens to one decoded message once the DHT loop takes it: an error is handled with no node;
// anything else is handled for the node its sender id names, which joins the routing table when
// it is new. A MessageException ends the handling quietly; any other failure (a malformed query,
// an id no bucket covers) is answered with error 201 "Misshandle received message!" to the source.
//
// The source must be an IPv4 endpoint (IPv4-mapped is mapped back); other sources are dropped.
// Replies go to where the message came from: when the table knows the id at another endpoint, the
// message is handled for a node at the source that does not join the table, so that nobody can
// point this node's answers, or a known node's liveness, elsewhere by naming that node's id.

#include <memory>

#include "engine/core/EndPoint.h"
#include "engine/dht/IMessageEngine.h"
#include "engine/dht/Node.h"
#include "engine/dht/messages/Message.h"

namespace Zelvano::Dht::Messages {

// The node the message was handled for; null for an error message, a dropped source and a
// message whose handling failed.
std::shared_ptr<Node> HandleReceived(IMessageEngine& engine, const std::shared_ptr<Message>& message,
                                     const Client::EndPoint& source);

}  // namespace Zelvano::Dht::Messages
