/*
 * Parses host text with inet_pton into four address bytes and uses that to normalise an endpoint.
 * Text with a colon is rebuilt as dotted decimals; dotted text passes through.
 */
#include "engine/dht/Ipv4Address.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include <fmt/format.h>

namespace Zelvano::Dht {

std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view host) {
    // inet_pton reads up to the first NUL, so text with one inside would be judged by its front
    // part alone.
    if (host.empty() || host.size() > INET6_ADDRSTRLEN || host.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string text(host);
    std::array<uint8_t, 4> out{};
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        std::memcpy(out.data(), &v4, 4);
        return out;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(out.data(), &v6.s6_addr[12], 4);
        return out;
    }
    return std::nullopt;
}

std::optional<Client::EndPoint> ToIPv4EndPoint(const Client::EndPoint& endPoint) {
    auto address = ParseIPv4(endPoint.HostName());
    if (!address) {
        return std::nullopt;
    }
    int32_t port = 0;
    try {
        port = endPoint.Port();
    } catch (const std::exception&) {
        // A port that cannot be read counts as no endpoint.
        return std::nullopt;
    }
    if (port < 0 || port > 65535) {
        return std::nullopt;
    }
    if (endPoint.HostName().find(':') == std::string::npos) {
        return endPoint;  // already dotted IPv4 text
    }
    const auto& a = *address;
    return Client::EndPoint(fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]), port);
}

}  // namespace Zelvano::Dht
