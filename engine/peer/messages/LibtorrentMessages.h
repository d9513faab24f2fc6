#pragma once

// The messages of the extension protocol: the extended handshake, chat, metadata exchange and peer
// exchange. Their dictionaries come from strangers: every decoder checks kinds and ranges and reads
// nothing past its frame.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/BlockSize.h"
#include "engine/peer/messages/ExtensionMessage.h"

namespace Zelvano::BEncoding {
class BEncodedDictionary;
}

namespace Zelvano::Client::Messages::Libtorrent {

// Which extensions the sender offers under which ids, its listening port, how many requests it
// queues, its client name and the size of the torrent's info dictionary. Always extension id 0.
class ExtendedHandshakeMessage final : public ExtensionMessage {
public:
    static constexpr std::string_view MaxRequestKey = "reqq";
    static constexpr std::string_view PortKey = "p";
    static constexpr std::string_view SupportsKey = "m";
    static constexpr std::string_view VersionKey = "v";
    static constexpr std::string_view MetadataSizeKey = "metadata_size";
    static ExtensionSupport Support() { return ExtensionSupport("LT_handshake", 0); }

    // Supports: a copy of what this engine offers; numbers 0, no version.
    ExtendedHandshakeMessage();
    // What the modes send when a peer connects: the torrent's metadata size (0 while it is not
    // known), 250 requests, the engine's user agent and listening port.
    explicit ExtendedHandshakeMessage(const IPeerTorrent& manager);

    int32_t MaxRequests() const noexcept { return maxRequests_; }
    int32_t LocalPort() const noexcept { return localPort_; }
    const ExtensionSupports& Supports() const noexcept { return supports_; }
    const std::string& Version() const noexcept { return version_; }
    int32_t MetadataSize() const noexcept { return metadataSize_; }

    // The dictionary to send; "m" lists what this engine offers (not this message's Supports).
    std::shared_ptr<BEncoding::BEncodedDictionary> Create() const;
    // Replaces Supports with the dictionary's entries, in key order. An entry whose value is not an
    // integer from 0 to 255 is skipped (that extension counts as unsupported).
    void LoadSupports(const BEncoding::BEncodedDictionary& supports);

    int32_t ByteLength() const override;
    // Each key only when present; "reqq" 1 to 2^31-1, "p" 1 to 65535 and "metadata_size" 1 to
    // 2^31-1 are taken, other numbers ignored. A value of the wrong kind, or a payload that is not
    // a dictionary, fails.
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) override;
    std::string ToString() const override { return "ExtendedHandshakeMessage"; }
    bool Equals(const PeerMessage& other) const override;
    int32_t GetHashCode() const override;

protected:
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override;

private:
    int32_t localPort_ = 0;
    int32_t maxRequests_ = 0;
    ExtensionSupports supports_;
    std::string version_;
    int32_t metadataSize_ = 0;
};

class LTChat final : public ExtensionMessage {
public:
    static constexpr std::string_view MessageKey = "msg";
    static ExtensionSupport Support() { return CreateSupport("LT_chat"); }

    LTChat();
    LTChat(uint8_t messageId, std::string_view message);
    // MessageException "LT_chat is not supported by this peer" when the peer did not announce it.
    LTChat(const ExtensionSupports& peerSupports, std::string_view message);

    // The "msg" text; KeyNotFoundException when a received dictionary has none.
    std::string Message() const;
    void SetMessage(std::string_view message);

    int32_t ByteLength() const override;
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) override;
    std::string ToString() const override { return "LTChat"; }
    bool Equals(const PeerMessage& other) const override;
    int32_t GetHashCode() const override;

protected:
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override;

private:
    std::shared_ptr<BEncoding::BEncodedDictionary> messageDict_;
};

// Metadata exchange: requests for, pieces of and refusals of a torrent's info dictionary, cut into
// pieces of 16384 bytes.
class LTMetadata final : public ExtensionMessage {
public:
    static constexpr std::string_view MessageTypeKey = "msg_type";
    static constexpr std::string_view PieceKey = "piece";
    static constexpr std::string_view TotalSizeKey = "total_size";
    static constexpr int32_t BlockSize = kBlockSize;
    static ExtensionSupport Support() { return CreateSupport("ut_metadata"); }

    enum class eMessageType : int32_t { Request = 0, Data = 1, Reject = 2 };

