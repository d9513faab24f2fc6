#pragma once

// The host's own addresses with their prefix lengths (getifaddrs), and the address arithmetic that
// goes with them: canonical text of a numeric address and a same-subnet test. Reads the calling
// thread's network namespace.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Rivulo::Platform::Net {

struct InterfaceAddress {
    std::string Interface;  // "eth0"
    std::string Address;    // canonical numeric text
    unsigned PrefixLength = 0;
    bool Loopback = false;
};

// Every IPv4 and IPv6 address of an interface that is up.
std::vector<InterfaceAddress> ListInterfaceAddresses();

// The canonical text of a numeric IPv4 or IPv6 address (an IPv4-mapped IPv6 address as plain IPv4,
// IPv6 without a zone); nothing for anything else.
std::optional<std::string> CanonicalAddress(std::string_view text);

// Whether the two numeric addresses share their first prefixLength bits (false across families or
// for non-numeric text).
bool OnSameSubnet(std::string_view a, std::string_view b, unsigned prefixLength);

}  // namespace Rivulo::Platform::Net
