#pragma once

// Listeners: objects that listen on one endpoint and report their status. A PeerListener delivers
// peer connections; SocketListener is the TCP one. The engine owns one and starts it with itself.
//
// SocketListener binds the endpoint it is given, host included, so a test's engine listens on
// loopback only; "0.0.0.0" (and an empty host) listens dual-stack on "::", so IPv6 peers get in
// too (IPv4 only where the host has no IPv6). Port 0 lets the system pick one; the bound port is
// then written back into the endpoint. Each accepted socket becomes a peer record with an empty
// peer id and an address "tcp://a.b.c.d:port" or "tcp://[v6]:port" (an IPv4-mapped address is
// unmapped first), delivered through ConnectionReceived on a pool thread.

#include <memory>
#include <mutex>
#include <string>

#include "engine/client/ConnectionEventArgs.h"
#include "engine/core/EndPoint.h"
#include "engine/core/Event.h"
#include "engine/core/EventArgs.h"
#include "engine/core/Listener.h"

namespace Rivulo::Platform::Net {
class TcpListener;
class TcpSocket;
}

namespace Zelvano::Client {

class PeerListener : public Listener {
public:
    using ConnectionReceivedEvent = Common::Event<PeerListener, NewConnectionEventArgs>;
    using Listener::Listener;

    // Raised on a pool thread for every delivered connection.
    ConnectionReceivedEvent ConnectionReceived;

protected:
    void RaiseConnectionReceived(std::shared_ptr<Client::Peer> peer, std::shared_ptr<Connections::IConnection> connection,
                                 std::shared_ptr<Client::TorrentManager> manager);
};

class SocketListener final : public PeerListener {
public:
    explicit SocketListener(EndPoint endpoint);
    ~SocketListener() override;

    // Binds at once; a failure (the port is taken, a bad address or port) leaves PortNotFree.
    void Start() override;
    void Stop() override;

    // The peer address text of an accepted socket's remote end.
    static std::string PeerUri(const std::string& remoteAddress, uint16_t remotePort);

private:
    void OnConnectionReceived(const std::shared_ptr<Rivulo::Platform::Net::TcpSocket>& socket);

    std::mutex lock_;
    std::shared_ptr<Rivulo::Platform::Net::TcpListener> listener_;
};

}  // namespace Zelvano::Client
