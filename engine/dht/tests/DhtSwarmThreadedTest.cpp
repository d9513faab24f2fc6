/*
 * Runs DHT engines over real UDP sockets on loopback addresses, in real time. One test builds a
 * small network, announces a peer, looks it up from another node, and starts a new node from saved
 * ones. The other sends crafted datagrams from bare sockets and checks what one node answers,
 * ignores or limits. Each RealNode has its own loop, and its table and stored torrents are read by
 * queueing a job there and waiting for it. Since nothing steps the time, tests poll with
 * Eventually for a visible result before they go on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/peers/Peer.h"
#include "engine/dht/MessageLoop.h"
#include "engine/dht/RoutingTable.h"
#include "engine/dht/tests/DhtEngineTestSupport.h"
#include "platform/net/UdpSocket.h"

using namespace DhtEngineTest;
using Zelvano::DhtState;
using Zelvano::Client::EndPoint;
using Zelvano::Dht::DhtEngine;
using Zelvano::Dht::Listeners::DhtListener;
using Rivulo::Platform::Net::UdpSocket;

namespace {

// A real node: its own loop, a UDP listener on host:0, real time.
struct RealNode {
    // Members are initialised in the order of their declaration, not of this list. The engine
    // takes the listener and a plain pointer to the loop, so both must be declared before it. Port
    // 0 lets the system choose a free port, which can be read once the listener is started.
    RealNode(const std::string& host, std::vector<std::string> routers = {})
        : loop(std::make_unique<Zelvano::Client::MainLoop>()),
          listener(std::make_shared<DhtListener>(EndPoint(host, 0))),
          engine(std::make_shared<DhtEngine>(listener, DhtEngine::Options{std::move(routers), loop.get(), nullptr})) {}
    // The loop goes last: the engine holds only a raw pointer to it, so it is stopped and disposed
    // while the loop still exists.
    ~RealNode() {
        engine->Stop();
        engine->Dispose();
        loop->Dispose();
    }
    int32_t Port() const { return listener->Endpoint().Port(); }
    std::string Address() const { return listener->Endpoint().ToString(); }
    // The table belongs to the loop, so the test thread queues the read there and blocks until the
    // result is back.
    int32_t TableSize() { return loop->QueueWait([&] { return engine->RoutingTable().CountNodes(); }); }
    bool Knows(const Zelvano::Dht::NodeId& id) {
        return loop->QueueWait([&] { return engine->RoutingTable().FindNode(id) != nullptr; });
    }
    // Torrents are stored under a NodeId, so the bytes of the hash are wrapped in one for the
    // search.
    bool Stores(const Zelvano::InfoHash& hash) {
        return loop->QueueWait([&] {
            return engine->Torrents().Contains(Zelvano::Dht::NodeId(std::span<const uint8_t>(hash.Hash())));
        });
    }

    std::unique_ptr<Zelvano::Client::MainLoop> loop;
    std::shared_ptr<DhtListener> listener;
    std::shared_ptr<DhtEngine> engine;
};

// A bare UDP socket standing in for a hostile or simple peer; it keeps what it receives.
class RawPeer {
public:
    explicit RawPeer(const std::string& host) : socket_(UdpSocket::Create()) {
        // Bind returns an error code, which converts to false when it succeeded.
        EXPECT_FALSE(socket_->Bind(host, 0));
        Receive();
    }
    ~RawPeer() { socket_->Close(); }

    void Send(std::string_view datagram, const std::string& host, int32_t port) {
        socket_->AsyncSendTo(ToBytes(datagram), host, static_cast<uint16_t>(port), [](std::error_code, size_t) {});
    }
    // Returns once the datagram has left.
    void SendNow(std::string_view datagram, const std::string& host, int32_t port) {
        // The handler refers to this local promise, which is sound because the function does not
        // return before the handler has set it. The handler ignores the error, so a failed send
        // also ends the wait.
        std::promise<void> sent;
        socket_->AsyncSendTo(ToBytes(datagram), host, static_cast<uint16_t>(port),
                             [&](std::error_code, size_t) { sent.set_value(); });
        sent.get_future().wait();
    }
    // Returns a copy made under the lock, since the receive handler may add to the list meanwhile.
    std::vector<std::string> Received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    size_t Count() {
        std::lock_guard lock(mutex_);
        return received_.size();
    }

private:
    // Each call waits for one datagram, and the handler calls it again for the next. The handler
    // holds the buffer through a shared pointer, so the memory lasts until the receive has
    // finished, and holds the socket weakly, so that a pending receive does not keep it alive.
    void Receive() {
        auto buffer = std::make_shared<std::vector<uint8_t>>(2048);
        std::weak_ptr<UdpSocket> weak = socket_;
        socket_->AsyncReceiveFrom(*buffer, [this, buffer, weak](std::error_code error,
                                                                const Rivulo::Platform::Net::UdpDatagram& d) {
            // An error ends the chain of receives, as no new one is started.
            if (error) {
                return;
            }
            {
                // The block ends the lock before Receive is called again; the mutex is not
                // recursive, and the next handler takes it too.
                std::lock_guard lock(mutex_);
                received_.emplace_back(buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(d.size));
            }
            if (auto socket = weak.lock(); socket && socket->IsOpen()) {
                Receive();
            }
        });
    }

    std::shared_ptr<UdpSocket> socket_;
    std::mutex mutex_;
    std::vector<std::string> received_;
};

class DhtSwarm : public ::testing::Test {
protected:
    // The network state provider is global to the process: it is installed before a test creates
    // its nodes and removed afterwards, so that it does not reach tests outside this fixture.
    void SetUp() override { network_ = InstallNetwork(); }
    void TearDown() override { Zelvano::Common::Toolbox::SetNetworkStateProvider(nullptr); }

    std::shared_ptr<Rivulo::Platform::Net::ManualNetworkState> network_;
};

Zelvano::InfoHash HashOf(uint8_t first) {
    auto bytes = IdOf(first, 0x33).BencodedString();
    return Zelvano::InfoHash(bytes.Span());
}

}  // namespace

TEST_F(DhtSwarm, FiveNodesBootstrapFromOneFindAnAnnouncedPeerAndRestartFromSavedNodes) {
    std::vector<std::unique_ptr<RealNode>> nodes;
    nodes.push_back(std::make_unique<RealNode>("127.0.0.1"));
    nodes[0]->engine->Start();
    ASSERT_EQ(nodes[0]->listener->Status(), Zelvano::Common::ListenerStatus::Listening);
    // The port was requested as 0, so a different value shows that the listener reports the one it
    // was really given. The router text below needs it, so the first node has to be started before
    // the others are built.
    ASSERT_NE(nodes[0]->Port(), 0);
    const std::string router = "127.0.0.1:" + std::to_string(nodes[0]->Port());
    // One after the other, so that each learns of those before it from the first.
    for (int i = 2; i <= 5; ++i) {
        nodes.push_back(std::make_unique<RealNode>("127.0.0." + std::to_string(i), std::vector<std::string>{router}));
        nodes.back()->engine->Start();
        ASSERT_EQ(nodes.back()->listener->Status(), Zelvano::Common::ListenerStatus::Listening);
        SCOPED_TRACE(nodes.back()->Address());
        ASSERT_TRUE(ClientTest::Eventually([&] { return nodes.back()->engine->State() == DhtState::Ready; }));
    }
    // Everyone ends up knowing everyone.
    ASSERT_TRUE(ClientTest::Eventually([&] {
        // Five nodes each know the other four, so 4 is the full size.
        for (auto& node : nodes) {
            if (node->TableSize() < 4) return false;
        }
        return true;
    })) << [&] { std::string s; for (auto& n : nodes) s += std::to_string(n->TableSize()) + " "; return s; }();

    // The third announces; once the others store it, the fifth looks it up.
    const auto hash = HashOf(0xA0);
    nodes[2]->engine->Announce(hash, 6881);
    // An announce first has to collect tokens and then send, so it returns before anybody stores
    // the hash. A lookup started too early could find nothing.
    ASSERT_TRUE(ClientTest::Eventually([&] { return nodes[1]->Stores(hash) || nodes[3]->Stores(hash); }));
    std::promise<std::vector<std::string>> found;
    auto future = found.get_future();
    // The event can be raised more than once, as several nodes may store the same peer, and
    // setting a promise twice throws. The first report for this hash is the one that counts.
    std::once_flag once;
    nodes[4]->engine->PeersFound().Add([&](Zelvano::IDhtEngine&, const Zelvano::PeersFoundEventArgs& e) {
        if (e.InfoHash() != hash) return;
        std::vector<std::string> peers;
        for (const auto& peer : e.Peers()) {
            peers.push_back(peer->ConnectionUri().Host() + ":" + std::to_string(peer->ConnectionUri().Port()));
        }
        std::call_once(once, [&] { found.set_value(peers); });
    });
    nodes[4]->engine->GetPeers(hash);
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    // The announce gives the port 6881. The host is the address it came from, that of the third
    // node, and not its DHT port.
    EXPECT_EQ(future.get(), std::vector<std::string>{"127.0.0.3:6881"});

    // Saved nodes start a new node without the bootstrap node, which has gone.
    const auto saved = nodes[1]->engine->SaveNodes();
    // From here on the first node is silent, though the saved bytes may still name it. It must not
    // enter the new table, because a node has to answer before it is known there.
    const auto bootstrapId = nodes[0]->engine->LocalId();
    nodes[0]->engine->Stop();
    RealNode fresh("127.0.0.6");
    EXPECT_EQ(Text(fresh.engine->SaveNodes()), "d5:nodes0:e");
    fresh.engine->Start(saved);
    // Four nodes remain after the first has stopped, so 4 again means every one that is left.
    ASSERT_TRUE(ClientTest::Eventually([&] { return fresh.TableSize() >= 4; }));
    EXPECT_FALSE(fresh.Knows(bootstrapId));
    for (size_t i = 1; i < nodes.size(); ++i) {
        EXPECT_TRUE(fresh.Knows(nodes[i]->engine->LocalId())) << nodes[i]->Address();
    }
}

TEST_F(DhtSwarm, AHostileSourceIsDroppedOrAnsweredWith201AndOthersAreStillAnswered) {
    RealNode node("127.0.0.1");
    node.engine->Start();
    ASSERT_EQ(node.listener->Status(), Zelvano::Common::ListenerStatus::Listening);
    const int32_t port = node.Port();
    RawPeer hostile("127.0.0.2");
    RawPeer other("127.0.0.3");

    // Of these four datagrams only the last is answered. The first is no bencoding, the second
    // ends right after announcing a string of 20 bytes, and the third replies to a query that was
    // never sent. The fourth is a complete ping query whose arguments lack the id, so it gets
    // error 201 under its own transaction id, "no".
    hostile.Send("\x01\x02\x03", "127.0.0.1", port);
    hostile.Send("d1:ad2:id20:", "127.0.0.1", port);
    hostile.Send(Response("zz", IdOf(0x44)), "127.0.0.1", port);  // answers nothing we asked
    hostile.Send(Dict({{"a", Dict({})}, {"q", Str("ping")}, {"t", Str("no")}, {"y", Str("q")}}), "127.0.0.1", port);
    ASSERT_TRUE(ClientTest::Eventually([&] { return hostile.Count() >= 1; }));
    const auto first = hostile.Received();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find("1:t2:no"), std::string::npos);
    EXPECT_NE(first[0].find("i201e"), std::string::npos);

    // An answer from another port of the same address is nobody's answer.
    RawPeer asked("127.0.0.5");
    asked.Send(PingQuery("hi", IdOf(0x47)), "127.0.0.1", port);  // joins the table
    ASSERT_TRUE(ClientTest::Eventually([&] { return asked.Count() >= 1; }));
    node.engine->GetPeers(HashOf(0xB0));
    ASSERT_TRUE(ClientTest::Eventually([&] { return asked.Count() >= 2; }));
    // Entry 0 is the reply to the ping, so entry 1 is the node's own query. Its transaction id is
    // needed to build both answers below.
    const auto query = BE::BEncodedValue::Decode<BE::BEncodedDictionary>(ToBytes(asked.Received()[1]));
    const auto t = BE::Cast<BE::BEncodedString>(query->TryGetValue("t"));
    ASSERT_EQ(Text(BE::Cast<BE::BEncodedString>(query->TryGetValue("q"))->Span()), "get_peers");
    // A query stays registered under its transaction id until it is answered or given up, so this
    // tells whether an answer was accepted.
    auto registered = [&] {
        return node.loop->QueueWait([&] { return node.engine->MessageLoop().MessageFactory().IsRegistered(*t); });
    };
    RawPeer elsewhere("127.0.0.5");
    // Right id, right transaction and right address, but another port. SendNow makes sure that
    // this datagram has left before the ping below, whose reply then shows that the node has
    // already dealt with it.
    elsewhere.SendNow(Response(Text(t->Span()), IdOf(0x47), {{"token", Str("tk")}, {"nodes", Str("")}}), "127.0.0.1", port);
    other.Send(PingQuery("o1", IdOf(0x46)), "127.0.0.1", port);  // handled after the stray answer
    ASSERT_TRUE(ClientTest::Eventually([&] { return other.Count() >= 1; }));
    EXPECT_TRUE(registered());
    asked.Send(Response(Text(t->Span()), IdOf(0x47), {{"token", Str("tk")}, {"nodes", Str("")}}), "127.0.0.1", port);
    ASSERT_TRUE(ClientTest::Eventually([&] { return !registered(); }));

    // A flood from one address: its burst of 100 answers and 20 a second after, while another
    // source is still answered.
    RawPeer flooder("127.0.0.4");
    const auto floodStart = std::chrono::steady_clock::now();
    for (int i = 0; i < 150; ++i) {
        // Gives every ping its own two-letter id: i = 0 is "Aa", i = 27 is "Bb" and i = 149 is
        // "Ft", as 149 = 5 * 26 + 19.
        const std::string t{static_cast<char>('A' + i / 26), static_cast<char>('a' + i % 26)};
        flooder.Send(PingQuery(t, IdOf(0x45)), "127.0.0.1", port);
    }
    other.Send(PingQuery("ok", IdOf(0x46)), "127.0.0.1", port);
    // The limit is kept per source address, so this one is answered although the flooder has used
    // up its share.
    ASSERT_TRUE(ClientTest::Eventually([&] { return other.Count() >= 2; }));
    EXPECT_NE(other.Received()[1].find("1:t2:ok"), std::string::npos);
    ASSERT_TRUE(ClientTest::Eventually([&] { return flooder.Count() >= 100; })) << flooder.Count();
    // What was admitted has been answered by now: the last answer went out well before this one.
    other.Send(PingQuery("k2", IdOf(0x46)), "127.0.0.1", port);
    ASSERT_TRUE(ClientTest::Eventually([&] { return other.Count() >= 3; }));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - floodStart;
    // The bound grows with the time really taken, so a slow machine does not fail the test: after
    // 0.5 s it is 100 + 20 * 0.5 + 1 = 111 answers.
    EXPECT_LE(flooder.Count(), static_cast<size_t>(Zelvano::Dht::MessageLoop::RateBurst +
                                                    Zelvano::Dht::MessageLoop::RatePerSecond * elapsed.count() + 1));
    // Still just the one error reply from the start, so the other three datagrams were not
    // answered late either.
    EXPECT_EQ(hostile.Count(), 1u);
}
