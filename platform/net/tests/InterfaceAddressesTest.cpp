// The host's addresses with their prefixes, canonical address text and the same-subnet test.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/net/InterfaceAddresses.h"

namespace Rivulo::Platform::Net {
namespace {

TEST(InterfaceAddressesTest, CanonicalAddresses) {
    // Different spellings of one address must end in the same text so that they can be compared as
    // strings: IPv4-mapped addresses become plain IPv4, and a zone such as %eth0 is dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"::ffff:10.0.0.1", "10.0.0.1"},
        {"FE80::0001", "fe80::1"},
        {"fe80::1%eth0", "fe80::1"},
        {"2001:db8:0:0:0:0:0:1", "2001:db8::1"},
    };
    for (const auto& [text, canonical] : cases) {
        EXPECT_EQ(CanonicalAddress(text), canonical) << text;
    }
    // Names are not looked up, and brackets, a port or a leading blank are not trimmed away.
    for (const char* text : {"", "router.lan", "10.0.0", "10.0.0.256", "[::1]", "10.0.0.1:80", " 10.0.0.1"}) {
        EXPECT_FALSE(CanonicalAddress(text)) << text;
    }
}

TEST(InterfaceAddressesTest, SameSubnet) {
    struct Case {
        const char *a, *b;
        unsigned prefix;
        bool same;
    };
    // The /31 rows turn on the last two bits: .2 and .3 (10, 11) share the first of them, .1 and
    // .2 (01, 10) do not. Prefix 0 matches any pair of one family but never IPv4 with IPv6, and 99
    // exceeds the 32 bits of IPv4 and matches nothing.
    const Case cases[] = {
        {"10.0.0.2", "10.0.0.1", 24, true},   {"10.0.0.2", "10.0.1.1", 24, false},
        {"10.0.0.2", "10.0.1.1", 16, true},   {"10.0.0.2", "10.0.0.3", 31, true},
        {"10.0.0.1", "10.0.0.2", 31, false},  {"10.0.0.2", "10.0.0.2", 32, true},
        {"10.0.0.2", "203.0.113.1", 0, true}, {"10.0.0.2", "::ffff:10.0.0.9", 24, true},
        {"fe80::1", "fe80::2", 64, true},     {"fe80::1", "fe81::1", 64, false},
        {"10.0.0.2", "fe80::1", 0, false},    {"10.0.0.2", "router.lan", 0, false},
        {"10.0.0.2", "10.0.0.1", 99, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OnSameSubnet(c.a, c.b, c.prefix), c.same) << c.a << " " << c.b << "/" << c.prefix;
    }
}

TEST(InterfaceAddressesTest, LoopbackIsListedWithItsPrefix) {
    const auto addresses = ListInterfaceAddresses();
    const auto loopback = std::find_if(addresses.begin(), addresses.end(),
                                       [](const InterfaceAddress& address) { return address.Address == "127.0.0.1"; });
    ASSERT_NE(loopback, addresses.end());
    EXPECT_EQ(loopback->PrefixLength, 8u);
    EXPECT_TRUE(loopback->Loopback);
}

}  // namespace
}  // namespace Rivulo::Platform::Net
