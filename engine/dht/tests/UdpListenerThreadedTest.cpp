/*
 * Runs a DhtListener over real loopback sockets: binding, receiving, sending, stopping and failing
 * to bind. Plain UdpSockets play the remote peer and the holder of a taken port. Results arrive
 * through callbacks, so the tests poll or wait on a future with a limit before they check them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/tests/ClientTestSupport.h"
#include "engine/dht/listeners/DhtListener.h"
#include "platform/net/UdpSocket.h"

using namespace std::chrono_literals;
using Zelvano::Client::EndPoint;
using Zelvano::Common::ListenerStatus;
using Zelvano::Dht::Listeners::DhtListener;
using Rivulo::Platform::Net::UdpSocket;

namespace {

// Collects what a listener delivers; the lock lets the handler append while the test polls Count.
struct Capture {
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> datagrams;  // (bytes, source)

    void Attach(DhtListener& listener) {
        // The handler keeps a plain pointer to this Capture, which must therefore outlive the
        // deliveries.
        listener.MessageReceived.Add([this](DhtListener&, const Zelvano::Dht::Listeners::MessageReceivedEventArgs& e) {
            std::lock_guard guard(lock);
            datagrams.emplace_back(std::string(e.Buffer.begin(), e.Buffer.end()), e.Source.ToString());
        });
    }
    size_t Count() {
        std::lock_guard guard(lock);
        return datagrams.size();
    }
};

std::shared_ptr<UdpSocket> Bound(const std::string& host) {
    auto socket = UdpSocket::Create();
    // Port 0 lets the system pick a free one, and a false result from Bind means success. ASSERT
    // macros need a void function, hence EXPECT.
    EXPECT_FALSE(socket->Bind(host, 0));
    return socket;
}

}  // namespace

TEST(DhtUdpListener, BindsItsHostAndWritesTheChosenPortBackAndDeliversDatagrams) {
    auto listener = std::make_shared<DhtListener>(EndPoint("127.0.0.1", 0));
    Capture capture;
    capture.Attach(*listener);
    listener->Start();
    ASSERT_EQ(listener->Status(), ListenerStatus::Listening);
    const int32_t port = listener->Endpoint().Port();
    ASSERT_NE(port, 0);

    // Another loopback address than the listener's, so the source checked below is told apart from
    // the listener's own.
    auto peer = Bound("127.0.0.2");
    peer->AsyncSendTo(std::vector<uint8_t>{'h', 'i'}, "127.0.0.1", static_cast<uint16_t>(port), [](auto, auto) {});
    ASSERT_TRUE(ClientTest::Eventually([&] { return capture.Count() == 1; }));
    EXPECT_EQ(capture.datagrams[0].first, "hi");
    EXPECT_EQ(capture.datagrams[0].second, "127.0.0.2:" + std::to_string(peer->LocalPort()));

    // And it sends: to an IPv4 literal only.
    auto buffer = std::make_shared<std::vector<uint8_t>>(64);
    std::promise<std::string> got;
    // Armed before any send and completed by one datagram, so a stray "no" would arrive first and
    // fail the test. The callback's copy of the shared pointer keeps the buffer alive.
    peer->AsyncReceiveFrom(*buffer, [&, buffer](std::error_code error, const Rivulo::Platform::Net::UdpDatagram& d) {
        got.set_value(error ? "error" : std::string(buffer->begin(), buffer->begin() + static_cast<long>(d.size)));
    });
    const std::vector<uint8_t> nope{'n', 'o'};
    const std::vector<uint8_t> yes{'o', 'k'};
    const std::string peerPort = std::to_string(peer->LocalPort());
    for (const auto* host : {"0.0.0.0", "localhost", "::1", "::ffff:7f00:2x"}) {
        EXPECT_NO_THROW(listener->Send(nope, EndPoint(host, peer->LocalPort())));
    }
    listener->Send(yes, EndPoint("127.0.0.2", peer->LocalPort()));
    auto future = got.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), "ok");  // the first datagram to arrive: nothing went before it

    listener->Stop();
    EXPECT_EQ(listener->Status(), ListenerStatus::NotListening);
    EXPECT_NO_THROW(listener->Send(yes, EndPoint("127.0.0.2", peer->LocalPort())));
    peer->Close();
}

TEST(DhtUdpListener, APortThatIsTakenLeavesPortNotFreeOnceAndALaterStartBindsAgain) {
    auto holder = Bound("127.0.0.1");
    const auto port = holder->LocalPort();
    auto listener = std::make_shared<DhtListener>(EndPoint("127.0.0.1", port));
    std::atomic<int> changes{0};
    listener->StatusChanged.Add([&](Zelvano::Client::Listener&, const Zelvano::Client::EmptyEventArgs&) { ++changes; });
    listener->Start();
    EXPECT_EQ(listener->Status(), ListenerStatus::PortNotFree);
    ASSERT_TRUE(ClientTest::Eventually([&] { return changes == 1; }));

    // Frees the port; the same listener can start again from PortNotFree, and the fixed port stays
    // as given.
    holder->Close();
    listener->Start();
    EXPECT_EQ(listener->Status(), ListenerStatus::Listening);
    EXPECT_EQ(listener->Endpoint().Port(), port);
    ASSERT_TRUE(ClientTest::Eventually([&] { return changes == 2; }));
    listener->Stop();
}

TEST(DhtUdpListener, AHostThatIsNoIPv4AddressCannotBeListenedOn) {
    // An IPv6 address, a name and an octet above 255. Port 0 is never taken, so PortNotFree here
    // stands for the refused host.
    for (const auto* host : {"::1", "localhost", "300.1.1.1"}) {
        SCOPED_TRACE(host);
        auto listener = std::make_shared<DhtListener>(EndPoint(host, 0));
        listener->Start();
        EXPECT_EQ(listener->Status(), ListenerStatus::PortNotFree);
    }
}
