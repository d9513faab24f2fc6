/*
 * Turns four kinds of extension message into bencoded dictionaries inside a frame and back. Each
 * class derives its size and its encoding from the same dictionary, so ByteLength and EncodeCore
 * must keep using the same source and the same count of trailing bytes. Chat and peer exchange
 * store the dictionary itself, the handshake stores plain fields and builds one on demand, and the
 * metadata message keeps both, with raw bytes after the dictionary for data pieces. Messages to a
 * peer look up their extension id in the list that peer announced.
 */
#include "engine/peer/messages/LibtorrentMessages.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "engine/core/EngineSettings.h"
#include "engine/peer/IPeerTorrent.h"
#include "engine/metainfo/BEncoding.h"
#include "engine/metainfo/Torrent.h"
#include "engine/peer/messages/MessageException.h"

namespace Zelvano::Client::Messages::Libtorrent {

using BEncoding::BEncodedDictionary;
using BEncoding::BEncodedNumber;
using BEncoding::BEncodedString;
using BEncoding::BEncodedValue;

namespace {

// Held as 64 bits so that limits are compared with decoded numbers before anything is narrowed.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Serves the messages whose payload is a dictionary alone. LTMetadata decodes for itself because
// it must know where the dictionary ends.
std::shared_ptr<BEncodedDictionary> DecodeDictionary(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    return BEncodedValue::Decode<BEncodedDictionary>(buffer, offset, length, false);
}

// The number under `key`, when the key is present; a value of another kind fails.
std::optional<int64_t> NumberAt(const BEncodedDictionary& dict, std::string_view key) {
    auto value = dict.TryGetValue(key);
    if (!value) {
        return std::nullopt;
    }
    return BEncoding::Cast<BEncodedNumber>(value)->Number();
}

// The number under `key` when present and in [min, max].
std::optional<int32_t> NumberIn(const BEncodedDictionary& dict, std::string_view key, int64_t min, int64_t max) {
    // Only a missing or out-of-range number gives nullopt; a value of the wrong kind still throws
    // from NumberAt. The cast below loses nothing as long as callers keep min and max within
    // int32_t, as they do now.
    auto number = NumberAt(dict, key);
    if (!number || *number < min || *number > max) {
        return std::nullopt;
    }
    return static_cast<int32_t>(*number);
}

std::shared_ptr<BEncodedString> StringOf(std::span<const uint8_t> bytes) {
    return std::make_shared<BEncodedString>(bytes);
}

int32_t HashBytes(std::span<const uint8_t> bytes) noexcept {
    // Unsigned arithmetic wraps modulo 2^32, where overflow of a signed type would be undefined.
    // Empty input returns the starting value.
    uint32_t hash = 2166136261u;
    for (uint8_t b : bytes) {
        hash = (hash ^ b) * 16777619u;
    }
    return static_cast<int32_t>(hash);
}

}  // namespace

// ExtendedHandshakeMessage.

ExtendedHandshakeMessage::ExtendedHandshakeMessage()
    : ExtensionMessage(Support().MessageId()), supports_(SupportedMessages()) {}

// The delegated constructor sets the id and the supported list first; the body then fills in only
// what depends on the torrent and the settings.
ExtendedHandshakeMessage::ExtendedHandshakeMessage(const IPeerTorrent& manager) : ExtendedHandshakeMessage() {
    // The local shared pointer keeps the torrent alive while its metadata is measured. It is null
    // while there is no torrent, which gives size 0.
    std::shared_ptr<const Common::Torrent> torrent = manager.Torrent();
    metadataSize_ = torrent ? static_cast<int32_t>(std::min<size_t>(torrent->Metadata().size(), kInt32Max)) : 0;
    maxRequests_ = 250;
    version_ = manager.EngineSettings().UserAgent().value_or("");
    localPort_ = manager.EngineSettings().ListenPort();
}

std::shared_ptr<BEncodedDictionary> ExtendedHandshakeMessage::Create() const {
    // ByteLength calls Create as well, so with the feature compiled out even asking for the size
    // throws.
    if constexpr (!EngineFeatures::SupportsExtended) {
        throw MessageException("Libtorrent extension messages not supported");
    }
    auto supports = std::make_shared<BEncodedDictionary>();
    for (const auto& support : SupportedMessages()) {
        supports->Set(support.Name(), std::make_shared<BEncodedNumber>(support.MessageId()));
    }
    auto dict = std::make_shared<BEncodedDictionary>();
    dict->Set(MaxRequestKey, std::make_shared<BEncodedNumber>(maxRequests_));
    dict->Set(VersionKey, std::make_shared<BEncodedString>(version_));
    dict->Set(PortKey, std::make_shared<BEncodedNumber>(localPort_));
    dict->Set(SupportsKey, supports);
    dict->Set(MetadataSizeKey, std::make_shared<BEncodedNumber>(metadataSize_));
    return dict;
}

void ExtendedHandshakeMessage::LoadSupports(const BEncodedDictionary& supports) {
    // Entries are gathered in a local list and moved in at the end, so names from an earlier list
    // do not survive and a throw on the way leaves the old list in place.
    ExtensionSupports loaded;
    for (const auto& [name, value] : supports) {
        // An id that is not a byte would alias another extension if cut down: the extension is
        // taken as not supported instead.
        auto id = BEncoding::TryCast<BEncodedNumber>(value);
        // The range is tested on the full number: 256 cut down to a byte would become 0, the id of
        // the handshake itself.
        if (!id || id->Number() < 0 || id->Number() > 255) {
            continue;
        }
        loaded.emplace_back(name.Text(), static_cast<uint8_t>(id->Number()));
    }
    supports_ = std::move(loaded);
}

int32_t ExtendedHandshakeMessage::ByteLength() const { return DictionaryFrameLength(*Create(), 0); }

// Fields whose key is absent, or whose number is out of range, keep the value they had before the
// call. With "p" = 70000, for example, localPort_ is left as it was. Nothing is reset first, so
// decoding into a used object mixes old and new values.
void ExtendedHandshakeMessage::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    auto dict = DecodeDictionary(buffer, offset, length);
    if (auto reqq = NumberIn(*dict, MaxRequestKey, 1, kInt32Max)) {
        maxRequests_ = *reqq;
    }
    if (auto version = dict->TryGetValue(VersionKey)) {
        // Unlike an out-of-range number, a version that is not a string is not skipped: the cast
        // fails and ends the decoding.
        version_ = BEncoding::Cast<BEncodedString>(version)->Text();
    }
    if (auto port = NumberIn(*dict, PortKey, 1, 65535)) {
        localPort_ = *port;
    }
    if (auto supports = dict->TryGetValue(SupportsKey)) {
        LoadSupports(*BEncoding::Cast<BEncodedDictionary>(supports));
    }
    if (auto size = NumberIn(*dict, MetadataSizeKey, 1, kInt32Max)) {
        metadataSize_ = *size;
    }
}

