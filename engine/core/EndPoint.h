#pragma once

// A host and port pair in text form, as the socket layer takes it, with the host's raw address
// bytes (4 for IPv4, 16 for IPv6) for compact peers, the ban list and connections.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Zelvano::Client {

class EndPoint {
public:
    // ServiceName empty: Port 0.
    explicit EndPoint(std::string hostName);
    EndPoint(std::string hostName, int32_t port);
    // The address's bytes from the most significant down, in dotted decimal.
    EndPoint(uint32_t address, int32_t port);

    EndPoint(const EndPoint& other);
    EndPoint& operator=(const EndPoint& other);

    const std::string& HostName() const noexcept { return hostName_; }
    void SetHostName(std::string hostName) { hostName_ = std::move(hostName); }
    const std::string& ServiceName() const noexcept { return serviceName_; }
    void SetServiceName(std::string serviceName) { serviceName_ = std::move(serviceName); }

    // 0 when ServiceName is empty; a ServiceName that is not a decimal 32-bit number is a
    // FormatException.
    int32_t Port() const;

    // Computed on the first call and kept (a later change of HostName does not refresh it).
    // A host that is no IPv4 or IPv6 address is TorrentException "Invalid hostname: {0}".
    std::vector<uint8_t> GetAddressBytes() const;
    // The same bytes copied into out without an allocation; returns their count (4 or 16).
    size_t CopyAddressBytes(std::array<uint8_t, 16>& out) const;

    // HostName ":" ServiceName.
    std::string ToString() const;

    // Same host text and same port. A service name that is not a number compares as text, so
    // equality never throws.
    bool Equals(const EndPoint& other) const;
    bool operator==(const EndPoint& other) const { return Equals(other); }
    size_t GetHashCode() const;

private:
    const std::vector<uint8_t>& AddressBytesLocked() const;

    std::string hostName_;
    std::string serviceName_;
    mutable std::mutex cacheMutex_;
    mutable std::optional<std::vector<uint8_t>> addressBytes_;
};

}  // namespace Zelvano::Client

template <>
struct std::hash<Zelvano::Client::EndPoint> {
    size_t operator()(const Zelvano::Client::EndPoint& endPoint) const { return endPoint.GetHashCode(); }
};
