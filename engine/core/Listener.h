#pragma once

// The base of the engine's listeners: an object that listens on one endpoint and reports its
// status. The peer listeners (engine/client) and the DHT's UDP listener derive from it.

#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/core/EndPoint.h"
#include "engine/core/Event.h"
#include "engine/core/EventArgs.h"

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

}  // namespace Zelvano::Client
