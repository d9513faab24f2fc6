#pragma once

// KRPC messages: one bencoded dictionary each, kept whole as the message's properties. Keys every
// message has: "t" (transaction identifier), "y" ("q" query, "r" response, "e" error) and "v"
// (client version, "RV01" in everything this node sends). Queries add "q" and "a", responses "r",
// errors "e".
//
// Accessors of received fields fail when a field is missing (KeyNotFoundException), of another
// kind (InvalidCastException) or an identifier that is not 20 bytes long (ArgumentException), so
// that a malformed query ends in a 201 answer. Handlers run on the DHT loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/dht/NodeId.h"
#include "engine/dht/messages/ErrorCode.h"
#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/BEncodedString.h"
#include "engine/peer/messages/Message.h"

namespace Zelvano::Dht {
class IMessageEngine;
class Node;
}  // namespace Zelvano::Dht

namespace Zelvano::Dht::Messages {

class QueryMessage;
class ResponseMessage;

using DictionaryPtr = std::shared_ptr<BEncoding::BEncodedDictionary>;
// Builds a received query of one kind from its dictionary.
using Creator = std::function<std::shared_ptr<QueryMessage>(DictionaryPtr dictionary)>;
// Builds the response to a query from the received dictionary; fails when the dictionary is no
// valid response of that kind.
using ResponseCreator =
    std::function<std::shared_ptr<ResponseMessage>(DictionaryPtr dictionary, std::shared_ptr<QueryMessage> query)>;

class Message : public Client::Messages::Message {
public:
    // "q", "r", "e".
    static constexpr std::string_view QueryType = "q";
    static constexpr std::string_view ResponseType = "r";
    static constexpr std::string_view ErrorType = "e";

    int32_t ByteLength() const override;
    // Reads the dictionary (non-strict) and makes it this message's properties.
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) override;

    // The sender's identifier.
    virtual NodeId Id() const = 0;
    // What this node does with the message when it arrives from `node`. Every handler begins by
    // marking the node seen.
    virtual void Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node);

    // "v" as text; "" when absent or not a string.
    std::string ClientVersion() const;
    // "y"; an empty string when absent or not a string.
    BEncoding::BEncodedString MessageType() const;
    // "t", or null when absent or not a string.
    std::shared_ptr<BEncoding::BEncodedString> TransactionId() const;
    void SetTransactionId(BEncoding::BEncodedString id);

    BEncoding::BEncodedDictionary& Properties() noexcept { return *properties_; }
    const BEncoding::BEncodedDictionary& Properties() const noexcept { return *properties_; }

protected:
    // A new message of the type: "y" and "v".
    explicit Message(std::string_view messageType);
    // A received one; ArgumentNullException ("dictionary") when absent.
    explicit Message(DictionaryPtr dictionary);

    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override;

    // The transaction identifier a reply must carry; InvalidOperationException
    // "Message must have a transaction id" when there is none.
    BEncoding::BEncodedString RequireTransactionId() const;

    // Field readers for received dictionaries (see the top of this file).
    static BEncoding::BEncodedDictionary& RequireDictionary(const BEncoding::BEncodedDictionary& dictionary,
                                                            std::string_view key);
    static BEncoding::BEncodedString& RequireString(const BEncoding::BEncodedDictionary& dictionary,
                                                    std::string_view key);
    static int64_t RequireNumber(const BEncoding::BEncodedDictionary& dictionary, std::string_view key);
    static NodeId RequireNodeId(const BEncoding::BEncodedDictionary& dictionary, std::string_view key);
    // The identifier as it goes on the wire: its 20 big-endian bytes.
    static std::shared_ptr<BEncoding::BEncodedString> IdString(const NodeId& id);

    DictionaryPtr properties_;
};

class QueryMessage : public Message {
public:
    // "a".
    BEncoding::BEncodedDictionary& Parameters() const { return RequireDictionary(*properties_, "a"); }
    const Messages::ResponseCreator& ResponseCreator() const noexcept { return responseCreator_; }
    // "q"; empty when absent.
    BEncoding::BEncodedString QueryName() const;
    // "a"."id".
    NodeId Id() const override { return RequireNodeId(Parameters(), "id"); }
    // A query is always handled for a node: ArgumentNullException ("node") without one.
    void Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) override;

protected:
    QueryMessage(const NodeId& id, std::string_view queryName, Messages::ResponseCreator responseCreator);
    QueryMessage(DictionaryPtr dictionary, Messages::ResponseCreator responseCreator);

private:
    Messages::ResponseCreator responseCreator_;
};

class ResponseMessage : public Message {
public:
    // "r".
    BEncoding::BEncodedDictionary& Parameters() const { return RequireDictionary(*properties_, "r"); }
    // The query this answers; set for received responses.
    const std::shared_ptr<QueryMessage>& Query() const noexcept { return query_; }
    // "r"."id".
    NodeId Id() const override { return RequireNodeId(Parameters(), "id"); }
    // ArgumentNullException ("node") without a node.
    void Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) override;

protected:
    ResponseMessage(const NodeId& id, const BEncoding::BEncodedString& transactionId);
    // Fails unless "r" is a dictionary whose "id" is a 20-byte string.
    ResponseMessage(DictionaryPtr dictionary, std::shared_ptr<QueryMessage> query);

private:
    std::shared_ptr<QueryMessage> query_;
};

class ErrorMessage : public Message {
public:
    static constexpr std::string_view MisshandleText = "Misshandle received message!";
    static constexpr std::string_view InvalidTokenText = "Invalid or expired token received";
    static constexpr std::string_view InvalidPortText = "Invalid port received";

    // "e" = [code, text].
    ErrorMessage(Messages::ErrorCode code, std::string_view text);
    explicit ErrorMessage(DictionaryPtr dictionary);

    // "e".
    BEncoding::BEncodedList& ErrorList() const;
    // Its first element; InvalidCastException when that is no integer.
    Messages::ErrorCode ErrorCode() const;
    // Its second element as UTF-8 text; InvalidCastException when that is no string.
    std::string Message() const;
    // An error names no sender: the identifier of the empty string.
    NodeId Id() const override;

    // The pending query this error came back for, when it was matched to one.
    const std::shared_ptr<QueryMessage>& Query() const noexcept { return query_; }
    void SetQuery(std::shared_ptr<QueryMessage> query) { query_ = std::move(query); }

    // Marks the node seen (when given) and fails with MessageException (code, text); an "e" that is
    // not [integer, string] fails with another kind.
    void Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) override;

private:
    std::shared_ptr<QueryMessage> query_;
};

}  // namespace Zelvano::Dht::Messages
