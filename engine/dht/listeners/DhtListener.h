#pragma once

// The UDP listener of the DHT: it hands every datagram to its MessageReceived subscribers (the
// message loop) on the socket's thread. The buffer is valid only during the call.

#include <span>

#include "engine/core/EndPoint.h"
#include "engine/core/Event.h"
#include "engine/dht/listeners/UdpListener.h"

namespace Zelvano::Dht::Listeners {

struct MessageReceivedEventArgs {
    std::span<const uint8_t> Buffer;
    Client::EndPoint Source;
};

class DhtListener : public UdpListener {
public:
    using MessageReceivedEvent = Common::Event<DhtListener, MessageReceivedEventArgs>;

    explicit DhtListener(Client::EndPoint endpoint) : UdpListener(std::move(endpoint)) {}

    MessageReceivedEvent MessageReceived;

protected:
    void OnMessageReceived(std::span<const uint8_t> buffer, const Client::EndPoint& source) override {
        MessageReceived.Raise(*this, MessageReceivedEventArgs{buffer, source});
    }
};

}  // namespace Zelvano::Dht::Listeners
