/*
 * Holds one port mapping with its expiry, and the exception that reports a gateway's refusal. The
 * expiry is worked out once, at construction, from the given clock; later checks ask the same
 * clock again. A stored failure can be thrown anew as a mapping exception, whatever its first type
 * was.
 */
#include "engine/nat/Mapping.h"

#include <ctime>

#include <fmt/format.h>

namespace Zelvano {

const char* ProtocolName(Protocol protocol) noexcept {
    return protocol == Protocol::Udp ? "Udp" : "Tcp";
}

Mapping::Mapping(Zelvano::Protocol protocol, int32_t privatePort, int32_t publicPort, Rivulo::Platform::IClock& clock)
    : Mapping(protocol, privatePort, publicPort, 0, clock) {}

// Only the clock's address is kept, so the clock must outlive the mapping.
Mapping::Mapping(Zelvano::Protocol protocol, int32_t privatePort, int32_t publicPort, int32_t lifetime,
                 Rivulo::Platform::IClock& clock)
    : Lifetime(lifetime), PrivatePort(privatePort), Protocol(protocol), PublicPort(publicPort), clock_(&clock) {
    // An infinite lifetime becomes the largest time point, which IsExpired never finds in the past
    // and ToString recognises.
    if (lifetime == kInfiniteLifetime) {
        Expiration = WallTime::max();
    } else {
        Expiration = clock.WallNow() + std::chrono::seconds(lifetime);
    }
}

bool Mapping::IsExpired() const {
    // Strict comparison: at the exact moment of expiry the mapping still counts as live.
    return Expiration < clock_->WallNow();
}

// Only the protocol and the two ports count, so mappings that differ just in lifetime or
// description hash alike.
size_t Mapping::GetHashCode() const noexcept {
    size_t hash = static_cast<size_t>(Protocol);
    hash = hash * 31 + static_cast<size_t>(static_cast<uint32_t>(PrivatePort));
    hash = hash * 31 + static_cast<size_t>(static_cast<uint32_t>(PublicPort));
    return hash;
}

std::string Mapping::ToString() const {
    std::string expiration = "9999-12-31 23:59:59";
    // The largest time point keeps the fixed text above; other values are shown in the local time
    // zone.
    if (Expiration != WallTime::max()) {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(Expiration);
        std::tm local{};
        localtime_r(&seconds, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
        expiration = text;
    }
    return fmt::format("Protocol: {0}, Public Port: {1}, Private Port: {2}, Description: {3}, Expiration: {4}, "
                       "Lifetime: {5}",
                       ProtocolName(Protocol), PublicPort, PrivatePort, Description, expiration, Lifetime);
}

MappingException::MappingException() : std::runtime_error("Error in the port-mapping device") {}

MappingException::MappingException(const std::string& message) : std::runtime_error(message) {}

// The base class is initialised first, so the message is formatted before errorText is moved from.
// Code 5 with "busy" reads "Error 5: busy".
MappingException::MappingException(int32_t errorCode, std::string errorText)
    : std::runtime_error(fmt::format("Error {0}: {1}", errorCode, errorText)),
      errorCode_(errorCode),
      errorText_(std::move(errorText)) {}

MappingException::MappingException(const std::string& message, std::exception_ptr inner)
    : std::runtime_error(message), inner_(std::move(inner)) {}

// The pointer must not be null, as rethrow_exception requires. Each call throws a fresh object.
void ThrowStoredFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const MappingException& stored) {
        // Without a code or text the message is passed on as it is; the other constructor would
        // turn it into "Error 0: ".
        if (stored.ErrorText().empty() && stored.ErrorCode() == 0) {
            throw MappingException(std::string(stored.what()));
        }
        throw MappingException(stored.ErrorCode(), std::string(stored.ErrorText()));
    } catch (const std::exception& stored) {
        throw MappingException(std::string(stored.what()));
    } catch (...) {
        throw MappingException("The operation failed");
    }
}

}  // namespace Zelvano
