#pragma once

// What the searchers and devices send and receive through, so that tests replace it: a datagram
// socket, the HTTP client, and the local networks (subnets, address changes). The real ones sit on
// platform/net and see the calling thread's network namespace when they are made.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/net/HttpClient.h"

namespace Zelvano {

struct NatDatagram {
    std::string LocalAddress;  // the address it arrived on, canonical; empty when unknown
    std::vector<uint8_t> Bytes;
    std::string SenderAddress;  // canonical numeric text
    uint16_t SenderPort = 0;
};

class IDatagramTransport {
public:
    using Receiver = std::function<void(const NatDatagram& datagram)>;
    using SendDone = std::function<void(std::error_code error)>;

    virtual ~IDatagramTransport() = default;
    // Delivers every later datagram to the receiver, one at a time, on a thread of the transport.
    virtual void Start(Receiver receiver) = 0;
    // done runs once, never inside the call.
    virtual void Send(std::vector<uint8_t> bytes, const std::string& host, uint16_t port, SendDone done) = 0;
    // Ends delivery; once it returns off the transport's threads the receiver is not called again.
    virtual void Close() = 0;
};

class IHttpTransport {
public:
    virtual ~IHttpTransport() = default;
    // The handler runs once, on another thread than the caller's.
    virtual void Send(Rivulo::Platform::Net::HttpRequest request, Rivulo::Platform::Net::HttpOptions options,
                      Rivulo::Platform::Net::HttpClient::Handler handler) = 0;
};

class ILocalNetworks {
public:
    virtual ~ILocalNetworks() = default;
    // Whether remote lies on the subnet of the local address (which must be one of ours).
    virtual bool OnSubnet(const std::string& localAddress, const std::string& remoteAddress) const = 0;
    // The listener runs after the host's addresses may have changed; a token for Unsubscribe.
    virtual uint64_t SubscribeChanges(std::function<void()> listener) = 0;
    virtual void Unsubscribe(uint64_t token) = 0;
};

// UDP sockets of platform/net: an IPv4 one, and an IPv6 one where the host has IPv6; both on free
// ports. Sends go out through the socket of the destination's family.
std::shared_ptr<IDatagramTransport> MakeUdpTransport();
// The shared HTTP client of platform/net.
std::shared_ptr<IHttpTransport> MakeHttpTransport();
// getifaddrs for subnets; the system network state's change notification.
std::shared_ptr<ILocalNetworks> MakeLocalNetworks();

}  // namespace Zelvano
