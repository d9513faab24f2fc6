// The searcher's periodic timer on a manual clock: a search every five minutes, a gateway silent
// for more than ten reported lost by the timer's search, and nothing after Stop.

#include <gtest/gtest.h>

#include <atomic>

#include "engine/nat/UpnpSearcher.h"
#include "engine/nat/tests/NatFakes.h"
#include "tests/support/Waits.h"

namespace Zelvano {
namespace {

using Rivulo::Platform::ManualClock;
using Rivulo::Testing::Eventually;

TEST(UpnpSearcherThreadedTest, ThePeriodicSearchRunsEveryFiveMinutesUntilStopped) {
    ManualClock clock;
    auto socket = std::make_shared<Testing::FakeDatagramTransport>();
    auto http = std::make_shared<Testing::FakeHttpTransport>(
        [](const Rivulo::Platform::Net::HttpRequest&) { return Testing::Answer(200, Testing::Description("/ctl")); });
    UpnpSearcherConfig config;
    config.Socket = socket;
    config.Networks = std::make_shared<Testing::FakeLocalNetworks>(std::map<std::string, unsigned>{{"10.0.0.2", 24}});
    config.Device.Http = http;
    config.Device.Clock = &clock;
    auto searcher = UpnpSearcher::Create(config);
    std::atomic<int> found{0};
    std::atomic<int> lost{0};
    searcher->DeviceFound().Add([&](ISearcher&, const DeviceEventArgs&) { ++found; });
    searcher->DeviceLost().Add([&](ISearcher&, const DeviceEventArgs&) { ++lost; });

    searcher->Start();
    EXPECT_EQ(socket->Sent().size(), 12u);
    socket->Deliver({"10.0.0.2", Testing::Bytes(Testing::SearchAnswer("http://10.0.0.1:5000/rootDesc.xml")),
                     "10.0.0.1", 1900});
    EXPECT_EQ(found, 1);

    // Each tick searches again; the third, 15 minutes after the last answer, reports the loss.
    for (size_t tick = 1; tick <= 3; ++tick) {
        ASSERT_TRUE(Eventually([&] { return clock.Waiters() > 0; }));
        clock.Advance(UpnpSearcher::SearchPeriod);
        ASSERT_TRUE(Eventually([&] { return socket->Sent().size() == 12 * (tick + 1); })) << tick;
        EXPECT_EQ(lost, tick == 3 ? 1 : 0);
    }
    ASSERT_TRUE(Eventually([&] { return clock.Waiters() > 0; }));
    searcher->Stop();
    EXPECT_TRUE(Eventually([&] { return clock.Waiters() == 0; }));  // the timer is gone
    clock.Advance(UpnpSearcher::SearchPeriod * 3);
    EXPECT_EQ(socket->Sent().size(), 48u);
    EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace Zelvano
