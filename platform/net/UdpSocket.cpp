/*
 * Puts a UDP socket on an Asio strand, with one mutex guarding the socket because most calls act
 * at once on the caller's thread while completions arrive on the strand. A socket opens either in
 * Bind or in its first send, which fixes its family, so Bind has to come before any send, and the
 * multicast and buffer options need one of the two first. Receiving waits for readability through
 * Asio, then reads by hand with recvmsg to learn each datagram's destination address and
 * interface. Handlers run on the strand without the mutex held, so they may call back into the
 * socket. Close is final.
 */
#include "platform/net/UdpSocket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/net/TcpSocket.h"
#include "platform/net/detail/IoContext.h"
#include "platform/net/detail/TcpDetail.h"

namespace Rivulo::Platform::Net {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

// Call straight after the failing system call, before anything else can overwrite errno.
std::error_code Errno() {
    return {errno, std::system_category()};
}

std::error_code BadDescriptor() {
    return std::make_error_code(std::errc::bad_file_descriptor);
}

// Host names are refused, never looked up. `out` keeps its value when the first check fails, which
// lets Bind preset a default.
bool ParseAddress(const std::string& text, asio::ip::address& out) {
    if (!IsNumericAddress(text)) {
        return false;
    }
    boost::system::error_code ec;
    out = asio::ip::make_address(text, ec);
    return !ec;
}

std::string Text(const asio::ip::address& address) {
    return Detail::AddressText(address);
}

}  // namespace

// The mutex isn't recursive: code that runs under it must not call a public method that locks
// again.
struct UdpSocket::Impl {
    // The socket is built from the strand, so `strand` has to stay declared before `socket`.
    explicit Impl(asio::io_context& context) : strand(asio::make_strand(context)), socket(strand) {}

    // Opens the socket for the family and asks for the destination address of each datagram.
    // Under `mutex`.
    boost::system::error_code Open(const udp& protocol, bool v6Only) {
        boost::system::error_code ec;
        socket.open(protocol, ec);
        if (ec) {
            return ec;
        }
        // Kept because later calls choose between IPv4 and IPv6 options, and map destinations, by
        // the family.
        v6 = protocol == udp::v6();
        const int on = 1;
        if (protocol == udp::v6()) {
            // Set explicitly either way, since the system-wide default can differ; it has to
            // happen before the bind.
            socket.set_option(asio::ip::v6_only(v6Only), ec);
            // Makes recvmsg attach the IPV6_PKTINFO message that ReceiveNow looks for.
            if (!ec && ::setsockopt(socket.native_handle(), IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0) {
                ec.assign(errno, boost::system::system_category());
            }
            // IPv4 datagrams reaching a dual-stack socket report their destination this way.
            if (!v6Only) {
                (void)::setsockopt(socket.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
            }
        } else if (::setsockopt(socket.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
            ec.assign(errno, boost::system::system_category());
        }
        // A half-configured socket is closed again, so it counts as not open and a later Bind or
        // send can retry from the start.
        if (ec) {
            boost::system::error_code ignored;
            socket.close(ignored);
        }
        return ec;
    }

    // `v6` isn't reset when the socket closes, hence the is_open test. An unopened socket answers
    // false, which sends the option setters down their IPv4 branch, where SetOption reports the
    // bad descriptor.
    bool IsV6() const { return socket.is_open() && v6; }

    // Sets a socket option; under `mutex`.
    std::error_code SetOption(int level, int name, const void* value, socklen_t size) {
        // Options aren't remembered for later: before Bind or a first send there is no descriptor
        // to set them on, and the call fails.
        if (closed || !socket.is_open()) {
            return BadDescriptor();
        }
        if (::setsockopt(socket.native_handle(), level, name, value, size) != 0) {
            return Errno();
        }
        return {};
    }

    // One recvmsg without blocking; under `mutex`. `again` when nothing was there after all.
    void ReceiveNow(std::span<uint8_t> buffer, UdpDatagram& datagram, std::error_code& failure, bool& again) {
        sockaddr_storage from{};
        iovec iov{buffer.data(), buffer.size()};
        // Room for one message of each family, aligned because the CMSG macros read cmsghdr
        // structures in place.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Readiness is only a hint: the datagram may be gone by now, for instance dropped for a
        // bad checksum. A blocking call would then hold both the mutex and the strand.
        const ssize_t received = ::recvmsg(socket.native_handle(), &message, MSG_DONTWAIT);
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                again = true;
            } else {
                failure = Errno();
            }
            return;
        }
        // Zero is a valid size here: an empty datagram, not an end of stream.
        datagram.size = static_cast<size_t>(received);
        // The kernel discards what didn't fit. A 1500-byte datagram read into a 1000-byte buffer
        // gives size 1000 and truncated true; the other 500 bytes can't be read later.
        datagram.truncated = (message.msg_flags & MSG_TRUNC) != 0;
        udp::endpoint sender;
        // The kernel has replaced msg_namelen with the real address length, and `from` is larger
        // than an endpoint, so the length is checked before the copy.
        if (message.msg_namelen <= sender.capacity()) {
            std::memcpy(sender.data(), &from, message.msg_namelen);
            sender.resize(message.msg_namelen);
            datagram.senderAddress = Text(sender.address());
            datagram.senderPort = sender.port();
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                // Copied out rather than cast, as CMSG_DATA need not be aligned for the structure.
                // The address bytes are in network order, which is also what bytes_type expects.
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                asio::ip::address_v4::bytes_type bytes;
                // ipi_addr is the destination from the datagram's header, so for a multicast
                // datagram localAddress is the group.
                std::memcpy(bytes.data(), &info.ipi_addr, bytes.size());
                datagram.localAddress = Text(asio::ip::address_v4(bytes));
                datagram.interfaceIndex = static_cast<unsigned>(info.ipi_ifindex);
            } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                in6_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                asio::ip::address_v6::bytes_type bytes;
                std::memcpy(bytes.data(), &info.ipi6_addr, bytes.size());
                datagram.localAddress = Text(asio::ip::address_v6(bytes));
                datagram.interfaceIndex = info.ipi6_ifindex;
            }
        }
    }

    asio::strand<asio::io_context::executor_type> strand;
    // The socket is touched under `mutex` only: the synchronous calls come from any thread,
    // completions from the strand.
    mutable std::mutex mutex;
    udp::socket socket;
    bool v6 = false;  // the family it was opened with
    // Never cleared. It tells a closed socket from one not opened yet, which a send may still
    // open.
    bool closed = false;
};

