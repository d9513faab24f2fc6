/*
 * Runs a DHT engine on its message loop under a clock the test moves by hand, and checks what is
 * sent, when it is sent and how queries end. Work on the engine is posted through OnLoop, Step
 * then moves time on so that the loop ticks, and the listener both records outgoing messages and
 * feeds datagrams in. A ping started by PingTask reports into an Outcome, which the test reads
 * after stepping. Since queued messages leave on ticks, the sent list means something only after a
 * Step or a direct Tick.
 */
#include <gtest/gtest.h>

#include <optional>

#include "engine/dht/RoutingTable.h"
#include "engine/dht/TransactionId.h"
#include "engine/dht/messages/Queries.h"
#include "engine/dht/tasks/SendQueryTask.h"
#include "engine/dht/tests/DhtEngineTestSupport.h"

using namespace DhtEngineTest;
using Zelvano::Client::EndPoint;
using Zelvano::Dht::MessageLoop;
using Zelvano::Dht::Node;
using Zelvano::Dht::SendQueryEventArgs;
using Zelvano::Dht::TaskCompleteEventArgs;
using Zelvano::Dht::Messages::Ping;
using Zelvano::Dht::Tasks::SendQueryTask;

namespace {

// The outcome of one query task, as its completion saw it.
struct Outcome {
    bool Done = false;
    bool TimedOut = false;
    bool Answered = false;
    // Stays empty unless the query ended with an error message, so a timeout and an answer both
    // leave it without a value.
    std::optional<int32_t> ErrorCode;
    // Clock time of the completion; the timeout test subtracts the first send from it.
    Rivulo::Platform::IClock::TimePoint At{};
};

// Builds and starts the task on the loop. The completion handler writes through references to the
// harness and the outcome long after this function has returned, so both must still exist when the
// task completes.
std::shared_ptr<SendQueryTask> PingTask(Harness& h, const std::shared_ptr<Node>& node, Outcome& outcome) {
    return h.OnLoop([&] {
        auto task = std::make_shared<SendQueryTask>(*h.engine, std::make_shared<Ping>(h.engine->LocalId()), node);
        // The handler is added before Execute, so a completion cannot slip past it however early
        // it comes.
        task->Completed.Add([&](Zelvano::Dht::Task&, const TaskCompleteEventArgs& e) {
            // A reference cast throws std::bad_cast if the task ever completes with another kind
            // of arguments, which is louder than a null pointer would be.
            const auto& sent = dynamic_cast<const SendQueryEventArgs&>(e);
            outcome.Done = true;
            outcome.TimedOut = sent.TimedOut();
            outcome.Answered = sent.Response() != nullptr;
            if (sent.Error()) {
                outcome.ErrorCode = static_cast<int32_t>(sent.Error()->ErrorCode());
            }
            outcome.At = h.clock.Now();
        });
        task->Execute();
        return task;
    });
}

// Makes a node object only; nothing here puts it into the routing table, so a test that finds an
// id there knows the message exchange added it.
std::shared_ptr<Node> Remote(Harness& h, uint8_t first, const std::string& host, int32_t port) {
    return std::make_shared<Node>(IdOf(first), EndPoint(host, port), h.clock);
}

}  // namespace

// Both pings are queued in one loop call at the same clock time, so any gap between them comes
// from the pacing of the loop itself.
TEST(DhtMessageLoop, TwoQueuedMessagesLeaveAtLeastOneTickApart) {
    Harness h;
    h.engine->Start();
    h.Step(50ms, 5ms);
    ASSERT_EQ(h.listener->Count(), 0u);  // no routers, no saved nodes: nobody to ask
    h.OnLoop([&] {
        h.engine->MessageLoop().EnqueueSend(std::make_shared<Ping>(h.engine->LocalId()), EndPoint("127.0.0.2", 7000));
        h.engine->MessageLoop().EnqueueSend(std::make_shared<Ping>(h.engine->LocalId()), EndPoint("127.0.0.3", 7000));
    });
    h.Step(30ms, 5ms);
    const auto sent = h.listener->Of("ping");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_GE(sent[1].At - sent[0].At, MessageLoop::SendInterval);
    // Neither ping was given a transaction id by the test: the ids come from the send path, two
    // bytes long and different for each message.
    EXPECT_NE(sent[0].T(), sent[1].T());
    EXPECT_EQ(sent[0].To(), "127.0.0.2:7000");
    EXPECT_EQ(sent[0].T().size(), 2u);
}

