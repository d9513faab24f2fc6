/*
 * Drives the DHT engine through a test harness and checks which queries it sends, when, and how
 * its state changes. A typical test puts nodes in the table or gives the engine routers, steps the
 * harness time, reads the recorded queries from the listener, and delivers a hand-built reply. A
 * reply has to carry the T() of the query it answers, so the query is read back from the listener
 * first. Work on the routing table and on tasks goes through OnLoop, so that it runs on the
 * engine's loop. The cases cover bootstrap, the engine's own calls, and the lookup, announce and
 * refresh tasks.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/core/Errors.h"
#include "engine/core/peers/Peer.h"
#include "engine/dht/RoutingTable.h"
#include "engine/dht/tasks/AnnounceTask.h"
#include "engine/dht/tasks/GetPeersTask.h"
#include "engine/dht/tasks/RefreshBucketTask.h"
#include "engine/dht/tests/DhtEngineTestSupport.h"

using namespace DhtEngineTest;
using Zelvano::DhtState;
using Zelvano::Client::EndPoint;
using Zelvano::Dht::Node;
using Zelvano::Dht::TaskCompleteEventArgs;

namespace {

// Steps one tick at a time until the condition holds (at most `ticks` ticks). Work that comes back
// from the I/O pool (resolved names) is waited for in real time before each step.
bool StepUntil(Harness& h, const std::function<bool()>& condition, int ticks = 400) {
    // The condition is tested before a step, so one that already holds moves no time. The default
    // 400 ticks of 5 ms amount to 2 s of harness time.
    for (int i = 0; i < ticks; ++i) {
        if (condition()) {
            return true;
        }
        // The result of the wait is not used: if no send is queued within the 50 ms, the step
        // still runs, so timers move on even when nothing is pending.
        ClientTest::Eventually([&] { return h.engine->MessageLoop().PendingSends() > 0 || condition(); }, 50ms);
        h.Step(5ms, 5ms);
    }
    // Catches a condition that became true in the very last step.
    return condition();
}

// Puts the node straight into the table, without the ping that the engine's Add may send. The
// returned pointer is the object the table was given, so a test can later change its failure count
// or last-seen time and the engine sees it.
std::shared_ptr<Node> InTable(Harness& h, uint8_t first, const std::string& host, int32_t port) {
    auto node = std::make_shared<Node>(IdOf(first), EndPoint(host, port), h.clock);
    h.OnLoop([&] { h.engine->RoutingTable().Add(node); });
    return node;
}

// The same first byte gives the same hash, so a test can call this again to compare results
// instead of keeping the hash in a variable.
Zelvano::InfoHash HashOf(uint8_t first) {
    auto bytes = IdOf(first, 0x22).BencodedString();
    return Zelvano::InfoHash(bytes.Span());
}

}  // namespace

TEST(DhtBootstrap, WithNoRoutersAndNoSavedNodesItStaysInitialisingAndRetriesOnABackoff) {
    Harness h;
    h.engine->SetTimeOut(1s);
    h.engine->Start();
    EXPECT_EQ(h.States(), std::vector<DhtState>{DhtState::Initialising});
    h.Step(50ms, 5ms);
    EXPECT_EQ(h.listener->Count(), 0u);
    // A node that pings us joins the table; the retries ask the table.
    h.listener->Deliver(PingQuery("aa", IdOf(0x70)), "127.0.0.7", 7000);
    // Time so far is 50 ms + 28.9 s = 28.95 s, just short of the 30 s retry. The 1.2 s step below
    // takes it to 30.15 s, just past it.
    h.Step(28900ms);
    EXPECT_TRUE(h.listener->Of("find_node").empty()) << "retried before 30 s";
    h.Step(1200ms);
    ASSERT_EQ(h.listener->Of("find_node", "127.0.0.7:7000").size(), 1u) << "no retry at 30 s";
    // Unanswered (3 tries of 1 s), the next retry waits twice as long.
    h.Step(60s);
    // The tries go out at about 30, 31 and 32 s, and the last one times out at about 33 s. The
    // wait of 60 s counts from there, so the next query is due near 93 s; the time here is 90.15
    // s, and the 3.5 s step below takes it to 93.65 s.
    EXPECT_EQ(h.listener->Of("find_node", "127.0.0.7:7000").size(), 3u) << "retried before 60 s more";
    h.Step(3500ms);
    const auto sent = h.listener->Of("find_node", "127.0.0.7:7000");
    ASSERT_EQ(sent.size(), 4u) << "no retry after 60 s more";
    EXPECT_EQ(h.engine->State(), DhtState::Initialising);

    // One answer is enough to end the bootstrap, even with no nodes in it. It must quote the
    // newest query, because the first three have already timed out.
    h.listener->Deliver(Response(sent.back().T(), IdOf(0x70), {{"nodes", Str("")}}), "127.0.0.7", 7000);
    h.Step(10ms, 5ms);
    EXPECT_EQ(h.States(), (std::vector<DhtState>{DhtState::Initialising, DhtState::Ready}));
}

TEST(DhtBootstrap, SavedNodesThatAllTimeOutFallBackToTheRouters) {
    Harness h({"127.0.0.1:9000"});
    h.engine->SetTimeOut(1s);
    // Both saved nodes are asked in the same short step, which shows that the bootstrap does not
    // wait for one to fail before it tries the other.
    h.engine->Start(SavedNodes({Record(IdOf(0x20), "127.0.0.2", 7000), Record(IdOf(0x30), "127.0.0.3", 7000)}));
    h.Step(50ms, 5ms);
    EXPECT_EQ(h.listener->Of("find_node", "127.0.0.2:7000").size(), 1u);
    EXPECT_EQ(h.listener->Of("find_node", "127.0.0.3:7000").size(), 1u);
    EXPECT_TRUE(h.listener->Of("find_node", "127.0.0.1:9000").empty()) << "routers asked while saved nodes may answer";
    // Covers the three tries of 1 s that each saved node gets. The routers' turn comes when both
    // have used theirs up.
    h.Step(3s);
    // The router's address passes through name resolution on the I/O pool, so its query arrives
    // after an unknown real time. A fixed Step could look too early.
    ASSERT_TRUE(StepUntil(h, [&] { return !h.listener->Of("find_node", "127.0.0.1:9000").empty(); }));
    EXPECT_EQ(h.States(), std::vector<DhtState>{DhtState::Initialising});
    const auto query = h.listener->Of("find_node", "127.0.0.1:9000").front();
    // A bootstrap searches for the engine's own id, which brings in the nodes nearest to it.
    EXPECT_EQ(query.Arg("target"), IdText(h.engine->LocalId()));
    h.listener->Deliver(Response(query.T(), IdOf(0x01), {{"nodes", Str("")}}), "127.0.0.1", 9000);
    h.Step(10ms, 5ms);
    EXPECT_EQ(h.States(), (std::vector<DhtState>{DhtState::Initialising, DhtState::Ready}));
}

TEST(DhtBootstrap, SavedBytesThatAreNoDictionaryBootstrapFromTheRouters) {
    // Each entry fails at a different stage: the list decodes to [1, 2] but is no dictionary, the
    // garbage does not decode, and the last is a valid dictionary {foo: 1} without the key that is
    // needed. In "\x07garbage" the escape ends at the g, since g is no hex digit.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {{"list", "li1ei2ee"}, {"not bencoding", "\x07garbage"}, {"empty", ""}, {"no nodes key", "d3:fooi1ee"}};
    for (const auto& c : cases) {
        // Names the case in a failure message. Each case also gets its own harness, so nothing
        // sent in one is counted in the next.
        SCOPED_TRACE(c.name);
        Harness h({"127.0.0.1:9000"});
        EXPECT_NO_THROW(h.engine->Start(ToBytes(c.bytes)));
        // A failed ASSERT leaves the whole test, so the cases after it are not run.
        ASSERT_TRUE(StepUntil(h, [&] { return h.listener->Count() > 0; }));
        // The very first datagram must go to the router: nothing usable was read from the bytes,
        // so no other node may be asked before it.
        EXPECT_EQ(h.listener->All().front().To(), "127.0.0.1:9000");
        EXPECT_EQ(h.listener->All().front().Query(), "find_node");
        EXPECT_EQ(h.engine->State(), DhtState::Initialising);
    }
}

TEST(DhtBootstrap, StartStopStartRaisesReadyAgainAndSendsNoBootstrapQuery) {
    Harness h({"127.0.0.1:9000"});
    h.engine->Start();
    ASSERT_TRUE(StepUntil(h, [&] { return h.listener->Count() > 0; }));
    const auto query = h.listener->All().front();
    h.listener->Deliver(Response(query.T(), IdOf(0x01), {{"nodes", Str("")}}), "127.0.0.1", 9000);
    h.Step(10ms, 5ms);
    ASSERT_EQ(h.engine->State(), DhtState::Ready);
    // Taken before Stop, so that a query sent at any point of the restart would change the count.
    const auto before = h.listener->Count();

    h.engine->Stop();
    EXPECT_EQ(h.listener->Status(), Zelvano::Common::ListenerStatus::NotListening);
    h.engine->Start();
    EXPECT_EQ(h.listener->Status(), Zelvano::Common::ListenerStatus::Listening);
    h.Step(1s);
    // The second Start adds one more Ready and no Initialising: after the first bootstrap the
    // engine goes directly to Ready.
    EXPECT_EQ(h.States(), (std::vector<DhtState>{DhtState::Initialising, DhtState::Ready, DhtState::Ready}));
    EXPECT_EQ(h.listener->Count(), before);
}

TEST(DhtBootstrap, ATorrentsNodesGivenBeforeTheStartAreAskedByTheBootstrap) {
    Harness h;
    auto pair = std::make_shared<BE::BEncodedList>();
    pair->Add(std::make_shared<BE::BEncodedString>("127.0.0.8"));
    pair->Add(std::make_shared<BE::BEncodedNumber>(7000));
    BE::BEncodedList nodes;
    nodes.Add(pair);
    // Called before Start on purpose: the nodes have to be kept until the bootstrap runs. This
    // harness has no routers, so the query below can come from this list alone.
    h.engine->Add(nodes);
    h.engine->Start();
    ASSERT_TRUE(StepUntil(h, [&] { return !h.listener->Of("find_node", "127.0.0.8:7000").empty(); }));
    const auto query = h.listener->Of("find_node", "127.0.0.8:7000").front();
    h.listener->Deliver(Response(query.T(), IdOf(0x08), {{"nodes", Str("")}}), "127.0.0.8", 7000);
    h.Step(10ms, 5ms);
    EXPECT_EQ(h.engine->State(), DhtState::Ready);
}

TEST(DhtBootstrap, ABootstrapThatEndsWhileReadyRaisesNothing) {
    Harness h({"127.0.0.1:9000"});
    h.engine->Start();
    ASSERT_TRUE(StepUntil(h, [&] { return h.listener->Count() > 0; }));
    h.listener->Deliver(Response(h.listener->All().front().T(), IdOf(0x01), {{"nodes", Str("")}}), "127.0.0.1", 9000);
    h.Step(10ms, 5ms);
    ASSERT_EQ(h.engine->State(), DhtState::Ready);

    auto pair = std::make_shared<BE::BEncodedList>();
    pair->Add(std::make_shared<BE::BEncodedString>("127.0.0.8"));
    pair->Add(std::make_shared<BE::BEncodedNumber>(7000));
    BE::BEncodedList nodes;
    nodes.Add(pair);
    h.engine->Add(nodes);
    // Adding nodes to an engine that is Ready sends find_node to them, as a bootstrap does, so
    // there is a second one whose end could raise Ready again.
    ASSERT_TRUE(StepUntil(h, [&] { return !h.listener->Of("find_node", "127.0.0.8:7000").empty(); }));
    const auto query = h.listener->Of("find_node", "127.0.0.8:7000").front();
    h.listener->Deliver(Response(query.T(), IdOf(0x08), {{"nodes", Str("")}}), "127.0.0.8", 7000);
    h.Step(100ms, 5ms);
    // Shows that the reply was handled before the states are compared. Without it, a missing event
    // could just mean that the second bootstrap had not ended yet.
    EXPECT_TRUE(h.OnLoop([&] { return h.engine->RoutingTable().FindNode(IdOf(0x08)) != nullptr; }));
    EXPECT_EQ(h.States(), (std::vector<DhtState>{DhtState::Initialising, DhtState::Ready}));
}

TEST(DhtBootstrap, OnBecomingReadyABucketWithNoNodeIsSearchedForAnIdentifierOfItsRange) {
    Harness h({"127.0.0.1:9000"});
    const Bytes local = *h.engine->LocalId().Bytes();
    // Flipping bits of the last byte alone puts near(k) at XOR distance k from the local id.
    // Distances 1 to 9 lie within one range of 16 ids, so halving the space cannot part them until
    // that range is cut into 1 to 7 and 8 to 9. Each earlier cut leaves a half with no node in it,
    // hence the many empty buckets.
    auto near = [&](uint8_t k) {
        Bytes bytes = local;
        bytes[19] ^= k;
        return Zelvano::Dht::NodeId(std::move(bytes));
    };
    // Nine nodes next to the local id split its bucket: the far half of the space holds nobody.
    h.OnLoop([&] {
        for (uint8_t k = 1; k <= 9; ++k) {
            h.engine->RoutingTable().Add(std::make_shared<Node>(near(k), EndPoint("127.0.0." + std::to_string(20 + k), 7000), h.clock));
        }
    });
    // Checks the starting point: without an empty bucket before the start, the searches tested
    // below would have no cause.
    ASSERT_TRUE(h.OnLoop([&] {
        for (const auto& bucket : h.engine->RoutingTable().Buckets()) {
            if (bucket->Nodes().empty()) return true;
        }
        return false;
    }));
    h.engine->Start();
    ASSERT_TRUE(StepUntil(h, [&] { return !h.listener->Of("find_node", "127.0.0.1:9000").empty(); }));
    const auto query = h.listener->Of("find_node", "127.0.0.1:9000").front();
    EXPECT_EQ(query.Arg("target"), Text(local));
    // The router answers with an id at distance 10, next to the others. An id in the far half
    // would fill the very bucket whose search is expected.
    h.listener->Deliver(Response(query.T(), near(10), {{"nodes", Str("")}}), "127.0.0.1", 9000);
    h.Step(10ms, 5ms);
    ASSERT_EQ(h.engine->State(), DhtState::Ready);

    // A search into the far half, asked of the nodes the table has.
    auto far = [&] {
        // The top bit of the first byte says which half of the id space an id is in. With a local
        // byte of 0x35 and a target byte of 0xB1, the XOR is 0x84 and the mask leaves 0x80, so the
        // target is in the far half.
        for (const auto& sent : h.listener->Of("find_node")) {
            const auto target = sent.Arg("target");
            if (target.size() == 20 && ((static_cast<uint8_t>(target[0]) ^ local[0]) & 0x80) != 0) return true;
        }
        return false;
    };
    ASSERT_TRUE(StepUntil(h, far));
    // The split left many empty buckets; only the widest few are searched.
    h.Step(1s, 5ms);
    // One search asks several nodes for the same target, so distinct targets are counted, not
    // queries. The local id is left out because it belongs to the bootstrap.
    std::set<std::string> targets;
    for (const auto& sent : h.listener->Of("find_node")) {
        if (sent.Arg("target") != Text(local)) targets.insert(sent.Arg("target"));
    }
    EXPECT_EQ(targets.size(), Zelvano::Dht::DhtEngine::MaxEmptyBucketSearches);
}

TEST(DhtEngine, SaveNodesListsEveryNodeThatIsNotBad) {
    Harness h;
    // An empty table still gives a valid dictionary: the key nodes with a string of length zero.
    EXPECT_EQ(Text(h.engine->SaveNodes()), "d5:nodes0:e");
    auto good = InTable(h, 0x90, "127.0.0.2", 7000);
    auto bad = InTable(h, 0x10, "127.0.0.3", 7000);
    // Reaching MaxFailures is what makes a node bad. The node stays in the table, so it is
    // SaveNodes that has to leave it out.
    h.OnLoop([&] { bad->SetFailedCount(Node::MaxFailures); });
    const auto saved = Text(h.engine->SaveNodes());
    EXPECT_EQ(saved, Dict({{"nodes", Str(Record(IdOf(0x90), "127.0.0.2", 7000))}}));

    // The saved bytes start another engine, which asks that node.
    Harness next;
    next.engine->Start(ToBytes(saved));
    next.Step(10ms, 5ms);
    EXPECT_EQ(next.listener->Of("find_node", "127.0.0.2:7000").size(), 1u);
    EXPECT_TRUE(next.listener->Of("find_node", "127.0.0.3:7000").empty());
}

TEST(DhtEngine, ANodeIsPingedOnceAndNotAtAllWhenItIsInTheTable) {
    Harness h;
    h.engine->Start();
    InTable(h, 0x90, "127.0.0.2", 7000);
    // The three calls run in one job on the loop, so no ping can be sent or answered between them.
    // The last two are separate objects with equal id and address, so the second is recognised by
    // its values and not by its pointer.
    h.OnLoop([&] {
        h.engine->Add(std::make_shared<Node>(IdOf(0x90), EndPoint("127.0.0.2", 7000), h.clock));
        h.engine->Add(std::make_shared<Node>(IdOf(0x91), EndPoint("127.0.0.3", 7000), h.clock));
        h.engine->Add(std::make_shared<Node>(IdOf(0x91), EndPoint("127.0.0.3", 7000), h.clock));
    });
    h.Step(50ms, 5ms);
    const auto pings = h.listener->Of("ping");
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0].To(), "127.0.0.3:7000");
}

TEST(DhtEngine, PingsWaitBehindLookupQueries) {
    Harness h;
    h.engine->Start();
    InTable(h, 0x80, "127.0.0.2", 7000);
    // The ping is asked for before the lookup starts. Sending in plain order of arrival would put
    // it first, so the order checked below shows that lookup queries go ahead.
    h.OnLoop([&] { h.engine->Add(std::make_shared<Node>(IdOf(0x91), EndPoint("127.0.0.3", 7000), h.clock)); });
    h.engine->GetPeers(HashOf(0x81));
    h.Step(20ms, 5ms);
    const auto sent = h.listener->All();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Query(), "get_peers");
    EXPECT_EQ(sent[1].Query(), "ping");
}

TEST(DhtEngine, NodesCountFollowsTheTableEverySecond) {
    Harness h;
    h.engine->Start();
    InTable(h, 0x90, "127.0.0.2", 7000);
    auto bad = InTable(h, 0x10, "127.0.0.3", 7000);
    h.OnLoop([&] { bad->SetFailedCount(Node::MaxFailures); });
    // The table already holds two nodes, yet the count is still 0: it is a stored figure that the
    // next one-second update replaces. The bad node is not counted, which gives 1.
    EXPECT_EQ(h.engine->NodesCount(), 0);
    h.Step(1s);
    EXPECT_EQ(h.engine->NodesCount(), 1);
}

TEST(DhtEngine, DisposedEngineRefusesWork) {
    Harness h;
    h.engine->Dispose();
    EXPECT_TRUE(h.engine->Disposed());
    EXPECT_THROW(h.engine->Start(), Zelvano::Client::ObjectDisposedException);
    EXPECT_THROW(h.engine->GetPeers(HashOf(1)), Zelvano::Client::ObjectDisposedException);
    EXPECT_THROW(h.engine->Announce(HashOf(1), 6881), Zelvano::Client::ObjectDisposedException);
    // A second Dispose must do nothing, unlike the other calls, which throw.
    EXPECT_NO_THROW(h.engine->Dispose());
}

TEST(DhtLookup, WithNobodyToAskALookupAndAnAnnounceCompleteAtOnceAndSendNothing) {
    Harness h;
    h.engine->Start();
    int completed = 0;
    h.OnLoop([&] {
        auto lookup = std::make_shared<Zelvano::Dht::Tasks::GetPeersTask>(*h.engine, HashOf(0x81));
        // The handler is added before Execute because, with no node to ask, the task completes
        // inside that call. A handler added afterwards would miss the event.
        lookup->Completed.Add([&](Zelvano::Dht::Task&, const TaskCompleteEventArgs&) { ++completed; });
        lookup->Execute();
        auto announce = std::make_shared<Zelvano::Dht::Tasks::AnnounceTask>(*h.engine, HashOf(0x81), 6881);
        announce->Completed.Add([&](Zelvano::Dht::Task&, const TaskCompleteEventArgs&) { ++completed; });
        announce->Execute();
    });
    // Checked before any Step, so both tasks must have completed without time passing.
    EXPECT_EQ(completed, 2);
    h.Step(100ms, 5ms);
    EXPECT_EQ(h.listener->Count(), 0u);
}

TEST(DhtLookup, ALookupFollowsCloserNodesOnceEachAndReportsThePeersItFinds) {
    Harness h;
    h.engine->Start();
    // The lock guards the list because the event may be raised on a thread other than the test's.
    std::mutex lock;
    std::vector<std::string> found;
    h.engine->PeersFound().Add([&](Zelvano::IDhtEngine&, const Zelvano::PeersFoundEventArgs& e) {
        std::lock_guard guard(lock);
        EXPECT_EQ(e.InfoHash(), HashOf(0x81));
        for (const auto& peer : e.Peers()) {
            found.push_back(peer->ConnectionUri().Host() + ":" + std::to_string(peer->ConnectionUri().Port()));
        }
    });
    InTable(h, 0x80, "127.0.0.2", 7000);
    h.engine->GetPeers(HashOf(0x81));
    h.Step(10ms, 5ms);
    const auto first = h.listener->Of("get_peers", "127.0.0.2:7000");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].Arg("info_hash"), Text(HashOf(0x81).Hash()));

    // The answer names a closer node twice; it is asked once.
    const std::string closer = Record(IdOf(0x82), "127.0.0.3", 7000);
    // The nodes value is a string of compact records placed end to end, so the same record twice
    // makes a valid list of two equal nodes. Asking it twice would fail the size check below.
    h.listener->Deliver(Response(first[0].T(), IdOf(0x80), {{"token", Str("tokA")}, {"nodes", Str(closer + closer)}}),
                        "127.0.0.2", 7000);
    h.Step(50ms, 5ms);
    const auto second = h.listener->Of("get_peers", "127.0.0.3:7000");
    ASSERT_EQ(second.size(), 1u);
    // This answer has values and no nodes, so the lookup reports its peer and has nobody further
    // to ask.
    h.listener->Deliver(Response(second[0].T(), IdOf(0x82),
                                 {{"token", Str("tokB")}, {"values", List({Str(CompactPeer("127.0.0.9", 6000))})}}),
                        "127.0.0.3", 7000);
    h.Step(10ms, 5ms);
    std::lock_guard guard(lock);
    EXPECT_EQ(found, std::vector<std::string>{"127.0.0.9:6000"});
}

TEST(DhtLookup, AnAnswerIsReadForAtMostAHundredValuesAndEightNodes) {
    Harness h;
    h.engine->Start();
    std::mutex lock;
    size_t found = 0;
    h.engine->PeersFound().Add([&](Zelvano::IDhtEngine&, const Zelvano::PeersFoundEventArgs& e) {
        std::lock_guard guard(lock);
        found += e.Peers().size();
    });
    InTable(h, 0x80, "127.0.0.2", 7000);
    h.engine->GetPeers(HashOf(0x81));
    h.Step(10ms, 5ms);
    const auto first = h.listener->Of("get_peers", "127.0.0.2:7000");
    ASSERT_EQ(first.size(), 1u);

    // Twenty nodes: the last twelve are closer to the hash than the first eight.
    std::string nodes;
    // The order in the answer matters: the limit is applied as the list is read, not after sorting
    // by distance. For i = 8 the fill is 0x38, and 0x38 ^ 0x22 = 0x1A is nearer to the hash's fill
    // than 0x60 ^ 0x22 = 0x42 for i = 0, yet node 8 must not be asked.
    for (int i = 0; i < 20; ++i) {
        const auto fill = static_cast<uint8_t>(i < 8 ? 0x60 + i : 0x30 + i);
        nodes += Record(IdOf(0x81, fill), "127.0.1." + std::to_string(i + 1), 7000);
    }
    std::vector<std::string> values;
    // All 150 addresses differ, so a total of 100 comes from the limit and not from dropping
    // duplicates.
    for (int i = 0; i < 150; ++i) {
        values.push_back(Str(CompactPeer("127.0.2." + std::to_string(i + 1), 6000)));
    }
    h.listener->Deliver(Response(first[0].T(), IdOf(0x80), {{"token", Str("tok")}, {"values", List(values)}}),
                        "127.0.0.2", 7000);
    h.Step(10ms, 5ms);
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(found, 100u);
    }

    // The two limits are tested in separate lookups. The answer above had no nodes, so the first
    // lookup is over and the table's node is asked a second time.
    h.engine->GetPeers(HashOf(0x81));
    ASSERT_TRUE(StepUntil(h, [&] { return h.listener->Of("get_peers", "127.0.0.2:7000").size() == 2; }));
    const auto again = h.listener->Of("get_peers", "127.0.0.2:7000").back();
    h.listener->Deliver(Response(again.T(), IdOf(0x80), {{"token", Str("tok")}, {"nodes", Str(nodes)}}), "127.0.0.2", 7000);
    h.Step(100ms, 5ms);
    std::set<std::string> asked;
    for (const auto& sent : h.listener->Of("get_peers")) {
        // rfind with position 0 tests for a prefix. The 127.0.1 addresses occur only in the
        // answer's nodes, so this leaves out the queries to the table's node.
        if (sent.Destination.HostName().rfind("127.0.1.", 0) == 0) {
            asked.insert(sent.Destination.HostName());
        }
    }
    std::set<std::string> firstEight;
    for (int i = 0; i < 8; ++i) {
        firstEight.insert("127.0.1." + std::to_string(i + 1));
    }
    EXPECT_EQ(asked, firstEight);
}

TEST(DhtLookup, OneLookupReportsAtMostFiveHundredPeers) {
    Harness h;
    h.engine->Start();
    std::mutex lock;
    size_t found = 0;
    h.engine->PeersFound().Add([&](Zelvano::IDhtEngine&, const Zelvano::PeersFoundEventArgs& e) {
        std::lock_guard guard(lock);
        found += e.Peers().size();
    });
    // Eight nodes, each answering with a hundred peers of its own.
    for (int n = 0; n < 8; ++n) {
        InTable(h, static_cast<uint8_t>(0x90 + n), "127.0.3." + std::to_string(n + 1), 7000);
    }
    h.engine->GetPeers(HashOf(0x81));
    h.Step(50ms, 5ms);
    // None has answered yet, so all eight must have been asked side by side. Each answer uses its
    // own 127.x range, giving 8 * 100 = 800 different peers; the limit must therefore hold across
    // the answers of one lookup, not just within each.
    for (int n = 0; n < 8; ++n) {
        const auto asked = h.listener->Of("get_peers", "127.0.3." + std::to_string(n + 1) + ":7000");
        ASSERT_EQ(asked.size(), 1u) << n;
        std::vector<std::string> values;
        for (int i = 0; i < 100; ++i) {
            values.push_back(Str(CompactPeer("127." + std::to_string(10 + n) + ".0." + std::to_string(i + 1), 6000)));
        }
        h.listener->Deliver(Response(asked[0].T(), IdOf(static_cast<uint8_t>(0x90 + n)), {{"token", Str("t")}, {"values", List(values)}}),
                            "127.0.3." + std::to_string(n + 1), 7000);
    }
    h.Step(50ms, 5ms);
    std::lock_guard guard(lock);
    EXPECT_EQ(found, Zelvano::Dht::Tasks::MaxPeersPerLookup);
}

TEST(DhtLookup, ADeadNodeIsAskedThreeTimesBeforeTheLookupForgetsIt) {
    Harness h;
    h.engine->SetTimeOut(1s);
    h.engine->Start();
    auto dead = InTable(h, 0x80, "127.0.0.2", 7000);
    bool completed = false;
    // Kept outside the lambda so that the finished task can still be asked for its closest nodes
    // at the end.
    std::shared_ptr<Zelvano::Dht::Tasks::GetPeersTask> lookup;
    h.OnLoop([&] {
        lookup = std::make_shared<Zelvano::Dht::Tasks::GetPeersTask>(*h.engine, HashOf(0x81));
        lookup->Completed.Add([&](Zelvano::Dht::Task&, const TaskCompleteEventArgs&) { completed = true; });
        lookup->Execute();
    });
    // Three tries of 1 s end at about 3 s; the extra 300 ms leaves room for the last timeout to be
    // handled.
    h.Step(3300ms);
    EXPECT_EQ(h.listener->Of("get_peers").size(), 3u);
    EXPECT_TRUE(h.OnLoop([&] { return completed; }));
    // Each timed-out try adds one failure, so the count equals the number of queries sent.
    EXPECT_EQ(h.OnLoop([&] { return dead->FailedCount(); }), 3);
    EXPECT_TRUE(h.OnLoop([&] { return lookup->ClosestActiveNodes().empty(); }));
}

TEST(DhtLookup, AnAnnounceGoesToEveryNodeThatGaveATokenAndSkipsOneThatAnsweredWithAnError) {
    Harness h;
    h.engine->Start();
    InTable(h, 0x80, "127.0.0.2", 7000);
    InTable(h, 0x83, "127.0.0.3", 7000);
    h.engine->Announce(HashOf(0x81), 6881);
    h.Step(20ms, 5ms);
    const auto a = h.listener->Of("get_peers", "127.0.0.2:7000");
    const auto c = h.listener->Of("get_peers", "127.0.0.3:7000");
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(c.size(), 1u);
    h.listener->Deliver(Response(a[0].T(), IdOf(0x80), {{"token", Str("tokA")}, {"nodes", Str("")}}), "127.0.0.2", 7000);
    // The error holds no token, and a node without one cannot be announced to. It still counts as
    // an answer, so the query is not repeated.
    h.listener->Deliver(ErrorReply(c[0].T()), "127.0.0.3", 7000);
    h.Step(20ms, 5ms);
    const auto announces = h.listener->Of("announce_peer");
    ASSERT_EQ(announces.size(), 1u);
    EXPECT_EQ(announces[0].To(), "127.0.0.2:7000");
    EXPECT_EQ(announces[0].Arg("token"), "tokA");
    EXPECT_EQ(announces[0].Arg("info_hash"), Text(HashOf(0x81).Hash()));
    // The port is looked for in the raw datagram as bencoding writes it: a key of 4 characters
    // followed by the integer 6881.
    EXPECT_NE(Text(announces[0].Wire).find("4:porti6881e"), std::string::npos);
    EXPECT_EQ(h.listener->Of("get_peers").size(), 2u) << "an error was retried";
}

TEST(DhtLookup, ARefreshAsksTheBucketsNodesInTurnUntilOneAnswers) {
    Harness h;
    h.engine->SetTimeOut(1s);
    h.engine->Start();
    auto n1 = InTable(h, 0x10, "127.0.0.2", 7000);
    auto n2 = InTable(h, 0x20, "127.0.0.3", 7000);
    auto n3 = InTable(h, 0x30, "127.0.0.4", 7000);
    h.OnLoop([&] {
        // The ages set the order in which the nodes are asked: the one not heard from for longest
        // comes first, so n1, n2, then n3.
        const auto now = h.clock.WallNow();
        n1->SetLastSeen(now - 3min);
        n2->SetLastSeen(now - 2min);
        n3->SetLastSeen(now - 1min);
    });
    bool completed = false;
    h.OnLoop([&] {
        const auto& buckets = h.engine->RoutingTable().Buckets();
        // An ASSERT inside a lambda returns from the lambda only. The task would then not be run,
        // and the check on the number of queries below would end the test.
        ASSERT_EQ(buckets.size(), 1u);
        auto task = std::make_shared<Zelvano::Dht::RefreshBucketTask>(*h.engine, buckets.front());
        task->Completed.Add([&](Zelvano::Dht::Task&, const TaskCompleteEventArgs&) { completed = true; });
        task->Execute();
    });
    h.Step(6300ms);  // two dead nodes, 3 tries of 1 s each
    const auto sent = h.listener->Of("find_node");
    // Entries 0 to 2 go to n1 at about 0, 1 and 2 s, entries 3 to 5 to n2 at 3, 4 and 5 s, and
    // entry 6 to n3 at 6 s.
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[0].To(), "127.0.0.2:7000");
    EXPECT_EQ(sent[3].To(), "127.0.0.3:7000");
    EXPECT_EQ(sent[6].To(), "127.0.0.4:7000");
    // The node is asked for its own id, not for a random one of the bucket's range.
    EXPECT_EQ(sent[6].Arg("target"), IdText(IdOf(0x30)));
    EXPECT_FALSE(h.OnLoop([&] { return completed; }));
    h.listener->Deliver(Response(sent[6].T(), IdOf(0x30), {{"nodes", Str("")}}), "127.0.0.4", 7000);
    h.Step(10ms, 5ms);
    EXPECT_TRUE(h.OnLoop([&] { return completed; }));
    // The count has not grown since the answer, so the refresh stops at the first node that
    // replies.
    EXPECT_EQ(h.listener->Of("find_node").size(), 7u);
}
