/*
 * Opens a TCP socket on the configured endpoint and turns each accepted socket into a peer and an
 * incoming connection, which it raises as an event for the subscribers. Start and Stop change the
 * platform listener under the lock and release the lock before raising a status change, so a
 * handler can call either of them again. The accept callback holds the object weakly, which means
 * a SocketListener has to be owned by a shared_ptr.
 */
#include "engine/client/Listener.h"

#include "engine/core/peers/Peer.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/peer/connections/TCPConnection.h"
#include "platform/core/Log.h"
#include "platform/net/TcpListener.h"
#include "platform/net/TcpSocket.h"

namespace Zelvano::Client {

namespace {
constexpr Rivulo::Platform::Logger log{"Listener"};
}  // namespace

NewConnectionEventArgs::NewConnectionEventArgs(std::shared_ptr<Client::Peer> peer,
                                               std::shared_ptr<Connections::IConnection> connection,
                                               std::shared_ptr<Client::TorrentManager> manager)
    : TorrentEventArgs(std::move(manager)), connection_(std::move(connection)), peer_(std::move(peer)) {
    // Reads the members because the parameters have been moved from. A null connection without a
    // manager is refused as well, since it cannot count as incoming.
    if (!TorrentManager() && !(connection_ && connection_->IsIncoming())) {
        throw InvalidOperationException("An outgoing connection must specify the torrent manager it belongs to");
    }
}

void PeerListener::RaiseConnectionReceived(std::shared_ptr<Client::Peer> peer,
                                           std::shared_ptr<Connections::IConnection> connection,
                                           std::shared_ptr<Client::TorrentManager> manager) {
    NewConnectionEventArgs args(std::move(peer), std::move(connection), std::move(manager));
    // The event shares ownership of the sender; shared_from_this throws if no shared_ptr owns the
    // listener.
    Common::Toolbox::RaiseAsyncEvent(ConnectionReceived, std::static_pointer_cast<PeerListener>(shared_from_this()),
                                     std::move(args));
}

SocketListener::SocketListener(EndPoint endpoint) : PeerListener(std::move(endpoint)) {}

// Closes the socket directly instead of calling Stop, so no status change is raised from an object
// being destroyed.
SocketListener::~SocketListener() {
    std::lock_guard lock(lock_);
    if (listener_) {
        listener_->Close();
    }
}

void SocketListener::Start() {
    std::unique_lock lock(lock_);
    if (Status() == Common::ListenerStatus::Listening) {
        return;
    }
    // A failed attempt leaves its listener behind while the status is not Listening, so it is
    // closed before a new one is made.
    if (listener_) {
        listener_->Close();
        listener_.reset();
    }
    auto endpoint = Endpoint();
    int32_t port = 0;
    // A port that cannot be read becomes -1 and shares the range check's failure path. Port 0
    // passes: the system then picks a free port, which is read back below.
    try {
        port = endpoint.Port();
    } catch (...) {
        port = -1;
    }
    if (port < 0 || port > 65535) {
        lock.unlock();
        RaiseStatusChanged(Common::ListenerStatus::PortNotFree);
        return;
    }
    listener_ = Rivulo::Platform::Net::TcpListener::Create();
    const auto& host = endpoint.HostName();
    std::error_code failure;
    if (host.empty() || host == "0.0.0.0") {
        // Every local address, IPv6 peers included; IPv4 alone where the host has no IPv6.
        failure = listener_->Listen("::", static_cast<uint16_t>(port));
        // A busy port is no sign of missing IPv6, so it is reported without a second try. Other
        // failures are retried on a new listener, the first one being closed.
        if (failure && failure != std::errc::address_in_use) {
            listener_->Close();
            listener_ = Rivulo::Platform::Net::TcpListener::Create();
            failure = listener_->Listen("0.0.0.0", static_cast<uint16_t>(port));
        }
    } else {
        failure = listener_->Listen(host, static_cast<uint16_t>(port));
    }
    if (failure) {
        log.Write("cannot listen on {}: {}", endpoint.ToString(), failure.message());
        lock.unlock();
        RaiseStatusChanged(Common::ListenerStatus::PortNotFree);
        return;
    }
    std::weak_ptr<Listener> weak = weak_from_this();
    listener_->StartAccepting([weak](std::shared_ptr<Rivulo::Platform::Net::TcpSocket> socket) {
        if (!socket) {
            return;
        }
        // The weak reference keeps the accept callback from prolonging the listener's life; a
        // socket that arrives after its end is closed at once.
        auto self = std::static_pointer_cast<SocketListener>(weak.lock());
        if (!self) {
            socket->Close();
            return;
        }
        self->OnConnectionReceived(socket);
    });
    // The port actually bound goes into the endpoint before Listening is raised, so handlers can
    // read it there.
    endpoint.SetServiceName(std::to_string(listener_->LocalPort()));
    SetEndpoint(std::move(endpoint));
    lock.unlock();
    RaiseStatusChanged(Common::ListenerStatus::Listening);
}

void SocketListener::Stop() {
    std::unique_lock lock(lock_);
    if (listener_) {
        listener_->Close();
        listener_.reset();
    }
    lock.unlock();
    RaiseStatusChanged(Common::ListenerStatus::NotListening);
}

std::string SocketListener::PeerUri(const std::string& remoteAddress, uint16_t remotePort) {
    std::string host = remoteAddress;
    // An IPv4 peer on a dual-stack socket keeps its IPv4 form.
    static constexpr std::string_view mapped = "::ffff:";
    if (host.size() > mapped.size() && host.compare(0, mapped.size(), mapped) == 0 &&
        host.find('.') != std::string::npos) {
        host = host.substr(mapped.size());
    }
    const bool v6 = Rivulo::Platform::Net::IsIPv6Address(host);
    return "tcp://" + std::string(v6 ? "[" : "") + host + (v6 ? "]" : "") + ":" + std::to_string(remotePort);
}

void SocketListener::OnConnectionReceived(const std::shared_ptr<Rivulo::Platform::Net::TcpSocket>& socket) {
    try {
        const auto uri = PeerUri(socket->RemoteAddress(), socket->RemotePort());
        // The peer id stays empty because only the handshake brings it.
        auto peer = std::make_shared<Client::Peer>(std::vector<uint8_t>(), Client::Uri(uri), EncryptionTypes::All);
        const auto& host = peer->ConnectionUri().Host();
        auto connection = std::make_shared<Connections::TCPConnection>(
            socket, EndPoint(host, static_cast<int32_t>(socket->RemotePort())), true);
        // No torrent manager is known yet, which the event arguments allow for an incoming
        // connection.
        RaiseConnectionReceived(std::move(peer), std::move(connection), nullptr);
    } catch (const std::exception& e) {
        log.Write("an accepted connection could not be taken: {}", e.what());
        // Nobody has taken over the socket when this fails, so it is closed here.
        socket->Close();
    } catch (...) {
        socket->Close();
    }
}

}  // namespace Zelvano::Client
