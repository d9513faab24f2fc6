/*
 * Wraps one bencoded dictionary per KRPC message: constructors for outgoing messages fill it,
 * those for received ones adopt the dictionary they are given. Field accessors read that
 * dictionary at each call, so a change made through it shows at once. Optional fields come back
 * empty or null, while the Require readers throw. A received response proves its identifier while
 * being built; a received query is checked only when its fields are read. Handling passes through
 * the base class, which marks the node seen, and for an error it then ends in an exception.
 */
#include "engine/dht/messages/Message.h"

#include <limits>

#include "engine/dht/MessageException.h"
#include "engine/dht/Node.h"
#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/metainfo/VersionInfo.h"
#include "engine/peer/messages/MessageException.h"

namespace Zelvano::Dht::Messages {

using BEncoding::BEncodedDictionary;
using BEncoding::BEncodedList;
using BEncoding::BEncodedNumber;
using BEncoding::BEncodedString;

namespace {

template <class T>
T& Require(const BEncodedDictionary& dictionary, std::string_view key) {
    // The dictionary keeps its own reference to the value, so the reference returned below
    // outlives this local pointer, but only while the entry stays in the dictionary.
    auto value = dictionary.TryGetValue(key);
    if (!value) {
        throw KeyNotFoundException("The given key '" + std::string(key) + "' was not present in the dictionary.");
    }
    return *BEncoding::Cast<T>(value);
}

}  // namespace

// Message

Message::Message(std::string_view messageType) : properties_(std::make_shared<BEncodedDictionary>()) {
    properties_->Set("y", std::make_shared<BEncodedString>(messageType));
    properties_->Set("v", std::make_shared<BEncodedString>(VersionInfo::DhtClientVersion));
}

Message::Message(DictionaryPtr dictionary) : properties_(std::move(dictionary)) {
    if (!properties_) {
        throw ArgumentNullException("dictionary");
    }
}

int32_t Message::ByteLength() const {
    const size_t length = properties_->LengthInBytes();
    // Checked before the cast: a length above 2147483647 would not fit the signed result. This is
    // the Client exception, not the one with an error code that ErrorMessage::Handle throws.
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw Client::MessageException("Message encoded incorrectly. Incorrect number of bytes written");
    }
    return static_cast<int32_t>(length);
}

int32_t Message::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    return static_cast<int32_t>(properties_->Encode(buffer, offset));
}

void Message::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    // Assigned only once decoding has succeeded, so a throw leaves the previous properties in
    // place. After success, references taken from the old dictionary may dangle.
    properties_ = BEncoding::BEncodedValue::Decode<BEncodedDictionary>(buffer, offset, length, false);
}

void Message::Handle(IMessageEngine& /*engine*/, const std::shared_ptr<Node>& node) {
    // A missing node is tolerated here because an error may be handled without one; queries and
    // responses reject null before they call this.
    if (node) {
        node->Seen();
    }
}

std::string Message::ClientVersion() const {
    auto value = BEncoding::TryCast<BEncodedString>(properties_->TryGetValue("v"));
    return value ? value->Text() : std::string();
}

BEncodedString Message::MessageType() const {
    auto value = BEncoding::TryCast<BEncodedString>(properties_->TryGetValue("y"));
    return value ? *value : BEncodedString();
}

std::shared_ptr<BEncodedString> Message::TransactionId() const {
    return BEncoding::TryCast<BEncodedString>(properties_->TryGetValue("t"));
}

void Message::SetTransactionId(BEncodedString id) {
    properties_->Set("t", std::make_shared<BEncodedString>(std::move(id)));
}

BEncodedString Message::RequireTransactionId() const {
    // Turns the null that TransactionId gives for an absent or non-string "t" into an exception,
    // so a reply is not built without the identifier its sender needs to match it.
    auto id = TransactionId();
    if (!id) {
        throw InvalidOperationException("Message must have a transaction id");
    }
    return *id;
}

BEncodedDictionary& Message::RequireDictionary(const BEncodedDictionary& dictionary, std::string_view key) {
    return Require<BEncodedDictionary>(dictionary, key);
}

BEncodedString& Message::RequireString(const BEncodedDictionary& dictionary, std::string_view key) {
    return Require<BEncodedString>(dictionary, key);
}

int64_t Message::RequireNumber(const BEncodedDictionary& dictionary, std::string_view key) {
    return Require<BEncodedNumber>(dictionary, key).Number();
}

NodeId Message::RequireNodeId(const BEncodedDictionary& dictionary, std::string_view key) {
    const auto& value = RequireString(dictionary, key);
    if (value.Span().size() != NodeId::Length) {
        // Shorter or longer ids would not fit the 20-byte fields of compact records and distances.
        throw ArgumentException("The value of '" + std::string(key) + "' must be 20 bytes long", std::string(key));
    }
    return NodeId(value);
}

