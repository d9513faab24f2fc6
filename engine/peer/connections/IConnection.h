#pragma once

// One peer connection as peer I/O sees it (TCP peers, web seeds), and the completions of its
// transfers.
//
// Connections are held by std::shared_ptr: every transfer in progress holds its connection, so a
// connection lives until the last completion on it has run. Besides the interface, each connection
// carries peer I/O's own bookkeeping for it (IO()): its reusable transfer records and its
// deadlines, so that transfers on different connections share no lock.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "engine/core/EndPoint.h"
#include "engine/core/peers/IPeerConnection.h"
#include "engine/core/peers/Uri.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Task.h"

namespace Rivulo::Platform {
class ReadinessPoller;
}

namespace Zelvano::Client::Messages {
class PeerMessage;
}

namespace Zelvano::Client::Connections {

namespace Detail {
class ConnectionIO;
}

// A transfer or connect finished: succeeded, the bytes moved (0 on failure), the caller's state.
using AsyncIOCallback = std::function<void(bool succeeded, int32_t transferred, const std::any& state)>;
// A message receive finished: succeeded, the message (null on failure), the caller's state.
using AsyncMessageReceivedCallback = std::function<void(
    bool succeeded, std::shared_ptr<Messages::PeerMessage> message, const std::any& state)>;

class IConnection : public IPeerConnection {
public:
    IConnection();
    ~IConnection() override;

    IConnection(const IConnection&) = delete;
    IConnection& operator=(const IConnection&) = delete;

    // AddressBytes and Dispose come from IPeerConnection. After Dispose, transfers complete with 0.

    virtual bool Connected() const = 0;
    virtual bool CanReconnect() const = 0;
    virtual bool IsIncoming() const = 0;
    virtual const Client::EndPoint& EndPoint() const = 0;

    // Completes when connected; fails on an error, and with OperationCanceledException when the
    // token fires first.
    virtual Rivulo::Platform::Task<void> ConnectAsync(Rivulo::Platform::CancellationToken token) = 0;
    // Receives at most `count` bytes into buffer[offset...] and completes with how many came; 0 when
    // nothing can be received (not connected, closed, end of stream). A socket error fails the task.
    // A range outside the buffer is ArgumentOutOfRangeException, thrown at once. The bytes must
    // stay valid until the task has finished.
    virtual Rivulo::Platform::Task<uint32_t> ReceiveAsync(std::span<uint8_t> buffer, int32_t offset,
                                                          int32_t count) = 0;
    // Sends the `count` bytes at buffer[offset] and completes with `count`; 0 when not connected or
    // closed. A socket error fails the task. Ranges and lifetime as for ReceiveAsync.
    virtual Rivulo::Platform::Task<uint32_t> SendAsync(std::span<const uint8_t> buffer, int32_t offset,
                                                       int32_t count) = 0;

    // Sends the buffers in turn, as one stream of bytes, and completes with their total; as SendAsync
    // otherwise. A connection with a gathered write sends them from where they are; this default
    // joins them into one buffer first. The buffers must stay valid until the task has finished;
    // the list itself may go at once.
    virtual Rivulo::Platform::Task<uint32_t> SendGatheredAsync(
        std::span<const std::span<const uint8_t>> buffers);

    // What a receive tried without waiting found.
    enum class TryReceiveResult {
        Received,     // `received` bytes came (at least one)
        NothingYet,   // nothing has arrived yet (or a receive is pending): wait with ReceiveAsync
        Ended,        // nothing can be received any more (closed, end of stream, a socket error)
        Unsupported,  // this kind of connection has no such receive: use ReceiveAsync
    };
    // Receives what has arrived, at most buffer.size() bytes, on the calling thread and without
    // waiting. Not while a ReceiveAsync is in progress (InvalidOperationException). The default:
    // Unsupported.
    virtual TryReceiveResult TryReceive(std::span<uint8_t> buffer, uint32_t& received);
    // Hands `ready` to the poller's thread once a TryReceive has something to tell (bytes, or the
    // end), one-shot; the connection's Dispose counts as the end. False, and nothing watched, when
    // this connection cannot (then wait with ReceiveAsync), holds bytes already, or is closed. Not
    // while a receive is in progress. The default: false.
    virtual bool WaitReadable(const std::shared_ptr<Rivulo::Platform::ReadinessPoller>& poller,
                              std::function<void()> ready);

    // The address an outgoing connection was made for; none for an accepted one.
    virtual const std::optional<Client::Uri>& Uri() const = 0;
    // Bytes received from the peer so far (0 where the kind does not count them). Any thread.
    virtual int64_t BytesReceived() const { return 0; }
    // Connections are numbered in the order they were made (an accepted one: in the order of
    // acceptance), whichever thread later gets to handle them.
    uint64_t Serial() const noexcept { return serial_; }

    // Peer I/O's bookkeeping for this connection.
    Detail::ConnectionIO& IO() noexcept { return *io_; }

private:
    std::unique_ptr<Detail::ConnectionIO> io_;
    uint64_t serial_;
};

}  // namespace Zelvano::Client::Connections
