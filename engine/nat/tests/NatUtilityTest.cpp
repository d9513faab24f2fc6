// The shared records of port mapping and the discovery service over searchers the test makes.

#include <gtest/gtest.h>

#include <atomic>

#include "engine/nat/Mapping.h"
#include "engine/nat/NatEndPoint.h"
#include "engine/nat/NatUtility.h"

namespace Zelvano {
namespace {

using Rivulo::Platform::ManualClock;

// Checks the value types of port mapping and the static discovery service without touching a
// network. The mapping and end point tests build values and compare their fields, text and hashes,
// with expiry driven by a manual clock. The discovery tests install a factory that returns
// counting searchers, then start and stop them through the service or raise events on a searcher
// and watch what the service passes on. The service is reached through static calls, so its
// factory, handlers and logger outlast a test: the fixture resets factory and logger, and a test
// removes the handlers it adds.
TEST(MappingTest, LifetimeSetsExpiry) {
    ManualClock clock;
    const Mapping forever(Protocol::Tcp, 6881, 6881, Mapping::kInfiniteLifetime, clock);
    const Mapping none(Protocol::Tcp, 6881, 6881, 0, clock);
    const Mapping hour(Protocol::Udp, 6881, 6882, 3600, clock);
    EXPECT_EQ(forever.Expiration, Mapping::WallTime::max());
    EXPECT_EQ(hour.Expiration, clock.WallNow() + std::chrono::hours(1));
    // A lifetime of 0 is not yet expired at the instant of creation and is expired 1 ms later, so
    // the clock must stand still up to this check.
    EXPECT_FALSE(none.IsExpired());
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(none.IsExpired());
    EXPECT_FALSE(hour.IsExpired());
    EXPECT_FALSE(forever.IsExpired());
    // With the 1 ms from before, the clock is now past the one-hour expiry, while the maximum
    // expiry is still not reached.
    clock.Advance(std::chrono::hours(2));
    EXPECT_TRUE(hour.IsExpired());
    EXPECT_FALSE(forever.IsExpired());
}

TEST(MappingTest, EqualityIgnoresDescriptionAndLifetime) {
    // The private port comes before the public one in the constructor, as the text checked below
    // shows: 6881 is private, 7000 public.
    Mapping a(Protocol::Tcp, 6881, 7000, 0);
    Mapping b(Protocol::Tcp, 6881, 7000, 3600);
    b.Description = "other";
    EXPECT_EQ(a, b);
    // Equal mappings must hash alike, or hashed containers would miss them; a hash that took in
    // the lifetime or description would fail here.
    EXPECT_EQ(std::hash<Mapping>{}(a), std::hash<Mapping>{}(b));
    EXPECT_FALSE(a == Mapping(Protocol::Udp, 6881, 7000));
    EXPECT_FALSE(a == Mapping(Protocol::Tcp, 6882, 7000));
    EXPECT_FALSE(a == Mapping(Protocol::Tcp, 6881, 7001));
    a.Description = "d";
    // rfind from position 0 can match only at the start, so this is a prefix test that leaves the
    // expiration value open.
    EXPECT_EQ(a.ToString().rfind("Protocol: Tcp, Public Port: 7000, Private Port: 6881, Description: d, Expiration: ", 0),
              0u);
    EXPECT_NE(a.ToString().find("Lifetime: 0"), std::string::npos);
}

TEST(MappingTest, ExceptionCarriesCodeAndText) {
    const MappingException refused(718, "ConflictInMappingEntry");
    EXPECT_STREQ(refused.what(), "Error 718: ConflictInMappingEntry");
    EXPECT_EQ(refused.ErrorCode(), 718);
    EXPECT_EQ(refused.ErrorText(), "ConflictInMappingEntry");
    EXPECT_EQ(MappingException("plain").ErrorCode(), 0);
}

TEST(NatEndPointTest, CanonicalHostsAndByteOrder) {
    // An IPv4 address mapped into IPv6 is reduced to its dotted form, so both spellings name one
    // host.
    EXPECT_EQ(EndPoint("::ffff:10.0.0.1", "80"), EndPoint("10.0.0.1", "80"));
    EXPECT_EQ(EndPoint("FE80::0001", "1").HostName(), "fe80::1");
    EXPECT_EQ(EndPoint("Router.Local", "5000").ToString(), "router.local:5000");
    EXPECT_FALSE(EndPoint("10.0.0.1", "80") == EndPoint("10.0.0.1", "81"));
    EXPECT_EQ(EndPoint("10.0.0.1", "65535").Port(), 65535);
    // 65536 is one past the 16-bit range and "8x" has trailing text; both give port 0 instead of
    // an exception.
    EXPECT_EQ(EndPoint("10.0.0.1", "65536").Port(), 0);
    EXPECT_EQ(EndPoint("10.0.0.1", "8x").Port(), 0);
    // The expected values are byte-reversed, which fits a little-endian host; network order is
    // big-endian.
    EXPECT_EQ(EndPoint::HostToNetworkOrder<int16_t>(0x0102), 0x0201);
    EXPECT_EQ(EndPoint::HostToNetworkOrder<int32_t>(0x01020304), 0x04030201);
    EXPECT_EQ(EndPoint::NetworkToHostOrder<int64_t>(0x0102030405060708), 0x0807060504030201);
}

// Counts its starts and stops and hands out its own events by reference, so a test can raise them
// as if a device had been found or lost.
class CountingSearcher final : public ISearcher {
public:
    DeviceEvent& DeviceFound() override { return found_; }
    DeviceEvent& DeviceLost() override { return lost_; }
    void Start() override { ++starts; }
    void Stop() override { ++stops; }
    void Handle(const std::string&, std::span<const uint8_t>, const EndPoint&) override {}

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    DeviceEvent found_;
    DeviceEvent lost_;
};

class NatUtilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda captures this fixture, so it must not stay installed after the test; TearDown
        // replaces it.
        NatUtility::SetSearcherFactory([this] {
            return std::vector<std::shared_ptr<ISearcher>>{first, second};
        });
    }
    void TearDown() override {
        NatUtility::SetSearcherFactory([] { return std::vector<std::shared_ptr<ISearcher>>{}; });
        NatUtility::SetLogger({});
    }

