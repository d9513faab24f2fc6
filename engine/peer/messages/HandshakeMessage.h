#pragma once

// The 68 bytes that open a connection (no length prefix, no id): the protocol string with its length
// byte, 8 reserved bytes carrying the extension-protocol and fast-peer bits, the info hash and the
// peer id. The peer id is kept as its 20 raw bytes: it is not text, and only the bytes compare.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/metainfo/InfoHash.h"
#include "engine/peer/messages/PeerMessage.h"

namespace Zelvano::Client::Messages::Standard {

class HandshakeMessage final : public PeerMessage {
public:
    static constexpr int32_t HandshakeLength = 68;
    static constexpr uint8_t ZeroedBits[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Reserved byte 5 and reserved byte 7.
    static constexpr uint8_t ExtendedMessagingFlag = 0x10;
    static constexpr uint8_t FastPeersFlag = 0x04;
    static constexpr size_t PeerIdLength = 20;

    // The empty object a received handshake is decoded into: 20 zero bytes of info hash, no peer
    // id, the standard protocol string.
    HandshakeMessage();
    explicit HandshakeMessage(bool enableFastPeer);
    HandshakeMessage(const Zelvano::InfoHash& infoHash, std::span<const uint8_t> peerId, std::string_view protocolString);
    HandshakeMessage(const Zelvano::InfoHash& infoHash, std::span<const uint8_t> peerId, std::string_view protocolString,
                     bool enableFastPeer);
    // ProtocolException "The engine does not support fast peer, but fast peer was requested" (or
    // "... extended, but extended ...") when the engine has that feature switched off.
    HandshakeMessage(const Zelvano::InfoHash& infoHash, std::span<const uint8_t> peerId, std::string_view protocolString,
                     bool enableFastPeer, bool enableExtended);

    int32_t ProtocolStringLength() const noexcept { return protocolStringLength_; }
    const std::string& ProtocolString() const noexcept { return protocolString_; }
    const Zelvano::InfoHash& InfoHash() const noexcept { return infoHash_; }
    const std::vector<uint8_t>& PeerId() const noexcept { return peerId_; }
    bool SupportsExtendedMessaging() const noexcept { return extended_; }
    bool SupportsFastPeer() const noexcept { return supportsFastPeer_; }

    // 49 + the protocol string's length: 68 for the standard string and a 20-byte peer id (Encode
    // fails with "Message encoded incorrectly..." for a peer id of another length).
    int32_t ByteLength() const override { return protocolStringLength_ + 49; }
    // Reads 68 bytes: a length byte other than 19 is taken as 19, so the reserved bytes are always
    // at 20 to 27. MessageException when fewer than 68 bytes are given.
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) override;

    // "HandshakeMessage  PeerID <id> FastPeer <True|False>"; bytes of the id outside printable ASCII
    // (and "%") are written as %XX.
    std::string ToString() const override;
    // Info hash, peer id, protocol string and the fast-peer flag (not the extension flag).
    bool Equals(const PeerMessage& other) const override;
    int32_t GetHashCode() const override;

protected:
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override;

private:
    int32_t protocolStringLength_ = 0;
    std::string protocolString_;
    Zelvano::InfoHash infoHash_;
    std::vector<uint8_t> peerId_;
    bool extended_ = false;
    bool supportsFastPeer_ = false;
};

}  // namespace Zelvano::Client::Messages::Standard
