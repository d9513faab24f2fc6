/*
 * Sends real datagrams between sockets over loopback and checks what arrives, then checks
 * ResolveIPv4 on literal hosts. Completion handlers fulfil promises while the test thread blocks
 * on the futures, so a receive only completes if its handler runs on some other thread. The usual
 * path is Bound for a socket on a free port, Receive to post the read, Send to wait for the send
 * to finish, and Wait for the result. Tests that need IPv6 or loopback multicast skip themselves
 * where the host has none.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/HostResolver.h"
#include "platform/net/UdpSocket.h"

using namespace std::chrono_literals;
using namespace Rivulo::Platform::Net;

namespace {

// The bytes are a copy because the receive buffer belongs to the handler and goes away with it.
struct Received {
    std::error_code error;
    UdpDatagram datagram;
    std::vector<uint8_t> bytes;
};

// Starts a receive; the future holds what came.
std::future<Received> Receive(const std::shared_ptr<UdpSocket>& socket, size_t capacity = 2048) {
    // The handler can run after this function has returned, so it shares ownership of both the
    // buffer and the promise. A local buffer would be gone while the socket still writes to it.
    auto buffer = std::make_shared<std::vector<uint8_t>>(capacity);
    auto done = std::make_shared<std::promise<Received>>();
    auto future = done->get_future();
    socket->AsyncReceiveFrom(*buffer, [buffer, done](std::error_code error, const UdpDatagram& datagram) {
        Received r{error, datagram, {}};
        // This relies on datagram.size being the count stored in the buffer, not the length sent:
        // eight bytes sent into a capacity of 4 must report 4, or the copy would run past the
        // buffer.
        r.bytes.assign(buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(datagram.size));
        done->set_value(std::move(r));
    });
    return future;
}

// Takes the result out of the future, which get() leaves without a state, so each future can be
// waited on successfully only once.
Received Wait(std::future<Received>& future) {
    if (future.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "no datagram";
        // This default result carries no error and no bytes. A caller that checks only the error
        // goes on after a timeout, but the failure recorded above still marks the test.
        return {};
    }
    return future.get();
}

// Waits for the handler with no time limit. That wait is what lets the handler capture the local
// promise by reference.
std::pair<std::error_code, size_t> Send(const std::shared_ptr<UdpSocket>& socket, std::vector<uint8_t> bytes,
                                        const std::string& host, uint16_t port) {
    std::promise<std::pair<std::error_code, size_t>> done;
    socket->AsyncSendTo(std::move(bytes), host, port,
                        [&](std::error_code error, size_t sent) { done.set_value({error, sent}); });
    return done.get_future().get();
}

// Port 0 lets the system pick a free port, so tests do not collide; peers read it back through
// LocalPort. A failed bind is recorded as a failure, but the socket is still returned and the test
// carries on.
std::shared_ptr<UdpSocket> Bound(const std::string& address, UdpBindOptions options = {}) {
    auto socket = UdpSocket::Create();
    const auto error = socket->Bind(address, 0, options);
    EXPECT_FALSE(error) << address << ": " << error.message();
    return socket;
}

// Bind returns an error code that converts to true on failure, hence the negation. Trying a real
// bind also covers hosts where IPv6 is built in but turned off.
bool HasIPv6Loopback() {
    auto probe = UdpSocket::Create();
    return !probe->Bind("::1", 0);
}

}  // namespace

TEST(UdpSocket, SendsAndReceivesWithBothEndsAddresses) {
    auto server = Bound("127.0.0.1");
    auto client = Bound("127.0.0.2");
    ASSERT_NE(server->LocalPort(), 0);
    EXPECT_EQ(server->LocalAddress(), "127.0.0.1");
    EXPECT_FALSE(server->IsIPv6());

    auto pending = Receive(server);
    auto [error, sent] = Send(client, {1, 2, 3, 4, 5}, "127.0.0.1", server->LocalPort());
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(sent, 5u);
    auto got = Wait(pending);
    ASSERT_FALSE(got.error) << got.error.message();
    EXPECT_EQ(got.bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(got.datagram.truncated);
    EXPECT_EQ(got.datagram.senderAddress, "127.0.0.2");
    EXPECT_EQ(got.datagram.senderPort, client->LocalPort());
    EXPECT_EQ(got.datagram.localAddress, "127.0.0.1");
    EXPECT_NE(got.datagram.interfaceIndex, 0u);
    EXPECT_EQ(got.datagram.interfaceIndex, InterfaceIndexOf("127.0.0.1"));

    // And back, to the sender's address as the datagram told it.
    auto reply = Receive(client);
    ASSERT_FALSE(Send(server, {9}, got.datagram.senderAddress, got.datagram.senderPort).first);
    auto back = Wait(reply);
    EXPECT_EQ(back.bytes, std::vector<uint8_t>{9});
    EXPECT_EQ(back.datagram.senderPort, server->LocalPort());
}

TEST(UdpSocket, AWildcardSocketTellsWhichLocalAddressADatagramWasSentTo) {
    auto server = Bound("0.0.0.0");
    auto client = Bound("127.0.0.1");
    // With two targets, an implementation that reported one fixed address would fail on at least
    // one of them.
    for (const char* local : {"127.0.0.5", "127.0.0.9"}) {
        auto pending = Receive(server);
        ASSERT_FALSE(Send(client, {7}, local, server->LocalPort()).first);
        auto got = Wait(pending);
        EXPECT_EQ(got.datagram.localAddress, local);
    }
}

TEST(UdpSocket, AnUnboundSocketBindsItselfOnItsFirstSend) {
    auto server = Bound("127.0.0.1");
    auto client = UdpSocket::Create();
    EXPECT_FALSE(client->IsOpen());
    EXPECT_EQ(client->LocalPort(), 0);
    auto pending = Receive(server);
    // Send returns only once the handler has run, so the implicit bind is finished before the
    // state is read below.
    ASSERT_FALSE(Send(client, {42}, "127.0.0.1", server->LocalPort()).first);
    EXPECT_TRUE(client->IsOpen());
    EXPECT_NE(client->LocalPort(), 0);
    EXPECT_EQ(Wait(pending).datagram.senderPort, client->LocalPort());
}

TEST(UdpSocket, ALongDatagramIsCutToTheBufferAndSaysSo) {
    auto server = Bound("127.0.0.1");
    auto client = Bound("127.0.0.1");
    // Four bytes of room for eight sent: 1 to 4 are kept and the rest of the datagram is lost, as
    // UDP does not hand over a remainder in the next receive. The truncated flag is how a caller
    // learns of it.
    auto pending = Receive(server, 4);
    ASSERT_FALSE(Send(client, {1, 2, 3, 4, 5, 6, 7, 8}, "127.0.0.1", server->LocalPort()).first);
    auto got = Wait(pending);
    EXPECT_EQ(got.bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(got.datagram.truncated);
}

TEST(UdpSocket, IPv6AndDualStack) {
    if (!HasIPv6Loopback()) {
        GTEST_SKIP() << "no IPv6 on this host";
    }
    auto v6 = Bound("::1");
    EXPECT_TRUE(v6->IsIPv6());
    EXPECT_EQ(v6->LocalAddress(), "::1");
    auto client6 = Bound("::1");
    auto pending = Receive(v6);
    ASSERT_FALSE(Send(client6, {6}, "::1", v6->LocalPort()).first);
    auto got = Wait(pending);
    EXPECT_EQ(got.datagram.senderAddress, "::1");
    EXPECT_EQ(got.datagram.localAddress, "::1");

    // A dual-stack socket takes IPv4 and shows it as IPv4, both ways.
    auto dual = Bound("::");
    auto client4 = Bound("127.0.0.1");
    auto fromV4 = Receive(dual);
    ASSERT_FALSE(Send(client4, {4}, "127.0.0.1", dual->LocalPort()).first);
    got = Wait(fromV4);
    // At system level a dual-stack socket sees this peer as the mapped address ::ffff:127.0.0.1.
    // The plain form is expected here, so callers can compare addresses without caring which kind
    // of socket received them.
    EXPECT_EQ(got.datagram.senderAddress, "127.0.0.1");
    EXPECT_EQ(got.datagram.localAddress, "127.0.0.1");
    auto answer = Receive(client4);
    ASSERT_FALSE(Send(dual, {5}, "127.0.0.1", client4->LocalPort()).first);
    EXPECT_EQ(Wait(answer).bytes, std::vector<uint8_t>{5});

    // A v6-only socket and an IPv4 socket refuse the other family.
    auto only = Bound("::", UdpBindOptions{.v6Only = true});
    // Any error will do here, while the opposite direction below pins down the exact code.
    EXPECT_TRUE(Send(only, {1}, "127.0.0.1", client4->LocalPort()).first);
    EXPECT_EQ(Send(client4, {1}, "::1", only->LocalPort()).first, std::errc::address_family_not_supported);
}

TEST(UdpSocket, BindFailuresAreReported) {
    // Reuse is turned off on both sockets. With it on, the second bind to the same port could
    // succeed, as the next test shows.
    auto first = Bound("127.0.0.1", UdpBindOptions{.reuseAddress = false});
    // A socket binds once; a further Bind is refused even when it asks for port 0.
    EXPECT_EQ(first->Bind("127.0.0.1", 0), std::errc::already_connected);
    auto second = UdpSocket::Create();
    EXPECT_EQ(second->Bind("127.0.0.1", first->LocalPort(), UdpBindOptions{.reuseAddress = false}),
              std::errc::address_in_use);
    // A failed bind must not leave the socket half open.
    EXPECT_FALSE(second->IsOpen());
    // Bind takes plain numeric addresses: neither a host name nor the bracketed form used in URLs
    // is accepted.
    EXPECT_EQ(UdpSocket::Create()->Bind("localhost", 0), std::errc::invalid_argument);
    EXPECT_EQ(UdpSocket::Create()->Bind("[::1]", 0), std::errc::invalid_argument);
}

TEST(UdpSocket, ReuseAddressLetsTwoSocketsShareAPort) {
    // Bound passes default options and so does the second Bind, so this also pins address reuse as
    // the default.
    auto first = Bound("0.0.0.0");
    auto second = UdpSocket::Create();
    EXPECT_FALSE(second->Bind("0.0.0.0", first->LocalPort())) << "SO_REUSEADDR on both";
    EXPECT_EQ(second->LocalPort(), first->LocalPort());
}

TEST(UdpSocket, SendsRefuseHostNamesWithoutLookingThemUp) {
    auto socket = Bound("127.0.0.1");
    // This name resolves on practically any host, so the refusal comes from its being a name and
    // not from a failed lookup.
    EXPECT_EQ(Send(socket, {1}, "localhost", 9).first, std::errc::invalid_argument);
    EXPECT_EQ(Send(socket, {1}, "tracker.example", 9).first, std::errc::invalid_argument);
}

TEST(UdpSocket, CloseEndsAPendingReceiveOnceAndTheSocketOutlivesItsOwner) {
    auto socket = Bound("127.0.0.1");
    std::weak_ptr<UdpSocket> weak = socket;
    std::atomic<int> calls{0};
    auto buffer = std::make_shared<std::vector<uint8_t>>(16);
    std::promise<std::error_code> done;
    // The buffer is captured by value so that it lasts as long as the handler. The rest is
    // captured by reference, which holds because the test waits for the handler before it ends.
    socket->AsyncReceiveFrom(*buffer, [&, buffer](std::error_code error, const UdpDatagram&) {
        ++calls;
        // The pending operation has to keep the socket alive until its handler runs, even if the
        // owner's last reference has already been reset.
        EXPECT_FALSE(weak.expired());
        done.set_value(error);
    });
    socket->Close();
    // Closing twice must not complete the receive twice; the count at the end has to be exactly 1.
    socket->Close();
    socket.reset();
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(UdpSocket::IsAborted(future.get()));
    // The last reference may be dropped on another thread shortly after the handler has returned,
    // so this polls for up to 200 times 5 ms, about one second, instead of checking once.
    for (int i = 0; i < 200 && !weak.expired(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(calls.load(), 1);
}

TEST(UdpSocket, OperationsAfterCloseFail) {
    auto socket = Bound("127.0.0.1");
    socket->Close();
    EXPECT_FALSE(socket->IsOpen());
    auto pending = Receive(socket);
    EXPECT_EQ(Wait(pending).error, std::errc::bad_file_descriptor);
    EXPECT_EQ(Send(socket, {1}, "127.0.0.1", 9).first, std::errc::bad_file_descriptor);
    // Closing is final: unlike a fresh socket, a closed one cannot be bound again.
    EXPECT_EQ(socket->Bind("127.0.0.1", 0), std::errc::bad_file_descriptor);
    EXPECT_EQ(socket->SetReceiveBufferSize(65536), std::errc::bad_file_descriptor);
    // A receive does not bind a fresh socket the way a first send does; it fails as it would on a
    // closed one.
    auto unbound = UdpSocket::Create();
    auto nothing = Receive(unbound);
    EXPECT_EQ(Wait(nothing).error, std::errc::bad_file_descriptor);
}

// Unlike Close, Cancel ends only the pending operation: the same socket, still on its port, takes
// the next datagram.
TEST(UdpSocket, CancelEndsTheReceiveAndTheSocketGoesOn) {
    auto server = Bound("127.0.0.1");
    auto pending = Receive(server);
    server->Cancel();
    EXPECT_TRUE(UdpSocket::IsAborted(Wait(pending).error));
    auto client = Bound("127.0.0.1");
    auto next = Receive(server);
    ASSERT_FALSE(Send(client, {3}, "127.0.0.1", server->LocalPort()).first);
    EXPECT_EQ(Wait(next).bytes, std::vector<uint8_t>{3});
}

TEST(UdpSocket, ReceiveBufferSizeIsSetAndReadBack) {
    auto socket = Bound("127.0.0.1");
    ASSERT_FALSE(socket->SetReceiveBufferSize(8192));
    const int small = socket->ReceiveBufferSize();
    ASSERT_FALSE(socket->SetReceiveBufferSize(65536));
    const int large = socket->ReceiveBufferSize();
    // Linux may grant more than was asked for (it doubles the value), so the test checks a lower
    // bound and the growth between two sizes, not equality.
    EXPECT_GE(small, 8192);
    EXPECT_GT(large, small);
    EXPECT_EQ(socket->SetReceiveBufferSize(0), std::errc::invalid_argument);
    EXPECT_EQ(UdpSocket::Create()->ReceiveBufferSize(), 0);
}

// Multicast stays on the loopback interface: the group is joined there, datagrams leave by it
// with a TTL of 0, so nothing goes beyond this host.
TEST(UdpSocket, JoinsAndLeavesAMulticastGroupOnLoopback) {
    const std::string group = "239.255.77.77";
    auto member = Bound("0.0.0.0");
    if (auto error = member->JoinGroup(group, "127.0.0.1")) {
        GTEST_SKIP() << "no multicast on loopback: " << error.message();
    }
    EXPECT_EQ(member->JoinGroup(group, "127.0.0.1"), std::errc::address_in_use) << "already a member";
    auto sender = Bound("127.0.0.1");
    ASSERT_FALSE(sender->SetMulticastInterface("127.0.0.1"));
    ASSERT_FALSE(sender->SetMulticastTtl(0));
    ASSERT_FALSE(sender->SetMulticastLoopback(true));

    auto pending = Receive(member);
    ASSERT_FALSE(Send(sender, {1, 9}, group, member->LocalPort()).first);
    auto got = Wait(pending);
    EXPECT_EQ(got.bytes, (std::vector<uint8_t>{1, 9}));
    EXPECT_EQ(got.datagram.localAddress, group);
    EXPECT_EQ(got.datagram.senderAddress, "127.0.0.1");

    // After leaving, the group's datagrams no longer arrive.
    ASSERT_FALSE(member->LeaveGroup(group, "127.0.0.1"));
    EXPECT_TRUE(member->LeaveGroup(group, "127.0.0.1")) << "not a member any more";
    // This receive takes whichever datagram comes first. Had {2} been delivered it would be seen
    // in place of {3}, so the test need not sit out a timeout to prove silence.
    auto silent = Receive(member);
    ASSERT_FALSE(Send(sender, {2}, group, member->LocalPort()).first);
    // A unicast datagram sent after it shows the group's one was never delivered.
    ASSERT_FALSE(Send(sender, {3}, "127.0.0.1", member->LocalPort()).first);
    EXPECT_EQ(Wait(silent).bytes, std::vector<uint8_t>{3});

    EXPECT_EQ(member->JoinGroup("127.0.0.1"), std::errc::invalid_argument) << "not a group";
    // The interface must be of the same address family as the group.
    EXPECT_EQ(member->JoinGroup(group, "::1"), std::errc::invalid_argument);
    // The TTL is a single byte in the IP header, so 255 is the largest value and 256 the first one
    // out of range.
    EXPECT_EQ(sender->SetMulticastTtl(256), std::errc::invalid_argument);
    // The options need an open socket. (Loopback off cannot be seen on the loopback interface:
    // the datagram comes back in through it all the same.)
    auto unopened = UdpSocket::Create();
    EXPECT_EQ(unopened->SetMulticastLoopback(false), std::errc::bad_file_descriptor);
    EXPECT_EQ(unopened->SetMulticastTtl(1), std::errc::bad_file_descriptor);
    EXPECT_EQ(unopened->JoinGroup(group), std::errc::bad_file_descriptor);
    EXPECT_FALSE(sender->SetMulticastLoopback(false));
}

TEST(HostResolver, LiteralsAreNeverLookedUp) {
    struct Case {
        std::string host;
        bool ok;
    };
    // An IPv6 literal fails because only IPv4 results are asked for, and an empty host is an
    // error, not an empty success.
    for (const auto& c : std::vector<Case>{{"127.0.0.1", true}, {"10.1.2.3", true}, {"::1", false}, {"", false}}) {
        std::promise<std::pair<std::error_code, std::vector<std::string>>> done;
        ResolveIPv4(c.host, [&](std::error_code error, std::vector<std::string> addresses) {
            done.set_value({error, std::move(addresses)});
        });
        auto [error, addresses] = done.get_future().get();
        if (c.ok) {
            EXPECT_FALSE(error) << c.host << ": " << error.message();
            // A literal comes back unchanged as the only address.
            EXPECT_EQ(addresses, std::vector<std::string>{c.host});
        } else {
            EXPECT_TRUE(error) << c.host;
            EXPECT_FALSE(error.message().empty());
            EXPECT_TRUE(addresses.empty());
        }
    }
}