UdpSocket::UdpSocket(IoThreadPool& pool) : impl_(std::make_unique<Impl>(Detail::Context(pool))) {}

UdpSocket::~UdpSocket() = default;

// The object must be owned by a shared_ptr, because pending operations keep it alive through
// shared_from_this.
std::shared_ptr<UdpSocket> UdpSocket::Create(IoThreadPool& pool) {
    return std::shared_ptr<UdpSocket>(new UdpSocket(pool));
}

std::error_code UdpSocket::Bind(const std::string& address, uint16_t port, UdpBindOptions options) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed) {
        return BadDescriptor();
    }
    // An earlier send may have opened the socket too; Bind then fails the same way.
    if (impl_->socket.is_open()) {
        return std::make_error_code(std::errc::already_connected);
    }
    asio::ip::address parsed = asio::ip::address_v4::any();
    if (!address.empty() && !ParseAddress(address, parsed)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const udp::endpoint endpoint(parsed, port);
    auto ec = impl_->Open(endpoint.protocol(), options.v6Only);
    if (ec) {
        return Detail::ToStd(ec);
    }
    // Has to precede the bind, which is when the kernel checks it.
    impl_->socket.set_option(udp::socket::reuse_address(options.reuseAddress), ec);
    if (!ec) {
        impl_->socket.bind(endpoint, ec);
    }
    // Closing only the descriptor leaves `closed` false, so the caller may try Bind again, say
    // with another port.
    if (ec) {
        boost::system::error_code ignored;
        impl_->socket.close(ignored);
        return Detail::ToStd(ec);
    }
    return {};
}