std::shared_ptr<BEncodedString> Message::IdString(const NodeId& id) {
    // The bytes an id was made from are its big-endian value; only ids made from numbers need encoding.
    if (const auto* bytes = id.Bytes(); bytes != nullptr && bytes->size() == NodeId::Length) {
        return std::make_shared<BEncodedString>(std::span<const uint8_t>(*bytes));
    }
    return std::make_shared<BEncodedString>(id.BencodedString());
}

// QueryMessage

QueryMessage::QueryMessage(const NodeId& id, std::string_view queryName, Messages::ResponseCreator responseCreator)
    : Message(QueryType), responseCreator_(std::move(responseCreator)) {
    // Leaves "t" unset, unlike the response constructor: TransactionId stays null until
    // SetTransactionId is called.
    properties_->Set("q", std::make_shared<BEncodedString>(queryName));
    auto arguments = std::make_shared<BEncodedDictionary>();
    arguments->Set("id", IdString(id));
    properties_->Set("a", std::move(arguments));
}

QueryMessage::QueryMessage(DictionaryPtr dictionary, Messages::ResponseCreator responseCreator)
    : Message(std::move(dictionary)), responseCreator_(std::move(responseCreator)) {}

void QueryMessage::Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) {
    if (!node) {
        throw ArgumentNullException("node");
    }
    Message::Handle(engine, node);
}

BEncodedString QueryMessage::QueryName() const {
    auto value = BEncoding::TryCast<BEncodedString>(properties_->TryGetValue("q"));
    return value ? *value : BEncodedString();
}

// ResponseMessage

ResponseMessage::ResponseMessage(const NodeId& id, const BEncodedString& transactionId) : Message(ResponseType) {
    auto returnValues = std::make_shared<BEncodedDictionary>();
    returnValues->Set("id", IdString(id));
    properties_->Set("r", std::move(returnValues));
    SetTransactionId(transactionId);
}

ResponseMessage::ResponseMessage(DictionaryPtr dictionary, std::shared_ptr<QueryMessage> query)
    : Message(std::move(dictionary)), query_(std::move(query)) {
    // The result is discarded; the call is made for its exceptions. A response without a
    // dictionary "r" holding a 20-byte "id" cannot be constructed, so later handling can rely on
    // Id unless the properties are changed.
    RequireNodeId(Parameters(), "id");
}

void ResponseMessage::Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) {
    if (!node) {
        throw ArgumentNullException("node");
    }
    Message::Handle(engine, node);
}

// ErrorMessage

ErrorMessage::ErrorMessage(Messages::ErrorCode code, std::string_view text) : Messages::Message(ErrorType) {
    auto list = std::make_shared<BEncodedList>(2);
    list->Add(std::make_shared<BEncodedNumber>(static_cast<int64_t>(code)));
    list->Add(std::make_shared<BEncodedString>(text));
    properties_->Set("e", std::move(list));
}

ErrorMessage::ErrorMessage(DictionaryPtr dictionary) : Messages::Message(std::move(dictionary)) {}

BEncodedList& ErrorMessage::ErrorList() const { return Require<BEncodedList>(*properties_, "e"); }

Messages::ErrorCode ErrorMessage::ErrorCode() const {
    const auto& list = ErrorList();
    // The count is checked before indexing, so an empty list gives the same kind of exception as a
    // first element of the wrong type.
    if (list.Count() < 1) {
        throw InvalidCastException("An error list must begin with an integer code");
    }
    const int64_t code = BEncoding::Cast<BEncodedNumber>(list[0])->Number();
    // Narrowing without this check could disguise a code: 4294967497 is 2^32 + 201 and would
    // become 201, GenericError. Values within range but without an enumerator, such as 999, pass
    // through unchanged.
    if (code < std::numeric_limits<int32_t>::min() || code > std::numeric_limits<int32_t>::max()) {
        throw InvalidCastException("The error code is out of range");
    }
    return static_cast<Messages::ErrorCode>(code);
}

std::string ErrorMessage::Message() const {
    const auto& list = ErrorList();
    // Only the first two elements matter: a list of three is accepted and its third element
    // ignored.
    if (list.Count() < 2) {
        throw InvalidCastException("An error list must hold a code and a text");
    }
    return BEncoding::Cast<BEncodedString>(list[1])->Text();
}

NodeId ErrorMessage::Id() const { return NodeId(std::vector<uint8_t>()); }

void ErrorMessage::Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) {
    // Qualified because plain Message names this class's text accessor here. It runs first, so the
    // node is marked seen even when the error list turns out to be malformed.
    Messages::Message::Handle(engine, node);
    // Read into a local before the throw, so a bad code is reported ahead of a bad text. Either
    // one replaces the MessageException below with the accessor's own exception.
    const auto code = ErrorCode();
    throw MessageException(code, Message());
}

}  // namespace Zelvano::Dht::Messages
