/*
 * Drives NetworkIO and PeerIO through scripted connections and checks how connects, receives,
 * sends and handshakes end. A test prepares a FakeConnection, enqueues an operation with a
 * recorder's callback, waits on the recorder, and then checks the bytes, the counts or the sizes
 * the connection was asked for. The main loop, the half-open count and the queue of parked
 * transfers are static, shared by all tests, so a test should leave no transfer pending. Time-outs
 * run on a clock moved by hand; short real sleeps give an unwanted callback time to show itself.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

#include "engine/core/ConnectionMonitor.h"
#include "engine/peer/connections/tests/PeerIOTestSupport.h"

using namespace std::chrono_literals;
using namespace Zelvano::Client;
using namespace Zelvano::Client::Connections;
using namespace Zelvano::Client::Connections::Testing;

namespace {

// 7 is odd, so the bytes repeat only after 256 positions, and a lost or doubled byte shows up in a
// comparison. Pattern(n) is also the beginning of any longer pattern.
std::vector<uint8_t> Pattern(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return bytes;
}

class NetworkIOTest : public ::testing::Test {
protected:
    void SetUp() override { NetworkIO::SetMainLoop(&TestLoop()); }
};

}  // namespace

TEST_F(NetworkIOTest, HalfOpensCountEveryConnectUntilItEnds) {
    ManualDeadlines deadlines;
    // Counted from here, since the counter belongs to the process and other tests use it too.
    const int32_t before = NetworkIO::HalfOpens();
    std::vector<std::shared_ptr<FakeConnection>> connections;
    std::vector<std::unique_ptr<IORecorder>> recorders;
    for (int i = 0; i < 5; ++i) {
        connections.push_back(std::make_shared<FakeConnection>());
        recorders.push_back(std::make_unique<IORecorder>());
        // `i` travels as the caller's state and must come back unchanged in the callback's
        // std::any.
        NetworkIO::EnqueueConnect(connections.back(), recorders.back()->Callback(), i);
    }
    EXPECT_EQ(NetworkIO::HalfOpens(), before + 5);

    connections[0]->CompleteConnect(true);
    ASSERT_TRUE(recorders[0]->WaitFor(1));
    EXPECT_TRUE(recorders[0]->At(0).succeeded);
    EXPECT_EQ(std::any_cast<int>(recorders[0]->At(0).state), 0);
    EXPECT_EQ(NetworkIO::HalfOpens(), before + 4);

    connections[1]->CompleteConnect(false);
    ASSERT_TRUE(recorders[1]->WaitFor(1));
    EXPECT_FALSE(recorders[1]->At(0).succeeded);
    EXPECT_EQ(NetworkIO::HalfOpens(), before + 3);

    // The other three run into the time-out.
    deadlines.clock.Advance(NetworkIO::ConnectTimeout - 1s);
    // One second short of the limit nothing may fire. An absent callback cannot be waited for, so
    // the test sleeps a little before it looks.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recorders[2]->Count(), 0u);
    deadlines.clock.Advance(1s);
    for (int i = 2; i < 5; ++i) {
        ASSERT_TRUE(recorders[i]->WaitFor(1)) << i;
        EXPECT_FALSE(recorders[i]->At(0).succeeded);
        EXPECT_EQ(std::any_cast<int>(recorders[i]->At(0).state), i);
    }
    EXPECT_EQ(NetworkIO::HalfOpens(), before);
    // Exactly once each, also after a late completion.
    connections[3]->CompleteConnect(true);
    // Connection 3 has already failed by time-out; its late success must not be reported as a
    // second result.
    std::this_thread::sleep_for(20ms);
    for (auto& recorder : recorders) {
        EXPECT_EQ(recorder->Count(), 1u);
    }
}

// The exception must stay inside NetworkIO, which answers it by disposing the connection.
// Reporting a failure through the same callback would run the broken caller again, so `calls` has
// to stay at 1.
TEST_F(NetworkIOTest, AConnectCallbackThatThrowsRunsOnceAndClosesTheConnection) {
    auto connection = std::make_shared<FakeConnection>();
    std::atomic<int> calls{0};
    NetworkIO::EnqueueConnect(connection, [&](bool, int32_t, const std::any&) {
        ++calls;
        throw std::runtime_error("the caller broke");
    });
    connection->CompleteConnect(true);
    ASSERT_TRUE(Eventually([&] { return connection->disposeCalls.load() == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls.load(), 1);
}

// ConnectAsync may throw instead of returning a task that fails. The caller must see the usual
// failure all the same: one callback with succeeded false, no exception, and the half-open count
// back where it was.
TEST_F(NetworkIOTest, AConnectThatThrowsAtOnceFailsOnce) {
    class ThrowingConnect final : public IConnection {
    public:
        std::vector<uint8_t> AddressBytes() const override { return {}; }
        void Dispose() override {}
        bool Connected() const override { return false; }
        bool CanReconnect() const override { return true; }
        bool IsIncoming() const override { return false; }
        const Zelvano::Client::EndPoint& EndPoint() const override { return endPoint_; }
        Task<void> ConnectAsync(CancellationToken) override { throw std::runtime_error("no socket"); }
        Task<uint32_t> ReceiveAsync(std::span<uint8_t>, int32_t, int32_t) override {
            return Rivulo::Platform::FromResult(uint32_t{0});
        }
        Task<uint32_t> SendAsync(std::span<const uint8_t>, int32_t, int32_t) override {
            return Rivulo::Platform::FromResult(uint32_t{0});
        }
        const std::optional<Zelvano::Client::Uri>& Uri() const override { return uri_; }

    private:
        Zelvano::Client::EndPoint endPoint_{"127.0.0.1", 1};
        std::optional<Zelvano::Client::Uri> uri_;
    };
    const int32_t before = NetworkIO::HalfOpens();
    IORecorder recorder;
    NetworkIO::EnqueueConnect(std::make_shared<ThrowingConnect>(), recorder.Callback());
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_FALSE(recorder.At(0).succeeded);
    EXPECT_EQ(NetworkIO::HalfOpens(), before);
}

// Bad arguments are thrown on the calling thread before anything starts: the callback is not
// called and the connection is not asked for a byte.
TEST_F(NetworkIOTest, RefusesMissingArgumentsAndBadRanges) {
    auto connection = std::make_shared<FakeConnection>(false, true);
    IORecorder recorder;
    std::vector<uint8_t> buffer(10);
    EXPECT_THROW(NetworkIO::EnqueueConnect(nullptr, recorder.Callback()), Zelvano::ArgumentNullException);
    EXPECT_THROW(NetworkIO::EnqueueConnect(connection, nullptr), Zelvano::ArgumentNullException);
    EXPECT_THROW(
        NetworkIO::EnqueueReceive(nullptr, buffer, 0, 4, nullptr, nullptr, nullptr, recorder.Callback()),
        Zelvano::ArgumentNullException);
    // Offset 8 and count 4 would each fit in 10 bytes, but together they end at 12, so the sum has
    // to be checked.
    EXPECT_THROW(
        NetworkIO::EnqueueReceive(connection, buffer, 8, 4, nullptr, nullptr, nullptr, recorder.Callback()),
        Zelvano::ArgumentOutOfRangeException);
    EXPECT_THROW(
        NetworkIO::EnqueueSend(connection, buffer, -1, 4, nullptr, nullptr, nullptr, recorder.Callback()),
        Zelvano::ArgumentOutOfRangeException);
    EXPECT_THROW(
        NetworkIO::EnqueueSend(connection, buffer, 0, 11, nullptr, nullptr, nullptr, recorder.Callback()),
        Zelvano::ArgumentOutOfRangeException);
    EXPECT_EQ(recorder.Count(), 0u);
    EXPECT_TRUE(connection->Asked().empty());
}

TEST_F(NetworkIOTest, PartialChunksAreReassembledWhateverTheirSize) {
    struct Case {
        int32_t maxPerReceive;
        bool async;
    };
    // Reads from one byte up to more than the whole transfer. 16416 is the full chunk, so 40000
    // bytes go as 16416 + 16416 + 7168 there; in the last two cases the connection would give more
    // than it may be asked for.
    const Case cases[] = {{1, false},    {7, true},        {4096, false},
                          {16416, true}, {1 << 20, false}, {1 << 20, true}};
    const std::vector<uint8_t> data = Pattern(40000);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "at most " << c.maxPerReceive << (c.async ? " async" : " at once"));
        auto connection = std::make_shared<FakeConnection>(false, true);
        connection->MaxPerReceive = c.maxPerReceive;
        connection->AsyncCompletions = c.async;
        connection->Feed(data);
        // The target range starts at 10, and the 0xEE before it must remain, so a transfer that
        // ignored the offset would be caught.
        std::vector<uint8_t> buffer(40010, 0xEE);
        IORecorder recorder;
        NetworkIO::EnqueueReceive(connection, buffer, 10, 40000, nullptr, nullptr, nullptr,
                                  recorder.Callback(), std::string("mine"));
        ASSERT_TRUE(recorder.WaitFor(1));
        EXPECT_TRUE(recorder.At(0).succeeded);
        EXPECT_EQ(recorder.At(0).transferred, 40000);
        EXPECT_EQ(std::any_cast<std::string>(recorder.At(0).state), "mine");
        EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin() + 10));
        EXPECT_EQ(buffer[9], 0xEE);
        for (int32_t asked : connection->Asked()) {
            EXPECT_LE(asked, NetworkIO::ChunkLength);
        }
    }
}

TEST_F(NetworkIOTest, ChunksThatCompleteAtOnceDoNotNest) {
    // One byte per chunk, each completing inside the call: a recursive continuation would need a
    // stack frame per byte.
    const size_t count = 300000;
    auto connection = std::make_shared<FakeConnection>(false, true);
    connection->MaxPerReceive = 1;
    connection->Feed(Pattern(count));
    std::vector<uint8_t> buffer(count);
    IORecorder recorder;
    NetworkIO::EnqueueReceive(connection, buffer, 0, static_cast<int32_t>(count), nullptr, nullptr, nullptr,
                              recorder.Callback());
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_TRUE(recorder.At(0).succeeded);
    EXPECT_EQ(buffer, Pattern(count));
}

TEST_F(NetworkIOTest, SendsMoveEveryByteInChunks) {
    auto connection = std::make_shared<FakeConnection>(false, true);
    // No send takes more than 5000 bytes, so 50000 need at least ten, and the next must start
    // where the last one really ended, not where it was asked to end.
    connection->MaxPerSend = 5000;
    const std::vector<uint8_t> data = Pattern(50000);
    IORecorder recorder;
    NetworkIO::EnqueueSend(connection, data, 0, 50000, nullptr, nullptr, nullptr, recorder.Callback());
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_TRUE(recorder.At(0).succeeded);
    EXPECT_EQ(recorder.At(0).transferred, 50000);
    EXPECT_EQ(connection->Sent(), data);
}

// A refused chunk is offered again at half its size, rounded down, until the limiter accepts. With
// a limit of 4104, 16393 goes to 8196 and then 4098, which fits and is what the connection is
// asked for.
TEST_F(NetworkIOTest, ARefusingLimiterHalvesTheChunk) {
    struct Case {
        int32_t count;
        int64_t limit;
        std::vector<int64_t> offers;
        int32_t firstAsk;
    };
    const Case cases[] = {
        // A transfer of a full chunk or more starts at 16416.
        {40000, 4104, {16416, 8208, 4104}, 4104},
        // A piece body of 16393 bytes starts at its own size.
        {16393, 4104, {16393, 8196, 4098}, 4098},
        {16393, 16393, {16393}, 16393},
        {100, 1, {100, 50, 25, 12, 6, 3, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " bytes, limit " << c.limit);
        auto connection = std::make_shared<FakeConnection>(false, true);
        connection->MaxPerReceive = 1;  // only the first chunk's ask matters here
        connection->AsyncCompletions = true;
        auto limiter = std::make_shared<ScriptedLimiter>(c.limit);
        std::vector<uint8_t> buffer(static_cast<size_t>(c.count));
        IORecorder recorder;
        NetworkIO::EnqueueReceive(connection, buffer, 0, c.count, limiter, nullptr, nullptr,
                                  recorder.Callback());
        ASSERT_TRUE(Eventually([&] { return !connection->Asked().empty(); }));
        EXPECT_EQ(connection->Asked().front(), c.firstAsk);
        auto offers = limiter->Offers();
        // Later chunks add offers of their own, so only as many as expected are compared; too few
        // leave the lists unequal and fail.
        offers.resize(std::min(offers.size(), c.offers.size()));
        EXPECT_EQ(offers, c.offers);
        // Nothing was fed, so the receive is still pending; closing ends it before `buffer` and
        // `recorder` go out of scope.
        connection->Dispose();
        ASSERT_TRUE(recorder.WaitFor(1));
        EXPECT_FALSE(recorder.At(0).succeeded);
    }
}

TEST_F(NetworkIOTest, AParkedTransferWaitsWithoutBlockingOthers) {
    auto limited = std::make_shared<FakeConnection>(false, true);
    limited->Feed(Pattern(100));
    // With a limit of 0 even one byte is refused, so the transfer is parked and the connection is
    // not asked at all.
    auto limiter = std::make_shared<ScriptedLimiter>(0);
    std::vector<uint8_t> parked(100);
    IORecorder parkedRecorder;
    NetworkIO::EnqueueReceive(limited, parked, 0, 100, limiter, nullptr, nullptr, parkedRecorder.Callback());
    EXPECT_EQ(NetworkIO::QueuedTransfers(), 1u);
    EXPECT_TRUE(limited->Asked().empty());

    // Retried every 100 ms, still refused: nothing moves, other transfers go on.
    auto free = std::make_shared<FakeConnection>(false, true);
    free->Feed(Pattern(50));
    std::vector<uint8_t> other(50);
    IORecorder otherRecorder;
    NetworkIO::EnqueueReceive(free, other, 0, 50, nullptr, nullptr, nullptr, otherRecorder.Callback());
    ASSERT_TRUE(otherRecorder.WaitFor(1));
    EXPECT_TRUE(otherRecorder.At(0).succeeded);
    ASSERT_TRUE(Eventually([&] { return limiter->Offers().size() > 3; }));
    EXPECT_EQ(parkedRecorder.Count(), 0u);

    // The retry asks the limiter anew, so raising the limit is enough to let the transfer go;
    // nothing has to be enqueued again.
    limiter->SetLimit(1000);
    ASSERT_TRUE(parkedRecorder.WaitFor(1));
    EXPECT_TRUE(parkedRecorder.At(0).succeeded);
    EXPECT_EQ(parked, Pattern(100));
    EXPECT_EQ(NetworkIO::QueuedTransfers(), 0u);
}

TEST_F(NetworkIOTest, AParkedTransferOfAClosedConnectionFailsAtTheNextRetry) {
    auto connection = std::make_shared<FakeConnection>(false, true);
    std::weak_ptr<FakeConnection> weak = connection;
    auto limiter = std::make_shared<ScriptedLimiter>(0);
    std::vector<uint8_t> buffer(64);
    IORecorder recorder;
    NetworkIO::EnqueueSend(connection, buffer, 0, 64, limiter, nullptr, nullptr, recorder.Callback());
    EXPECT_EQ(NetworkIO::QueuedTransfers(), 1u);
    connection->Dispose();
    // With the test's own reference gone, `weak` expires once NetworkIO has let go of the
    // connection as well.
    connection.reset();
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_FALSE(recorder.At(0).succeeded);
    EXPECT_EQ(NetworkIO::QueuedTransfers(), 0u);
    // Nothing of it is left behind.
    EXPECT_TRUE(Eventually([&] { return weak.expired(); }));
    // Two more retry intervals of 100 ms fit in here; a transfer still queued would report a
    // second time.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(recorder.Count(), 1u);
}

TEST_F(NetworkIOTest, AZeroByteTransferCompletesAtOnce) {
    auto connection = std::make_shared<FakeConnection>(false, true);
    // Held sends and a limit of 0 would stop a transfer of even one byte, so success shows that
    // neither the connection nor the limiter was waited on.
    connection->HoldSends = true;
    auto limiter = std::make_shared<ScriptedLimiter>(0);
    std::vector<uint8_t> buffer(4);
    IORecorder recorder;
    NetworkIO::EnqueueSend(connection, buffer, 0, 0, limiter, nullptr, nullptr, recorder.Callback());
    // Offset 4 is the end of the buffer and is allowed with a count of 0.
    NetworkIO::EnqueueReceive(connection, buffer, 4, 0, limiter, nullptr, nullptr, recorder.Callback());
    // On the calling thread, before returning.
    ASSERT_EQ(recorder.Count(), 2u);
    EXPECT_TRUE(recorder.At(0).succeeded);
    EXPECT_EQ(recorder.At(0).transferred, 0);
    EXPECT_TRUE(recorder.At(1).succeeded);
    EXPECT_EQ(NetworkIO::QueuedTransfers(), 0u);
    EXPECT_TRUE(limiter->Offers().empty());
}

TEST_F(NetworkIOTest, FailuresMidTransferDeliverNothingAndLeaveTheConnectionUsable) {
    enum class Failure { EndOfStream, Error, Closed };
    for (Failure failure : {Failure::EndOfStream, Failure::Error, Failure::Closed}) {
        SCOPED_TRACE(static_cast<int>(failure));
        auto connection = std::make_shared<FakeConnection>(false, true);
        connection->AsyncCompletions = true;
        connection->Feed(Pattern(30));
        std::vector<uint8_t> buffer(100);
        IORecorder recorder;
        NetworkIO::EnqueueReceive(connection, buffer, 0, 100, nullptr, nullptr, nullptr, recorder.Callback());
        // The second ask means that the 30 bytes were taken and the transfer waits for the other
        // 70, so the failure strikes midway.
        ASSERT_TRUE(Eventually([&] { return connection->Asked().size() >= 2; }));
        switch (failure) {
            case Failure::EndOfStream:
                connection->FeedEndOfStream();
                break;
            case Failure::Error:
                connection->FailNextReceive();
                connection->Feed(Pattern(1));  // wakes the pending receive; the one after fails
                break;
            case Failure::Closed:
                connection->Dispose();
                break;
        }
        ASSERT_TRUE(recorder.WaitFor(1));
        EXPECT_FALSE(recorder.At(0).succeeded);
        // 0 and not 30: a caller must not take the part that came for a result.
        EXPECT_EQ(recorder.At(0).transferred, 0);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(recorder.Count(), 1u);
        // A failed transfer does not close the connection by itself, so after an end of stream or
        // an error a new receive has to work; only the disposed connection is left out.
        if (failure != Failure::Closed) {
            // The connection's record is free again.
            auto more = Pattern(8);
            connection->Feed(more);
            std::vector<uint8_t> next(8);
            IORecorder again;
            NetworkIO::EnqueueReceive(connection, next, 0, 8, nullptr, nullptr, nullptr, again.Callback());
            ASSERT_TRUE(again.WaitFor(1));
            EXPECT_TRUE(again.At(0).succeeded);
        }
    }
}

TEST_F(NetworkIOTest, ATransferCallbackThatThrowsRunsOnceAndClosesTheConnection) {
    auto connection = std::make_shared<FakeConnection>(false, true);
    connection->Feed(Pattern(4));
    std::vector<uint8_t> buffer(4);
    std::atomic<int> calls{0};
    NetworkIO::EnqueueReceive(connection, buffer, 0, 4, nullptr, nullptr, nullptr,
                              [&](bool succeeded, int32_t, const std::any&) {
                                  ++calls;
                                  // It throws on success only, so if NetworkIO called again with a
                                  // failure, that call would return normally and still be counted.
                                  if (succeeded) {
                                      throw std::runtime_error("the caller broke");
                                  }
                              });
    // The four bytes are there and complete at once, so all is done before EnqueueReceive returns
    // and no wait is needed.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(connection->disposeCalls.load(), 1);
}

TEST_F(NetworkIOTest, MonitorsCountPieceBodiesAsDataAndTheRestAsProtocol) {
    auto connection = std::make_shared<FakeConnection>(false, true);
    connection->AsyncCompletions = true;
    auto peer = std::make_shared<ConnectionMonitor>();
    auto torrent = std::make_shared<ConnectionMonitor>();
    // A 16397-byte piece frame: its length, then its body.
    connection->Feed(Pattern(16397));
    std::vector<uint8_t> frame(16397);
    IORecorder recorder;
    NetworkIO::EnqueueReceive(connection, frame, 0, 4, nullptr, peer, torrent, recorder.Callback());
    ASSERT_TRUE(recorder.WaitFor(1));
    NetworkIO::EnqueueReceive(connection, frame, 4, 16393, nullptr, peer, torrent, recorder.Callback());
    ASSERT_TRUE(recorder.WaitFor(2));
    // Prefix and body were each asked for in one go; the 4 bytes count as protocol and the 16393
    // of the body as data.
    EXPECT_EQ(connection->Asked(), (std::vector<int32_t>{4, 16393}));
    for (auto* monitor : {peer.get(), torrent.get()}) {
        EXPECT_EQ(monitor->ProtocolBytesDownloaded(), 4);
        EXPECT_EQ(monitor->DataBytesDownloaded(), 16393);
    }
    // A sent piece goes out as one 16397-byte message and counts as data, prefix included; 13
    // bytes do not make a piece and count as protocol. The torrent monitor is not passed here, so
    // its uploads stay at 0.
    NetworkIO::EnqueueSend(connection, frame, 0, 16397, nullptr, peer, nullptr, recorder.Callback());
    NetworkIO::EnqueueSend(connection, frame, 0, 13, nullptr, peer, nullptr, recorder.Callback());
    ASSERT_TRUE(recorder.WaitFor(4));
    EXPECT_EQ(peer->DataBytesUploaded(), 16397);
    EXPECT_EQ(peer->ProtocolBytesUploaded(), 13);
    EXPECT_EQ(torrent->DataBytesUploaded(), 0);
}

// Three chunks of 1000 bytes, let go by hand. The time-out of 60 s runs from the last progress and
// not from the start: after two steps of 50 s the send is 100 s old and still alive.
TEST_F(NetworkIOTest, ASendWithoutProgressClosesTheConnectionAfterItsTimeOut) {
    ManualDeadlines deadlines;
    auto connection = std::make_shared<FakeConnection>(false, true);
    connection->HoldSends = true;
    connection->MaxPerSend = 1000;
    std::vector<uint8_t> data = Pattern(3000);
    IORecorder recorder;
    NetworkIO::EnqueueSend(connection, data, 0, 3000, nullptr, nullptr, nullptr, recorder.Callback());
    ASSERT_TRUE(Eventually([&] { return connection->HeldSends() == 1; }));

    // Progress every 50 s keeps it going.
    deadlines.clock.Advance(50s);
    ASSERT_TRUE(connection->ReleaseOneSend());
    // Waits until the next chunk is held before the clock moves; otherwise the 50 s could pass
    // before the progress had been noted.
    ASSERT_TRUE(Eventually([&] { return connection->HeldSends() == 1; }));
    deadlines.clock.Advance(50s);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(connection->Connected());
    ASSERT_TRUE(connection->ReleaseOneSend());
    ASSERT_TRUE(Eventually([&] { return connection->HeldSends() == 1; }));

    // Then 60 s without any.
    deadlines.clock.Advance(59s);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(connection->Connected());
    EXPECT_EQ(recorder.Count(), 0u);
    deadlines.clock.Advance(1s);
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_FALSE(recorder.At(0).succeeded);
    EXPECT_FALSE(connection->Connected());
    // Two releases of 1000 bytes each; the held third chunk was never sent.
    EXPECT_EQ(connection->Sent(), std::vector<uint8_t>(data.begin(), data.begin() + 2000));
}

TEST_F(NetworkIOTest, AnIdleConnectionWithoutSendsIsNotClosedByTheSendWatch) {
    ManualDeadlines deadlines;
    auto connection = std::make_shared<FakeConnection>(false, true);
    std::vector<uint8_t> data = Pattern(10);
    IORecorder recorder;
    NetworkIO::EnqueueSend(connection, data, 0, 10, nullptr, nullptr, nullptr, recorder.Callback());
    ASSERT_TRUE(recorder.WaitFor(1));
    // Far beyond the 60 s of the send watch, which has to end with the last send.
    deadlines.clock.Advance(10min);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(connection->Connected());
    EXPECT_EQ(connection->disposeCalls.load(), 0);
}

// The deadline holds for both directions, and some bytes are not enough to meet it: in the
// "silent" cases 30 bytes arrive a second before the end and the connection is closed all the
// same.
TEST_F(NetworkIOTest, AHandshakeMustArriveWithinItsDeadline) {
    ManualDeadlines deadlines;
    struct Case {
        const char* name;
        bool incoming;
        bool handshakeArrives;
    };
    for (const Case& c : {Case{"outgoing, silent", false, false}, Case{"incoming, silent", true, false},
                          Case{"outgoing, handshake in time", false, true}}) {
        SCOPED_TRACE(c.name);
        auto connection = std::make_shared<FakeConnection>(c.incoming, c.incoming);
        // An outgoing connection has to be connected through NetworkIO first; an incoming one
        // starts out connected.
        if (!c.incoming) {
            IORecorder connected;
            NetworkIO::EnqueueConnect(connection, connected.Callback());
            connection->CompleteConnect(true);
            ASSERT_TRUE(connected.WaitFor(1));
        }
        MessageRecorder handshake;
        PeerIO::EnqueueReceiveHandshake(connection, Plain(), handshake.Callback());
        deadlines.clock.Advance(NetworkIO::HandshakeTimeout - 1s);
        // A BitTorrent handshake is 1 + 19 + 8 + 20 + 20 = 68 bytes, so 30 leave it incomplete.
        connection->Feed(std::vector<uint8_t>(c.handshakeArrives ? 68 : 30, 19));
        if (c.handshakeArrives) {
            // Waited for before the clock goes on, so the deadline cannot overtake a handshake
            // that came in time.
            ASSERT_TRUE(handshake.WaitFor(1));
        }
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(connection->Connected());
        deadlines.clock.Advance(1s);
        if (c.handshakeArrives) {
            std::this_thread::sleep_for(50ms);
            EXPECT_TRUE(connection->Connected());
            EXPECT_EQ(handshake.Count(), 1u);
        } else {
            ASSERT_TRUE(handshake.WaitFor(1));
            EXPECT_FALSE(handshake.At(0).succeeded);
            EXPECT_EQ(handshake.At(0).message, nullptr);
            EXPECT_FALSE(connection->Connected());
        }
    }
}
