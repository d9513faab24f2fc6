// The TCP listener: its status and events, binding the endpoint's host, rebinding, the dual-stack
// default, the peer records of accepted connections, and the rule of the delivery record.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/client/ConnectionEventArgs.h"
#include "engine/client/Listener.h"
#include "engine/core/peers/Peer.h"
#include "engine/client/tests/ConnectionTestSupport.h"
#include "engine/client/tests/EngineTestSupport.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/peer/connections/TCPConnection.h"

namespace {

using ConnectionTest::RawPeer;
using EngineTest::Eventually;
using Zelvano::Client::EndPoint;
using Zelvano::Client::NewConnectionEventArgs;
using Zelvano::Client::PeerListener;
using Zelvano::Client::SocketListener;
using Zelvano::Common::ListenerStatus;

// Counts status changes and keeps delivered connections.
struct Watcher {
    // Both handlers capture this, so a watcher must stay where it was built until its destructor
    // has removed them. Each test builds it before the first Start, so that the change to
    // Listening is counted too.
    explicit Watcher(const std::shared_ptr<SocketListener>& listener) : listener(listener) {
        statusToken = listener->StatusChanged.Add(
            [this](Zelvano::Client::Listener&, const Zelvano::Client::EmptyEventArgs&) { ++changes; });
        // The lock is needed because the tests read the list while connections may still be
        // arriving. The arguments are copied into a shared record, since the reference is only
        // used during the call but the test looks at it later.
        connectionToken = listener->ConnectionReceived.Add([this](PeerListener&, const NewConnectionEventArgs& e) {
            std::lock_guard lock(mutex);
            delivered.push_back(std::make_shared<NewConnectionEventArgs>(e));
        });
    }
    // The order matters: with the handlers removed first, the closing Stop is not counted and no
    // new connection enters the list while the kept ones are disposed. A test that has already
    // stopped its listener simply stops it a second time here.
    ~Watcher() {
        listener->StatusChanged.Remove(statusToken);
        listener->ConnectionReceived.Remove(connectionToken);
        for (const auto& e : Delivered()) {
            e->Connection()->Dispose();
        }
        listener->Stop();
    }
    // Returns a copy made under the lock, so callers can loop over it or index it without holding
    // the mutex.
    std::vector<std::shared_ptr<NewConnectionEventArgs>> Delivered() {
        std::lock_guard lock(mutex);
        return delivered;
    }
    // Read this after Start when the endpoint was given port 0: the listener then reports the port
    // the system picked.
    uint16_t Port() const { return static_cast<uint16_t>(listener->Endpoint().Port()); }