bool ExtendedHandshakeMessage::Equals(const PeerMessage& other) const {
    auto* that = dynamic_cast<const ExtendedHandshakeMessage*>(&other);
    return that != nullptr && that->localPort_ == localPort_ && that->maxRequests_ == maxRequests_ &&
           that->supports_ == supports_ && that->version_ == version_ && that->metadataSize_ == metadataSize_;
}

int32_t ExtendedHandshakeMessage::GetHashCode() const {
    // Only the number of supported extensions enters the hash. Equal lists have equal sizes, so
    // equal messages still hash alike, and Equals separates lists that differ in content.
    return localPort_ ^ maxRequests_ ^ metadataSize_ ^ HashText(version_) ^ static_cast<int32_t>(supports_.size());
}

int32_t ExtendedHandshakeMessage::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    // A handshake always goes under id 0.
    return WriteDictionaryFrame(buffer, offset, *Create(), Support().MessageId(), 0);
}

// LTChat.

LTChat::LTChat() : ExtensionMessage(Support().MessageId()), messageDict_(std::make_shared<BEncodedDictionary>()) {}

LTChat::LTChat(uint8_t messageId, std::string_view message)
    : ExtensionMessage(messageId), messageDict_(std::make_shared<BEncodedDictionary>()) {
    // The dictionary is created in the initialiser list because SetMessage writes straight into
    // it.
    SetMessage(message);
}

// The id comes from the peer's own list, since the receiver recognises an extension by the number
// it announced for it.
LTChat::LTChat(const ExtensionSupports& peerSupports, std::string_view message)
    : LTChat(peerSupports.MessageId(Support()), message) {}

std::string LTChat::Message() const { return BEncoding::Cast<BEncodedString>((*messageDict_)[MessageKey])->Text(); }