// Pacing is tested here with hand-made ticks, because the exact distance between two ticks decides
// whether the second one may send.
TEST(DhtMessageLoop, ATickThatFollowsALateOneStillSendsButCatchUpTicksDoNot) {
    Harness h;
    h.engine->Start();
    h.Step(50ms, 5ms);
    auto& messages = h.engine->MessageLoop();
    h.OnLoop([&] {
        for (int port = 7001; port <= 7003; ++port) {
            messages.EnqueueSend(std::make_shared<Ping>(h.engine->LocalId()), EndPoint("127.0.0.2", port));
        }
        // Ticking inside the same loop call sends exactly one of the three queued pings at a known
        // moment, from which the next distances are measured.
        messages.Tick();
    });
    ASSERT_EQ(h.listener->Count(), 1u);
    // A late tick sent the first; the next one on the fixed schedule comes a little less than an
    // interval later and must not lose its slot.
    const std::chrono::microseconds jitter = MessageLoop::SendJitter;
    // Half the jitter short of a full interval is still inside the tolerance, so this tick sends.
    // If the loop demanded a full interval, a slightly late tick would cost the following one its
    // slot.
    h.clock.Advance(MessageLoop::SendInterval - jitter / 2);
    h.OnLoop([&] { messages.Tick(); });
    ASSERT_EQ(h.listener->Count(), 2u);
    // Ticks that catch up after a held-up loop come close together: they wait.
    h.clock.Advance(MessageLoop::SendInterval - jitter * 2);
    h.OnLoop([&] { messages.Tick(); });
    h.OnLoop([&] { messages.Tick(); });
    EXPECT_EQ(h.listener->Count(), 2u);
    // The distance since the second send is now (interval - 2 * jitter) + 2 * jitter, exactly one
    // interval, and the third ping goes out.
    h.clock.Advance(jitter * 2);
    h.OnLoop([&] { messages.Tick(); });
    EXPECT_EQ(h.listener->Count(), 3u);
    const auto sent = h.listener->Of("ping");
    ASSERT_EQ(sent.size(), 3u);
    // The first gap was interval - jitter / 2, so only the looser bound holds for it; the second
    // gap was a whole interval.
    EXPECT_GE(sent[1].At - sent[0].At, MessageLoop::SendInterval - MessageLoop::SendJitter);
    EXPECT_GE(sent[2].At - sent[1].At, MessageLoop::SendInterval);
}

// Three tries of 15 s each give 45 s from the first send to the completion. The time is walked up
// to just before and just after the first timeout, so a retry that comes early or late shows up.
TEST(DhtMessageLoop, AQueryTimesOutAfterFifteenSecondsAndIsTriedThreeTimes) {
    Harness h;
    h.engine->Start();
    auto node = Remote(h, 0x40, "127.0.0.2", 7000);
    Outcome outcome;
    auto task = PingTask(h, node, outcome);
    h.Step(5ms, 5ms);
    ASSERT_EQ(h.listener->Count(), 1u);
    const auto first = h.listener->All()[0].At;
    // 14990 ms and the 5 ms after it make 14995 ms, still short of the timeout; the 10 ms step
    // that follows reaches 15005 ms.
    h.Step(14990ms);
    h.Step(5ms, 5ms);
    EXPECT_EQ(h.listener->Count(), 1u) << "retried before the timeout";
    h.Step(10ms, 5ms);
    EXPECT_EQ(h.listener->Count(), 2u) << "no retry at 15 s";
    // 15005 ms + 30 s = 45005 ms, just past the end of the third try.
    h.Step(30s);
    ASSERT_TRUE(outcome.Done);
    EXPECT_TRUE(outcome.TimedOut);
    EXPECT_EQ(h.listener->Count(), 3u);
    const auto sent = h.listener->All();
    EXPECT_EQ(sent[0].T(), sent[1].T());  // the same query again
    EXPECT_EQ(sent[1].T(), sent[2].T());
    EXPECT_GE(outcome.At - first, 45s);
    EXPECT_LT(outcome.At - first, 46s);
    // Each try that ran out counted as one failure of the node.
    EXPECT_EQ(h.OnLoop([&] { return node->FailedCount(); }), 3);
    // No registration may outlive its query, or its transaction id would stay taken.
    EXPECT_EQ(h.OnLoop([&] { return h.engine->MessageLoop().MessageFactory().RegisteredMessages(); }), 0);
}