    LTMetadata();
    // Request or Reject; ArgumentNullException ("metadata") for Data, which needs the metadata.
    LTMetadata(const ExtensionSupports& peerSupports, eMessageType type, int32_t piece);
    LTMetadata(const ExtensionSupports& peerSupports, eMessageType type, int32_t piece,
               std::span<const uint8_t> metadata);
    // `metadata` is the whole info dictionary; a Data message keeps a copy of its own piece and
    // announces the whole size. ArgumentOutOfRangeException ("piece") for a piece outside it.
    LTMetadata(uint8_t extensionId, eMessageType type, int32_t piece, std::span<const uint8_t> metadata);

    int32_t Piece() const noexcept { return piece_; }
    // The bytes of this message's piece (empty unless Data).
    const std::vector<uint8_t>& MetadataPiece() const noexcept { return metadata_; }
    // Received values other than the three are kept; the mode refuses them.
    eMessageType MetadataMessageType() const noexcept { return messageType_; }

    int32_t ByteLength() const override;
    // "msg_type" and "piece" (0 or more) are required. A Data message needs "total_size" above
    // 16384 × piece and exactly min(total_size − 16384 × piece, 16384) bytes after the dictionary;
    // anything else is MessageException.
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) override;
    std::string ToString() const override;
    bool Equals(const PeerMessage& other) const override;
    int32_t GetHashCode() const override;

protected:
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override;

private:
    std::shared_ptr<BEncoding::BEncodedDictionary> dict_;
    eMessageType messageType_ = eMessageType::Request;
    int32_t piece_ = 0;
    std::vector<uint8_t> metadata_;
};

// Peer exchange: compact peers added and dropped since the last message. All six strings are
// always present (empty when there is nothing to report).
class PeerExchangeMessage final : public ExtensionMessage {
public:
    static constexpr std::string_view AddedKey = "added";
    static constexpr std::string_view AddedDotFKey = "added.f";
    static constexpr std::string_view DroppedKey = "dropped";
    static constexpr std::string_view Added6Key = "added6";
    static constexpr std::string_view Added6DotFKey = "added6.f";
    static constexpr std::string_view Dropped6Key = "dropped6";
    static ExtensionSupport Support() { return CreateSupport("ut_pex"); }

    using Bytes = std::span<const uint8_t>;

    PeerExchangeMessage();
    PeerExchangeMessage(uint8_t messageId, Bytes added, Bytes addedDotF, Bytes dropped, Bytes added6,
                        Bytes added6DotF, Bytes dropped6);
    PeerExchangeMessage(const ExtensionSupports& peerSupports, Bytes added, Bytes addedDotF, Bytes dropped, Bytes added6,
                        Bytes added6DotF, Bytes dropped6);

    void Initialise(Bytes added, Bytes addedDotF, Bytes dropped, Bytes added6, Bytes added6DotF, Bytes dropped6);

    // Views into the message's dictionary, valid until it changes.
    Bytes Added() const { return Get(AddedKey); }
    Bytes AddedDotF() const { return Get(AddedDotFKey); }
    Bytes Dropped() const { return Get(DroppedKey); }
    Bytes Added6() const { return Get(Added6Key); }
    Bytes Added6DotF() const { return Get(Added6DotFKey); }
    Bytes Dropped6() const { return Get(Dropped6Key); }
    void SetAdded(Bytes value) { Set(AddedKey, value); }
    void SetAddedDotF(Bytes value) { Set(AddedDotFKey, value); }
    void SetDropped(Bytes value) { Set(DroppedKey, value); }
    void SetAdded6(Bytes value) { Set(Added6Key, value); }
    void SetAdded6DotF(Bytes value) { Set(Added6DotFKey, value); }
    void SetDropped6(Bytes value) { Set(Dropped6Key, value); }

    int32_t ByteLength() const override;
    // A dictionary whose six keys, where present, hold strings; missing ones become empty.
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) override;
    // "PeerExchangeMessage: {0} peers", {0} = added ÷ 6 + added6 ÷ 18.
    std::string ToString() const override;
    bool Equals(const PeerMessage& other) const override;
    int32_t GetHashCode() const override;

protected:
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override;

private:
    Bytes Get(std::string_view key) const;
    void Set(std::string_view key, Bytes value);

    std::shared_ptr<BEncoding::BEncodedDictionary> peerDict_;
};

}  // namespace Zelvano::Client::Messages::Libtorrent