void LTChat::SetMessage(std::string_view message) {
    messageDict_->Set(MessageKey, std::make_shared<BEncodedString>(message));
}

int32_t LTChat::ByteLength() const { return DictionaryFrameLength(*messageDict_, 0); }

// Checks only that the payload is a dictionary. Whether "msg" exists and is a string comes out
// later, when Message() is called.
void LTChat::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    messageDict_ = DecodeDictionary(buffer, offset, length);
}

bool LTChat::Equals(const PeerMessage& other) const {
    auto* that = dynamic_cast<const LTChat*>(&other);
    // The whole dictionary is compared, so extra keys sent by a peer make two chats with the same
    // text unequal.
    return that != nullptr && that->ExtensionId() == ExtensionId() && that->messageDict_->Equals(*messageDict_);
}

int32_t LTChat::GetHashCode() const { return messageDict_->GetHashCode(); }

int32_t LTChat::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    if constexpr (!EngineFeatures::SupportsExtended) {
        throw MessageException("Libtorrent extension messages not supported");
    }
    // Runs before the first write, so if it throws the buffer has not been touched.
    CheckSendable();
    return WriteDictionaryFrame(buffer, offset, *messageDict_, ExtensionId(), 0);
}

// LTMetadata.

namespace {

// The total size goes in for Data alone; for other types the argument is ignored and callers pass
// 0.
std::shared_ptr<BEncodedDictionary> MetadataDictionary(LTMetadata::eMessageType type, int32_t piece,
                                                       int64_t totalSize) {
    auto dict = std::make_shared<BEncodedDictionary>();
    dict->Set(LTMetadata::MessageTypeKey, std::make_shared<BEncodedNumber>(static_cast<int32_t>(type)));
    dict->Set(LTMetadata::PieceKey, std::make_shared<BEncodedNumber>(piece));
    if (type == LTMetadata::eMessageType::Data) {
        dict->Set(LTMetadata::TotalSizeKey, std::make_shared<BEncodedNumber>(totalSize));
    }
    return dict;
}

}  // namespace

LTMetadata::LTMetadata()
    : ExtensionMessage(Support().MessageId()), dict_(MetadataDictionary(eMessageType::Request, 0, 0)) {}

LTMetadata::LTMetadata(const ExtensionSupports& peerSupports, eMessageType type, int32_t piece)
    : ExtensionMessage(peerSupports.MessageId(Support())), messageType_(type), piece_(piece) {
    // This overload has no bytes to send, so Data is refused before dict_ is built. For the other
    // types metadata_ stays empty.
    if (type == eMessageType::Data) {
        throw ArgumentNullException("metadata");
    }
    dict_ = MetadataDictionary(type, piece, 0);
}

LTMetadata::LTMetadata(const ExtensionSupports& peerSupports, eMessageType type, int32_t piece, std::span<const uint8_t> metadata)
    : LTMetadata(peerSupports.MessageId(Support()), type, piece, metadata) {}

LTMetadata::LTMetadata(uint8_t extensionId, eMessageType type, int32_t piece, std::span<const uint8_t> metadata)
    : ExtensionMessage(extensionId), messageType_(type), piece_(piece) {
    int64_t totalSize = 0;
    if (type == eMessageType::Data) {
        // The product is taken in 64 bits because a large piece number times 16384 does not fit in
        // 32. With 40000 bytes of metadata, piece 2 starts at 32768 and piece 3 at 49152, which is
        // past the end and throws. Empty metadata has no valid piece, not even 0.
        const int64_t start = int64_t{BlockSize} * piece;
        if (piece < 0 || start >= static_cast<int64_t>(metadata.size())) {
            throw ArgumentOutOfRangeException("piece");
        }
        // The last piece may be short: for piece 2 of 40000 bytes, min(40000 - 32768, 16384) gives
        // 7232.
        const size_t count = std::min<size_t>(metadata.size() - static_cast<size_t>(start), BlockSize);
        auto bytes = metadata.subspan(static_cast<size_t>(start), count);
        metadata_.assign(bytes.begin(), bytes.end());
        totalSize = static_cast<int64_t>(metadata.size());
    }
    // For types other than Data neither the piece number nor the metadata has been checked or used
    // up to here, and totalSize is still 0.
    dict_ = MetadataDictionary(type, piece, totalSize);
}

