/*
 * Lists the addresses of the interfaces that are up, and normalises and compares numeric
 * addresses. Text input goes through Parse, which reduces it to a family flag and raw bytes in
 * network order; CanonicalAddress prints those bytes again, and OnSameSubnet compares them bit by
 * bit. Because Parse folds IPv4-mapped IPv6 into IPv4, both functions treat the two spellings as
 * one address.
 */
#include "platform/net/InterfaceAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace Rivulo::Platform::Net {

namespace {

// An IPv4 address uses the first 4 bytes and leaves the rest zero; v6 tells how many count.
struct Parsed {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};
};

std::optional<Parsed> Parse(std::string_view text) {
    if (text.empty() || text.size() > 64) {
        return std::nullopt;
    }
    std::string copy(text);
    // inet_pton does not accept a zone, so "fe80::1%eth0" is cut to "fe80::1".
    if (const auto zone = copy.find('%'); zone != std::string::npos) {
        copy.resize(zone);
    }
    Parsed parsed;
    in_addr v4{};
    if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
        std::memcpy(parsed.bytes.data(), &v4, 4);
        return parsed;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, copy.c_str(), &v6) != 1) {
        return std::nullopt;
    }
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(&v6, kMapped, sizeof kMapped) == 0) {
        std::memcpy(parsed.bytes.data(), reinterpret_cast<const uint8_t*>(&v6) + 12, 4);
        return parsed;
    }
    parsed.v6 = true;
    std::memcpy(parsed.bytes.data(), &v6, 16);
    return parsed;
}

std::string Text(const Parsed& parsed) {
    char out[INET6_ADDRSTRLEN] = {};
    inet_ntop(parsed.v6 ? AF_INET6 : AF_INET, parsed.bytes.data(), out, sizeof out);
    return out;
}

unsigned PrefixOf(const sockaddr* mask) {
    if (mask == nullptr) {
        return 0;
    }
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    if (mask->sa_family == AF_INET) {
        bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
        count = 4;
    } else if (mask->sa_family == AF_INET6) {
        bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
        count = 16;
    }
    unsigned prefix = 0;
    for (size_t i = 0; i < count; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            if ((bytes[i] >> bit & 1) == 0) {
                return prefix;
            }
            ++prefix;
        }
    }
    return prefix;
}

}  // namespace

std::vector<InterfaceAddress> ListInterfaceAddresses() {
    std::vector<InterfaceAddress> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return result;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs may return entries without an address, so the pointer is checked before the
        // family is read.
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = family == AF_INET
                              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr)
                              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
        inet_ntop(family, raw, text, sizeof text);
        result.push_back({entry->ifa_name != nullptr ? entry->ifa_name : "", text, PrefixOf(entry->ifa_netmask),
                          (entry->ifa_flags & IFF_LOOPBACK) != 0});
    }
    // The names and addresses were copied into result as strings, so nothing there points into the
    // freed list.
    freeifaddrs(list);
    return result;
}

std::optional<std::string> CanonicalAddress(std::string_view text) {
    const auto parsed = Parse(text);
    if (!parsed) {
        return std::nullopt;
    }
    return Text(*parsed);
}

bool OnSameSubnet(std::string_view a, std::string_view b, unsigned prefixLength) {
    const auto left = Parse(a);
    const auto right = Parse(b);
    if (!left || !right || left->v6 != right->v6) {
        return false;
    }
    const unsigned bits = left->v6 ? 128 : 32;
    // Bounds the index below: without it a prefix over 128 would read past the 16 bytes, and one
    // over 32 would compare unused IPv4 bytes.
    if (prefixLength > bits) {
        prefixLength = bits;
    }
    for (unsigned i = 0; i < prefixLength; ++i) {
        const unsigned byte = i / 8;
        const unsigned shift = 7 - i % 8;
        if ((left->bytes[byte] >> shift & 1) != (right->bytes[byte] >> shift & 1)) {
            return false;
        }
    }
    return true;
}

}  // namespace Rivulo::Platform::Net
