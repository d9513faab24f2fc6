#pragma once

// The port-mapping library's own endpoint: a host (numeric address or name, kept in canonical text)
// and a service (the port as decimal text), with the byte-order helpers of the protocols.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Zelvano {

class EndPoint {
public:
    EndPoint() = default;
    // A numeric host is kept in its canonical text (IPv4-mapped as IPv4); a name in lower case.
    EndPoint(std::string host, std::string service);

    const std::string& HostName() const noexcept { return host_; }
    const std::string& Service() const noexcept { return service_; }
    // The service as a port, 0 when it is no decimal number from 0 to 65535.
    uint16_t Port() const noexcept;

    // host ":" service.
    std::string ToString() const { return host_ + ":" + service_; }

    bool operator==(const EndPoint& other) const noexcept {
        return service_ == other.service_ && host_ == other.host_;
    }
    size_t GetHashCode() const noexcept {
        return std::hash<std::string>{}(host_) * 31 + std::hash<std::string>{}(service_);
    }

    // Network order is big-endian.
    template <typename T>
    static T HostToNetworkOrder(T value) noexcept {
        if constexpr (std::endian::native == std::endian::little) {
            return static_cast<T>(ByteSwap(static_cast<std::make_unsigned_t<T>>(value)));
        }
        return value;
    }
    template <typename T>
    static T NetworkToHostOrder(T value) noexcept {
        return HostToNetworkOrder(value);
    }

private:
    template <typename U>
    static U ByteSwap(U value) noexcept {
        U result = 0;
        for (size_t i = 0; i < sizeof(U); ++i) {
            result = static_cast<U>((result << 8) | (value & 0xFF));
            value = static_cast<U>(value >> 8);
        }
        return result;
    }

    std::string host_;
    std::string service_;
};

}  // namespace Zelvano

template <>
struct std::hash<Zelvano::EndPoint> {
    size_t operator()(const Zelvano::EndPoint& endPoint) const noexcept { return endPoint.GetHashCode(); }
};
