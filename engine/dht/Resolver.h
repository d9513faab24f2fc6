#pragma once

// Names to IPv4 addresses for the DHT, off the loops: routers given as "host:port" texts and the
// hosts of a torrent's "nodes" are resolved on the I/O pool before anything is queued to them.

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/core/EndPoint.h"

namespace Zelvano::Dht {

// "host:port" (the port after the last ':', 1 to 65535, the host not empty); nothing otherwise.
std::optional<Client::EndPoint> ParseHostPort(std::string_view text);

// Each endpoint with its host as dotted IPv4 text: a literal as it stands, a name through the
// system's resolver (its first IPv4 address). Runs on the I/O pool and calls done there with the
// endpoints that resolved, in their order; those that did not are left out.
void ResolveIPv4(std::vector<Client::EndPoint> endpoints, std::function<void(std::vector<Client::EndPoint>)> done);

}  // namespace Zelvano::Dht