// The bytes aren't copied: they must stay valid until the handler runs. The vector overload takes
// that burden off the caller.
void UdpSocket::AsyncSendTo(std::span<const uint8_t> bytes, std::string host, uint16_t port, SendHandler handler) {
    std::lock_guard lock(impl_->mutex);
    // Failures are posted, so the handler never runs inside this call with the mutex held. `fail`
    // moves the handler away, so each use must be followed by a return.
    auto fail = [&](std::error_code error) {
        asio::post(impl_->strand, [handler = std::move(handler), error] { handler(error, 0); });
    };
    if (impl_->closed) {
        fail(BadDescriptor());
        return;
    }
    asio::ip::address address;
    if (!ParseAddress(host, address)) {
        fail(std::make_error_code(std::errc::invalid_argument));
        return;
    }
    // The first destination decides the family. Starting with an IPv4 address gives an IPv4 socket
    // that refuses IPv6 destinations from then on; starting with an IPv6 one gives a dual-stack
    // socket that reaches both.
    if (!impl_->socket.is_open()) {
        auto ec = impl_->Open(address.is_v6() ? udp::v6() : udp::v4(), false);
        if (ec) {
            fail(Detail::ToStd(ec));
            return;
        }
    }
    const bool socketV6 = impl_->IsV6();
    if (address.is_v4() && socketV6) {
        address = asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4());
    } else if (address.is_v6() && !socketV6) {
        fail(std::make_error_code(std::errc::address_family_not_supported));
        return;
    }
    // Capturing `self` keeps the socket alive until the handler has run, even if its owner lets go
    // earlier.
    impl_->socket.async_send_to(asio::buffer(bytes.data(), bytes.size()), udp::endpoint(address, port),
                                asio::bind_executor(impl_->strand, [self = shared_from_this(),
                                                                    handler = std::move(handler)](
                                                                       const boost::system::error_code& error,
                                                                       size_t sent) { handler(Detail::ToStd(error), sent); }));
}

// The bytes move into shared storage that the wrapped handler also holds, so the span stays valid
// until completion, and is released with the handler.
void UdpSocket::AsyncSendTo(std::vector<uint8_t> bytes, std::string host, uint16_t port, SendHandler handler) {
    auto kept = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    AsyncSendTo(std::span<const uint8_t>(*kept), std::move(host), port,
                [kept, handler = std::move(handler)](std::error_code error, size_t sent) { handler(error, sent); });
}

void UdpSocket::AsyncReceiveFrom(std::span<uint8_t> buffer, ReceiveHandler handler) {
    StartReceive(buffer, std::move(handler));
}

// Locks the mutex itself, so callers must not hold it. Unlike a send, a receive doesn't open the
// socket: without a prior Bind or send it fails with bad_file_descriptor.
void UdpSocket::StartReceive(std::span<uint8_t> buffer, ReceiveHandler handler) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed || !impl_->socket.is_open()) {
        asio::post(impl_->strand, [handler = std::move(handler)] { handler(BadDescriptor(), UdpDatagram{}); });
        return;
    }
    // Waits for readability only, since Asio's own receive calls don't hand over the control
    // messages that ReceiveNow needs.
    impl_->socket.async_wait(
        udp::socket::wait_read,
        asio::bind_executor(impl_->strand, [self = shared_from_this(), buffer, handler = std::move(handler)](
                                               const boost::system::error_code& error) mutable {
            UdpDatagram datagram;
            if (error) {
                handler(Detail::ToStd(error), datagram);
                return;
            }
            std::error_code failure;
            bool again = false;
            {
                // The lock ends with this block, before the retry or the handler, both of which
                // may lock again.
                std::lock_guard lock(self->impl_->mutex);
                // Close can slip in after the wait has succeeded but before this lock. The receive
                // then ends as cancelled instead of touching a closed descriptor.
                if (self->impl_->closed) {
                    failure = std::make_error_code(std::errc::operation_canceled);
                } else {
                    self->impl_->ReceiveNow(buffer, datagram, failure, again);
                }
            }
            // Nothing was read, so the same buffer and handler wait again and the caller doesn't
            // notice.
            if (again) {
                self->StartReceive(buffer, std::move(handler));
                return;
            }
            handler(failure, datagram);
        }));
}

// Ends pending waits and sends but leaves the socket usable. A receive whose wait has already
// succeeded still delivers its datagram.
void UdpSocket::Cancel() {
    std::lock_guard lock(impl_->mutex);
    boost::system::error_code ignored;
    impl_->socket.cancel(ignored);
}

