#pragma once

// Host names to IPv4 addresses, looked up on an I/O thread (getaddrinfo blocks).
//
//  - An IPv4 literal comes back as it is and an IPv6 literal fails, neither looked up.
//  - A name is looked up (hosts file, then DNS) for IPv4 addresses only; a name without one fails
//    with the resolver's own text (error_code::message).
//  - The handler runs exactly once, on a thread of the pool, never inside the call.

#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/net/IoThreadPool.h"

namespace Rivulo::Platform::Net {

using ResolveHandler = std::function<void(std::error_code error, std::vector<std::string> addresses)>;

void ResolveIPv4(std::string host, ResolveHandler handler, IoThreadPool& pool = IoThreadPool::Shared());

// The category of the resolver's failures (getaddrinfo codes, with gai_strerror's texts).
const std::error_category& ResolverCategory() noexcept;

}  // namespace Rivulo::Platform::Net
