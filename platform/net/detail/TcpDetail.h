#pragma once

// For platform/net sources only: the Asio side of TcpSocket and TcpListener.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/net/TcpSocket.h"
#include "platform/net/detail/Asio.h"

namespace Rivulo::Platform::Net {

struct TcpSocket::Impl {
    explicit Impl(boost::asio::io_context& context)
        : strand(boost::asio::make_strand(context)), socket(strand) {}

    // Remembers both ends and the descriptor once the socket is connected; on the strand.
    void RecordEndpoints();
    // Under descriptorMutex. While a poller watches the connected socket and no asio operation is
    // pending, the descriptor leaves the I/O threads' reactor (whose edge-triggered registration
    // would wake an I/O thread for every arrival nobody there waits for); it comes back before the
    // next asio operation. Detach does nothing when it cannot.
    void Detach();
    boost::system::error_code Attach();

    boost::asio::strand<boost::asio::io_context::executor_type> strand;
    boost::asio::ip::tcp::socket socket;  // only touched on the strand
    bool closed = false;                  // on the strand

    // For TryWriteSome and TryReadSome, off the strand: the connected socket's descriptor (-1
    // before the connect and after the close), and the AsyncWriteSome and AsyncReadSome calls not
    // yet completed.
    std::mutex descriptorMutex;
    int descriptor = -1;      // under descriptorMutex
    bool closeAsked = false;  // under descriptorMutex: Close was called
    bool detached = false;  // under descriptorMutex: the descriptor is ours, not the reactor's
    bool v6 = false;        // under descriptorMutex: its family, to give it back
    // The watch WaitReadable armed last (under descriptorMutex); Close fires it before the close.
    std::shared_ptr<ReadinessPoller> watchPoller;
    uint64_t watchKey = 0;
    std::atomic<int32_t> writesPending{0};
    std::atomic<int32_t> readsPending{0};

    mutable std::mutex endpointMutex;
    std::string remoteAddress;
    uint16_t remotePort = 0;
    std::string localAddress;
    uint16_t localPort = 0;
};

namespace Detail {

std::error_code ToStd(const boost::system::error_code& error);
// The address as text; an IPv4-mapped IPv6 address as plain IPv4.
std::string AddressText(const boost::asio::ip::address& address);

}  // namespace Detail

}  // namespace Rivulo::Platform::Net
