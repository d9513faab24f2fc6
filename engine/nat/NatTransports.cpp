/*
 * Connects the transport interfaces to platform sockets, the HTTP client and the network state.
 * The datagram side keeps one socket per address family; Start arms a receive on each, and each
 * completion copies its datagram, hands it to the receiver and arms the next receive. Close marks
 * the transport closed before it drops the receiver and closes the sockets, which ends that chain.
 * The HTTP and subnet classes keep no state of their own and pass calls on.
 */
#include "engine/nat/NatTransports.h"

#include <array>
#include <atomic>
#include <mutex>

#include "platform/core/WorkerPool.h"
#include "platform/net/InterfaceAddresses.h"
#include "platform/net/NetworkState.h"
#include "platform/net/UdpSocket.h"

namespace Zelvano {

namespace Net = Rivulo::Platform::Net;

namespace {

// Must be owned by a shared_ptr before Start: the receive handlers reach it through
// weak_from_this, and without an owner they would stop at the first completion.
class UdpTransport final : public IDatagramTransport, public std::enable_shared_from_this<UdpTransport> {
public:
    UdpTransport() {
        v4_ = Net::UdpSocket::Create();
        // Bind yields a true value on failure; the socket is then dropped, and a null pointer
        // marks the family as unavailable to Start, Send and Close.
        if (v4_->Bind("0.0.0.0", 0)) {
            v4_.reset();
        }
        v6_ = Net::UdpSocket::Create();
        Net::UdpBindOptions options;
        // Keeps IPv4 traffic off the IPv6 socket, so each family has exactly one socket.
        options.v6Only = true;
        if (v6_->Bind("::", 0, options)) {
            v6_.reset();
        }
    }

    ~UdpTransport() override { Close(); }

    void Start(Receiver receiver) override {
        {
            std::lock_guard lock(mutex_);
            receiver_ = std::make_shared<Receiver>(std::move(receiver));
        }
        for (const auto& socket : {v4_, v6_}) {
            if (socket) {
                // Each socket gets its own buffer, which its receive chain uses again for every
                // datagram.
                Receive(socket, std::make_shared<std::array<uint8_t, 2048>>());
            }
        }
    }

    void Send(std::vector<uint8_t> bytes, const std::string& host, uint16_t port, SendDone done) override {
        // Only numeric IPv6 text contains a colon; anything else, a name included, goes to the
        // IPv4 socket.
        const bool v6 = host.find(':') != std::string::npos;
        const auto& socket = v6 ? v6_ : v4_;
        if (!socket || closed_) {
            // Never inside the call: a socket-less send fails on the pool like any other.
            Rivulo::Platform::WorkerPool::Shared().Post(
                [done = std::move(done)] { done(std::make_error_code(std::errc::address_family_not_supported)); });
            return;
        }
        socket->AsyncSendTo(std::move(bytes), host, port,
                            [done = std::move(done)](std::error_code error, size_t) { done(error); });
    }

    void Close() override {
        // Set before the sockets close, so a completion that runs meanwhile does not arm another
        // receive.
        closed_ = true;
        {
            std::lock_guard lock(mutex_);
            receiver_.reset();
        }
        if (v4_) {
            v4_->Close();
        }
        if (v6_) {
            v6_->Close();
        }
    }

private:
    // The handler owns the socket and buffer for as long as the receive is pending, but holds the
    // transport only weakly; a strong reference would keep the transport alive through its own
    // pending receive, and its destructor would not run.
    void Receive(const std::shared_ptr<Net::UdpSocket>& socket, std::shared_ptr<std::array<uint8_t, 2048>> buffer) {
        std::weak_ptr<UdpTransport> weak = weak_from_this();
        socket->AsyncReceiveFrom(*buffer, [weak, socket, buffer](std::error_code error, const Net::UdpDatagram& got) {
            auto self = weak.lock();
            if (!self || self->closed_ || Net::UdpSocket::IsAborted(error)) {
                return;
            }
            if (!error && !got.truncated) {
                NatDatagram datagram;
                datagram.LocalAddress = Net::CanonicalAddress(got.localAddress).value_or("");
                datagram.SenderAddress = Net::CanonicalAddress(got.senderAddress).value_or(got.senderAddress);
                datagram.SenderPort = got.senderPort;
                // The bytes are copied out because the next receive overwrites the buffer.
                datagram.Bytes.assign(buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(got.size));
                std::shared_ptr<Receiver> receiver;
                {
                    std::lock_guard lock(self->mutex_);
                    // The copied pointer lets the receiver run without mutex_ held, and keeps it
                    // alive if Close resets receiver_ during the call.
                    receiver = self->receiver_;
                }
                if (receiver) {
                    try {
                        (*receiver)(datagram);
                    } catch (...) {
                        // A datagram that fails its handler is dropped.
                    }
                }
            }
            // A refused connection only reports that an earlier send met a closed port, so
            // receiving goes on; any other error ends this socket's chain.
            if (error && error != std::make_error_code(std::errc::connection_refused)) {
                return;
            }
            self->Receive(socket, buffer);
        });
    }

    std::shared_ptr<Net::UdpSocket> v4_;
    std::shared_ptr<Net::UdpSocket> v6_;
    std::mutex mutex_;
    std::shared_ptr<Receiver> receiver_;
    std::atomic<bool> closed_{false};
};

class HttpTransport final : public IHttpTransport {
public:
    void Send(Net::HttpRequest request, Net::HttpOptions options, Net::HttpClient::Handler handler) override {
        Net::HttpClient().Send(std::move(request), std::move(options), std::move(handler));
    }
};

class LocalNetworks final : public ILocalNetworks {
public:
    // The interface list is read on each call, so address changes count at once. The prefix length
    // comes from the interface that holds the local address; an address found on none gives false.
    bool OnSubnet(const std::string& localAddress, const std::string& remoteAddress) const override {
        const auto local = Net::CanonicalAddress(localAddress);
        if (!local) {
            return false;
        }
        for (const auto& address : Net::ListInterfaceAddresses()) {
            if (address.Address == *local) {
                return Net::OnSameSubnet(address.Address, remoteAddress, address.PrefixLength);
            }
        }
        return false;
    }

    uint64_t SubscribeChanges(std::function<void()> listener) override {
        return Net::SystemNetworkState().Subscribe(
            [listener = std::move(listener)](const Net::NetworkStatus&) { listener(); });
    }

    void Unsubscribe(uint64_t token) override { Net::SystemNetworkState().Unsubscribe(token); }
};

}  // namespace

std::shared_ptr<IDatagramTransport> MakeUdpTransport() {
    return std::make_shared<UdpTransport>();
}

std::shared_ptr<IHttpTransport> MakeHttpTransport() {
    return std::make_shared<HttpTransport>();
}

std::shared_ptr<ILocalNetworks> MakeLocalNetworks() {
    return std::make_shared<LocalNetworks>();
}

}  // namespace Zelvano
