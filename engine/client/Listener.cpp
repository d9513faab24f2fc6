#include "engine/client/Listener.h"

#include "platform/core/Log.h"
#include "platform/net/TcpListener.h"

namespace Zelvano::Client {

namespace {
constexpr Rivulo::Platform::Logger log{"Listener"};
}  // namespace

Listener::Listener(EndPoint endpoint) : endpoint_(std::move(endpoint)) {}

EndPoint Listener::Endpoint() const {
    std::lock_guard lock(mutex_);
    return endpoint_;
}

Common::ListenerStatus Listener::Status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void Listener::SetEndpoint(EndPoint endpoint) {
    std::lock_guard lock(mutex_);
    endpoint_ = std::move(endpoint);
}

void Listener::ChangeEndpoint(const EndPoint& endpoint) {
    SetEndpoint(endpoint);
    if (Status() == Common::ListenerStatus::Listening) {
        Stop();
        Start();
    }
}

void Listener::RaiseStatusChanged(Common::ListenerStatus status) {
    {
        std::lock_guard lock(mutex_);
        if (status_ == status) {
            return;
        }
        status_ = status;
    }
    Common::Toolbox::RaiseAsyncEvent(StatusChanged, shared_from_this(), EmptyEventArgs{});
}

SocketListener::SocketListener(EndPoint endpoint) : PeerListener(std::move(endpoint)) {}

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
    if (listener_) {
        listener_->Close();
        listener_.reset();
    }
    auto endpoint = Endpoint();
    int32_t port = 0;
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
    const auto failure = listener_->Listen(endpoint.HostName(), static_cast<uint16_t>(port));
    if (failure) {
        log.Write("cannot listen on {}: {}", endpoint.ToString(), failure.message());
        lock.unlock();
        RaiseStatusChanged(Common::ListenerStatus::PortNotFree);
        return;
    }
    // Nobody takes incoming peers yet: close them.
    listener_->StartAccepting([](std::shared_ptr<Rivulo::Platform::Net::TcpSocket> socket) {
        if (socket) {
            socket->Close();
        }
    });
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

}  // namespace Zelvano::Client
