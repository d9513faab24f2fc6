#pragma once

// The searcher contract: a discovery protocol that reports gateways as they are found and lost.
// Events are raised on I/O or pool threads, possibly two at a time.

#include <cstdint>
#include <span>
#include <string>

#include "engine/core/Event.h"
#include "engine/nat/INatDevice.h"
#include "engine/nat/NatEndPoint.h"

namespace Zelvano {

class ISearcher {
public:
    using DeviceEvent = Common::Event<ISearcher, DeviceEventArgs>;

    virtual ~ISearcher() = default;

    virtual DeviceEvent& DeviceFound() = 0;
    virtual DeviceEvent& DeviceLost() = 0;

    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Feeds one received datagram: the local address it arrived on, its bytes, its sender.
    virtual void Handle(const std::string& localAddress, std::span<const uint8_t> response,
                        const EndPoint& endpoint) = 0;
};

}  // namespace Zelvano
