#pragma once

// Peer wire messages: the frame decoder with its registry of message ids, and the bundle that sends
// several messages as one buffer.
//
// Frame: a 4-byte big-endian length L (the bytes that follow it), a 1-byte id, the payload; L = 0 is
// the keep-alive. Decoding takes the frame's bounds from L, never from the bytes that happen to
// follow it in the buffer, and every message checks that its payload has exactly the size it needs,
// so nothing is read past a frame and a frame that does not match its message is refused.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/peer/messages/Message.h"

namespace Zelvano::Client {

class IPeerTorrent;
class PeerId;

// The engine's protocol switches: both extensions are always offered.
struct EngineFeatures {
    static constexpr bool SupportsFastPeer = true;
    static constexpr bool SupportsExtended = true;
};

}  // namespace Zelvano::Client

namespace Zelvano::Client::Messages {

class PeerMessage;

// Makes a new, empty message for the connection's torrent (absent while an incoming connection has
// not named its torrent).
using CreateMessage = std::function<std::shared_ptr<PeerMessage>(IPeerTorrent* manager)>;

class PeerMessage : public Message {
public:
    // Passes the message to the current mode of the peer's torrent. InvalidOperationException when
    // the peer has no torrent yet.
    virtual void Handle(PeerId& id);

    // Diagnostics text.
    virtual std::string ToString() const = 0;
    // The same class and equal fields.
    virtual bool Equals(const PeerMessage& other) const = 0;
    virtual int32_t GetHashCode() const = 0;
    friend bool operator==(const PeerMessage& a, const PeerMessage& b) { return a.Equals(b); }

    // Decodes the frame that starts at `offset`, of which `count` bytes are present. MessageException
    // "A message must contain a 4 byte length prefix" for fewer than 4 bytes, "Incomplete message
    // detected" when the declared length runs past them; ProtocolException "Unknown message
    // received" for an unregistered id. Id 20 goes to the extension decoder. A keep-alive frame
    // gives a KeepAliveMessage.
    static std::shared_ptr<PeerMessage> DecodeMessage(std::span<const uint8_t> buffer, size_t offset, size_t count,
                                                      IPeerTorrent* manager);

    // ArgumentNullException ("creator") for an empty creator; ArgumentException when the id is
    // taken.
    static void Register(uint8_t identifier, CreateMessage creator);

protected:
    PeerMessage() = default;
    PeerMessage(const PeerMessage&) = default;
    PeerMessage& operator=(const PeerMessage&) = default;

    // For decoders of fixed-size payloads: MessageException unless `length` is `expected`.
    static void CheckPayload(size_t length, size_t expected, const char* name);
    // The hash of a text (field-less messages hash their text form).
    static int32_t HashText(const std::string& text) noexcept;
};

// Messages sent back to back as one buffer.
class MessageBundle final : public PeerMessage {
public:
    MessageBundle() = default;
    explicit MessageBundle(std::shared_ptr<PeerMessage> message);

    std::vector<std::shared_ptr<PeerMessage>>& Messages() noexcept { return messages_; }
    const std::vector<std::shared_ptr<PeerMessage>>& Messages() const noexcept { return messages_; }

    int32_t ByteLength() const override;
    // InvalidOperationException: a bundle is never received.
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) override;

    std::string ToString() const override;
    bool Equals(const PeerMessage& other) const override;
    int32_t GetHashCode() const override;

protected:
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override;

private:
    std::vector<std::shared_ptr<PeerMessage>> messages_;
};

}  // namespace Zelvano::Client::Messages