int32_t LTMetadata::ByteLength() const {
    // Raw bytes follow the dictionary only in a Data message. EncodeCore passes the same count,
    // and the two have to agree for the announced size to match what is written.
    const size_t extra = messageType_ == eMessageType::Data ? metadata_.size() : 0;
    return DictionaryFrameLength(*dict_, extra);
}

void LTMetadata::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    if (offset > buffer.size() || length > buffer.size() - offset) {
        throw IndexOutOfRangeException();
    }
    // Narrowing the view to this message matters further down: the raw byte count is taken from
    // the end of the frame, so bytes of a following message must not be in it.
    auto frame = buffer.subspan(offset, length);
    // The document form also reports how many bytes the dictionary took, which is where the raw
    // piece begins.
    BEncoding::DecodeResult result = BEncodedValue::DecodeDocument(frame, {.Strict = false});
    auto dict = BEncoding::Cast<BEncodedDictionary>(result.Value);

    auto type = NumberAt(*dict, MessageTypeKey);
    auto piece = NumberAt(*dict, PieceKey);
    if (!type || *type < std::numeric_limits<int32_t>::min() || *type > kInt32Max) {
        throw MessageException("Invalid LTMetadata: no message type");
    }
    if (!piece || *piece < 0 || *piece > kInt32Max) {
        throw MessageException("Invalid LTMetadata: no valid piece");
    }
    // The enum has a fixed int32_t base, so any number that passed the range check can be held,
    // including ones with no enumerator such as 7.
    auto messageType = static_cast<eMessageType>(*type);
    std::vector<uint8_t> metadata;
    int64_t totalSize = 0;
    if (messageType == eMessageType::Data) {
        auto total = NumberAt(*dict, TotalSizeKey);
        // The piece is at most 2^31-1 here, so the 64-bit product cannot overflow.
        const int64_t start = int64_t{BlockSize} * *piece;
        if (!total || *total <= 0 || start >= *total) {
            throw MessageException("Invalid LTMetadata: piece outside the metadata");
        }
        const auto expected = static_cast<size_t>(std::min<int64_t>(*total - start, BlockSize));
        const size_t raw = frame.size() - result.BytesRead;
        // The size must match exactly, not just suffice. With total_size 40000, piece 0 needs
        // 16384 raw bytes and piece 2 needs 7232; one more or one less is refused.
        if (raw != expected) {
            throw MessageException("Invalid LTMetadata: " + std::to_string(raw) + " bytes of data for " +
                                   std::to_string(expected));
        }
        auto bytes = frame.subspan(result.BytesRead);
        metadata.assign(bytes.begin(), bytes.end());
        totalSize = *total;
    }
    // Members are assigned only after every check has passed, so a refused message leaves the
    // object as it was.
    messageType_ = messageType;
    piece_ = static_cast<int32_t>(*piece);
    metadata_ = std::move(metadata);
    // The dictionary is rebuilt from the checked values instead of keeping the received one, so
    // unknown keys are dropped and do not reappear when the message is encoded again.
    dict_ = MetadataDictionary(messageType_, piece_, totalSize);
}

std::string LTMetadata::ToString() const {
    return "LTMetadata Type " + std::to_string(static_cast<int32_t>(messageType_)) + " Piece " +
           std::to_string(piece_);
}

bool LTMetadata::Equals(const PeerMessage& other) const {
    auto* that = dynamic_cast<const LTMetadata*>(&other);
    return that != nullptr && that->ExtensionId() == ExtensionId() && that->messageType_ == messageType_ &&
           that->piece_ == piece_ && that->metadata_ == metadata_;
}

int32_t LTMetadata::GetHashCode() const {
    // The extension id that Equals also compares is left out. That can only cause extra
    // collisions, not different hashes for equal messages.
    return static_cast<int32_t>(messageType_) ^ piece_ ^ HashBytes(metadata_);
}

int32_t LTMetadata::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    if constexpr (!EngineFeatures::SupportsExtended) {
        throw MessageException("Libtorrent extension messages not supported");
    }
    CheckSendable();
    const bool data = messageType_ == eMessageType::Data;
    size_t at = offset;
    // The size of the raw piece is handed over here although the bytes themselves are written
    // afterwards, directly behind the dictionary.
    at += WriteDictionaryFrame(buffer, at, *dict_, ExtensionId(), data ? metadata_.size() : 0);
    if (data) {
        at += Write(buffer, at, metadata_);
    }
    return static_cast<int32_t>(at - offset);
}

