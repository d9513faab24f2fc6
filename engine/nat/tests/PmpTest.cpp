// NAT-PMP bytes, replies and the searcher, on a fake socket that answers each send at once.

#include <gtest/gtest.h>

#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/nat/PmpSearcher.h"
#include "engine/nat/tests/NatFakes.h"

namespace Zelvano {
namespace {

using Pmp::PmpNatDevice;
using Rivulo::Platform::ManualClock;
using Testing::FakeDatagramTransport;
using Testing::SentDatagram;

// Tests the NAT-PMP messages, the device that maps ports and the searcher that finds gateways, on
// one thread. The fixture gives the device a new fake socket through its factory; the socket
// records the request and delivers the prepared replies from inside the send, so a test must fill
// the replies before it calls the device. The searcher tests instead create their own socket, read
// what was sent and deliver datagrams by hand. The manual clock stands still throughout, which
// makes expiry and next search times exact.
std::vector<uint8_t> MapReply(uint8_t opcode, uint16_t result, uint16_t privatePort, uint16_t mappedPort,
                              uint32_t lifetime, size_t size = 16) {
    std::vector<uint8_t> bytes(16, 0);
    bytes[1] = opcode;
    // Fields are written high byte first, so a port of 40000 becomes 156, 64 since 156 * 256 + 64
    // = 40000.
    bytes[2] = static_cast<uint8_t>(result >> 8);
    bytes[3] = static_cast<uint8_t>(result);
    bytes[7] = 9;  // epoch
    bytes[8] = static_cast<uint8_t>(privatePort >> 8);
    bytes[9] = static_cast<uint8_t>(privatePort);
    bytes[10] = static_cast<uint8_t>(mappedPort >> 8);
    bytes[11] = static_cast<uint8_t>(mappedPort);
    for (int i = 0; i < 4; ++i) {
        // The shifts run 24, 16, 8, 0, so a lifetime of 7200 becomes 0, 0, 28, 32.
        bytes[12 + i] = static_cast<uint8_t>(lifetime >> (24 - 8 * i));
    }
    // Size 15 cuts off the last lifetime byte, and size 20 adds four zero bytes after a complete
    // reply.
    bytes.resize(size);
    return bytes;
}

class PmpTest : public ::testing::Test {
protected:
    PmpTest() {
        config.Clock = &clock;
        config.SocketFactory = [this] {
            auto socket = std::make_shared<FakeDatagramTransport>();
            // The socket keeps the callback below, so holding the socket strongly there would
            // create a cycle and it would not be freed.
            std::weak_ptr<FakeDatagramTransport> weak = socket;
            socket->OnSend([this, weak](const SentDatagram& sent) {
                requests.push_back(sent);
                if (auto self = weak.lock()) {
                    // Replies go out in list order within one send, so a test can place bad ones
                    // before the good one and see which is taken.
                    for (const auto& reply : replies) {
                        self->Deliver(reply);
                    }
                }
            });
            sockets.push_back(socket);
            return socket;
        };
        device = std::make_shared<PmpNatDevice>("10.0.0.1", "198.51.100.4", config);
    }

    // By default the datagram comes from the gateway the device was built for and from the port it
    // sends to; a test overrides one of them to forge the source.
    NatDatagram From(std::vector<uint8_t> bytes, std::string sender = "10.0.0.1", uint16_t port = 5351) {
        return {"10.0.0.2", std::move(bytes), std::move(sender), port};
    }

    // Members are destroyed in reverse order, so the device goes before the clock and the config
    // that points to it.
    ManualClock clock;
    Pmp::PmpConfig config;
    std::vector<NatDatagram> replies;
    std::vector<SentDatagram> requests;
    std::vector<std::shared_ptr<FakeDatagramTransport>> sockets;
    std::shared_ptr<PmpNatDevice> device;
};

TEST_F(PmpTest, MappingRequestBytes) {
    const Mapping same(Protocol::Tcp, 6881, 6881, 3600);
    // 26 * 256 + 225 = 6881 appears twice, first as the private and then as the public port,
    // followed by the lifetime 3600 as 14, 16.
    EXPECT_EQ(Pmp::MappingRequest(same, true, 3600), (std::vector<uint8_t>{0, 2, 0, 0, 26, 225, 26, 225, 0, 0, 14, 16}));
    // With false the request is a delete: the lifetime argument of 3600 is ignored, and public
    // port and lifetime both go out as 0.
    EXPECT_EQ(Pmp::MappingRequest(same, false, 3600), (std::vector<uint8_t>{0, 2, 0, 0, 26, 225, 0, 0, 0, 0, 0, 0}));
    // The private port is the mapping's own, the public one the port asked for.
    const Mapping apart(Protocol::Udp, 6881, 7000, 0);
    // The lifetime comes from the argument, not from the mapping, whose own is 0: 7200 is sent as
    // 28, 32.
    EXPECT_EQ(Pmp::MappingRequest(apart, true, 7200), (std::vector<uint8_t>{0, 1, 0, 0, 26, 225, 27, 88, 0, 0, 28, 32}));
}

TEST_F(PmpTest, AGrantedMappingTakesThePortAndExpiryOfTheReply) {
    // The reply differs from the request in both port (40000 for 6881) and lifetime (7200 for
    // 3600), so the checks can tell which side a value came from.
    replies = {From(MapReply(130, 0, 6881, 40000, 7200))};
    const auto granted = device->CreatePortMap(Mapping(Protocol::Tcp, 6881, 6881, 3600, clock), true);
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->PublicPort, 40000);
    EXPECT_EQ(granted->PrivatePort, 6881);
    EXPECT_EQ(granted->Protocol, Protocol::Tcp);
    EXPECT_EQ(granted->Expiration, clock.WallNow() + std::chrono::hours(2));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Host, "10.0.0.1");
    EXPECT_EQ(requests[0].Port, 5351);
    EXPECT_EQ(requests[0].Bytes, (std::vector<uint8_t>{0, 2, 0, 0, 26, 225, 26, 225, 0, 0, 14, 16}));
    // The socket made for this one exchange must be closed again by the time the call returns.
    EXPECT_TRUE(sockets.at(0)->Closed());
}