// An incoming error is matched by transaction id and by the endpoint the query went to. A match
// completes the task with the error code, which is neither a timeout nor an answer.
TEST(DhtMessageLoop, AReceivedErrorEndsItsQueryAtOnceWithoutRetry) {
    Harness h;
    h.engine->Start();
    auto node = Remote(h, 0x40, "127.0.0.2", 7000);
    Outcome outcome;
    auto task = PingTask(h, node, outcome);
    h.Step(5ms, 5ms);
    ASSERT_EQ(h.listener->Count(), 1u);
    const auto t = h.listener->All()[0].T();
    // From another port the error is nobody's answer.
    h.listener->Deliver(ErrorReply(t), "127.0.0.2", 7001);
    h.Step(10ms, 5ms);
    EXPECT_FALSE(outcome.Done);
    h.listener->Deliver(ErrorReply(t, 202, "busy"), "127.0.0.2", 7000);
    h.Step(5ms, 5ms);
    ASSERT_TRUE(outcome.Done);
    EXPECT_FALSE(outcome.TimedOut);
    EXPECT_FALSE(outcome.Answered);
    EXPECT_EQ(outcome.ErrorCode, 202);
    // Sixty seconds would hold four timeouts of 15 s, so a retry left behind would have been sent
    // by now.
    h.Step(60s);
    EXPECT_EQ(h.listener->Count(), 1u);
    // A node that reports an error has responded, so it is not counted as failed.
    EXPECT_EQ(h.OnLoop([&] { return node->FailedCount(); }), 0);
    EXPECT_EQ(h.OnLoop([&] { return h.engine->MessageLoop().MessageFactory().RegisteredMessages(); }), 0);
}

// The query was addressed to a node with id 0x40, but the answer carries 0x41. The match goes by
// transaction id and endpoint, and the table takes the id the answer states.
TEST(DhtMessageLoop, AnAnswerCompletesItsQueryAndItsSenderJoinsTheTable) {
    Harness h;
    h.engine->Start();
    auto node = Remote(h, 0x40, "127.0.0.2", 7000);
    Outcome outcome;
    auto task = PingTask(h, node, outcome);
    h.Step(5ms, 5ms);
    const auto t = h.listener->All().at(0).T();
    h.listener->Deliver(Response(t, IdOf(0x41)), "127.0.0.2", 7000);
    h.Step(5ms, 5ms);
    ASSERT_TRUE(outcome.Done);
    EXPECT_TRUE(outcome.Answered);
    EXPECT_TRUE(h.OnLoop([&] { return h.engine->RoutingTable().FindNode(IdOf(0x41)) != nullptr; }));
}