// PeerExchangeMessage.

PeerExchangeMessage::PeerExchangeMessage()
    : ExtensionMessage(Support().MessageId()), peerDict_(std::make_shared<BEncodedDictionary>()) {}

PeerExchangeMessage::PeerExchangeMessage(uint8_t messageId, Bytes added, Bytes addedDotF, Bytes dropped,
                                         Bytes added6, Bytes added6DotF, Bytes dropped6)
    : ExtensionMessage(messageId), peerDict_(std::make_shared<BEncodedDictionary>()) {
    // Initialise stores through peerDict_, so the dictionary has to exist before this call.
    Initialise(added, addedDotF, dropped, added6, added6DotF, dropped6);
}

PeerExchangeMessage::PeerExchangeMessage(const ExtensionSupports& peerSupports, Bytes added, Bytes addedDotF, Bytes dropped,
                                         Bytes added6, Bytes added6DotF, Bytes dropped6)
    : PeerExchangeMessage(peerSupports.MessageId(Support()), added, addedDotF, dropped, added6, added6DotF,
                          dropped6) {}

void PeerExchangeMessage::Initialise(Bytes added, Bytes addedDotF, Bytes dropped, Bytes added6, Bytes added6DotF,
                                     Bytes dropped6) {
    // All six keys are set even when a span is empty, because Get indexes the dictionary directly
    // and expects each key to be there.
    Set(AddedKey, added);
    Set(AddedDotFKey, addedDotF);
    Set(DroppedKey, dropped);
    Set(Added6Key, added6);
    Set(Added6DotFKey, added6DotF);
    Set(Dropped6Key, dropped6);
}

PeerExchangeMessage::Bytes PeerExchangeMessage::Get(std::string_view key) const {
    // The span points into the string held by the dictionary. Set puts a new string under the key,
    // so a view fetched before must not be used afterwards.
    return BEncoding::Cast<BEncodedString>((*peerDict_)[key])->Span();
}

void PeerExchangeMessage::Set(std::string_view key, Bytes value) { peerDict_->Set(key, StringOf(value)); }

int32_t PeerExchangeMessage::ByteLength() const { return DictionaryFrameLength(*peerDict_, 0); }

void PeerExchangeMessage::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    // Work is done on a local dictionary that replaces peerDict_ only at the end; a value of the
    // wrong kind throws before the current content is lost.
    auto dict = DecodeDictionary(buffer, offset, length);
    for (std::string_view key : {AddedKey, AddedDotFKey, DroppedKey, Added6Key, Added6DotFKey, Dropped6Key}) {
        if (auto value = dict->TryGetValue(key)) {
            BEncoding::Cast<BEncodedString>(value);  // a peer list of another kind is refused
        } else {
            // The empty string lets the accessors work on a message whose sender left the key out.
            // It also becomes part of what is encoded and compared.
            dict->Set(key, std::make_shared<BEncodedString>());
        }
    }
    peerDict_ = std::move(dict);
}

std::string PeerExchangeMessage::ToString() const {
    auto count = [this](std::string_view key, size_t size) -> size_t {
        auto value = BEncoding::TryCast<BEncodedString>(peerDict_->TryGetValue(key));
        // Integer division drops an incomplete last entry: 13 bytes of "added" count as 2 peers,
        // and with 18 bytes of "added6" the total is 3. A value that is not a string counts as 0,
        // so printing does not fail on it.
        return value ? value->Span().size() / size : 0;
    };
    return "PeerExchangeMessage: " + std::to_string(count(AddedKey, 6) + count(Added6Key, 18)) + " peers";
}

bool PeerExchangeMessage::Equals(const PeerMessage& other) const {
    auto* that = dynamic_cast<const PeerExchangeMessage*>(&other);
    // Keys beyond the six known ones stay in the dictionary after decoding and take part in this
    // comparison.
    return that != nullptr && that->ExtensionId() == ExtensionId() && that->peerDict_->Equals(*peerDict_);
}

int32_t PeerExchangeMessage::GetHashCode() const { return peerDict_->GetHashCode(); }

int32_t PeerExchangeMessage::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    CheckSendable();
    return WriteDictionaryFrame(buffer, offset, *peerDict_, ExtensionId(), 0);
}

}  // namespace Zelvano::Client::Messages::Libtorrent