TEST_F(PmpTest, OnlyTheGatewaysOwnReplyIsAccepted) {
    // Each reply carries its own public port, 1001 to 1007, so the port in the result names the
    // reply that was accepted.
    replies = {
        From(MapReply(130, 0, 6881, 1001, 60), "10.0.0.9"),        // another host
        From(MapReply(130, 0, 6881, 1002, 60), "10.0.0.1", 5350),  // another port
        From(MapReply(130, 0, 6881, 1003, 60, 15)),                // too short
        From(MapReply(129, 0, 6881, 1004, 60)),                    // the UDP opcode
        From(MapReply(2, 0, 6881, 1005, 60)),                      // a request, not a reply
        From([] {
            auto bytes = MapReply(130, 0, 6881, 1006, 60);
            bytes[0] = 1;  // version
            return bytes;
        }()),
        From(MapReply(130, 0, 6881, 1007, 60, 20)),  // longer is fine
    };
    const auto granted = device->CreatePortMap(Mapping(Protocol::Tcp, 6881, 6881, 3600, clock), true);
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->PublicPort, 1007);
}

TEST_F(PmpTest, AResultCodeOtherThanZeroFails) {
    // The clock does not move here, so the failure must come from the refusal itself and not from
    // running out of retries.
    replies = {From(MapReply(130, Pmp::PmpConstants::ResultCodeNotAuthorized, 6881, 6881, 3600))};
    try {
        device->CreatePortMap(Mapping(Protocol::Tcp, 6881, 6881, 3600, clock), true);
        FAIL() << "no failure";
    } catch (const MappingException& failure) {
        EXPECT_STREQ(failure.what(), "Failed to create portmap (protocol=Tcp, private port=6881");
    }
}

TEST_F(PmpTest, ADeleteAsksForLifetimeZeroAndPublicPortZero) {
    replies = {From(MapReply(130, 0, 6881, 0, 0))};
    const auto gone = device->CreatePortMap(Mapping(Protocol::Tcp, 6881, 7000, 3600, clock), false);
    // A confirmed delete returns an empty result, since no mapping is left to describe. The public
    // port 7000 and lifetime 3600 of the mapping do not reach the request.
    EXPECT_FALSE(gone);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Bytes, (std::vector<uint8_t>{0, 2, 0, 0, 26, 225, 0, 0, 0, 0, 0, 0}));
}

TEST_F(PmpTest, TheDeviceAnswersItsAddressAndRefusesTableQueries) {
    EXPECT_EQ(device->GetExternalIP(), "198.51.100.4");
    EXPECT_EQ(device->LocalAddress(), "10.0.0.1");
    const auto first = device->BeginGetExternalIP(nullptr, {});
    // One external address query may be open at a time; a second begin is refused until the first
    // has been ended.
    EXPECT_THROW(device->BeginGetExternalIP(nullptr, {}), InvalidOperationException);
    const auto other = std::make_shared<AsyncResult>(nullptr, std::any{});
    // A result the device did not hand out is rejected without closing the open query, which is
    // still ended normally below.
    EXPECT_THROW(device->EndGetExternalIP(other), ArgumentException);
    EXPECT_THROW(device->EndGetExternalIP(nullptr), ArgumentNullException);
    EXPECT_EQ(device->EndGetExternalIP(first), "198.51.100.4");
    // Beginning again works now because the end call above has released the query.
    EXPECT_NO_THROW(device->EndGetExternalIP(device->BeginGetExternalIP(nullptr, {})));
    // NAT-PMP has no request to read the gateway's table, so both lookups are refused.
    EXPECT_THROW(device->GetAllMappings(), NotSupportedException);
    EXPECT_THROW(device->GetSpecificMapping(Protocol::Tcp, 6881), NotSupportedException);
    // Equality goes by the public address alone: another local address still matches, another
    // public one does not.
    EXPECT_TRUE(device->Equals(PmpNatDevice("10.0.0.7", "198.51.100.4", config)));
    EXPECT_FALSE(device->Equals(PmpNatDevice("10.0.0.1", "198.51.100.5", config)));
    EXPECT_EQ(device->ToString().rfind("PmpNatDevice - Local Address: 10.0.0.1, Public IP: 198.51.100.4, Last Seen: ", 0),
              0u);
}

