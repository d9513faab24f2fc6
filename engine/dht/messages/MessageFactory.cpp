/*
 * Decodes a KRPC dictionary in one of two ways: a query is built from a table of constructors
 * keyed by its name, while a response or error must first match an entry in the map of sent
 * queries. RegisterSend fills that map and has to run before the answer arrives, since an answer
 * without an entry is refused. A matched response or UnregisterSend takes the entry out again. The
 * registered query supplies the constructor for its response, because a response names no method
 * of its own. One mutex guards the map, and TryDecodeLocked relies on its caller holding it.
 */
#include "engine/dht/messages/MessageFactory.h"

#include <arpa/inet.h>


#include "engine/dht/Ipv4Address.h"
#include "engine/dht/MessageException.h"
#include "engine/dht/TransactionId.h"
#include "engine/dht/messages/Queries.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"

namespace Zelvano::Dht::Messages {

using BEncoding::BEncodedString;

namespace {

// Wraps the constructor of one query type in the common Creator shape, so that a single table can
// hold them all.
template <class Query>
Creator CreatorOf() {
    return [](DictionaryPtr dictionary) -> std::shared_ptr<QueryMessage> {
        return std::make_shared<Query>(std::move(dictionary));
    };
}

// Copies the bytes, so a map key does not depend on how long the received dictionary lives.
std::vector<uint8_t> KeyOf(const BEncodedString& id) { return {id.Span().begin(), id.Span().end()}; }

// The length is passed explicitly, so a zero byte inside a name stays part of it and "ping"
// followed by a zero does not match "ping".
std::string Text(const BEncodedString& value) {
    auto bytes = value.Span();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// inet_pton stops at the first zero byte, so a host with one inside would be judged by its
// beginning alone; the search rules that out.
bool IsIPv6Literal(const std::string& host) {
    in6_addr address{};
    return host.find('\0') == std::string::npos && inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

}  // namespace

MessageFactory::MessageFactory() {
    queryDecoders_.emplace(std::string(AnnouncePeer::Name), CreatorOf<AnnouncePeer>());
    queryDecoders_.emplace(std::string(FindNode::Name), CreatorOf<FindNode>());
    queryDecoders_.emplace(std::string(GetPeers::Name), CreatorOf<GetPeers>());
    queryDecoders_.emplace(std::string(Ping::Name), CreatorOf<Ping>());
}

bool MessageFactory::SentTo(const Registration& registration, const Client::EndPoint& source) {
    const auto& host = registration.Destination.HostName();
    // Parsed addresses are compared rather than host text, so the spelling of an address does not
    // decide the match.
    const auto address = ParseIPv4(host);
    if (!address) {
        // Sent to a name (a router): whoever the name resolved to may answer. An IPv6 literal
        // cannot have answered, as no IPv6 source gets this far.
        return !IsIPv6Literal(host);
    }
    const auto from = ParseIPv4(source.HostName());
    // An exception while comparing counts as no match, which leaves the registration in place.
    try {
        return from && *from == *address && source.Port() == registration.Destination.Port();
    } catch (const std::exception&) {
        return false;
    }
}

bool MessageFactory::TryDecodeMessage(const DictionaryPtr& dictionary, const Client::EndPoint& source,
                                      std::shared_ptr<Message>& message, std::string& error) {
    message.reset();
    error.clear();
    // Held through the lookup, the removal and the construction of the message. The mutex is not
    // recursive, so no creator or message constructor may call back into this factory.
    std::lock_guard lock(lock_);
    try {
        if (TryDecodeLocked(dictionary, source, message, error)) {
            return true;
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Settles both outputs for every failing path: no message, and a reason even when the
    // exception's text was empty.
    message.reset();
    if (error.empty()) {
        error = "Message could not be decoded";
    }
    return false;
}

bool MessageFactory::TryDecodeLocked(const DictionaryPtr& dictionary, const Client::EndPoint& rawSource,
                                     std::shared_ptr<Message>& message, std::string& error) {
    if (!dictionary) {
        throw ArgumentNullException("dictionary");
    }
    const auto source = ToIPv4EndPoint(rawSource);
    if (!source) {
        error = "Message came from an address that is no IPv4 address";
        return false;
    }
    auto type = BEncoding::TryCast<BEncodedString>(dictionary->TryGetValue("y"));
    if (!type) {
        error = "Message had no message type";
        return false;
    }
    // May be null at this point: a query is then refused below, while a response or error simply
    // finds no registration.
    auto transactionId = BEncoding::TryCast<BEncodedString>(dictionary->TryGetValue("t"));

    if (*type == Message::QueryType) {
        // Without a transaction id there is nothing an answer could carry.
        if (!transactionId) {
            error = "Query had no transaction ID";
            return false;
        }
        auto name = BEncoding::Cast<BEncodedString>(dictionary->TryGetValue("q"));
        auto decoder = queryDecoders_.find(Text(*name));
        message = decoder == queryDecoders_.end() ? std::make_shared<UnknownQuery>(dictionary)
                                                  : decoder->second(dictionary);
        return true;
    }

    // A missing id and an unknown id both end up as end(), and the test against end() must come
    // before SentTo dereferences the iterator.
    auto registration = transactionId ? registered_.find(KeyOf(*transactionId)) : registered_.end();
    const bool matched = registration != registered_.end() && SentTo(registration->second, *source);

    if (*type == Message::ErrorType) {
        if (!matched) {
            error = "Error had bad transaction ID";
            return false;
        }
        auto received = std::make_shared<ErrorMessage>(dictionary);
        received->SetQuery(registration->second.Query);
        message = std::move(received);
        return true;
    }

    if (!matched) {
        error = "Response had bad transaction ID";
        return false;
    }
    // The query is copied out first because erasing destroys the Registration that holds it.
    // Erasing comes before construction, so an invalid response also uses up the registration, and
    // a second one under the same id is refused as having a bad transaction ID.
    auto query = registration->second.Query;
    registered_.erase(registration);
    // Caught here so that the caller sees one fixed reason instead of the constructor's own
    // exception text.
    try {
        message = query->ResponseCreator()(dictionary, query);
    } catch (const std::exception&) {
        message.reset();
    }
    if (!message) {
        error = "Response dictionary was invalid";
        return false;
    }
    return true;
}

std::shared_ptr<Message> MessageFactory::DecodeMessage(const DictionaryPtr& dictionary, const Client::EndPoint& source) {
    std::shared_ptr<Message> message;
    std::string error;
    if (!TryDecodeMessage(dictionary, source, message, error)) {
        throw MessageException(ErrorCode::GenericError, error);
    }
    return message;
}

void MessageFactory::RegisterSend(const std::shared_ptr<QueryMessage>& query, const Client::EndPoint& destination) {
    if (!query) {
        throw ArgumentNullException("query");
    }
    std::lock_guard lock(lock_);
    // The query keeps its id when that is free or already held by this same object, compared by
    // pointer. For a retry, insert_or_assign also replaces the destination, so answers are then
    // expected from the new endpoint.
    if (auto id = query->TransactionId()) {
        auto existing = registered_.find(KeyOf(*id));
        if (existing == registered_.end() || existing->second.Query == query) {
            registered_.insert_or_assign(KeyOf(*id), Registration{query, destination});
            return;
        }
    }
    // Draw until a free identifier comes up; one full turn of the counter means none is free.
    for (size_t attempt = 0; attempt < TransactionId::Count; ++attempt) {
        BEncodedString id = TransactionId::NextId();
        // The key must be taken before the id is moved into the query.
        auto key = KeyOf(id);
        if (registered_.find(key) == registered_.end()) {
            query->SetTransactionId(std::move(id));
            registered_.emplace(std::move(key), Registration{query, destination});
            return;
        }
    }
    throw InvalidOperationException("Every transaction id is in use");
}

bool MessageFactory::UnregisterSend(const QueryMessage& query) {
    auto id = query.TransactionId();
    if (!id) {
        return false;
    }
    std::lock_guard lock(lock_);
    auto found = registered_.find(KeyOf(*id));
    // Another query object may hold the same id; removing by id alone would drop that query's
    // registration.
    if (found == registered_.end() || found->second.Query.get() != &query) {
        return false;
    }
    registered_.erase(found);
    return true;
}

bool MessageFactory::IsRegistered(const BEncodedString& transactionId) const {
    std::lock_guard lock(lock_);
    return registered_.find(KeyOf(transactionId)) != registered_.end();
}

int32_t MessageFactory::RegisteredMessages() const {
    std::lock_guard lock(lock_);
    return static_cast<int32_t>(registered_.size());
}

}  // namespace Zelvano::Dht::Messages