    std::shared_ptr<SocketListener> listener;
    uint64_t statusToken = 0;
    uint64_t connectionToken = 0;
    std::atomic<int> changes{0};
    std::mutex mutex;
    std::vector<std::shared_ptr<NewConnectionEventArgs>> delivered;
};

// The expected count for the first listener is 1 after Start, still 1 after the repeated Start, 3
// after the rebind and 4 after Stop. Status is checked straight after each call, while the count
// is waited for, as the events may arrive later.
TEST(ListenerTest, StatusChangesOnceForEveryRealChange) {
    auto listener = std::make_shared<SocketListener>(EndPoint("127.0.0.1", 0));
    Watcher watch(listener);
    EXPECT_EQ(listener->Status(), ListenerStatus::NotListening);

    listener->Start();
    EXPECT_EQ(listener->Status(), ListenerStatus::Listening);
    const auto port = watch.Port();
    EXPECT_GT(port, 0);
    ASSERT_TRUE(Eventually([&] { return watch.changes == 1; }));
    // Starting a running listener must change nothing. A rebind to port 0 would most likely show
    // as another port, and an extra event would upset the count of 3 expected further down.
    listener->Start();
    EXPECT_EQ(watch.Port(), port);

    // A second listener on the same port: PortNotFree, raised once.
    auto taken = std::make_shared<SocketListener>(EndPoint("127.0.0.1", port));
    Watcher second(taken);
    taken->Start();
    EXPECT_EQ(taken->Status(), ListenerStatus::PortNotFree);
    ASSERT_TRUE(Eventually([&] { return second.changes == 1; }));

    // While stopped a new endpoint is only stored.
    taken->Stop();
    // Leaving PortNotFree for NotListening is a real change as well, although this listener never
    // had the port.
    ASSERT_TRUE(Eventually([&] { return second.changes == 2; }));
    // Reading back port 0 shows that nothing was bound, because a bound listener reports a real
    // port.
    taken->ChangeEndpoint(EndPoint("127.0.0.1", 0));
    EXPECT_EQ(taken->Status(), ListenerStatus::NotListening);
    EXPECT_EQ(taken->Endpoint().Port(), 0);

    // While listening it rebinds: the old port is free again, the new one takes connections.
    listener->ChangeEndpoint(EndPoint("127.0.0.1", 0));
    EXPECT_EQ(listener->Status(), ListenerStatus::Listening);
    // The rebind accounts for two changes, from 1 to 3, although the status is Listening both
    // before and after it.
    ASSERT_TRUE(Eventually([&] { return watch.changes == 3; }));
    EXPECT_TRUE(RawPeer::Connect("127.0.0.1", watch.Port()));
    EXPECT_TRUE(Eventually([&] { return watch.Delivered().size() == 1; }));

    listener->Stop();
    EXPECT_EQ(listener->Status(), ListenerStatus::NotListening);
    EXPECT_TRUE(Eventually([&] { return watch.changes == 4; }));
    EXPECT_FALSE(RawPeer::Connect("127.0.0.1", watch.Port()));
}

TEST(ListenerTest, BindsTheEndpointsHostAndRecordsEachPeer) {
    auto listener = std::make_shared<SocketListener>(EndPoint("127.0.0.2", 0));
    Watcher watch(listener);
    listener->Start();
    ASSERT_EQ(listener->Status(), ListenerStatus::Listening);

    // A listener bound to every address would accept this connection, so the refusal shows that
    // the host of the endpoint is honoured.
    EXPECT_FALSE(RawPeer::Connect("127.0.0.1", watch.Port()));
    // The third argument is the address the client connects from. Listener and client use
    // different loopback addresses, so a record that held the local address instead of the remote
    // one would fail below.
    auto raw = RawPeer::Connect("127.0.0.2", watch.Port(), "127.0.0.3");
    ASSERT_TRUE(raw);
    ASSERT_TRUE(Eventually([&] { return watch.Delivered().size() == 1; }));
    const auto e = watch.Delivered()[0];
    // An incoming connection names its torrent and its peer id only in the handshake, which has
    // not been read yet, so both are still empty here.
    EXPECT_EQ(e->TorrentManager(), nullptr);
    EXPECT_EQ(e->Peer()->ConnectionUri().ToString(), "tcp://127.0.0.3:" + std::to_string(raw->LocalPort()));
    EXPECT_TRUE(e->Peer()->PeerId().empty());
    EXPECT_EQ(e->Peer()->Encryption(), Zelvano::EncryptionTypes::All);
    EXPECT_TRUE(e->Connection()->IsIncoming());
    EXPECT_EQ(e->Connection()->AddressBytes(), (std::vector<uint8_t>{127, 0, 0, 3}));
}

// IPv4 is checked before IPv6, so a host without IPv6 still runs that half before the test is
// skipped.
TEST(ListenerTest, TheDefaultListensOnIPv6AndIPv4Alike) {
    auto listener = std::make_shared<SocketListener>(EndPoint("0.0.0.0", 0));
    Watcher watch(listener);
    listener->Start();
    ASSERT_EQ(listener->Status(), ListenerStatus::Listening);

    auto v4 = RawPeer::Connect("127.0.0.1", watch.Port());
    ASSERT_TRUE(v4);
    ASSERT_TRUE(Eventually([&] { return watch.Delivered().size() == 1; }));
    auto e = watch.Delivered()[0];
    EXPECT_EQ(e->Peer()->ConnectionUri().ToString(), "tcp://127.0.0.1:" + std::to_string(v4->LocalPort()));
    EXPECT_FALSE(e->Peer()->IsIPv6());
    EXPECT_EQ(e->Connection()->AddressBytes().size(), 4u);

    auto v6 = RawPeer::Connect("::1", watch.Port());
    if (!v6) {
        GTEST_SKIP() << "no IPv6 loopback on this host";
    }
    ASSERT_TRUE(Eventually([&] { return watch.Delivered().size() == 2; }));
    e = watch.Delivered()[1];
    EXPECT_EQ(e->Peer()->ConnectionUri().ToString(), "tcp://[::1]:" + std::to_string(v6->LocalPort()));
    EXPECT_TRUE(e->Peer()->IsIPv6());
    EXPECT_EQ(e->Connection()->AddressBytes().size(), 16u);
}

TEST(ListenerTest, PeerAddressesOfAcceptedSockets) {
    struct Case {
        const char* remote;
        uint16_t port;
        const char* uri;
    };
    const Case cases[] = {
        {"10.1.2.3", 5, "tcp://10.1.2.3:5"},
        {"::ffff:10.1.2.3", 6, "tcp://10.1.2.3:6"},
        {"fe80::1", 7, "tcp://[fe80::1]:7"},
        {"::1", 65535, "tcp://[::1]:65535"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SocketListener::PeerUri(c.remote, c.port), c.uri) << c.remote;
    }
}

TEST(ListenerTest, AnOutgoingConnectionMustNameItsTorrent) {
    const Zelvano::Client::Uri uri("tcp://127.0.0.1:9");
    auto peer = std::make_shared<Zelvano::Client::Peer>(std::vector<uint8_t>(), uri);
    auto outgoing = std::make_shared<Zelvano::Client::Connections::TCPConnection>(uri);
    try {
        NewConnectionEventArgs args(peer, outgoing, nullptr);
        // Reached only if the constructor did not throw; FAIL then leaves the test at once.
        FAIL() << "accepted an outgoing connection without a torrent";
    } catch (const Zelvano::InvalidOperationException& e) {
        EXPECT_STREQ(e.what(), "An outgoing connection must specify the torrent manager it belongs to");
    }
    auto socket = Rivulo::Platform::Net::TcpSocket::Create();
    // The same null manager is accepted here because the connection is marked as incoming by the
    // last argument.
    auto incoming = std::make_shared<Zelvano::Client::Connections::TCPConnection>(socket, EndPoint("127.0.0.1", 9), true);
    NewConnectionEventArgs accepted(peer, incoming, nullptr);
    // Comparing shared pointers compares addresses, so the record must hand back the very objects
    // it was given.
    EXPECT_EQ(accepted.Connection(), incoming);
    EXPECT_EQ(accepted.Peer(), peer);
}

}  // namespace