TEST_F(PmpTest, TheSearcherAsksItsGatewaysAndReportsOnlySuccess) {
    auto socket = std::make_shared<FakeDatagramTransport>();
    auto searcher = PmpSearcher::Create(socket, {"10.0.0.1", "10.1.0.1"}, config);
    std::vector<std::shared_ptr<INatDevice>> found;
    searcher->DeviceFound().Add([&](ISearcher&, const DeviceEventArgs& args) { found.push_back(args.Device); });

    searcher->Start();
    const auto sent = socket->Sent();
    // One start sends three requests to each of the two gateways, grouped by gateway.
    ASSERT_EQ(sent.size(), 6u);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].Host, i < 3 ? "10.0.0.1" : "10.1.0.1");
        EXPECT_EQ(sent[i].Port, 5351);
        // The address request is just two bytes, version 0 and opcode 0.
        EXPECT_EQ(sent[i].Bytes, (std::vector<uint8_t>{0, 0}));
    }
    EXPECT_EQ(searcher->Timeout(), 500);
    // The next search is due after the current timeout of 250 ms, while the stored timeout has
    // already doubled to 500 for the pass after it.
    EXPECT_EQ(searcher->NextSearch(), clock.WallNow() + std::chrono::milliseconds(250));

    // A valid answer has 12 bytes: opcode 128, result 0 in bytes 2 and 3, epoch 9, then the public
    // address 203.0.113.5.
    const std::vector<uint8_t> good = {0, 128, 0, 0, 0, 0, 0, 9, 203, 0, 113, 5};
    // The variants below break one property at a time. Unlike a mapping reply, an address reply
    // must have its exact length, so one extra byte is enough to refuse it.
    auto longer = good;
    longer.push_back(0);
    auto refused = good;
    refused[3] = Pmp::PmpConstants::ResultCodeNetworkFailure;
    auto wrongOpcode = good;
    wrongOpcode[1] = 129;
    for (const auto& [bytes, sender, port] : std::vector<std::tuple<std::vector<uint8_t>, std::string, uint16_t>>{
             {longer, "10.0.0.1", 5351},
             {refused, "10.0.0.1", 5351},
             {wrongOpcode, "10.0.0.1", 5351},
             {good, "10.0.0.9", 5351},
             {good, "10.0.0.1", 4000}}) {
        socket->Deliver({"10.0.0.2", bytes, sender, port});
    }
    EXPECT_TRUE(found.empty());
    socket->Deliver({"10.0.0.2", good, "10.1.0.1", 5351});
    ASSERT_EQ(found.size(), 1u);
    auto pmp = std::dynamic_pointer_cast<PmpNatDevice>(found[0]);
    ASSERT_TRUE(pmp);
    EXPECT_EQ(pmp->PublicAddress(), "203.0.113.5");
    // The device takes the address of the gateway that answered, here the second of the two.
    EXPECT_EQ(pmp->LocalAddress(), "10.1.0.1");
    // Success resets the timeout to 250 ms and puts off the next search by five minutes, where
    // silence would keep doubling the pause.
    EXPECT_EQ(searcher->Timeout(), 250);
    EXPECT_EQ(searcher->NextSearch(), clock.WallNow() + std::chrono::minutes(5));
}

TEST_F(PmpTest, TheSearchPausesOnceItsTimeoutReaches128Seconds) {
    auto socket = std::make_shared<FakeDatagramTransport>();
    auto searcher = PmpSearcher::Create(socket, {"10.0.0.1"}, config);
    // The timeout doubles with each pass: the first runs at 250 ms, the eighth at 250 * 128 =
    // 32000 and leaves 64000 behind. Eight passes of three requests make 24.
    for (int pass = 0; pass < 8; ++pass) {
        searcher->Start();
    }
    EXPECT_EQ(socket->Sent().size(), 24u);  // 250 ... 32000 ms
    EXPECT_EQ(searcher->Timeout(), 64000);
    // Doubling 64000 reaches the limit of 128000 ms, so this start sends nothing, resets the
    // timeout and waits ten minutes.
    searcher->Start();
    EXPECT_EQ(socket->Sent().size(), 24u);
    EXPECT_EQ(searcher->Timeout(), 250);
    EXPECT_EQ(searcher->NextSearch(), clock.WallNow() + std::chrono::minutes(10));
}

}  // namespace
}  // namespace Zelvano
