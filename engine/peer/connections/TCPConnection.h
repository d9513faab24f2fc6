#pragma once

// A peer connection over a TCP socket: outgoing ones are made from a peer's address, incoming ones
// wrap a socket the listener accepted. Create them with std::make_shared.
//
//  - Outgoing connects go only to numeric addresses (a peer's address may hold a host name; no
//    name is looked up here) and bind the engine's local address when one is given, so that
//    several engines on one host (127.0.0.2, 127.0.0.3, ...) are distinct peers.
//  - Reads go through a read-ahead buffer of ReadAheadSize bytes, so that the small reads of the
//    framing (a 4-byte length, then the body) cost one system call per buffer, not two per message.
//  - A send (one buffer or several, gathered) first writes what the socket takes at once on the calling
//  thread (and then completes
//    there); only the rest goes through the socket's strand. Sends must not overlap (peer I/O keeps
//    one on the wire per connection): the bytes of two sends in progress at once may interleave.
//  - TryReceive takes what has arrived on the calling thread (the read-ahead's and Unread's bytes
//    first), without waiting and without the socket's strand; WaitReadable wakes a poller's thread
//    (an engine loop) when there is more, so that thread can wait and read with no I/O thread.
//  - One receive at a time: a second one while the first is running fails (InvalidOperationException).
//  - Dispose closes the socket (pending transfers complete with 0); the socket and this object
//    stay alive until the last completion has run.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/peer/connections/IConnection.h"
#include "platform/net/IoThreadPool.h"
#include "platform/net/TcpSocket.h"

namespace Zelvano::Client::Connections {

class TCPConnection final : public IConnection, public std::enable_shared_from_this<TCPConnection> {
public:
    static constexpr size_t ReadAheadSize = 64 * 1024;

    // An outgoing connection to the URI's host and port, not connected yet. localAddress: the
    // address to connect from (empty, "0.0.0.0" or "::": any).
    explicit TCPConnection(
        const Client::Uri& uri, std::string localAddress = {},
        Rivulo::Platform::Net::IoThreadPool& pool = Rivulo::Platform::Net::IoThreadPool::Shared());
    // A socket the listener accepted (isIncoming true): connected from the start; the end point is
    // the socket's remote address and port.
    TCPConnection(std::shared_ptr<Rivulo::Platform::Net::TcpSocket> socket, bool isIncoming);
    TCPConnection(std::shared_ptr<Rivulo::Platform::Net::TcpSocket> socket, Client::EndPoint endPoint,
                  bool isIncoming);
    ~TCPConnection() override;

    // The end point's address bytes; a host name fails as EndPoint::GetAddressBytes does.
    std::vector<uint8_t> AddressBytes() const override;
    bool Connected() const override;
    bool CanReconnect() const override { return !isIncoming_; }
    bool IsIncoming() const override { return isIncoming_; }
    const Client::EndPoint& EndPoint() const override { return endPoint_; }
    const std::optional<Client::Uri>& Uri() const override { return uri_; }
    int64_t BytesReceived() const override { return bytesReceived_.load(std::memory_order_relaxed); }
    const std::string& LocalAddress() const noexcept { return localAddress_; }
    const std::shared_ptr<Rivulo::Platform::Net::TcpSocket>& Socket() const noexcept { return socket_; }

    // Fails with ConnectionException for a host that is no address literal, a bad port, a closed
    // connection or a socket error, and with OperationCanceledException when the token fires.
    Rivulo::Platform::Task<void> ConnectAsync(Rivulo::Platform::CancellationToken token) override;
    Rivulo::Platform::Task<uint32_t> ReceiveAsync(std::span<uint8_t> buffer, int32_t offset,
                                                  int32_t count) override;
    TryReceiveResult TryReceive(std::span<uint8_t> buffer, uint32_t& received) override;
    // Watches the socket itself (TcpSocket::WaitReadable); false while bytes are buffered here.
    bool WaitReadable(const std::shared_ptr<Rivulo::Platform::ReadinessPoller>& poller,
                      std::function<void()> ready) override;
    Rivulo::Platform::Task<uint32_t> SendAsync(std::span<const uint8_t> buffer, int32_t offset,
                                               int32_t count) override;
    // One gathered write (sendmsg) of the buffers where they are, as SendAsync otherwise.
    Rivulo::Platform::Task<uint32_t> SendGatheredAsync(
        std::span<const std::span<const uint8_t>> buffers) override;

    void Dispose() override;

    // Puts bytes in front of what the next receives return: the bytes of the peer's stream that a
    // handshake step took along (an encrypted handshake's initial payload). Not while a receive is
    // in progress (InvalidOperationException).
    void Unread(std::span<const uint8_t> bytes);

private:
    struct SendOperation;
    // Hands out buffered bytes (Unread's, then the read-ahead's) into target; 0 when none wait.
    // By the receive in progress only.
    size_t TakeBuffered(std::span<uint8_t> target);
    static void WriteMore(const std::shared_ptr<SendOperation>& operation);

    const bool isIncoming_;
    Client::EndPoint endPoint_;
    std::shared_ptr<Rivulo::Platform::Net::TcpSocket> socket_;
    std::optional<Client::Uri> uri_;
    std::string localAddress_;

    mutable std::mutex locker_;
    bool connected_ = false;  // under locker_
    bool disposed_ = false;   // under locker_

    // The read-ahead: bytes [readStart_, readEnd_) arrived and were not handed out yet. Touched by
    // the one receive in progress only.
    std::atomic<bool> receiving_{false};
    std::atomic<int64_t> bytesReceived_{0};
    std::unique_ptr<uint8_t[]> readAhead_;
    // Bytes given back by Unread, handed out before the read-ahead's. Touched by the one receive
    // in progress only.
    std::vector<uint8_t> unread_;
    size_t unreadStart_ = 0;
    size_t readStart_ = 0;
    size_t readEnd_ = 0;
};

}  // namespace Zelvano::Client::Connections
