// NAT-PMP retransmission on a manual clock, and the begin/end forms that run on the worker pool.

#include <gtest/gtest.h>

#include <future>

#include "engine/metainfo/Exceptions.h"
#include "engine/nat/PmpNatDevice.h"
#include "engine/nat/tests/NatFakes.h"
#include "tests/support/Waits.h"

namespace Zelvano {
namespace {

using Rivulo::Platform::ManualClock;
using Rivulo::Testing::Eventually;
using Testing::FakeDatagramTransport;

// Drives a NAT-PMP device over a fake socket where threads matter. The first test runs a blocking
// create on a second thread while the test thread moves a manual clock through the retransmission
// pauses, so that no real time is spent. The second test lets the socket answer at once and
// follows one asynchronous create from its begin call through the callback to the matching end
// call. In both, the bytes recorded by the socket show what was sent.
TEST(PmpDeviceThreadedTest, ARequestWithoutReplyIsSentNineTimesWithDoublingPauses) {
    ManualClock clock;
    auto socket = std::make_shared<FakeDatagramTransport>();
    Pmp::PmpConfig config;
    config.Clock = &clock;
    config.SocketFactory = [socket] { return socket; };
    auto device = std::make_shared<Pmp::PmpNatDevice>("10.0.0.1", "198.51.100.4", config);

    auto result = std::async(std::launch::async, [&] { device->CreatePortMap(Mapping(Protocol::Tcp, 6881, 6881)); });
    // The pauses double from 500 ms: 500, 1000, 2000 and so on up to 128000 ms after the ninth
    // send.
    auto delay = std::chrono::milliseconds(500);
    for (size_t attempt = 1; attempt <= 9; ++attempt) {
        // Waiting for a clock waiter as well as the send matters: if the clock moved before the
        // sender slept, its pause would start from the later time and the steps would no longer
        // match.
        ASSERT_TRUE(Eventually([&] { return socket->Sent().size() == attempt && clock.Waiters() > 0; })) << attempt;
        // Nothing more goes out before the pause has passed.
        clock.Advance(delay - std::chrono::milliseconds(1));
        ASSERT_TRUE(Eventually([&] { return clock.Waiters() > 0; }));
        EXPECT_EQ(socket->Sent().size(), attempt);
        clock.Advance(std::chrono::milliseconds(1));
        delay *= 2;
    }
    try {
        // get() joins the worker and rethrows its exception on this thread.
        result.get();
        FAIL() << "no failure";
    } catch (const MappingException& failure) {
        EXPECT_STREQ(failure.what(), "Failed to create portmap (protocol=Tcp, private port=6881");
    }
    EXPECT_EQ(socket->Sent().size(), 9u);
    // The synchronous create asks for the recommended lease.
    EXPECT_EQ(socket->Sent()[0].Bytes, (std::vector<uint8_t>{0, 2, 0, 0, 26, 225, 26, 225, 0, 0, 14, 16}));
    EXPECT_TRUE(socket->Closed());
}

TEST(PmpDeviceThreadedTest, BeginFormsCompleteOnThePoolWithTheirCallback) {
    auto socket = std::make_shared<FakeDatagramTransport>();
    // The socket stores this callback, so a shared pointer in it would keep the socket alive
    // through itself.
    std::weak_ptr<FakeDatagramTransport> weak = socket;
    socket->OnSend([weak](const Testing::SentDatagram& sent) {
        std::vector<uint8_t> reply(16, 0);
        // A reply's opcode is the request's plus 128, so a UDP request with 1 is answered by 129.
        reply[1] = static_cast<uint8_t>(128 + sent.Bytes[1]);
        // The asked public port (bytes 6 and 7) and lifetime (8 to 11) are echoed, so the gateway
        // grants just what was requested.
        reply[10] = sent.Bytes[6];
        reply[11] = sent.Bytes[7];
        reply[12] = sent.Bytes[8];
        reply[13] = sent.Bytes[9];
        reply[14] = sent.Bytes[10];
        reply[15] = sent.Bytes[11];
        if (auto self = weak.lock()) {
            self->Deliver({"10.0.0.2", reply, "10.0.0.1", 5351});
        }
    });
    Pmp::PmpConfig config;
    config.SocketFactory = [socket] { return socket; };
    auto device = std::make_shared<Pmp::PmpNatDevice>("10.0.0.1", "198.51.100.4", config);

    std::promise<std::shared_ptr<IAsyncResult>> called;
    const auto created = device->BeginCreatePortMap(
        Mapping(Protocol::Udp, 6881, 7000), [&](const std::shared_ptr<IAsyncResult>& done) { called.set_value(done); },
        42);
    // The future blocks until the pool has run the callback, which must receive the same object
    // that the begin call returned.
    EXPECT_EQ(called.get_future().get(), created);
    EXPECT_NO_THROW(device->EndCreatePortMap(created));
    EXPECT_EQ(std::any_cast<int>(created->AsyncState()), 42);
    EXPECT_EQ(std::dynamic_pointer_cast<Pmp::PortMapAsyncResult>(created)->Mapping.PublicPort, 7000);
    // A result belongs to the operation that began it, so the delete's end form refuses one from a
    // create.
    EXPECT_THROW(device->EndDeletePortMap(created), ArgumentException);
    EXPECT_NO_THROW(device->DeletePortMap(Mapping(Protocol::Udp, 6881, 7000)));
    const auto sent = socket->Sent();
    ASSERT_EQ(sent.size(), 2u);
    // Numbers go high byte first: 27 * 256 + 88 = 7000 and 14 * 256 + 16 = 3600.
    EXPECT_EQ(sent[0].Bytes, (std::vector<uint8_t>{0, 1, 0, 0, 26, 225, 27, 88, 0, 0, 14, 16}));
    EXPECT_EQ(sent[1].Bytes, (std::vector<uint8_t>{0, 1, 0, 0, 26, 225, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace Zelvano