// While the network may not be used, the query stays queued and its timeout does not run; incoming
// datagrams are dropped on arrival instead of being kept for later.
TEST(DhtMessageLoop, OfflineOrOnMobileDataNothingIsSentHandledOrTimedOut) {
    // The "mobile" status differs from the one that resumes traffic below only in its second flag.
    const struct {
        const char* name;
        Rivulo::Platform::Net::NetworkStatus status;
    } cases[] = {{"mobile", {true, true, false}}, {"offline", {false, false, false}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.engine->Start();
        h.network->Set(c.status);
        auto node = Remote(h, 0x40, "127.0.0.2", 7000);
        Outcome outcome;
        auto task = PingTask(h, node, outcome);
        h.listener->Deliver(PingQuery("aa", IdOf(0x50)), "127.0.0.3", 7000);
        EXPECT_EQ(h.engine->MessageLoop().PendingReceives(), 0u) << "a datagram was queued while paused";
        // Longer than the 15 s timeout, so a query whose time ran during the pause would have been
        // retried or failed by now.
        h.Step(20s);
        EXPECT_EQ(h.listener->Count(), 0u);
        EXPECT_FALSE(outcome.Done);

        h.network->Set({true, false, false});
        h.Step(5ms, 5ms);
        // The one message is the node's own ping. The datagram delivered during the pause was
        // dropped, so no reply to it goes out.
        ASSERT_EQ(h.listener->Count(), 1u);
        EXPECT_EQ(h.listener->All()[0].Query(), "ping");
        // 14 s after the resume, but 34 s after the task was started: only time since the resume
        // may count.
        h.Step(14s);
        EXPECT_FALSE(outcome.Done) << "the pause counted towards the timeout";
    }
}

// Checks four bounds in turn: the send queue, the receive queue, the datagram bucket of each
// address and the number of addresses tracked. The queues are cleared between the parts so that
// one does not fill up the next.
TEST(DhtMessageLoop, QueuesStayWithinTheirBoundsUnderAFlood) {
    Harness h;
    h.engine->Start();
    auto& messages = h.engine->MessageLoop();

    // Sends: queries beyond the bound complete as timed out, replies beyond it are dropped.
    int overflowTimedOut = 0;
    // Everything is queued in one loop call, so that no tick drains the queue while it is being
    // filled.
    h.OnLoop([&] {
        for (size_t i = 0; i < MessageLoop::MaxSendQueue + 5; ++i) {
            messages.EnqueueQuery(std::make_shared<Ping>(h.engine->LocalId()), EndPoint("127.0.0.2", 7000),
                                  [&](SendQueryEventArgs& e) { overflowTimedOut += e.TimedOut() ? 1 : 0; });
        }
        messages.EnqueueSend(std::make_shared<Zelvano::Dht::Messages::ErrorMessage>(
                                 Zelvano::Dht::Messages::ErrorCode::GenericError, "x"),
                             EndPoint("127.0.0.2", 7000));
    });
    // The bound holds after MaxSendQueue + 6 attempts: five queries and one error reply found no
    // room.
    EXPECT_EQ(messages.PendingSends(), MessageLoop::MaxSendQueue);
    h.Step(5ms, 5ms);
    // A query that finds no room still gets its callback, so its owner is not left waiting. The
    // count is read after a tick.
    EXPECT_EQ(overflowTimedOut, 5);
    h.OnLoop([&] { messages.Clear(); });

    // Receives: distinct sources fill the queue up to its bound, the rest is dropped.
    for (int i = 0; i < 1100; ++i) {
        h.listener->Deliver(PingQuery("aa", IdOf(0x50)), "127.3." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), 10000);
    }
    EXPECT_EQ(messages.PendingReceives(), MessageLoop::MaxReceiveQueue);
    h.Step(5ms, 5ms);
    // The 5 ms step held one tick, and a tick handles at most MaxReceivePerTick datagrams.
    EXPECT_EQ(messages.PendingReceives(), MessageLoop::MaxReceiveQueue - MessageLoop::MaxReceivePerTick);
    h.OnLoop([&] { messages.Clear(); });

    // One address, whatever its ports: a burst of 100, then 20 a second; its neighbour address is
    // not held back by it.
    for (int i = 0; i < 150; ++i) {
        h.listener->Deliver(PingQuery("bb", IdOf(0x51)), "127.0.0.4", 7000 + i % 3);
    }
    h.listener->Deliver(PingQuery("cc", IdOf(0x52)), "127.0.0.14", 7001);
    EXPECT_EQ(messages.PendingReceives(), 101u);
    // Clearing the queue does not refill the buckets. If it did, all 30 datagrams below would be
    // accepted instead of the 20 that one second earns.
    h.OnLoop([&] { messages.Clear(); });
    h.Step(1000ms);
    for (int i = 0; i < 30; ++i) {
        h.listener->Deliver(PingQuery("dd", IdOf(0x51)), "127.0.0.4", 7000);
    }
    EXPECT_EQ(messages.PendingReceives(), 20u) << "a second refills twenty";

    // The table of addresses is bounded.
    for (size_t i = 0; i < MessageLoop::MaxRateSources + 10; ++i) {
        h.listener->Deliver("x", "127.5." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), 7000);
    }
    // More addresses than this have sent something by now, yet the table has not grown past its
    // limit.
    EXPECT_EQ(messages.RateSources(), MessageLoop::MaxRateSources);
}

