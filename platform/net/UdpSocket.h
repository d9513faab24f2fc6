#pragma once

// A datagram socket on an IoThreadPool, behind a header free of Asio.
//
//  - Bind, the option setters and the multicast calls are synchronous and safe from any thread;
//    sends and receives start from any thread and complete on an I/O thread of the pool. Handlers
//    of one socket run one at a time. Each pending operation holds the socket, so it lives until
//    its last handler has run even when its owner let go of it earlier.
//  - Every handler is called exactly once, never inside the call that started the operation.
//  - Addresses are numeric only (dotted IPv4 or IPv6 text, no brackets): a host name fails with
//    invalid_argument and nothing is looked up (ResolveIPv4 in HostResolver.h resolves names).
//  - A socket that sends before it was bound binds itself to the unspecified address of the
//    destination's family on an ephemeral port.
//  - "::" binds a dual-stack socket unless BindOptions::v6Only: IPv4 senders show as plain IPv4 and
//    IPv4 destinations are reached through their IPv4-mapped form.
//  - Close is cancel-then-close: a pending receive completes with operation_canceled (see
//    IsAborted), later operations fail with bad_file_descriptor. Closing twice is harmless.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/net/IoThreadPool.h"

namespace Rivulo::Platform::Net {

// What a receive brought besides the bytes.
struct UdpDatagram {
    size_t size = 0;            // bytes written to the buffer
    bool truncated = false;     // the datagram was longer than the buffer; the rest is lost
    std::string senderAddress;  // numeric; an IPv4 sender on a dual-stack socket as plain IPv4
    uint16_t senderPort = 0;
    // The destination address the datagram carried (a local address, or the group of a multicast
    // datagram) and the index of the interface it arrived on; empty and 0 when the kernel said
    // nothing.
    std::string localAddress;
    unsigned interfaceIndex = 0;
};

struct UdpBindOptions {
    bool reuseAddress = true;  // SO_REUSEADDR
    bool v6Only = false;       // only for "::": refuse IPv4 traffic
};

class UdpSocket : public std::enable_shared_from_this<UdpSocket> {
public:
    using SendHandler = std::function<void(std::error_code error, size_t sent)>;
    using ReceiveHandler = std::function<void(std::error_code error, const UdpDatagram& datagram)>;

    // A socket that is not open yet; Bind (or the first send) opens it.
    static std::shared_ptr<UdpSocket> Create(IoThreadPool& pool = IoThreadPool::Shared());
    ~UdpSocket();

    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Opens the socket and binds it to address:port (port 0: an ephemeral one, see LocalPort). An
    // empty address is "0.0.0.0". Fails with invalid_argument for a non-numeric address,
    // already_connected when already bound, the kernel's error otherwise (address_in_use, ...);
    // a failed bind leaves the socket unopened.
    std::error_code Bind(const std::string& address, uint16_t port, UdpBindOptions options = {});

    // Sends one datagram to host:port. The span must stay valid until the handler has run; the
    // vector overload keeps its bytes itself.
    void AsyncSendTo(std::span<const uint8_t> bytes, std::string host, uint16_t port, SendHandler handler);
    void AsyncSendTo(std::vector<uint8_t> bytes, std::string host, uint16_t port, SendHandler handler);

    // Receives the next datagram into the buffer, which must stay valid until the handler has run.
    // Receiving on a socket that is neither bound nor has sent fails with bad_file_descriptor.
    void AsyncReceiveFrom(std::span<uint8_t> buffer, ReceiveHandler handler);

    // Fails pending operations with operation_canceled; the socket stays open.
    void Cancel();
    // Cancel, then close. Idempotent; safe from any thread.
    void Close();
    bool IsOpen() const;

    // The bound end (empty text, port 0 before the socket is open).
    std::string LocalAddress() const;
    uint16_t LocalPort() const;
    bool IsIPv6() const;

    // Multicast. The interface is named by one of its addresses (for an IPv4 socket) or by its
    // index (IPv6; an address is looked up among the host's interfaces); empty or 0 lets the
    // kernel choose. The group's family must match the socket's.
    std::error_code JoinGroup(const std::string& group, const std::string& interfaceAddress = {});
    std::error_code JoinGroup(const std::string& group, unsigned interfaceIndex);
    std::error_code LeaveGroup(const std::string& group, const std::string& interfaceAddress = {});
    std::error_code LeaveGroup(const std::string& group, unsigned interfaceIndex);
    // The interface multicast datagrams leave by.
    std::error_code SetMulticastInterface(const std::string& interfaceAddress);
    std::error_code SetMulticastInterface(unsigned interfaceIndex);
    std::error_code SetMulticastLoopback(bool enabled);
    // IP_MULTICAST_TTL, or the hop limit on IPv6 (0 to 255).
    std::error_code SetMulticastTtl(int ttl);

    // SO_RCVBUF. The kernel may round the size (Linux doubles it); ReceiveBufferSize reads it back
    // (0 when the socket is not open).
    std::error_code SetReceiveBufferSize(int bytes);
    int ReceiveBufferSize() const;

    static bool IsAborted(const std::error_code& error) noexcept;

    struct Impl;

private:
    explicit UdpSocket(IoThreadPool& pool);
    void StartReceive(std::span<uint8_t> buffer, ReceiveHandler handler);

    std::unique_ptr<Impl> impl_;
};

// The index of the interface that holds the numeric address, 0 when none does.
unsigned InterfaceIndexOf(const std::string& address);

}  // namespace Rivulo::Platform::Net
