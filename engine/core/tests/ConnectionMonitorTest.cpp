/*
 * Checks the byte counters and speeds of a connection, and the type that holds a host with its
 * port or service name. The monitor adds up bytes by kind and direction, and Tick turns them into
 * speeds; a manual clock makes the elapsed time exactly one second, so the expected speeds are
 * exact. The end point tests cover text form, parsing into address bytes, equality and hashing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/ConnectionMonitor.h"
#include "engine/core/EndPoint.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/TorrentException.h"

using namespace std::chrono_literals;
using Rivulo::Platform::ManualClock;
using Zelvano::TorrentException;
using Zelvano::Client::ConnectionMonitor;
using Zelvano::Client::EndPoint;
using Zelvano::Client::TransferType;

TEST(ConnectionMonitor, CountsPayloadAndProtocolApart) {
    ManualClock clock;
    ConnectionMonitor monitor(clock);
    monitor.BytesReceived(16384, TransferType::Data);
    monitor.BytesReceived(13, TransferType::Protocol);
    monitor.BytesSent(100, TransferType::Data);
    monitor.BytesSent(7, TransferType::Protocol);
    EXPECT_EQ(monitor.DataBytesDownloaded(), 16384);
    EXPECT_EQ(monitor.ProtocolBytesDownloaded(), 13);
    EXPECT_EQ(monitor.DataBytesUploaded(), 100);
    EXPECT_EQ(monitor.ProtocolBytesUploaded(), 7);
    // Bytes have been counted but no Tick has run yet, so the speed is still 0. After one second
    // it is payload and protocol together: 16384 + 13.
    EXPECT_EQ(monitor.DownloadSpeed(), 0);
    clock.Advance(1s);
    monitor.Tick();
    EXPECT_EQ(monitor.DownloadSpeed(), 16384 + 13);
    EXPECT_EQ(monitor.UploadSpeed(), 107);
}

TEST(ConnectionMonitor, SpeedsAbove2GBPerSecond) {
    ManualClock clock;
    ConnectionMonitor monitor(1, clock);
    // The sum of 4,500,000,000 is beyond even an unsigned 32-bit integer, so both the counters and
    // the speed need 64 bits.
    monitor.BytesReceived(3'000'000'000, TransferType::Data);
    monitor.BytesReceived(1'500'000'000, TransferType::Protocol);
    clock.Advance(1s);
    monitor.Tick();
    EXPECT_EQ(monitor.DownloadSpeed(), 4'500'000'000);
}

TEST(ConnectionMonitor, ResetClearsEverything) {
    ManualClock clock;
    ConnectionMonitor monitor(clock);
    monitor.BytesReceived(500, TransferType::Data);
    monitor.BytesSent(500, TransferType::Protocol);
    clock.Advance(1s);
    // Without this Tick the speeds would be 0 anyway, and the checks after Reset would prove
    // nothing about them.
    monitor.Tick();
    monitor.Reset();
    EXPECT_EQ(monitor.DataBytesDownloaded(), 0);
    EXPECT_EQ(monitor.ProtocolBytesUploaded(), 0);
    EXPECT_EQ(monitor.DownloadSpeed(), 0);
    EXPECT_EQ(monitor.UploadSpeed(), 0);
}

TEST(EndPoint, Construction) {
    // The number is read from its highest byte down: 0x0A, 0x00, 0x00, 0x01 gives 10.0.0.1.
    // Likewise 0xC0A80164 gives 192, 168, 1 and 100.
    EndPoint fromAddress(0x0A000001u, 6881);
    EXPECT_EQ(fromAddress.HostName(), "10.0.0.1");
    EXPECT_EQ(fromAddress.ServiceName(), "6881");
    EXPECT_EQ(fromAddress.Port(), 6881);
    EXPECT_EQ(fromAddress.ToString(), "10.0.0.1:6881");
    EXPECT_EQ(EndPoint(0xC0A80164u, 1).HostName(), "192.168.1.100");

    EndPoint hostOnly("example.invalid");
    EXPECT_EQ(hostOnly.ServiceName(), "");
    EXPECT_EQ(hostOnly.Port(), 0);

    EndPoint bad("10.0.0.1");
    // A service name that is not a number is accepted here and fails only when Port has to convert
    // it, whereas a missing one reads as port 0.
    bad.SetServiceName("http");
    EXPECT_THROW(bad.Port(), Zelvano::FormatException);
}

TEST(EndPoint, AddressBytes) {
    struct Case {
        std::string host;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> v6a = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    // In "1:2::3" each group takes two bytes, high byte first, and the double colon stands for the
    // ten zero bytes that fill the address up to sixteen.
    std::vector<uint8_t> v6b = {0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3};
    const std::vector<Case> cases = {
        {"10.0.0.1", {0x0A, 0x00, 0x00, 0x01}},
        {"255.255.255.255", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"2001:db8::1", v6a},
        {"1:2::3", v6b},
        {"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EndPoint(c.host, 1).GetAddressBytes(), c.bytes) << c.host;
    }
}

TEST(EndPoint, NamesAreNotAddresses) {
    // The near misses are three numbers instead of four, an empty name and a trailing space. The
    // last host has an explicit length of 10, which keeps the NUL and the x after it; a parser
    // that stopped at the NUL would wrongly accept it.
    const std::vector<std::string> hosts = {"tracker.example.invalid", "10.0.0", "", "10.0.0.1 ",
                                            std::string("10.0.0.1\0x", 10)};
    for (const auto& host : hosts) {
        try {
            EndPoint(host, 80).GetAddressBytes();
            ADD_FAILURE() << "accepted " << host;
        } catch (const TorrentException& e) {
            const std::string expected = "Invalid hostname: " + host;
            EXPECT_STREQ(e.what(), expected.c_str());  // what() ends at a NUL
        }
    }
}

TEST(EndPoint, AddressBytesAreKeptFromTheFirstCall) {
    EndPoint endPoint("10.0.0.1", 1);
    const auto first = endPoint.GetAddressBytes();
    // Changing the host does not renew bytes that were already read, and a copy carries them
    // along, so the host has to be final before the first call.
    endPoint.SetHostName("10.0.0.2");
    EXPECT_EQ(endPoint.GetAddressBytes(), first);
    EndPoint copy = endPoint;
    EXPECT_EQ(copy.GetAddressBytes(), first);
}

TEST(EndPoint, Equality) {
    EndPoint a("10.0.0.1", 6881);
    EndPoint same("10.0.0.1", 6881);
    EndPoint otherHost("10.0.0.2", 6881);
    EndPoint otherPort("10.0.0.1", 6882);
    EXPECT_EQ(a, same);
    EXPECT_EQ(a.GetHashCode(), same.GetHashCode());
    EXPECT_FALSE(a == otherHost);
    EXPECT_FALSE(a == otherPort);
    EndPoint named("10.0.0.1");
    named.SetServiceName("http");
    EXPECT_FALSE(a == named);  // no throw for a service name that is not a number
    // Equal end points must share a hash to be recognised as duplicates: a and same fall together,
    // which leaves two entries.
    std::unordered_set<EndPoint> set{a, same, otherHost};
    EXPECT_EQ(set.size(), 2u);
}
