/*
 * Tests TCP peer connections over real loopback sockets, and the factory that picks a connection
 * class from a URI scheme. In the transfer tests an Accepting listener opens a port, a
 * TCPConnection dials it, and Next() hands over the accepted socket, which a second TCPConnection
 * wraps as the incoming side. Results arrive as tasks whose Get() waits and rethrows failures, so
 * a send larger than the socket can hold must be drained by the other side before its Get(). The
 * time-out test drives NetworkIO with a clock it advances by hand, so it does not wait out the
 * real time-out.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/peer/connections/ConnectionException.h"
#include "engine/peer/connections/ConnectionFactory.h"
#include "engine/peer/connections/tests/PeerIOTestSupport.h"
#include "platform/core/Cancellation.h"

using namespace std::chrono_literals;
using namespace Zelvano::Client;
using namespace Zelvano::Client::Connections;
using namespace Zelvano::Client::Connections::Testing;
using Rivulo::Platform::CancellationTokenSource;
using Rivulo::Platform::OperationCanceledException;
using Rivulo::Platform::Net::TcpListener;
using Rivulo::Platform::Net::TcpSocket;

namespace {

// A listener on 127.0.0.1 that keeps the sockets it accepted.
class Accepting {
public:
    Accepting() : listener_(TcpListener::Create()) {
        // Port 0 makes the system choose a free port, which Port() reports afterwards. Listen is
        // expected to return something that converts to false when it worked.
        EXPECT_FALSE(listener_->Listen("127.0.0.1", 0));
        // The callback runs while the test thread sleeps in Next(), so the list and the wake-up
        // both go through mutex_ and cv_. It captures `this`, which ties its use to the lifetime
        // of this object.
        listener_->StartAccepting([this](std::shared_ptr<TcpSocket> socket) {
            std::lock_guard lock(mutex_);
            sockets_.push_back(std::move(socket));
            cv_.notify_all();
        });
    }
    // Closing comes first because the accept callback uses the mutex, the condition variable and
    // the list, which are destroyed right after this body.
    ~Accepting() { listener_->Close(); }

    uint16_t Port() const { return listener_->LocalPort(); }
    // Hands out accepted sockets in the order they came, each of them once. The wait is capped at
    // ten seconds and then gives nullptr, so a connect that never arrives shows up as a failed
    // test and not as a hang.
    std::shared_ptr<TcpSocket> Next() {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, 10s, [&] { return taken_ < sockets_.size(); })) {
            return nullptr;
        }
        // The vector keeps its own reference, so the accepted end is not closed merely because the
        // caller drops the returned pointer.
        return sockets_[taken_++];
    }

private:
    std::shared_ptr<TcpListener> listener_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<TcpSocket>> sockets_;
    // Index of the next socket to hand out; sockets_.size() - taken_ are still waiting. Both are
    // read and written under mutex_.
    size_t taken_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
uint16_t ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Value initialisation leaves sin_port at 0, so bind picks a free port. getsockname then reads
    // the choice back into the same structure, and after the close a connect to that port finds no
    // listener and is refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Waits for the task and turns its exception into text, so that a test can look for part of the
// message. It works on its own copy of the task; the caller can still call Get() on the original
// and see the same failure again.
std::string FailureOf(Task<void> task) {
    try {
        task.Get();
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

// Checks both ends of each connection: the address the listener sees as remote must equal the
// local address of the dialling socket, and must follow the configured local address where that
// one is usable.
TEST(TCPConnectionTest, AnOutgoingConnectionConnectsFromTheEngineAddress) {
    struct Case {
        std::string local;
        std::string seenAs;
    };
    for (const Case& c : {Case{"", "127.0.0.1"}, Case{"0.0.0.0", "127.0.0.1"}, Case{"127.0.0.2", "127.0.0.2"},
                          Case{"127.0.0.3", "127.0.0.3"}, Case{"::1", "127.0.0.1"}}) {
        SCOPED_TRACE(c.local);
        Accepting listener;
        auto connection = std::make_shared<TCPConnection>(PeerUri("127.0.0.1", listener.Port()), c.local);
        // The state before dialling: a connection built from a URI is outgoing and can be dialled
        // again, but holds no link until ConnectAsync has finished.
        EXPECT_FALSE(connection->Connected());
        EXPECT_FALSE(connection->IsIncoming());
        EXPECT_TRUE(connection->CanReconnect());
        ASSERT_TRUE(connection->Uri().has_value());
        connection->ConnectAsync({}).Get();
        EXPECT_TRUE(connection->Connected());
        auto accepted = listener.Next();
        // An ASSERT, because the lines below dereference the socket; a time-out in Next() would
        // otherwise crash the whole test program.
        ASSERT_NE(accepted, nullptr);
        EXPECT_EQ(accepted->RemoteAddress(), c.seenAs);
        EXPECT_EQ(connection->Socket()->LocalAddress(), c.seenAs);
        // Every peer socket sends small messages at once.
        EXPECT_TRUE(connection->Socket()->QueryNoDelay());
        EXPECT_TRUE(accepted->QueryNoDelay());
        connection->Dispose();
    }
}

// Covers a refused connect and addresses that are rejected for their form. In each case
// ConnectAsync itself returns normally and the failure travels in the task as a
// ConnectionException.
TEST(TCPConnectionTest, ConnectFailuresLeaveTheConnectionUnconnected) {
    struct Case {
        std::string uri;
        std::string failure;  // part of the message
    };
    // The port is picked once, ahead of the loop, and has already been closed again when the first
    // case dials it.
    const std::string refused = "tcp://127.0.0.1:" + std::to_string(ClosedPort());
    for (const Case& c :
         {Case{refused, "Could not connect"},
          // Host names are never looked up here.
          Case{"tcp://localhost:6881", "dialled by address only"},
          Case{"tcp://peer.example:6881", "dialled by address only"}, Case{"tcp://127.0.0.1", "Invalid port"},
          Case{"tcp://127.0.0.1:0", "Invalid port"}}) {
        SCOPED_TRACE(c.uri);
        auto connection = std::make_shared<TCPConnection>(Zelvano::Client::Uri(c.uri));
        auto task = connection->ConnectAsync({});
        EXPECT_NE(FailureOf(task).find(c.failure), std::string::npos) << FailureOf(task);
        // Reads the same task again: a failed task rethrows on each Get(), and here the exception
        // type is checked as well as the message.
        EXPECT_THROW(task.Get(), ConnectionException);
        EXPECT_FALSE(connection->Connected());
    }
}

// Fills the queue of a listener that never accepts, so that some connects stay half open, then
// advances the manual clock by ConnectTimeout and expects those to fail and to leave the half-open
// count.
TEST(TCPConnectionTest, AConnectThatGetsNoAnswerFailsAtTheTimeOut) {
    NetworkIO::SetMainLoop(&TestLoop());
    ManualDeadlines deadlines;
    // A listener that never accepts and has no room left: further connects get no answer.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // A backlog of 0 keeps the kernel's queue as short as it allows. No accept follows, so a place
    // once taken is not freed.
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t port = ntohs(address.sin_port);

    // The count belongs to NetworkIO as a whole, not to this test, so the checks below compare
    // with this starting value and not with zero.
    const int32_t before = NetworkIO::HalfOpens();
    std::vector<std::shared_ptr<TCPConnection>> connections;
    std::vector<std::unique_ptr<IORecorder>> recorders;
    // Eight attempts are more than the short queue is expected to take. Each has its own recorder,
    // so results can be matched to connections by index.
    for (int i = 0; i < 8; ++i) {
        connections.push_back(std::make_shared<TCPConnection>(PeerUri("127.0.0.1", port)));
        recorders.push_back(std::make_unique<IORecorder>());
        NetworkIO::EnqueueConnect(connections.back(), recorders.back()->Callback());
    }
    // The one or two the kernel lets in connect (slowly under a sanitizer); the others' SYNs are
    // dropped and, without a time-out, would stay unanswered for minutes.
    Eventually(
        [&] {
            // Waits until some connect has been answered. The outcome is not checked, since the
            // test also works with no answers at all: with answered at 0 it asks for at least 7
            // failures out of 8.
            return std::any_of(recorders.begin(), recorders.end(),
                               [](const auto& r) { return r->Count() > 0; });
        },
        3s);
    // Gives further early answers time to arrive, so that `answered` is close to final before the
    // clock moves.
    std::this_thread::sleep_for(100ms);
    int answered = 0;
    for (const auto& recorder : recorders) {
        if (recorder->Count() > 0) {
            ++answered;
            EXPECT_TRUE(recorder->At(0).succeeded) << "nothing fails before its time-out";
        }
    }
    // With all eight connected there is no half-open attempt left to time out, so the rest of the
    // test would have nothing to check.
    if (answered == static_cast<int>(recorders.size())) {
        ::close(fd);
        GTEST_SKIP() << "this kernel answered every connect";
    }
    EXPECT_GT(NetworkIO::HalfOpens(), before);
    // Moves the manual clock exactly as far as the limit; the real waiting time stays short.
    deadlines.clock.Advance(NetworkIO::ConnectTimeout);
    int failures = 0;
    for (size_t i = 0; i < recorders.size(); ++i) {
        ASSERT_TRUE(recorders[i]->WaitFor(1)) << i;
        EXPECT_EQ(recorders[i]->Count(), 1u);
        if (!recorders[i]->At(0).succeeded) {
            ++failures;
            EXPECT_FALSE(connections[i]->Connected());
        }
    }
    // Each unanswered connect ended at the time-out (the waits above are far shorter than the
    // kernel's own give-up); one may still have been let in late.
    EXPECT_GE(failures, std::max(1, static_cast<int>(recorders.size()) - answered - 1));
    // Successes and time-outs alike must give their place back, or later connects would run into a
    // limit that nothing is using.
    EXPECT_EQ(NetworkIO::HalfOpens(), before);
    ::close(fd);
}

// The token is cancelled before the call although the listener would accept. The task must end
// with OperationCanceledException, so that callers can tell a cancel from a ConnectionException.
TEST(TCPConnectionTest, ACancelledTokenStopsTheConnect) {
    Accepting listener;
    CancellationTokenSource source;
    source.Cancel();
    auto connection = std::make_shared<TCPConnection>(PeerUri("127.0.0.1", listener.Port()));
    auto task = connection->ConnectAsync(source.Token());
    EXPECT_THROW(task.Get(), OperationCanceledException);
    EXPECT_FALSE(connection->Connected());
}

TEST(TCPConnectionTest, ADisposedConnectionCannotConnect) {
    Accepting listener;
    auto connection = std::make_shared<TCPConnection>(PeerUri("127.0.0.1", listener.Port()));
    connection->Dispose();
    // Disposal is final even for a connection that was never dialled: the listener is there, yet
    // the attempt fails.
    EXPECT_THROW(connection->ConnectAsync({}).Get(), ConnectionException);
    EXPECT_FALSE(connection->Connected());
}

// Wraps the accepted end of a real connection and checks what it derives from the socket alone:
// connected at once, incoming, no URI, and therefore no way to dial again.
TEST(TCPConnectionTest, AnAcceptedSocketIsAConnectedIncomingConnection) {
    Accepting listener;
    auto outgoing = std::make_shared<TCPConnection>(PeerUri("127.0.0.1", listener.Port()), "127.0.0.2");
    outgoing->ConnectAsync({}).Get();
    auto socket = listener.Next();
    ASSERT_NE(socket, nullptr);
    auto incoming = std::make_shared<TCPConnection>(socket, true);
    EXPECT_TRUE(incoming->IsIncoming());
    EXPECT_TRUE(incoming->Connected());
    EXPECT_FALSE(incoming->CanReconnect());
    EXPECT_FALSE(incoming->Uri().has_value());
    EXPECT_EQ(incoming->EndPoint().HostName(), "127.0.0.2");
    // The dialling side's port was chosen by the system, so the expected value has to be read from
    // its socket.
    EXPECT_EQ(incoming->EndPoint().Port(), outgoing->Socket()->LocalPort());
    EXPECT_EQ(incoming->AddressBytes(), (std::vector<uint8_t>{127, 0, 0, 2}));
    EXPECT_THROW(TCPConnection(nullptr, true), Zelvano::ArgumentNullException);
}

TEST(TCPConnectionTest, TransfersMoveBytesBothWaysAndEndWithZero) {
    Accepting listener;
    auto outgoing = std::make_shared<TCPConnection>(PeerUri("127.0.0.1", listener.Port()));
    outgoing->ConnectAsync({}).Get();
    auto incoming = std::make_shared<TCPConnection>(listener.Next(), true);

    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i) {
        // The period 251 is prime and shares no factor with the block sizes used here, so lost,
        // repeated or shifted blocks change the pattern.
        data[i] = static_cast<uint8_t>(i % 251);
    }
    // The result is not awaited yet: 100000 bytes may exceed what the socket takes, and the reads
    // below are what lets the send finish.
    auto sent = outgoing->SendAsync(data, 0, static_cast<int32_t>(data.size()));
    // Reads hand out at most what was asked, in order, whatever the read-ahead holds.
    std::vector<uint8_t> received;
    std::vector<uint8_t> buffer(7000);
    while (received.size() < data.size()) {
        // Varies the request size: full reads give 4, then 8, then 16 bytes, as received goes 0,
        // 4, 12. The largest request is 4 + 4999 = 5003, which together with offset 3 still fits
        // the 7000-byte buffer. The second limit keeps the last read from waiting for bytes that
        // were never sent.
        const int32_t ask =
            static_cast<int32_t>(std::min<size_t>(4 + received.size() % 5000, data.size() - received.size()));
        uint32_t n = incoming->ReceiveAsync(buffer, 3, ask).Get();
        ASSERT_GT(n, 0u);
        ASSERT_LE(n, static_cast<uint32_t>(ask));
        received.insert(received.end(), buffer.begin() + 3, buffer.begin() + 3 + n);
    }
    EXPECT_EQ(sent.Get(), data.size());
    EXPECT_EQ(received, data);

    // The peer goes away: end of stream is 0, no failure.
    outgoing->Dispose();
    EXPECT_EQ(incoming->ReceiveAsync(buffer, 0, 10).Get(), 0u);
    // 6990 + 11 = 7001 is one past the buffer. The exception comes from the call itself and not
    // from a task, and it comes even though the stream has already ended.
    EXPECT_THROW(incoming->ReceiveAsync(buffer, 6990, 11), Zelvano::ArgumentOutOfRangeException);
}

TEST(TCPConnectionTest, WhatTheSocketTakesIsSentOnTheCallingThreadAndTheRestFollowsInOrder) {
    Accepting listener;
    auto outgoing = std::make_shared<TCPConnection>(PeerUri("127.0.0.1", listener.Port()));
    outgoing->ConnectAsync({}).Get();
    auto incoming = std::make_shared<TCPConnection>(listener.Next(), true);

    std::vector<uint8_t> small(1000, 0x5A);
    auto first = outgoing->SendAsync(small, 0, static_cast<int32_t>(small.size()));
    // Room in the socket: done before the call returns, without the socket's thread.
    ASSERT_TRUE(first.IsCompleted());
    EXPECT_EQ(first.Get(), small.size());

    // More than the socket holds while nobody reads: the rest goes on from the socket's thread.
    std::vector<uint8_t> large(32 * 1024 * 1024);
    for (size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<uint8_t>(i % 253);
    }
    auto second = outgoing->SendAsync(large, 0, static_cast<int32_t>(large.size()));
    EXPECT_FALSE(second.IsCompleted());

    // The reader must see all 1000 bytes of the first send before the second one starts, across
    // the switch from the calling thread to the socket's thread.
    std::vector<uint8_t> expected(small);
    expected.insert(expected.end(), large.begin(), large.end());
    std::vector<uint8_t> received;
    std::vector<uint8_t> buffer(256 * 1024);
    while (received.size() < expected.size()) {
        const uint32_t n = incoming->ReceiveAsync(buffer, 0, static_cast<int32_t>(buffer.size())).Get();
        ASSERT_GT(n, 0u);
        received.insert(received.end(), buffer.begin(), buffer.begin() + n);
    }
    // Safe to wait for now: the loop has taken the last byte, so the send has nothing left to hand
    // over.
    EXPECT_EQ(second.Get(), large.size());
    EXPECT_TRUE(received == expected);
}

TEST(TCPConnectionTest, ATryReceiveTakesBufferedBytesFirstThenWhatHasArrivedWithoutWaiting) {
    Accepting listener;
    auto outgoing = std::make_shared<TCPConnection>(PeerUri("127.0.0.1", listener.Port()));
    outgoing->ConnectAsync({}).Get();
    auto incoming = std::make_shared<TCPConnection>(listener.Next(), true);
    using Result = IConnection::TryReceiveResult;
    std::vector<uint8_t> buffer(64 * 1024);
    // Starts at a value TryReceive must overwrite, so the check for 0 shows that the count is set
    // even when nothing has arrived.
    uint32_t n = 99;
    EXPECT_EQ(incoming->TryReceive(buffer, n), Result::NothingYet);
    EXPECT_EQ(n, 0u);

    // A small receive fills the read-ahead; what it left there, and bytes given back, come first.
    std::vector<uint8_t> data(3000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i % 241);
    }
    ASSERT_EQ(outgoing->SendAsync(data, 0, 1000).Get(), 1000u);
    // Takes 10 of the 1000 bytes sent; the other 990 are what the tries below have to return
    // without waiting.
    ASSERT_EQ(incoming->ReceiveAsync(buffer, 0, 10).Get(), 10u);
    const std::vector<uint8_t> given{0xAA, 0xBB};
    incoming->Unread(given);
    std::vector<uint8_t> received;
    // Makes one try with a buffer of the given size and appends what it delivered. The result is
    // returned so that each caller decides whether NothingYet is acceptable.
    auto take = [&](size_t count) {
        std::vector<uint8_t> small(count);
        uint32_t got = 0;
        const Result result = incoming->TryReceive(small, got);
        if (result == Result::Received) {
            received.insert(received.end(), small.begin(), small.begin() + got);
        }
        return result;
    };
    // There is room for 100 bytes, yet exactly the two returned ones must come: a try does not go
    // on to the read-ahead after serving bytes that were given back.
    EXPECT_EQ(take(100), Result::Received);
    EXPECT_EQ(received, given);
    received.clear();
    while (received.size() < 990) {
        // NothingYet would fail here, unlike in the loop further down, because these bytes must
        // already be at hand after the receive above.
        ASSERT_EQ(take(400), Result::Received);
    }
    EXPECT_TRUE(std::equal(received.begin(), received.end(), data.begin() + 10));

    // Then the socket's own bytes, as they arrive (loopback has them by the time the send is back).
    ASSERT_EQ(outgoing->SendAsync(data, 1000, 2000).Get(), 2000u);
    received.clear();
    // The spin limit turns missing data into a failed comparison and not an endless loop.
    for (int spins = 0; received.size() < 2000 && spins < 1000000; ++spins) {
        const Result result = take(buffer.size());
        ASSERT_NE(result, Result::Ended);
        if (result == Result::NothingYet) {
            std::this_thread::yield();
        }
    }
    EXPECT_TRUE(std::equal(received.begin(), received.end(), data.begin() + 1000));
    // 10 + 990 + 2000 = 3000: the two bytes handed back through Unread were delivered by
    // TryReceive but do not count as received.
    EXPECT_EQ(incoming->BytesReceived(), 3000);

    // The peer goes away: the stream has ended; so it has for a disposed connection.
    outgoing->Dispose();
    Result result = Result::NothingYet;
    // The close needs a moment to cross the loopback, so NothingYet is tolerated until the end is
    // seen.
    for (int spins = 0; result == Result::NothingYet && spins < 1000000; ++spins) {
        result = take(100);
        std::this_thread::yield();
    }
    EXPECT_EQ(result, Result::Ended);
    incoming->Dispose();
    EXPECT_EQ(incoming->TryReceive(buffer, n), Result::Ended);
}

// A transfer without a link is not an error: it completes with 0 bytes, both before connecting and
// after disposal.
TEST(TCPConnectionTest, NotConnectedOrDisposedConnectionsTransferNothing) {
    std::vector<uint8_t> buffer(16, 0xCC);
    // This connection is never dialled, so nothing needs to listen on its port.
    auto fresh = std::make_shared<TCPConnection>(PeerUri("127.0.0.1", 6881));
    EXPECT_EQ(fresh->ReceiveAsync(buffer, 0, 16).Get(), 0u);
    EXPECT_EQ(fresh->SendAsync(buffer, 0, 16).Get(), 0u);

    Accepting listener;
    auto connection = std::make_shared<TCPConnection>(PeerUri("127.0.0.1", listener.Port()));
    connection->ConnectAsync({}).Get();
    connection->Dispose();
    // Deliberately repeated: disposing twice must be harmless.
    connection->Dispose();
    EXPECT_FALSE(connection->Connected());
    EXPECT_EQ(connection->ReceiveAsync(buffer, 0, 16).Get(), 0u);
    EXPECT_EQ(connection->SendAsync(buffer, 0, 16).Get(), 0u);
    // The fill value must survive, which shows that none of the receives above wrote to the
    // buffer.
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0xCC));
}

TEST(TCPConnectionTest, DisposeEndsAPendingReceiveWithZeroAndKeepsTheConnectionAliveUntilThen) {
    Accepting listener;
    auto connection = std::make_shared<TCPConnection>(PeerUri("127.0.0.1", listener.Port()));
    connection->ConnectAsync({}).Get();
    auto peer = listener.Next();
    // A weak pointer observes the lifetime without extending it, so the check at the end can tell
    // when the last owner is gone.
    std::weak_ptr<TCPConnection> weak = connection;
    auto buffer = std::make_shared<std::vector<uint8_t>>(64, 0xCC);
    auto pending = connection->ReceiveAsync(*buffer, 0, 64);
    // A second receive at the same time is refused.
    std::vector<uint8_t> other(4);
    // The refusal is thrown by the call itself and leaves the first receive pending, as its result
    // below shows.
    EXPECT_THROW(connection->ReceiveAsync(other, 0, 4), Zelvano::InvalidOperationException);
    // The lambda takes over the test's own reference and drops it when the thread is done. From
    // then on only the pending operation can keep the connection alive while it winds down.
    std::thread([c = std::move(connection)] { c->Dispose(); }).join();
    EXPECT_EQ(pending.Get(), 0u);
    EXPECT_EQ(*buffer, std::vector<uint8_t>(64, 0xCC));
    // Polled, since the last internal reference may be released slightly after the task's result
    // can be read.
    EXPECT_TRUE(Eventually([&] { return weak.expired(); }));
}

// The scheme alone decides: tcp and ipv6 give a TCPConnection, while an unregistered scheme gives
// nullptr and no exception. Nothing is dialled, so the addresses need not exist.
TEST(ConnectionFactoryTest, MakesTcpConnectionsForTcpAddressesOnly) {
    auto connection = ConnectionFactory::Create(Zelvano::Client::Uri("tcp://10.0.0.5:6881"));
    ASSERT_NE(connection, nullptr);
    auto* tcp = dynamic_cast<TCPConnection*>(connection.get());
    ASSERT_NE(tcp, nullptr);
    EXPECT_FALSE(connection->Connected());
    EXPECT_FALSE(connection->IsIncoming());
    EXPECT_TRUE(connection->CanReconnect());
    EXPECT_EQ(connection->EndPoint().HostName(), "10.0.0.5");
    EXPECT_EQ(connection->EndPoint().ServiceName(), "6881");
    EXPECT_EQ(connection->AddressBytes(), (std::vector<uint8_t>{10, 0, 0, 5}));
    EXPECT_EQ(tcp->LocalAddress(), "");

    // The brackets belong to the URI notation and must be gone from the host name. The second
    // argument reaches the connection as its local address.
    auto v6 = ConnectionFactory::Create(Zelvano::Client::Uri("ipv6://[::1]:7000"), "::1");
    ASSERT_NE(v6, nullptr);
    EXPECT_EQ(v6->EndPoint().HostName(), "::1");
    EXPECT_EQ(dynamic_cast<TCPConnection*>(v6.get())->LocalAddress(), "::1");

    // tcpx shows that the whole scheme is compared and not just its beginning.
    for (const char* other : {"udp://10.0.0.5:6881", "https://10.0.0.5:6881/", "tcpx://10.0.0.5:6881"}) {
        EXPECT_EQ(ConnectionFactory::Create(Zelvano::Client::Uri(other)), nullptr) << other;
    }
}

TEST(ConnectionFactoryTest, RegistrationChecksItsArguments) {
    auto make = [](const Zelvano::Client::Uri& uri,
                   const std::string& local) -> std::shared_ptr<IConnection> {
        return std::make_shared<TCPConnection>(uri, local);
    };
    try {
        ConnectionFactory::RegisterTypeForProtocol("", make);
        FAIL() << "an empty scheme was taken";
    } catch (const Zelvano::ArgumentException& e) {
        EXPECT_STREQ(e.what(), "cannot be null or empty");
        EXPECT_EQ(e.ParamName(), "protocol");
    }
    try {
        ConnectionFactory::RegisterTypeForProtocol("test-null", nullptr);
        FAIL() << "an empty creator was taken";
    } catch (const Zelvano::ArgumentNullException& e) {
        EXPECT_EQ(e.ParamName(), "connectionType");
    }
    // The tcp scheme is taken from the start, and an existing registration cannot be replaced.
    EXPECT_THROW(ConnectionFactory::RegisterTypeForProtocol("tcp", make), Zelvano::ArgumentException);

    // Registrations last for the process: fresh schemes for every run of this test.
    static int run = 0;
    const std::string peer = "test-peer" + std::to_string(++run);
    const std::string broken = "test-broken" + std::to_string(run);
    ConnectionFactory::RegisterTypeForProtocol(peer, make);
    EXPECT_NE(ConnectionFactory::Create(Zelvano::Client::Uri(peer + "://127.0.0.1:1")), nullptr);
    // The same rule holds for a scheme that was added at run time.
    EXPECT_THROW(ConnectionFactory::RegisterTypeForProtocol(peer, make), Zelvano::ArgumentException);
    // A creator that fails gives no connection.
    ConnectionFactory::RegisterTypeForProtocol(
        broken, [](const Zelvano::Client::Uri&, const std::string&) -> std::shared_ptr<IConnection> {
            throw std::runtime_error("cannot");
        });
    EXPECT_EQ(ConnectionFactory::Create(Zelvano::Client::Uri(broken + "://127.0.0.1:1")), nullptr);
}
