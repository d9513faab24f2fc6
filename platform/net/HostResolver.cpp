/*
 * Resolves a host name to IPv4 texts by running the blocking getaddrinfo on a pool thread.
 * ResolveIPv4 posts the work, Lookup does it and turns the result list into strings or an error,
 * and the handler gets both on that same thread.
 */
#include "platform/net/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace Rivulo::Platform::Net {

namespace {

class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "resolver"; }
    std::string message(int code) const override { return ::gai_strerror(code); }
};

std::pair<std::error_code, std::vector<std::string>> Lookup(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type. The
    // addresses do not depend on which one is named.
    hints.ai_socktype = SOCK_DGRAM;
    // Literals never reach the name services: an IPv6 literal asked for IPv4 would otherwise be
    // looked up as a name.
    in6_addr v6{};
    if (host.empty() || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        hints.ai_flags |= AI_NUMERICHOST;
    }
    addrinfo* list = nullptr;
    const int result = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (result != 0) {
        // For this code the real cause is in errno, which must be read before another call changes
        // it.
        if (result == EAI_SYSTEM) {
            return {std::error_code(errno, std::system_category()), {}};
        }
        return {std::error_code(result, ResolverCategory()), {}};
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, &::freeaddrinfo);
    std::vector<std::string> addresses;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        // Duplicates are dropped by a search and not by sorting, so the resolver's order of
        // preference is kept.
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr &&
            std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
            addresses.emplace_back(text);
        }
    }
    // A lookup that succeeds without a usable address becomes an error, so a handler called
    // without one can count on at least one address.
    if (addresses.empty()) {
        return {std::error_code(EAI_NODATA, ResolverCategory()), {}};
    }
    return {{}, std::move(addresses)};
}

}  // namespace

const std::error_category& ResolverCategory() noexcept {
    // Error categories are compared by address, so there has to be a single instance for the whole
    // program.
    static const Category category;
    return category;
}

void ResolveIPv4(std::string host, ResolveHandler handler, IoThreadPool& pool) {
    pool.Post([host = std::move(host), handler = std::move(handler)] {
        auto [error, addresses] = Lookup(host);
        handler(error, std::move(addresses));
    });
}

}  // namespace Rivulo::Platform::Net
