#pragma once

// Turns received KRPC dictionaries into messages, and keeps the queries this node has sent and not
// yet seen answered, so that a response (or an error) is taken only from the address and port its
// query went to and only under that query's transaction identifier. Safe from any thread: the
// socket threads decode while the DHT loop registers and unregisters, all under one lock.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/EndPoint.h"
#include "engine/dht/messages/Message.h"

namespace Zelvano::Dht::Messages {

class MessageFactory {
public:
    MessageFactory();

    MessageFactory(const MessageFactory&) = delete;
    MessageFactory& operator=(const MessageFactory&) = delete;

    // True with a message and an empty error, or false with no message and the reason. Never
    // throws for what a datagram may hold:
    // - "y" "q": the query named by "q" (ping, find_node, get_peers, announce_peer), else an
    //   UnknownQuery (answered 204);
    // - "y" "e": an error, only for a registered query under its "t" sent to this source (the
    //   query stays registered and pending: an error ends nothing);
    // - anything else: the response to the query registered under "t" and sent to this source,
    //   whose registration it removes; "Response had bad transaction ID" when there is none and
    //   "Response dictionary was invalid" when the dictionary is no response of that kind.
    // A message without a "y" or "t" string, or from a source that is no IPv4 address (an
    // IPv4-mapped one counts as IPv4), gives no message.
    bool TryDecodeMessage(const DictionaryPtr& dictionary, const Client::EndPoint& source,
                          std::shared_ptr<Message>& message, std::string& error);
    // The same, failing with MessageException (GenericError, the reason) instead of false.
    std::shared_ptr<Message> DecodeMessage(const DictionaryPtr& dictionary, const Client::EndPoint& source);

    // Registers the query under its transaction identifier for the destination. A query without one,
    // or whose identifier another registered query holds, first takes TransactionId::NextId until
    // it has a free one; a query registered again (a retry) keeps its registration. When every
    // identifier is taken: InvalidOperationException, and nothing is registered.
    void RegisterSend(const std::shared_ptr<QueryMessage>& query, const Client::EndPoint& destination);
    // Removes the query's registration; false when it had none.
    bool UnregisterSend(const QueryMessage& query);
    bool IsRegistered(const BEncoding::BEncodedString& transactionId) const;
    int32_t RegisteredMessages() const;

private:
    struct Registration {
        std::shared_ptr<QueryMessage> Query;
        Client::EndPoint Destination;
    };
    using Key = std::vector<uint8_t>;

    // Whether an answer from `source` (IPv4 text) may come from where the registration went.
    static bool SentTo(const Registration& registration, const Client::EndPoint& source);
    bool TryDecodeLocked(const DictionaryPtr& dictionary, const Client::EndPoint& source,
                         std::shared_ptr<Message>& message, std::string& error);

    mutable std::mutex lock_;
    std::map<Key, Registration> registered_;
    std::map<std::string, Creator, std::less<>> queryDecoders_;
};

}  // namespace Zelvano::Dht::Messages
