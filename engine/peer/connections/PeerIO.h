#pragma once

// The peer wire protocol over NetworkIO: the 68-byte handshake, and every later message as a
// 4-byte big-endian length and a body, decrypted in stream order and decoded into a message; and
// messages encoded, encrypted and sent as one buffer.
//
//  - Frames: a length of 0 is a keep-alive; up to MaxMessageLength bytes are received and decoded.
//    A longer frame is accepted only as a bitfield (its first body byte 5) of exactly the size the
//    torrent's piece count needs, or of at most MaxUnknownBitfieldLength + 1 bytes while the
//    metadata is unknown; anything else fails before a body buffer is taken.
//  - Every callback runs exactly once, with (false, null) for any failure: transfer, decryption,
//    a refused length or a frame that does not decode. Body buffers come from
//    BufferManager::Shared() and go back exactly once, before the callback runs.
//  - A connection has at most one message receive at a time: the caller asks for the next one
//    after its callback (it may do so from inside it).
//  - The handshake deadline of NetworkIO ends once the peer's handshake has been received here, or
//    once the steady reception of messages starts (an incoming handshake is read by the
//    encryption check).

#include <any>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/BufferManager.h"
#include "engine/core/ConnectionMonitor.h"
#include "engine/core/RateLimiter.h"
#include "engine/peer/connections/IConnection.h"
#include "engine/peer/encryption/IEncryption.h"

namespace Zelvano::Client {
class IPeerTorrent;
}

namespace Zelvano::Client::Connections {

class PeerIO {
public:
    static constexpr int32_t MaxMessageLength = 65536;
    // The most data one piece message carries within MaxMessageLength (id, index and offset take
    // 9 bytes): the longest block request that is served.
    static constexpr int32_t MaxBlockLength = MaxMessageLength - 9;
    // The largest bitfield accepted while the piece count is unknown (it covers 8 Mi pieces).
    static constexpr int32_t MaxUnknownBitfieldLength = 1 << 20;

    struct ReceiveMessageState {
        Client::Buffer Buffer;  // the frame: length, id and payload
        AsyncMessageReceivedCallback Callback;
        std::shared_ptr<IConnection> Connection;
        std::shared_ptr<Encryption::IEncryption> Decryptor;
        std::shared_ptr<IRateLimiter> RateLimiter;
        std::shared_ptr<IPeerTorrent> Manager;
        std::shared_ptr<ConnectionMonitor> ManagerMonitor;
        std::shared_ptr<ConnectionMonitor> PeerMonitor;
        std::any State;
        std::array<uint8_t, 5> Header{};  // the length and, for long frames, the id
        uint32_t Length = 0;

        void Initialise() noexcept;
    };

    struct SendMessageState {
        Client::Buffer Buffer;
        AsyncIOCallback Callback;
        std::shared_ptr<IConnection> Connection;
        std::any State;
        // Kept for a send that waits behind the one on the wire.
        int32_t Length = 0;
        std::shared_ptr<IRateLimiter> RateLimiter;
        std::shared_ptr<ConnectionMonitor> PeerMonitor;
        std::shared_ptr<ConnectionMonitor> ManagerMonitor;
        // A send of blocks in the clear: Buffer holds the encoded headers (and any other messages),
        // and these are the parts of the stream in turn, the blocks straight from their messages.
        std::vector<std::span<const uint8_t>> Gathered;

        void Initialise() noexcept;
    };

    // Encodes the message (a bundle as one buffer), encrypts it and sends it; the callback receives
    // (succeeded, bytes sent). A failure to encode or encrypt is thrown here, before anything is
    // queued. A message of 0 bytes (an empty bundle) calls back (true, 0) at once.
    // Piece messages sent in the clear (plain text encryption) are not copied: their 13-byte headers
    // are encoded and each block is sent from the message's Data in one gathered write, so Data must
    // stay as it is until the callback.
    // Sends of one connection go out in the order they were asked for, one on the wire at a time:
    // a send asked for while another runs waits, and starts from the completion of the one before
    // it (on the socket's thread, without a trip through the caller's loop). A failed send fails
    // every send waiting behind it. Callbacks run in the order of the sends.
    // ArgumentNullException ("connection", "encryptor", "callback").
    static void EnqueueSendMessage(std::shared_ptr<IConnection> connection,
                                   std::shared_ptr<Encryption::IEncryption> encryptor,
                                   const Messages::PeerMessage& message,
                                   std::shared_ptr<IRateLimiter> rateLimiter,
                                   std::shared_ptr<ConnectionMonitor> peerMonitor,
                                   std::shared_ptr<ConnectionMonitor> managerMonitor,
                                   AsyncIOCallback callback, std::any state = {});

    // Receives the 68-byte handshake (no limiter, not counted) and delivers a HandshakeMessage.
    // ArgumentNullException ("connection", "decryptor", "callback").
    static void EnqueueReceiveHandshake(std::shared_ptr<IConnection> connection,
                                        std::shared_ptr<Encryption::IEncryption> decryptor,
                                        AsyncMessageReceivedCallback callback, std::any state = {});

    // Receives one framed message, counted into `monitor` (the peer's) and `managerMonitor` (the
    // torrent's) and decoded for `manager` (null while no torrent is known).
    // ArgumentNullException ("connection", "decryptor", "callback").
    static void EnqueueReceiveMessage(std::shared_ptr<IConnection> connection,
                                      std::shared_ptr<Encryption::IEncryption> decryptor,
                                      std::shared_ptr<IRateLimiter> rateLimiter,
                                      std::shared_ptr<ConnectionMonitor> monitor,
                                      std::shared_ptr<IPeerTorrent> manager,
                                      std::shared_ptr<ConnectionMonitor> managerMonitor,
                                      AsyncMessageReceivedCallback callback, std::any state = {});

    // Whether a frame of `length` bytes (after its length field) may be taken, and when that
    // depends on its first byte, whether only a bitfield may.
    enum class FrameCheck { Accept, BitfieldOnly, Refuse };
    static FrameCheck CheckFrameLength(uint32_t length, const IPeerTorrent* manager);

private:
    static void LengthReceived(ReceiveMessageState* record, bool succeeded);
    static void IdReceived(ReceiveMessageState* record, bool succeeded);
    static void ReceiveBody(ReceiveMessageState* record, int32_t received);
    static void BodyReceived(ReceiveMessageState* record, bool succeeded, int32_t offset);
    static void HandshakeReceived(ReceiveMessageState* record, bool succeeded, int32_t transferred);
    static void FinishReceive(ReceiveMessageState* record, std::shared_ptr<Messages::PeerMessage> message);
    static void EndSend(SendMessageState* record, bool succeeded, int32_t count);
    // Hands the send to NetworkIO. Should that fail, the sends waiting behind it fail, and the
    // record's own failure is rethrown (`rethrow`, the caller's first send) or called back.
    static void StartSend(SendMessageState* record, bool rethrow);
    static void FailSend(SendMessageState* record) noexcept;
    // The gathered form of a message holding blocks (into the record), or false for any other.
    static bool EncodeGathered(const Messages::PeerMessage& message, int32_t length,
                               SendMessageState& record);
};

}  // namespace Zelvano::Client::Connections
