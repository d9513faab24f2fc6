#pragma once

// A listener on one UDP port, IPv4 only. Start binds the endpoint's host and port ("0.0.0.0" for
// every local address; port 0 lets the system choose, and the bound port is written back into the
// endpoint); a failure leaves PortNotFree. Send is asynchronous and never blocks its caller: a
// destination that is no IPv4 literal (a name, an IPv6 address, 0.0.0.0) is dropped, as is every
// send while no socket is open. Each received datagram reaches OnMessageReceived on a socket
// thread, with the source as dotted IPv4 text and its port.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "engine/core/EndPoint.h"
#include "engine/core/Listener.h"

namespace Rivulo::Platform::Net {
class UdpSocket;
}

namespace Zelvano {

class UdpListener : public Client::Listener {
public:
    explicit UdpListener(Client::EndPoint endpoint);
    ~UdpListener() override;

    void Start() override;
    void Stop() override;

    virtual void Send(std::span<const uint8_t> buffer, const Client::EndPoint& destination);

protected:
    virtual void OnMessageReceived(std::span<const uint8_t> buffer, const Client::EndPoint& source) = 0;

private:
    void Receive(std::shared_ptr<Rivulo::Platform::Net::UdpSocket> socket, std::shared_ptr<std::vector<uint8_t>> buffer);

    std::mutex lock_;  // start, stop and the socket
    std::shared_ptr<Rivulo::Platform::Net::UdpSocket> socket_;
};

}  // namespace Zelvano