// The bucket belongs to the address, so 50 000 different source ports gain the sender nothing, and
// the datagrams it refuses do not delay anyone else.
TEST(DhtMessageLoop, APingFloodFromOneAddressGetsItsBucketAndAnotherAddressIsStillAnswered) {
    Harness h;
    h.engine->Start();
    // 50 000 pings from one address and many ports over 1.4 s.
    constexpr int flood = 50000;
    constexpr int rounds = 14;
    for (int round = 0; round < rounds; ++round) {
        // Multiplying before dividing spreads the remainder over the rounds: the first covers 0 to
        // 3570, and the last ends at exactly 50 000.
        for (int i = round * flood / rounds; i < (round + 1) * flood / rounds; ++i) {
            h.listener->Deliver(PingQuery("fl", IdOf(0x70)), "127.0.0.4", 1024 + i % 60000);
        }
        h.Step(100ms, 5ms);
    }
    h.listener->Deliver(PingQuery("ok", IdOf(0x71)), "127.0.0.9", 7000);
    h.Step(10ms, 5ms);
    size_t flooder = 0;
    size_t other = 0;
    for (const auto& sent : h.listener->All()) {
        flooder += sent.Destination.HostName() == "127.0.0.4" ? 1 : 0;
        other += sent.To() == "127.0.0.9:7000" && sent.T() == "ok" ? 1 : 0;
    }
    // With a burst of 100 and 20 a second this is 100 + 28 + 1 = 129 replies at most; the extra
    // one allows for rounding at the edges.
    EXPECT_LE(flooder, static_cast<size_t>(MessageLoop::RateBurst + 1.4 * MessageLoop::RatePerSecond + 1));
    EXPECT_GE(flooder, static_cast<size_t>(MessageLoop::RateBurst));
    EXPECT_EQ(other, 1u) << "the other address waited behind the flood";
}

// With all 65536 transaction ids taken, a new query cannot be registered. It must still complete,
// as timed out, and must not be sent.
TEST(DhtMessageLoop, ATryThatCannotBeRegisteredEndsAsTimedOut) {
    Harness h;
    h.engine->Start();
    auto& messages = h.engine->MessageLoop();
    bool timedOut = false;
    h.OnLoop([&] {
        // One query object holds every transaction id, each under its own registration.
        auto& factory = messages.MessageFactory();
        auto holder = std::make_shared<Ping>(h.engine->LocalId());
        auto idOf = [](size_t i) {
            // Low byte first, so i = 258 becomes the bytes 02 01. Any order would do as long as
            // each i gives its own pair.
            return BE::BEncodedString(Bytes{static_cast<uint8_t>(i & 0xff), static_cast<uint8_t>(i >> 8)});
        };
        for (size_t i = 0; i < Zelvano::Dht::TransactionId::Count; ++i) {
            holder->SetTransactionId(idOf(i));
            factory.RegisterSend(holder, EndPoint("127.0.0.2", 7000));
        }
        // A failed ASSERT inside a lambda leaves only the lambda; the checks after it still run.
        ASSERT_EQ(factory.RegisteredMessages(), 65536);
        messages.EnqueueQuery(std::make_shared<Ping>(h.engine->LocalId()), EndPoint("127.0.0.2", 7000),
                              [&](SendQueryEventArgs& e) { timedOut = e.TimedOut(); });
        // UnregisterSend goes by the id the message carries at that moment, so each id is set
        // again before its entry is removed. All ids are free before the next tick, which means
        // the query below failed on being queued and not on being sent.
        for (size_t i = 0; i < Zelvano::Dht::TransactionId::Count; ++i) {
            holder->SetTransactionId(idOf(i));
            factory.UnregisterSend(*holder);
        }
    });
    h.Step(5ms, 5ms);
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(h.listener->Count(), 0u);
}

