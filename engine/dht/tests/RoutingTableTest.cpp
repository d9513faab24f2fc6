/*
 * Drives DHT nodes, buckets and the routing table with a clock that moves only when a test
 * advances it, so ages and timestamps can be compared exactly. A typical test builds nodes with
 * chosen identifiers, offers them to a bucket or table, then reads the result back through the
 * node lists, lookups and counts. Nodes go on reading the clock after construction, so each test
 * declares its clock before the objects that use it, and it is destroyed after them. Tests share
 * no table or bucket; what carries over between them is the address counter in MakeNode.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/dht/Bucket.h"
#include "engine/dht/Node.h"
#include "engine/dht/NodeId.h"
#include "engine/dht/RoutingTable.h"
#include "engine/dht/tests/DhtTestSupport.h"
#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/TorrentException.h"
#include "platform/core/Clock.h"

using namespace std::chrono_literals;
using namespace DhtTest;
using Rivulo::Platform::ManualClock;
using Zelvano::Client::EndPoint;
using Zelvano::Dht::Bucket;
using Zelvano::Dht::Node;
using Zelvano::Dht::NodeId;
using Zelvano::Dht::NodeState;
using Zelvano::Dht::RoutingTable;
namespace BE = Zelvano::BEncoding;

namespace {

// Each node gets an address of its own unless the test names one: the table keeps one per address.
std::shared_ptr<Node> MakeNode(const NodeId& id, ManualClock& clock, std::string host = "", int port = 6881) {
    // The counter lives for the whole run, so the generated address depends on which tests ran
    // before. A test that checks or reuses an address must pass the host itself.
    static int next = 0;
    if (host.empty()) {
        ++next;
        host = "10." + std::to_string(next / 65536 % 256) + "." + std::to_string(next / 256 % 256) + "." +
               std::to_string(next % 256);
    }
    return std::make_shared<Node>(id, EndPoint(std::move(host), port), clock);
}

// The node is Bad through its failure count alone and has never been seen. Calling Seen() on it
// would reset the count and undo this.
std::shared_ptr<Node> BadNode(const NodeId& id, ManualClock& clock) {
    auto node = MakeNode(id, clock);
    node->SetFailedCount(Node::MaxFailures);
    return node;
}

}  // namespace

// Walks both limits of the state rule. Age turns a seen node Questionable at exactly 15 minutes,
// not one second before, while a failure count of 4 makes it Bad whether or not it was ever seen.
TEST(DhtNodeTest, StateFollowsFailuresAndLastSeen) {
    struct Case {
        const char* name;
        bool seen;
        // Time that passes between the node's creation, or its last sighting, and the moment the
        // state is read.
        std::chrono::seconds ago;
        int failures;
        NodeState expected;
    };
    const Case cases[] = {
        {"never seen", false, 0s, 0, NodeState::Unknown},
        {"just seen", true, 0s, 0, NodeState::Good},
        {"14:59 ago", true, 14min + 59s, 0, NodeState::Good},
        {"15:00 ago", true, 15min, 0, NodeState::Questionable},
        {"an hour ago", true, 60min, 0, NodeState::Questionable},
        {"3 failures", true, 0s, 3, NodeState::Good},
        {"4 failures, just seen", true, 0s, 4, NodeState::Bad},
        {"4 failures, never seen", false, 0s, 4, NodeState::Bad},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        auto node = MakeNode(IdOf(1), clock);
        // The order matters: Seen() sets the failure count to 0, so the count has to be set after
        // it, and the clock may move only after the sighting for the node to be that old.
        if (c.seen) {
            node->Seen();
        }
        node->SetFailedCount(c.failures);
        clock.Advance(c.ago);
        EXPECT_EQ(node->State(), c.expected) << c.name;
    }
}

TEST(DhtNodeTest, SeenClearsFailuresAndStampsTheClock) {
    ManualClock clock;
    auto node = MakeNode(IdOf(1), clock);
    EXPECT_EQ(node->LastSeen(), Node::NeverSeen);
    // The count starts above zero and the clock is moved first, so both effects of Seen() show:
    // the count falls from 7 to 0 and the stamp is the advanced time, not the creation time.
    node->SetFailedCount(7);
    clock.Advance(3s);
    node->Seen();
    EXPECT_EQ(node->FailedCount(), 0);
    EXPECT_EQ(node->LastSeen(), clock.WallNow());
}

TEST(DhtNodeTest, CompactFormsAreIdThenAddressThenBigEndianPort) {
    ManualClock clock;
    // 0x1AE1 is 6881, so the port must come out as the bytes 1A E1. The full record is 20
    // identifier bytes, 4 address bytes and 2 port bytes, 26 in all.
    Node node(Id("abcdefghij0123456789"), EndPoint("1.2.3.4", 0x1AE1), clock);
    EXPECT_EQ(S(node.CompactPort().Span()), std::string("\x01\x02\x03\x04\x1A\xE1", 6));
    EXPECT_EQ(S(node.CompactNode().Span()), std::string("abcdefghij0123456789\x01\x02\x03\x04\x1A\xE1", 26));

    // At an offset, into a larger buffer, touching nothing else.
    Bytes buffer(30, 0xEE);
    node.CompactNode(buffer, 2);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(buffer[1], 0xEE);
    EXPECT_EQ(S(std::span(buffer).subspan(2, 26)), S(node.CompactNode().Span()));
    EXPECT_EQ(buffer[28], 0xEE);
    // A record written at offset 5 would end at 5 + 26 = 31, one past the 30-byte buffer. Offset 4
    // is the last one that fits.
    EXPECT_THROW(node.CompactNode(buffer, 5), Zelvano::IndexOutOfRangeException);

    // An empty port counts as 0.
    Node noPort(IdOf(1), EndPoint("9.8.7.6"), clock);
    // The explicit length 6 is needed because the expected text ends in zero bytes; without it the
    // string would stop at the first of them.
    EXPECT_EQ(S(noPort.CompactPort().Span()), std::string("\x09\x08\x07\x06\x00\x00", 6));
}

// Only dotted IPv4 text can be packed into four bytes. A name, an IPv6 address, even one that maps
// an IPv4 address, and an empty host are refused when encoded, not when the node is built.
TEST(DhtNodeTest, CompactFormsRefuseHostsThatAreNoIPv4Address) {
    ManualClock clock;
    for (const char* host : {"router.example", "::1", "::ffff:1.2.3.4", ""}) {
        Node node(IdOf(1), EndPoint(host, 6881), clock);
        // A try block is used instead of EXPECT_THROW because the message is checked too: it must
        // carry the offending host unchanged.
        try {
            node.CompactPort();
            ADD_FAILURE() << host << " was encoded";
        } catch (const Zelvano::TorrentException& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid hostname: ") + host);
        }
    }
}

TEST(DhtNodeTest, FromCompactNodeReadsWholeRecordsOnly) {
    ManualClock clock;
    const std::string first = std::string("abcdefghij0123456789") + std::string("\x7F\x00\x00\x01\x1A\xE1", 6);
    const std::string second = std::string("ABCDEFGHIJ0123456789") + std::string("\xC0\xA8\x01\xFE\x00\x50", 6);
    const Bytes two = B(first + second);
    ASSERT_EQ(two.size(), 52u);

    auto nodes = Node::FromCompactNode(two, clock);
    // ASSERT stops the test here on a wrong count, since the lines below index into the list.
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(S(*nodes[0]->Id().Bytes()), "abcdefghij0123456789");
    EXPECT_EQ(nodes[0]->EndPoint().HostName(), "127.0.0.1");
    EXPECT_EQ(nodes[0]->EndPoint().Port(), 6881);
    EXPECT_EQ(nodes[1]->EndPoint().HostName(), "192.168.1.254");
    EXPECT_EQ(nodes[1]->EndPoint().Port(), 80);
    EXPECT_EQ(S(nodes[1]->CompactNode().Span()), second);

    // The count of records is the length divided by 26, rounded down: 51 bytes hold one record and
    // 25 hold none. A trailing partial record is dropped without an exception.
    const Bytes fiftyOne(two.begin(), two.end() - 1);
    EXPECT_EQ(Node::FromCompactNode(fiftyOne, clock).size(), 1u);
    EXPECT_TRUE(Node::FromCompactNode(Bytes(25, 1), clock).empty());
    // Reading one record at a given offset is strict, unlike the list form: 27 + 26 = 53 exceeds
    // the 52 bytes, so it throws, while offset 26 is the exact start of the second record.
    EXPECT_THROW(Node::FromCompactNode(two, 27, clock), Zelvano::IndexOutOfRangeException);
    EXPECT_EQ(Node::FromCompactNode(two, 26, clock)->EndPoint().HostName(), "192.168.1.254");

    // A list of nodes encodes to their records in order.
    EXPECT_EQ(S(Node::CompactNode(nodes).Span()), first + second);
}

TEST(DhtNodeTest, FromCompactNodeReadsATorrentsHostPortPairs) {
    ManualClock clock;
    BE::BEncodedList list;
    auto pair = [](std::vector<std::shared_ptr<BE::BEncodedValue>> items) {
        return std::make_shared<BE::BEncodedList>(std::move(items));
    };
    list.Add(pair({std::make_shared<BE::BEncodedString>("router.example"), std::make_shared<BE::BEncodedNumber>(6881)}));
    // The last string and the last integer win.
    list.Add(pair({std::make_shared<BE::BEncodedString>("a"), std::make_shared<BE::BEncodedNumber>(1),
                   std::make_shared<BE::BEncodedString>("10.1.1.1"), std::make_shared<BE::BEncodedNumber>(2)}));
    // An entry that is not itself a list is skipped, so four entries give three nodes. A list that
    // lacks a string still gives a node, with an empty host, as \":42\" shows below.
    list.Add(std::make_shared<BE::BEncodedString>("not a pair"));
    list.Add(pair({std::make_shared<BE::BEncodedNumber>(42)}));

    auto nodes = Node::FromCompactNode(list, clock);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0]->EndPoint().ToString(), "router.example:6881");
    EXPECT_EQ(nodes[1]->EndPoint().ToString(), "10.1.1.1:2");
    EXPECT_EQ(nodes[2]->EndPoint().ToString(), ":42");
    // These pairs carry no identifier, so each node must be given a full 20-byte one of its own,
    // and the first two must differ.
    for (const auto& node : nodes) {
        ASSERT_NE(node->Id().Bytes(), nullptr);
        EXPECT_EQ(node->Id().Bytes()->size(), 20u);
    }
    EXPECT_FALSE(nodes[0]->Id() == nodes[1]->Id());
}

// Equality and hash depend on the identifier alone, so differing addresses and ports do not
// matter. Ordering is a separate matter: it follows the time last seen, which means a comparison
// result of 0 does not imply equal nodes.
TEST(DhtNodeTest, IdentityOrderAndText) {
    ManualClock clock;
    auto a = MakeNode(IdOf(1, 2), clock, "1.1.1.1");
    auto sameId = MakeNode(IdOf(1, 2), clock, "2.2.2.2", 1);
    auto b = MakeNode(IdOf(3), clock);
    EXPECT_TRUE(a->Equals(*sameId));
    EXPECT_EQ(a->GetHashCode(), sameId->GetHashCode());
    EXPECT_FALSE(a->Equals(*b));
    EXPECT_FALSE(a->Equals(nullptr));

    a->Seen();
    clock.Advance(1s);
    b->Seen();
    EXPECT_EQ(a->CompareTo(b.get()), -1);
    EXPECT_EQ(b->CompareTo(a.get()), 1);
    EXPECT_EQ(a->CompareTo(a.get()), 0);
    // Null sorts before any node, so comparing with it gives 1.
    EXPECT_EQ(a->CompareTo(nullptr), 1);

    EXPECT_EQ(a->ToString(), "1-0-0-0-0-0-0-0-0-0-0-0-0-0-0-0-0-0-0-2");
}

TEST(DhtNodeTest, CloserNodesKeepsTheNearestUpToTheMaximum) {
    ManualClock clock;
    const NodeId target = IdOf(0);
    // Ids 10, 9, ..., 1 in the last byte: distance to target 0 is the id itself.
    Node::NodeList fresh;
    for (int i = 10; i >= 1; --i) {
        fresh.push_back(MakeNode(IdOf(0, static_cast<uint8_t>(i)), clock));
    }
    // The map is keyed by distance and updated in place by CloserNodes, so it carries the best set
    // from one call to the next.
    Node::DistanceMap current;
    auto entered = Node::CloserNodes(target, current, fresh, 8);
    // The first 8 (10..3) enter; 2 then replaces 10, and 1 replaces 9.
    ASSERT_EQ(entered.size(), 10u);
    EXPECT_EQ(current.size(), 8u);
    std::vector<int> kept;
    // Iteration runs from the smallest distance up, which is why the kept identifiers are expected
    // in ascending order without a sort. The returned list is longer than the map because it still
    // includes 10 and 9, which entered and were then displaced.
    for (const auto& [distance, id] : current) {
        kept.push_back(id.Bytes()->back());
    }
    EXPECT_EQ(kept, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));

    // Farther nodes no longer enter, and known ids never do.
    Node::NodeList later{MakeNode(IdOf(0, 50), clock), MakeNode(IdOf(0, 4), clock)};
    EXPECT_TRUE(Node::CloserNodes(target, current, later, 8).empty());
    EXPECT_EQ(current.size(), 8u);
}

// Nodes that were never seen are Unknown, not Bad, so they hold their places and a ninth node is
// turned away.
TEST(DhtBucketTest, AFullBucketReplacesOnlyItsLastBadNode) {
    ManualClock clock;
    Bucket bucket(clock);
    for (uint8_t i = 1; i <= 8; ++i) {
        ASSERT_TRUE(bucket.Add(MakeNode(IdOf(i), clock)));
    }
    const auto changed = bucket.LastChanged();
    // Time moves before the refused add so that an unwanted update of LastChanged would be
    // visible.
    clock.Advance(1min);
    EXPECT_FALSE(bucket.Add(MakeNode(IdOf(9), clock)));
    EXPECT_EQ(bucket.Nodes().size(), 8u);
    EXPECT_EQ(bucket.LastChanged(), changed);

    // Positions 2 and 5 hold the identifiers 3 and 6, since the bucket was filled with 1 to 8 in
    // order.
    bucket.Nodes()[2]->SetFailedCount(Node::MaxFailures);
    bucket.Nodes()[5]->SetFailedCount(Node::MaxFailures);
    auto newcomer = MakeNode(IdOf(9), clock);
    EXPECT_TRUE(bucket.Add(newcomer));
    ASSERT_EQ(bucket.Nodes().size(), 8u);
    EXPECT_EQ(bucket.Nodes().back(), newcomer);
    std::vector<int> firsts;
    for (const auto& node : bucket.Nodes()) {
        firsts.push_back(node->Id().Bytes()->front());
    }
    // The Bad node nearest the end (6) went; the other Bad one (3) stays.
    EXPECT_EQ(firsts, (std::vector<int>{1, 2, 3, 4, 5, 7, 8, 9}));
    EXPECT_EQ(bucket.LastChanged(), clock.WallNow());
}

// A bucket covers its lower bound but not its upper one. The whole range therefore takes
// everything except the identifier made of twenty FF bytes.
TEST(DhtBucketTest, RangeOrderAndText) {
    ManualClock clock;
    Bucket whole(clock);
    EXPECT_EQ(S(*whole.Min().Bytes()), std::string(20, '\0'));
    EXPECT_EQ(S(*whole.Max().Bytes()), std::string(20, '\xFF'));
    EXPECT_TRUE(whole.CanContain(IdOf(0)));
    EXPECT_TRUE(whole.CanContain(IdOf(0xFF, 0xFE)));
    EXPECT_FALSE(whole.CanContain(NodeId(Bytes(20, 0xFF))));
    // The casts choose between the Node and NodeId pointer overloads; a bare nullptr would fit
    // both.
    EXPECT_THROW(whole.CanContain(static_cast<const Node*>(nullptr)), Zelvano::ArgumentNullException);
    EXPECT_THROW(whole.CanContain(static_cast<const NodeId*>(nullptr)), Zelvano::ArgumentNullException);

    Bucket low(NodeId(0), NodeId(16), clock);
    Bucket high(NodeId(16), NodeId(32), clock);
    EXPECT_LT(low.CompareTo(&high), 0);
    EXPECT_GT(high.CompareTo(&low), 0);
    EXPECT_EQ(low.CompareTo(nullptr), 1);
    EXPECT_TRUE(low.Equals(Bucket(NodeId(0), NodeId(16), clock)));
    EXPECT_FALSE(low.Equals(high));
    // The identifier has the value 3, which lies inside the range 0 to 16. The two spaces before
    // \"Max\" in the expected text are part of the format.
    low.Add(MakeNode(IdOf(0, 3), clock));
    EXPECT_EQ(low.ToString(), "Count: 1 Min: 0  Max: 16");
}

// Sightings happen in the order b, c, a, while insertion is a, b, c, so the expected result cannot
// come from insertion order.
TEST(DhtBucketTest, SortBySeenPutsTheLeastRecentlySeenFirst) {
    ManualClock clock;
    Bucket bucket(clock);
    auto a = MakeNode(IdOf(1), clock);
    auto b = MakeNode(IdOf(2), clock);
    auto c = MakeNode(IdOf(3), clock);
    b->Seen();
    clock.Advance(1s);
    c->Seen();
    clock.Advance(1s);
    a->Seen();
    bucket.Add(a);
    bucket.Add(b);
    bucket.Add(c);
    bucket.SortBySeen();
    EXPECT_EQ(bucket.Nodes(), (Node::NodeList{b, c, a}));
}

// Follows a table from one bucket through its first split, then shows that the half without the
// local identifier has to refuse or replace once it holds 8.
TEST(DhtRoutingTableTest, OnlyTheBucketHoldingTheLocalIdSplits) {
    ManualClock clock;
    RoutingTable table(MakeNode(IdOf(0x00, 1), clock, "0.0.0.0", 0), clock);
    std::vector<std::shared_ptr<Node>> raised;
    // The handler records every node the table announces, which lets the test tell new entries
    // from nodes merely moved by a split.
    table.NodeAdded.Add([&](RoutingTable&, const Zelvano::Dht::NodeAddedEventArgs& e) { raised.push_back(e.Node); });

    // Four nodes in each half of the space.
    for (uint8_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(table.Add(MakeNode(IdOf(static_cast<uint8_t>(0x10 + i)), clock)));
        ASSERT_TRUE(table.Add(MakeNode(IdOf(static_cast<uint8_t>(0x90 + i)), clock)));
    }
    ASSERT_EQ(table.Buckets().size(), 1u);
    ASSERT_EQ(raised.size(), 8u);

    // The ninth goes to the bucket of the local id: it splits at the midpoint.
    auto ninth = MakeNode(IdOf(0x20), clock);
    ASSERT_TRUE(table.Add(ninth));
    ASSERT_EQ(table.Buckets().size(), 2u);
    const auto& low = *table.Buckets()[0];
    const auto& high = *table.Buckets()[1];
    EXPECT_EQ(S(*low.Min().Bytes()), std::string(20, '\0'));
    EXPECT_EQ(low.Max(), high.Min());
    // (00..00 + FF..FF) / 2 = 7F FF..FF.
    Bytes median(20, 0xFF);
    median[0] = 0x7F;
    EXPECT_EQ(high.Min(), NodeId(median));
    // The low half holds 0x10 to 0x13 and 0x20, the high half 0x90 to 0x93. The count of 9 leaves
    // out the local node.
    EXPECT_EQ(low.Nodes().size(), 5u);
    EXPECT_EQ(high.Nodes().size(), 4u);
    EXPECT_EQ(table.CountNodes(), 9);
    // Only the ninth raised NodeAdded anew: the moved nodes raised nothing.
    ASSERT_EQ(raised.size(), 9u);
    EXPECT_EQ(raised.back(), ninth);

    // Fill the far half: its ninth node is refused and nothing splits.
    for (uint8_t i = 4; i < 8; ++i) {
        ASSERT_TRUE(table.Add(MakeNode(IdOf(static_cast<uint8_t>(0x90 + i)), clock)));
    }
    // 0xA0 is also no candidate for displacing a farther node: the five low nodes with 0x90, 0x91
    // and 0x92 are already eight that lie nearer to the local identifier.
    EXPECT_FALSE(table.Add(MakeNode(IdOf(0xA0), clock)));
    EXPECT_EQ(table.Buckets().size(), 2u);
    EXPECT_EQ(table.CountNodes(), 13);

    // ... unless one of its nodes is Bad.
    table.Buckets()[1]->Nodes()[0]->SetFailedCount(Node::MaxFailures);
    EXPECT_TRUE(table.Add(MakeNode(IdOf(0xA0), clock)));
    // The Bad node 0x90 leaves as 0xA0 enters, so the count stays at 13.
    EXPECT_EQ(table.CountNodes(), 13);
    EXPECT_NE(table.FindNode(IdOf(0xA0)), nullptr);
    EXPECT_EQ(table.FindNode(IdOf(0x90)), nullptr);
}

TEST(DhtRoutingTableTest, AFullFarBucketMakesRoomForANodeAmongTheLocalNodesNearest) {
    ManualClock clock;
    RoutingTable table(MakeNode(IdOf(0x00, 1), clock, "0.0.0.0", 0), clock);
    // Two nodes near the local id, then eight in the far half: the split leaves that half full.
    ASSERT_TRUE(table.Add(MakeNode(IdOf(0x10), clock)));
    ASSERT_TRUE(table.Add(MakeNode(IdOf(0x20), clock)));
    // When 0x96 arrives the single bucket already holds 8 nodes, so it splits and leaves 0x90 to
    // 0x95 in the far half. 0x96 and 0x97 then fill that half to 8.
    for (uint8_t i = 0; i < 8; ++i) {
        ASSERT_TRUE(table.Add(MakeNode(IdOf(static_cast<uint8_t>(0x90 + i)), clock)));
    }
    ASSERT_EQ(table.Buckets().size(), 2u);
    ASSERT_EQ(table.Buckets()[1]->Nodes().size(), 8u);
    std::vector<std::shared_ptr<Node>> raised;
    // Subscribing only after the table is filled means the list records just what the adds below
    // cause.
    table.NodeAdded.Add([&](RoutingTable&, const Zelvano::Dht::NodeAddedEventArgs& e) { raised.push_back(e.Node); });

    // Nearer to the local id than the eighth nearest (0x95): it takes the place of the farthest.
    auto near = MakeNode(IdOf(0x80), clock);
    EXPECT_TRUE(table.Add(near));
    EXPECT_NE(table.FindNode(IdOf(0x80)), nullptr);
    EXPECT_EQ(table.FindNode(IdOf(0x97)), nullptr);
    // One node entered and 0x97 left, so the total is unchanged, yet the replacement still raises
    // NodeAdded once.
    EXPECT_EQ(table.CountNodes(), 10);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], near);
    EXPECT_EQ(table.Buckets().size(), 2u);

    // Farther than the eighth nearest: refused, nothing moves.
    EXPECT_FALSE(table.Add(MakeNode(IdOf(0x96, 0x22), clock)));
    EXPECT_NE(table.FindNode(IdOf(0x96)), nullptr);
    EXPECT_EQ(table.CountNodes(), 10);
    EXPECT_EQ(raised.size(), 1u);
}

TEST(DhtRoutingTableTest, SplitsKeepEveryNodeInTheBucketOfItsId) {
    ManualClock clock;
    RoutingTable table(MakeNode(IdOf(0x00), clock, "0.0.0.0", 0), clock);
    // Ids close to the local one force many splits down to a narrow range.
    for (uint8_t i = 1; i <= 40; ++i) {
        // The result is ignored because some of these adds are refused once the buckets away from
        // the local identifier are full.
        table.Add(MakeNode(IdOf(0x00, i), clock));
    }
    // Identifiers 1 to 9 share all their high bits, so the ninth add keeps halving the bucket of
    // the local identifier, with upper bounds running from 2^159 - 1 down to 7, before the nodes
    // part.
    EXPECT_GT(table.Buckets().size(), 100u);
    // Buckets are kept in ascending order without gaps or overlaps: each one ends where the next
    // begins, and the last ends at the top of the space.
    for (size_t i = 0; i + 1 < table.Buckets().size(); ++i) {
        EXPECT_EQ(table.Buckets()[i]->Max(), table.Buckets()[i + 1]->Min()) << i;
    }
    EXPECT_EQ(S(*table.Buckets().back()->Max().Bytes()), std::string(20, '\xFF'));
    for (const auto& bucket : table.Buckets()) {
        EXPECT_LE(bucket->Nodes().size(), 8u);
        for (const auto& node : bucket->Nodes()) {
            EXPECT_TRUE(bucket->CanContain(*node));
            EXPECT_EQ(table.FindNode(node->Id()), node);
        }
    }
}

TEST(DhtRoutingTableTest, ADuplicateIdIsRefusedAndTheStoredNodeKept) {
    ManualClock clock;
    RoutingTable table(clock);
    auto original = MakeNode(IdOf(5), clock, "1.1.1.1", 1);
    ASSERT_TRUE(table.Add(original));
    // The second node has another address, so only the repeated identifier can be the cause of the
    // refusal.
    EXPECT_FALSE(table.Add(MakeNode(IdOf(5), clock, "2.2.2.2", 2)));
    EXPECT_EQ(table.CountNodes(), 1);
    EXPECT_EQ(table.FindNode(IdOf(5)), original);
    EXPECT_EQ(table.FindNode(IdOf(5))->EndPoint().ToString(), "1.1.1.1:1");
}

TEST(DhtRoutingTableTest, OneAddressHoldsOneEntryWhateverItsIdsAndPorts) {
    ManualClock clock;
    RoutingTable table(clock);
    Bytes bytes(20, 0);
    for (int i = 0; i < 600; ++i) {
        // The low byte of i goes first and the high byte second, so all 600 identifiers differ:
        // 255 gives FF 00 and 256 gives 00 01. Ports run from 1024 to 1623, and the first node
        // added is the one with 1024.
        bytes[0] = static_cast<uint8_t>(i);
        bytes[1] = static_cast<uint8_t>(i >> 8);
        table.Add(MakeNode(NodeId(bytes), clock, "127.0.0.9", 1024 + i));
    }
    EXPECT_EQ(table.CountNodes(), 1);
    const auto kept = table.FindByAddress("127.0.0.9");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->EndPoint().Port(), 1024) << "the node that answers stays";

    // Once it stops answering, another identifier from the address takes its place.
    kept->SetFailedCount(Node::MaxFailures);
    auto next = MakeNode(IdOf(0x77), clock, "127.0.0.9", 5000);
    EXPECT_TRUE(table.Add(next));
    EXPECT_EQ(table.CountNodes(), 1);
    EXPECT_EQ(table.FindByAddress("127.0.0.9"), next);
    // The replaced node must vanish from lookup by identifier as well as by address, even though
    // the two identifiers are unrelated.
    EXPECT_EQ(table.FindNode(kept->Id()), nullptr);
}

// Since upper bounds are exclusive, no bucket can take this identifier. Adding it is an error that
// throws, while looking it up simply finds nothing.
TEST(DhtRoutingTableTest, TheAllOnesIdFitsNoBucket) {
    ManualClock clock;
    RoutingTable table(clock);
    EXPECT_THROW(table.Add(MakeNode(NodeId(Bytes(20, 0xFF)), clock)), Zelvano::ArgumentOutOfRangeException);
    EXPECT_EQ(table.FindNode(NodeId(Bytes(20, 0xFF))), nullptr);
    EXPECT_THROW(table.Add(nullptr), Zelvano::ArgumentNullException);
    EXPECT_THROW(RoutingTable(nullptr, clock), Zelvano::ArgumentNullException);
}

TEST(DhtRoutingTableTest, GetClosestReturnsUpToEightNearestFirstWhateverTheirState) {
    ManualClock clock;
    RoutingTable table(MakeNode(IdOf(0x00), clock, "0.0.0.0", 0), clock);
    // Distance is the XOR with the target, so 0x40..70 is 00..07 away, 0x41..00 is 01..77 away and
    // 0xC0..00 is 80..77 away. That gives b, a, c, with the Bad node b first.
    const NodeId target = IdOf(0x40, 0x77);

    auto a = MakeNode(IdOf(0x41), clock);
    auto b = BadNode(IdOf(0x40, 0x70), clock);
    auto c = MakeNode(IdOf(0xC0), clock);
    table.Add(c);
    table.Add(a);
    table.Add(b);
    EXPECT_EQ(table.GetClosest(target), (Node::NodeList{b, a, c}));

    // Against a brute-force sort over a bigger table.
    for (int i = 0; i < 120; ++i) {
        table.Add(MakeNode(NodeId::Create(), clock));
    }
    Node::NodeList all;
    for (const auto& bucket : table.Buckets()) {
        all.insert(all.end(), bucket->Nodes().begin(), bucket->Nodes().end());
    }
    // Different identifiers never have the same XOR distance to one target, so the sorted order is
    // unambiguous and can be compared element by element.
    std::sort(all.begin(), all.end(),
              [&](const auto& x, const auto& y) { return x->Id().Xor(target) < y->Id().Xor(target); });
    // This relies on the table holding at least 8 nodes; with fewer, resize would pad the list
    // with null pointers.
    all.resize(8);
    EXPECT_EQ(table.GetClosest(target), all);
}

TEST(DhtRoutingTableTest, NewTableAndClear) {
    ManualClock clock;
    RoutingTable table(clock);
    EXPECT_EQ(table.LocalNode()->EndPoint().ToString(), "0.0.0.0:0");
    // The local node counts as Good from the start, without any contact having been recorded by
    // the test.
    EXPECT_EQ(table.LocalNode()->State(), NodeState::Good);
    EXPECT_EQ(table.LocalNode()->Id().Bytes()->size(), 20u);
    // Two tables built without a local node must each make up their own identifier.
    EXPECT_FALSE(RoutingTable(clock).LocalNode()->Id() == table.LocalNode()->Id());

    int added = 0;
    for (int i = 0; i < 30; ++i) {
        added += table.Add(MakeNode(NodeId::Create(), clock)) ? 1 : 0;
    }
    // A far bucket that is full may take a node among the local node's nearest in place of its
    // farthest: an add that replaces one counts as added but leaves the count as it was.
    ASSERT_GT(table.CountNodes(), 8);
    EXPECT_LE(table.CountNodes(), added);
    // Clearing drops the split buckets along with the nodes and leaves a single bucket, so a
    // closest-node query returns an empty list instead of failing.
    table.Clear();
    EXPECT_EQ(table.CountNodes(), 0);
    ASSERT_EQ(table.Buckets().size(), 1u);
    EXPECT_TRUE(table.Buckets()[0]->CanContain(IdOf(0)));
    EXPECT_TRUE(table.GetClosest(IdOf(1)).empty());
}
