#pragma once

// Listeners: objects that listen on one endpoint and report their status. A PeerListener delivers
// peer connections; SocketListener is the TCP one. The engine owns one and starts it with itself.
//
// SocketListener binds the endpoint it is given, host included, so a test's engine listens on
// loopback only. Port 0 lets the system pick one; the bound port is then written back into the
// endpoint. Until the listen manager takes connections over, an accepted socket is closed at once.

#include <memory>
#include <mutex>

#include "engine/client/EndPoint.h"
#include "engine/client/Event.h"
#include "engine/client/EventArgs.h"

namespace Rivulo::Platform::Net {
class TcpListener;
}

namespace Zelvano::Common {

enum class ListenerStatus : int32_t {
    Listening = 0,
    PortNotFree = 1,
    NotListening = 2,
};

}  // namespace Zelvano::Common

namespace Zelvano::Client {

class Listener : public std::enable_shared_from_this<Listener> {
public:
    using StatusChangedEvent = Common::Event<Listener, EmptyEventArgs>;

    explicit Listener(EndPoint endpoint);
    virtual ~Listener() = default;

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Raised on a pool thread, once per change of Status.
    StatusChangedEvent StatusChanged;

    // A copy: the listener may write the bound port back while others read.
    EndPoint Endpoint() const;
    Common::ListenerStatus Status() const;

    // Stores the endpoint; a listening listener stops and starts again on it.
    void ChangeEndpoint(const EndPoint& endpoint);

    virtual void Start() = 0;
    virtual void Stop() = 0;

protected:
    void SetEndpoint(EndPoint endpoint);
    // Nothing when unchanged; otherwise stores it and raises StatusChanged.
    void RaiseStatusChanged(Common::ListenerStatus status);

private:
    mutable std::mutex mutex_;
    EndPoint endpoint_;
    Common::ListenerStatus status_ = Common::ListenerStatus::NotListening;
};

class PeerListener : public Listener {
public:
    using Listener::Listener;
};

class SocketListener final : public PeerListener {
public:
    explicit SocketListener(EndPoint endpoint);
    ~SocketListener() override;

    // Binds at once; a failure (the port is taken, a bad address or port) leaves PortNotFree.
    void Start() override;
    void Stop() override;

private:
    std::mutex lock_;
    std::shared_ptr<Rivulo::Platform::Net::TcpListener> listener_;
};

}  // namespace Zelvano::Client
