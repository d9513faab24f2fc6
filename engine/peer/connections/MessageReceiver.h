#pragma once

// Bulk reception of one connection's framed messages (the steady phase, after both handshakes):
// a read takes what the connection has, up to the free room of a buffer of at least BufferSize
// bytes; the new bytes are decrypted in stream order (where a stream cipher transforms received
// bytes, before any framing); then every complete frame in the buffer is checked and decoded on
// the completing thread, and the messages of that read come back in one callback.
//
//  - Frames are refused as PeerIO::CheckFrameLength says (a long frame only as a bitfield of the
//    right size, decided on its id before the buffer grows for it); a refused, undecodable or
//    failed frame ends reception with one failed callback. A frame split over reads waits for
//    its rest.
//  - Bytes are counted into the monitors per complete frame, as PeerIO counts them (the length
//    and small bodies as protocol overhead, bodies of a block or more as data); reads are
//    admitted by the limiter as NetworkIO admits them.
//  - One ReceiveBatch at a time: the next after the callback (it may be called from inside it).
//    Callbacks run on a completion thread and never nest.
//  - TryReceive is the same without waiting, on the calling thread, between the callback of one
//    ReceiveBatch and the next: the messages of what has arrived, or nothing yet (then ReceiveBatch
//    waits for more). Reads under a limit (any limiter that is not unlimited) are left to
//    ReceiveBatch, which meters them.
//  - WaitReadable, after a TryReceive that found nothing, has the poller's thread (the engine loop)
//    woken when more has arrived, for the next TryReceive there; false when reads are metered or
//    the connection cannot, and then ReceiveBatch waits.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/ConnectionMonitor.h"
#include "engine/core/RateLimiter.h"
#include "engine/peer/connections/IConnection.h"
#include "engine/peer/encryption/IEncryption.h"

namespace Zelvano::Client {
class IPeerTorrent;
}

namespace Zelvano::Client::Connections {

class MessageReceiver : public std::enable_shared_from_this<MessageReceiver> {
public:
    static constexpr size_t BufferSize = 256 * 1024;

    // succeeded: at least one message came; false ends reception.
    using BatchCallback =
        std::function<void(bool succeeded, std::vector<std::shared_ptr<Messages::PeerMessage>> messages)>;

    // Create with std::make_shared. ArgumentNullException ("connection", "decryptor").
    MessageReceiver(std::shared_ptr<IConnection> connection, std::shared_ptr<Encryption::IEncryption> decryptor,
                    std::shared_ptr<IRateLimiter> rateLimiter, std::shared_ptr<ConnectionMonitor> peerMonitor,
                    std::shared_ptr<IPeerTorrent> manager, std::shared_ptr<ConnectionMonitor> managerMonitor);

    void ReceiveBatch(BatchCallback callback);

    enum class Parse { Messages, NeedMore, Failed };
    // Messages: at least one came (appended to `messages`); NeedMore: nothing complete has arrived
    // (or reads are metered); Failed: reception ends (as a failed callback would say).
    Parse TryReceive(std::vector<std::shared_ptr<Messages::PeerMessage>>& messages);
    bool WaitReadable(const std::shared_ptr<Rivulo::Platform::ReadinessPoller>& poller, std::function<void()> ready);

private:

    void Read();
    // TryReceive into an empty list.
    Parse TryTake(std::vector<std::shared_ptr<Messages::PeerMessage>>& messages);
    // Moves the frame in progress to the front and makes room for the rest of it.
    void MakeRoom();
    // The bytes just received at end_: decrypted in stream order and taken in. False: they could
    // not be decrypted (logged).
    bool TakeIn(int32_t received);
    void ReadCompleted(bool succeeded, int32_t received);
    // Decodes the complete frames from start_ into `out`.
    Parse TakeFrames(std::vector<std::shared_ptr<Messages::PeerMessage>>& out);
    void Count(uint32_t length, bool longFrame);
    void Complete(bool succeeded, std::vector<std::shared_ptr<Messages::PeerMessage>> messages);

    const std::shared_ptr<IConnection> connection_;
    const std::shared_ptr<Encryption::IEncryption> decryptor_;
    const std::shared_ptr<IRateLimiter> rateLimiter_;
    const std::shared_ptr<ConnectionMonitor> peerMonitor_;
    const std::shared_ptr<IPeerTorrent> manager_;
    const std::shared_ptr<ConnectionMonitor> managerMonitor_;

    // Touched by the one ReceiveBatch in progress only.
    BatchCallback callback_;
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;  // the first byte not yet framed
    size_t end_ = 0;    // the end of the bytes received
};

}  // namespace Zelvano::Client::Connections
