/*
 * Guards endpoint and status with one mutex, held only for the read or write itself, so Stop,
 * Start and the status event run without it.
 */
#include "engine/core/Listener.h"

namespace Zelvano::Client {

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
    // The new endpoint is already stored, so Start can pick it up.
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
    // shared_from_this needs the listener to be owned by a shared_ptr, so this cannot run from a
    // constructor.
    Common::Toolbox::RaiseAsyncEvent(StatusChanged, shared_from_this(), EmptyEventArgs{});
}

}  // namespace Zelvano::Client
