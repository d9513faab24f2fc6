#pragma once

// The DHT speaks IPv4 only: its compact node and peer records hold 4-byte addresses. Sources of
// datagrams are reduced to dotted IPv4 text here before anything records or answers them.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/core/EndPoint.h"

namespace Zelvano::Dht {

// The 4 address bytes of a dotted IPv4 text, or of an IPv4-mapped IPv6 text (::ffff:a.b.c.d);
// nothing for any other text.
std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view host);

// The endpoint with its host as dotted IPv4 text (a mapped address mapped back), or nothing when
// the host is no IPv4 address or the port is not a number in 0..65535.
std::optional<Client::EndPoint> ToIPv4EndPoint(const Client::EndPoint& endPoint);

}  // namespace Zelvano::Dht