// One ping stays open throughout, and each bad datagram must leave it open. The final genuine
// answer shows that none of them used up its registration.
TEST(DhtMessageLoop, HostileDatagramsAreDroppedOrAnsweredWithError201) {
    Harness h;
    h.engine->Start();
    auto node = Remote(h, 0x40, "127.0.0.2", 7000);
    Outcome outcome;
    auto task = PingTask(h, node, outcome);
    h.Step(5ms, 5ms);
    const auto t = h.listener->All().at(0).T();
    // Picked so that it differs from the real id even if that happens to be "zz".
    const std::string wrongT = t == "zz" ? "zy" : "zz";

    // The cases go from bytes that are no bencoding, through a string cut off after its length and
    // a list where a dictionary belongs, to well-formed answers with the wrong id or source port.
    const struct {
        const char* name;
        std::string datagram;
        int32_t port;
    } dropped[] = {
        {"noise", "\x01\x02\x03", 7000},
        {"truncated bencoding", "d1:ad2:id20:", 7000},
        {"no dictionary", "li1ei2ee", 7000},
        {"wrong t", Response(wrongT, IdOf(0x41)), 7000},
        {"answer from another port", Response(t, IdOf(0x41)), 7002},
    };
    for (const auto& c : dropped) {
        SCOPED_TRACE(c.name);
        h.listener->Deliver(c.datagram, "127.0.0.2", c.port);
        h.Step(10ms, 5ms);
        // The count stays at the ping itself: none of these datagrams earns a reply, not even an
        // error.
        EXPECT_EQ(h.listener->Count(), 1u);
        EXPECT_FALSE(outcome.Done);
    }

    // A query without "id" is answered with 201 under its own "t".
    h.listener->Deliver(Dict({{"a", Dict({})}, {"q", Str("ping")}, {"t", Str("qq")}, {"y", Str("q")}}), "127.0.0.5", 7100);
    h.Step(10ms, 5ms);
    ASSERT_EQ(h.listener->Count(), 2u);
    const auto reply = h.listener->All()[1];
    EXPECT_EQ(reply.Type(), "e");
    EXPECT_EQ(reply.T(), "qq");
    EXPECT_EQ(reply.To(), "127.0.0.5:7100");
    EXPECT_NE(Text(reply.Wire).find("i201e"), std::string::npos);

    // A query whose method this node does not know is answered 204 under its own "t".
    for (const char* method : {"sample_infohashes", "get"}) {
        SCOPED_TRACE(method);
        const auto before = h.listener->Count();
        h.listener->Deliver(Dict({{"a", Dict({{"id", Str(IdText(IdOf(0x42)))}})}, {"q", Str(method)}, {"t", Str("ab")}, {"y", Str("q")}}),
                            "127.0.0.6", 7200);
        h.Step(10ms, 5ms);
        ASSERT_EQ(h.listener->Count(), before + 1);
        const auto unknown = h.listener->All().back();
        EXPECT_EQ(unknown.Type(), "e");
        EXPECT_EQ(unknown.T(), "ab");
        EXPECT_EQ(unknown.To(), "127.0.0.6:7200");
        // The error list holds the integer 204 and the 14-byte text "Method Unknown"; the final e
        // closes the list.
        EXPECT_NE(Text(unknown.Wire).find("li204e14:Method Unknowne"), std::string::npos) << Text(unknown.Wire);
    }

    // The real answer still completes the query.
    h.listener->Deliver(Response(t, IdOf(0x41)), "127.0.0.2", 7000);
    h.Step(5ms, 5ms);
    EXPECT_TRUE(outcome.Answered);
}

TEST(DhtMessageLoop, AQueryFromAnotherNodeIsAnsweredToItsSource) {
    Harness h;
    h.engine->Start();
    h.listener->Deliver(PingQuery("xy", IdOf(0x60)), "127.0.0.6", 7200);
    h.Step(10ms, 5ms);  // handled in one tick, the reply leaves in the next
    ASSERT_EQ(h.listener->Count(), 1u);
    const auto reply = h.listener->All()[0];
    EXPECT_EQ(reply.Type(), "r");
    EXPECT_EQ(reply.T(), "xy");
    EXPECT_EQ(reply.To(), "127.0.0.6:7200");
    // A reply without "id" yields an empty span, so the comparison fails with a readable message
    // instead of a null dereference.
    EXPECT_EQ(Text(reply.Part("r")->TryGetValue("id") ? BE::Cast<BE::BEncodedString>(reply.Part("r")->TryGetValue("id"))->Span() : std::span<const uint8_t>()),
              IdText(h.engine->LocalId()));
    EXPECT_TRUE(h.OnLoop([&] { return h.engine->RoutingTable().FindNode(IdOf(0x60)) != nullptr; }));
}
