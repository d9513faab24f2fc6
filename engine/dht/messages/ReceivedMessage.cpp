/*
 * Finds or creates the Node a decoded message belongs to, marks it as seen and then lets the
 * message's own Handle act on the engine. A new sender is offered to the routing table before
 * Handle runs, so a handler may already find it there.
 */
#include "engine/dht/messages/ReceivedMessage.h"

#include "engine/dht/Ipv4Address.h"
#include "engine/dht/MessageException.h"
#include "engine/dht/RoutingTable.h"
#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Dht::Messages {

namespace {

void AnswerMisshandled(IMessageEngine& engine, const Message& message, const Client::EndPoint& source) {
    auto error = std::make_shared<ErrorMessage>(ErrorCode::GenericError, ErrorMessage::MisshandleText);
    // Without a transaction id the error is still sent, just without one.
    if (auto id = message.TransactionId()) {
        error->SetTransactionId(*id);
    }
    engine.EnqueueSend(std::move(error), source);
}

}  // namespace

std::shared_ptr<Node> HandleReceived(IMessageEngine& engine, const std::shared_ptr<Message>& message,
                                     const Client::EndPoint& rawSource) {
    if (!message) {
        throw ArgumentNullException("message");
    }
    const auto source = ToIPv4EndPoint(rawSource);
    if (!source) {
        return nullptr;
    }
    std::shared_ptr<Node> node;
    try {
        // Tested before Id() is read, because a KRPC error carries no sender id.
        if (dynamic_cast<ErrorMessage*>(message.get()) != nullptr) {
            message->Handle(engine, nullptr);
            return nullptr;
        }
        auto& table = engine.RoutingTable();
        const NodeId id = message->Id();
        node = table.FindNode(id);
        if (!node) {
            node = std::make_shared<Node>(id, *source, table.Clock());
            table.Add(node);
        } else if (!(node->EndPoint() == *source)) {
            node = std::make_shared<Node>(id, *source, table.Clock());
        }
        // Comes before Handle, so a node counts as seen even when handling its message then fails.
        node->Seen();
        message->Handle(engine, node);
        return node;
    } catch (const MessageException&) {
        // A received error: it changes nothing.
    } catch (const std::exception&) {
        AnswerMisshandled(engine, *message, *source);
    }
    return nullptr;
}

}  // namespace Zelvano::Dht::Messages