// Works on a socket that was never opened as well: the flag makes later Bind and send calls fail.
void UdpSocket::Close() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed) {
        return;
    }
    impl_->closed = true;
    boost::system::error_code ignored;
    impl_->socket.cancel(ignored);
    impl_->socket.close(ignored);
}

bool UdpSocket::IsOpen() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->socket.is_open();
}

std::string UdpSocket::LocalAddress() const {
    std::lock_guard lock(impl_->mutex);
    boost::system::error_code ec;
    const auto local = impl_->socket.local_endpoint(ec);
    return ec ? std::string() : Text(local.address());
}

// After a Bind to port 0 this is the port the kernel chose; 0 when the socket isn't open.
uint16_t UdpSocket::LocalPort() const {
    std::lock_guard lock(impl_->mutex);
    boost::system::error_code ec;
    const auto local = impl_->socket.local_endpoint(ec);
    return ec ? 0 : local.port();
}

bool UdpSocket::IsIPv6() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->IsV6();
}

namespace {

// Joins or leaves; under the socket's mutex.
std::error_code Membership(UdpSocket::Impl& impl, const std::string& group, const std::string* interfaceAddress,
                           unsigned interfaceIndex, bool join) {
    // A null interfaceAddress means the caller gave an index. Empty text leaves index 0, with
    // which the kernel picks the interface.
    asio::ip::address address;
    if (!ParseAddress(group, address) || !address.is_multicast()) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    if (address.is_v4()) {
        ip_mreqn request{};
        const auto bytes = address.to_v4().to_bytes();
        std::memcpy(&request.imr_multiaddr, bytes.data(), bytes.size());
        if (interfaceAddress != nullptr && !interfaceAddress->empty()) {
            asio::ip::address local;
            if (!ParseAddress(*interfaceAddress, local) || !local.is_v4()) {
                return std::make_error_code(std::errc::invalid_argument);
            }
            const auto localBytes = local.to_v4().to_bytes();
            std::memcpy(&request.imr_address, localBytes.data(), localBytes.size());
        } else {
            request.imr_ifindex = static_cast<int>(interfaceIndex);
        }
        return impl.SetOption(IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request, sizeof request);
    }
    // IPv6 membership knows interfaces by index only, so the address is translated. Either family
    // will do: an interface's IPv4 address also works for an IPv6 group.
    if (interfaceAddress != nullptr && !interfaceAddress->empty()) {
        interfaceIndex = InterfaceIndexOf(*interfaceAddress);
        // Must not reach the kernel, which would read 0 as "choose for me" and could join on
        // another interface.
        if (interfaceIndex == 0) {
            return std::make_error_code(std::errc::no_such_device);
        }
    }
    ipv6_mreq request{};
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(&request.ipv6mr_multiaddr, bytes.data(), bytes.size());
    request.ipv6mr_interface = interfaceIndex;
    return impl.SetOption(IPPROTO_IPV6, join ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP, &request, sizeof request);
}

}  // namespace

std::error_code UdpSocket::JoinGroup(const std::string& group, const std::string& interfaceAddress) {
    std::lock_guard lock(impl_->mutex);
    return Membership(*impl_, group, &interfaceAddress, 0, true);
}

std::error_code UdpSocket::JoinGroup(const std::string& group, unsigned interfaceIndex) {
    std::lock_guard lock(impl_->mutex);
    return Membership(*impl_, group, nullptr, interfaceIndex, true);
}

// The kernel finds the membership by group and interface, so name the same interface as when
// joining.
std::error_code UdpSocket::LeaveGroup(const std::string& group, const std::string& interfaceAddress) {
    std::lock_guard lock(impl_->mutex);
    return Membership(*impl_, group, &interfaceAddress, 0, false);
}

std::error_code UdpSocket::LeaveGroup(const std::string& group, unsigned interfaceIndex) {
    std::lock_guard lock(impl_->mutex);
    return Membership(*impl_, group, nullptr, interfaceIndex, false);
}

