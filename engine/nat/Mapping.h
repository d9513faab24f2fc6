#pragma once

// The records every port-mapping protocol shares: the protocol, one forwarding (`Mapping`) and the
// failure a gateway reports (`MappingException`).

#include <chrono>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "platform/core/Clock.h"

namespace Zelvano {

enum class Protocol : int32_t { Tcp = 0, Udp = 1 };

// "Tcp" or "Udp".
const char* ProtocolName(Protocol protocol) noexcept;

class Mapping {
public:
    using WallTime = Rivulo::Platform::IClock::WallTime;

    static constexpr int32_t kInfiniteLifetime = 2147483647;

    // Lifetime 0, Expiration now, Description empty.
    Mapping(Zelvano::Protocol protocol, int32_t privatePort, int32_t publicPort,
            Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());
    // Expiration: the largest time for kInfiniteLifetime, now for 0, otherwise now + lifetime s.
    Mapping(Zelvano::Protocol protocol, int32_t privatePort, int32_t publicPort, int32_t lifetime,
            Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());

    std::string Description;
    WallTime Expiration;
    int32_t Lifetime = 0;
    int32_t PrivatePort = 0;
    Zelvano::Protocol Protocol = Zelvano::Protocol::Tcp;
    int32_t PublicPort = 0;

    bool IsExpired() const;

    // Protocol and both ports; description, lifetime and expiry do not count.
    bool operator==(const Mapping& other) const noexcept {
        return Protocol == other.Protocol && PrivatePort == other.PrivatePort && PublicPort == other.PublicPort;
    }
    size_t GetHashCode() const noexcept;

    std::string ToString() const;

private:
    Rivulo::Platform::IClock* clock_;
};

// A gateway refused or failed an operation.
class MappingException : public std::runtime_error {
public:
    MappingException();
    explicit MappingException(const std::string& message);
    // Message "Error {0}: {1}".
    MappingException(int32_t errorCode, std::string errorText);
    MappingException(const std::string& message, std::exception_ptr inner);

    int32_t ErrorCode() const noexcept { return errorCode_; }
    const std::string& ErrorText() const noexcept { return errorText_; }
    const std::exception_ptr& InnerException() const noexcept { return inner_; }

private:
    int32_t errorCode_ = 0;
    std::string errorText_;
    std::exception_ptr inner_;
};

// Throws a copy of an operation's stored failure (a MappingException as it is, anything else as a
// MappingException with its message). End forms throw copies made while they still hold the
// record, so the completing thread may free the record and the stored failure at any time.
[[noreturn]] void ThrowStoredFailure(const std::exception_ptr& failure);

}  // namespace Zelvano

template <>
struct std::hash<Zelvano::Mapping> {
    size_t operator()(const Zelvano::Mapping& mapping) const noexcept { return mapping.GetHashCode(); }
};
