#pragma once

// What a connected peer needs of its transport: the remote address and a way to close it. The peer
// connections of peer I/O (TCP, web seeds) implement it as part of their connection interface.

#include <cstdint>
#include <vector>

namespace Zelvano::Client {

class IPeerConnection {
public:
    virtual ~IPeerConnection() = default;

    // The remote address: 4 bytes for IPv4, 16 for IPv6.
    virtual std::vector<uint8_t> AddressBytes() const = 0;
    // Closes the transport; pending and later transfers fail. Safe from any thread, more than once.
    virtual void Dispose() = 0;
};

}  // namespace Zelvano::Client