    std::shared_ptr<CountingSearcher> first = std::make_shared<CountingSearcher>();
    std::shared_ptr<CountingSearcher> second = std::make_shared<CountingSearcher>();
};

TEST_F(NatUtilityTest, StartsAndStopsEverySearcherWithoutHandlers) {
    NatUtility::StartDiscovery();
    // A second start without a stop between them reaches the searchers again, hence two starts
    // against one stop.
    NatUtility::StartDiscovery();
    NatUtility::StopDiscovery();
    EXPECT_EQ(first->starts, 2);
    EXPECT_EQ(second->starts, 2);
    EXPECT_EQ(first->stops, 1);
    EXPECT_EQ(NatUtility::Searchers().size(), 2u);
}

TEST_F(NatUtilityTest, ReRaisesSearcherEventsWithTheSearcherAsSender) {
    std::vector<std::pair<ISearcher*, std::string>> seen;
    const auto found = NatUtility::DeviceFound().Add(
        [&](ISearcher& sender, const DeviceEventArgs&) { seen.emplace_back(&sender, "found"); });
    const auto lost = NatUtility::DeviceLost().Add(
        [&](ISearcher& sender, const DeviceEventArgs&) { seen.emplace_back(&sender, "lost"); });
    // No StartDiscovery comes first, so the service must already be listening to the searchers by
    // now.
    second->found_.Raise(*second, DeviceEventArgs{});
    first->lost_.Raise(*first, DeviceEventArgs{});
    NatUtility::DeviceFound().Remove(found);
    NatUtility::DeviceLost().Remove(lost);
    // The handlers are gone by now; if this raise still got through, seen would hold three
    // entries.
    second->found_.Raise(*second, DeviceEventArgs{});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, second.get());
    EXPECT_EQ(seen[0].second, "found");
    EXPECT_EQ(seen[1].first, first.get());
    EXPECT_EQ(seen[1].second, "lost");
}

TEST_F(NatUtilityTest, ANewFactoryDropsTheOldSearchers) {
    int seen = 0;
    const auto token = NatUtility::DeviceFound().Add([&](ISearcher&, const DeviceEventArgs&) { ++seen; });
    auto replacement = std::make_shared<CountingSearcher>();
    NatUtility::SetSearcherFactory([replacement] { return std::vector<std::shared_ptr<ISearcher>>{replacement}; });
    // The fixture keeps the old searcher alive, so it can still raise events; the service must
    // have let go of them.
    first->found_.Raise(*first, DeviceEventArgs{});
    EXPECT_EQ(seen, 0);
    NatUtility::StartDiscovery();
    replacement->found_.Raise(*replacement, DeviceEventArgs{});
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(replacement->starts, 1);
    EXPECT_EQ(first->starts, 0);
    NatUtility::DeviceFound().Remove(token);
}

TEST_F(NatUtilityTest, LogWritesOnlyToASetLogger) {
    NatUtility::Log("Non zero error: {0}", 3);  // no logger: nothing, no failure
    std::vector<std::string> lines;
    // The logger holds a reference to lines and has to be cleared before that vector goes out of
    // scope.
    NatUtility::SetLogger([&](std::string_view line) { lines.emplace_back(line); });
    NatUtility::Log("Found device at: {0}", "http://10.0.0.1:5000/rootDesc.xml");
    NatUtility::SetLogger({});
    NatUtility::Log("after");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Found device at: http://10.0.0.1:5000/rootDesc.xml");
}

}  // namespace
}  // namespace Zelvano