std::error_code UdpSocket::SetMulticastInterface(const std::string& interfaceAddress) {
    asio::ip::address local;
    if (!ParseAddress(interfaceAddress, local)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    // Handed over before the mutex is taken, because the index overload locks it itself.
    if (local.is_v6()) {
        const unsigned index = InterfaceIndexOf(interfaceAddress);
        if (index == 0) {
            return std::make_error_code(std::errc::no_such_device);
        }
        return SetMulticastInterface(index);
    }
    std::lock_guard lock(impl_->mutex);
    ip_mreqn request{};
    const auto bytes = local.to_v4().to_bytes();
    std::memcpy(&request.imr_address, bytes.data(), bytes.size());
    return impl_->SetOption(IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request);
}

// Index 0 returns the choice of interface to the kernel.
std::error_code UdpSocket::SetMulticastInterface(unsigned interfaceIndex) {
    std::lock_guard lock(impl_->mutex);
    ip_mreqn request{};
    request.imr_ifindex = static_cast<int>(interfaceIndex);
    if (!impl_->IsV6()) {
        return impl_->SetOption(IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request);
    }
    // A dual-stack socket sends IPv4 groups too; that half may be refused on a v6-only socket.
    (void)impl_->SetOption(IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request);
    // On an IPv6 socket this result alone decides what the caller sees; the loopback and TTL
    // setters follow the same pattern.
    return impl_->SetOption(IPPROTO_IPV6, IPV6_MULTICAST_IF, &interfaceIndex, sizeof interfaceIndex);
}

std::error_code UdpSocket::SetMulticastLoopback(bool enabled) {
    std::lock_guard lock(impl_->mutex);
    const int value = enabled ? 1 : 0;
    if (!impl_->IsV6()) {
        return impl_->SetOption(IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof value);
    }
    (void)impl_->SetOption(IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof value);
    return impl_->SetOption(IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &value, sizeof value);
}

std::error_code UdpSocket::SetMulticastTtl(int ttl) {
    // Also keeps out -1, which the kernel would accept as "back to the default". 0 is allowed and
    // keeps datagrams on this host.
    if (ttl < 0 || ttl > 255) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    std::lock_guard lock(impl_->mutex);
    if (!impl_->IsV6()) {
        return impl_->SetOption(IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
    (void)impl_->SetOption(IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    return impl_->SetOption(IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &ttl, sizeof ttl);
}

// The kernel may adjust the size. Linux caps it at a system limit and then doubles it for
// bookkeeping, so asking for 65536 typically reads back as 131072.
std::error_code UdpSocket::SetReceiveBufferSize(int bytes) {
    if (bytes <= 0) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    std::lock_guard lock(impl_->mutex);
    return impl_->SetOption(SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// 0 stands for "unknown": not open, closed, or the query failed.
int UdpSocket::ReceiveBufferSize() const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed || !impl_->socket.is_open()) {
        return 0;
    }
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(impl_->socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &value, &size) != 0) {
        return 0;
    }
    return value;
}

bool UdpSocket::IsAborted(const std::error_code& error) noexcept {
    // Compares with the portable condition, so ECANCELED matches in the generic category as well
    // as the system one.
    return error == std::errc::operation_canceled;
}

// Searches the addresses of the local interfaces for an exact match. Real indexes start at 1, so 0
// can stand for no match, text that is no address, and a failed query alike.
unsigned InterfaceIndexOf(const std::string& address) {
    asio::ip::address wanted;
    if (!ParseAddress(address, wanted)) {
        return 0;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return 0;
    }
    unsigned index = 0;
    for (const ifaddrs* entry = list; entry != nullptr && index == 0; entry = entry->ifa_next) {
        // Interfaces without an address are listed with a null pointer.
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        if (entry->ifa_addr->sa_family == AF_INET && wanted.is_v4()) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            asio::ip::address_v4::bytes_type bytes;
            std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
            if (asio::ip::address_v4(bytes) == wanted.to_v4()) {
                index = ::if_nametoindex(entry->ifa_name);
            }
        } else if (entry->ifa_addr->sa_family == AF_INET6 && wanted.is_v6()) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &in->sin6_addr, bytes.size());
            // Rebuilding the wanted address from its bytes drops any scope id, which would
            // otherwise count in the comparison. If two interfaces share a link-local address, the
            // first one listed wins.
            if (asio::ip::address_v6(bytes) == asio::ip::address_v6(wanted.to_v6().to_bytes())) {
                index = ::if_nametoindex(entry->ifa_name);
            }
        }
    }
    ::freeifaddrs(list);
    return index;
}

}  // namespace Rivulo::Platform::Net
