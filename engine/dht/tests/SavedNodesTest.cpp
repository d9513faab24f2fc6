/*
 * Runs two DHT parsers over tables of good and bad input: one reads saved nodes out of a bencoded
 * dictionary, the other a router's host and port text. Bad input must give an empty list or an
 * empty optional, not an exception.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/dht/tasks/InitialiseTask.h"
#include "engine/dht/Resolver.h"
#include "platform/core/Clock.h"

using Zelvano::Dht::Tasks::InitialiseTask;

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Whole records of node 127.0.0.9:6881 (ids "aaaa...", "bbbb...", ...), cut to `length` bytes.
std::string Records(size_t length) {
    std::string out;
    // A record is 26 bytes, so 27 gives one whole record and one stray byte, and 25 gives none.
    for (char id = 'a'; out.size() < length; ++id) {
        // The explicit length 6 keeps the zero bytes; the port is big-endian, 0x1AE1 = 6881.
        out += std::string(20, id) + std::string("\x7F\x00\x00\x09\x1A\xE1", 6);
    }
    return out.substr(0, length);
}

}  // namespace

TEST(DhtSavedNodes, WholeRecordsOfADictionarysNodesAreTheSavedNodes) {
    Rivulo::Platform::ManualClock clock;
    const struct {
        const char* name;
        std::string bytes;
        size_t nodes;
    } cases[] = {
        {"27 bytes", "d5:nodes27:" + Records(27) + "e", 1},
        {"25 bytes", "d5:nodes25:" + Records(25) + "e", 0},
        {"two records", "d5:nodes52:" + Records(52) + "e", 2},
        {"empty", "", 0},
        {"not bencoding", "x", 0},
        {"a list", "li1ee", 0},
        {"no nodes", "d4:nodei1ee", 0},
        {"nodes no string", "d5:nodesi1ee", 0},
        {"the empty table", "d5:nodes0:e", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto nodes = InitialiseTask::ParseSavedNodes(Bytes(c.bytes), clock);
        ASSERT_EQ(nodes.size(), c.nodes);
        if (!nodes.empty()) {
            EXPECT_EQ(nodes[0]->EndPoint().ToString(), "127.0.0.9:6881");
        }
    }
}

TEST(DhtSavedNodes, RoutersAreHostAndPortTexts) {
    // Ports 0 and 65536 lie just outside 1 to 65535, and 12a shows that trailing text refuses the
    // port.
    const struct {
        const char* text;
        const char* parsed;  // null: refused
    } cases[] = {
        {"127.0.0.1:6881", "127.0.0.1:6881"}, {"router.example:1", "router.example:1"},
        {"127.0.0.1", nullptr}, {":6881", nullptr}, {"host:", nullptr}, {"host:0", nullptr},
        {"host:65536", nullptr}, {"host:12a", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto endpoint = Zelvano::Dht::ParseHostPort(c.text);
        if (c.parsed == nullptr) {
            EXPECT_FALSE(endpoint.has_value());
        } else {
            // Ends the test here on an empty optional, which the next line would dereference.
            ASSERT_TRUE(endpoint.has_value());
            EXPECT_EQ(endpoint->ToString(), c.parsed);
        }
    }
}
