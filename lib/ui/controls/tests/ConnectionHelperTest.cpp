/*
 * Checks that ConnectionHelper turns a network status into three flags and reports their changes.
 * A ManualNetworkState plays the network and a PumpedDispatcher the UI thread's queue: Set
 * announces a new status, and the flags follow only when Drain runs the queued update. Tests that
 * change the status therefore call Set, then Drain, then read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/ui/controls/ConnectionHelper.h"
#include "platform/net/NetworkState.h"
#include "tests/support/PumpedDispatcher.h"

namespace {

using Orvel::UI::UWP::ConnectionHelper;
using Rivulo::Platform::Net::ManualNetworkState;
using Rivulo::Platform::Net::NetworkStatus;
using Rivulo::Testing::PumpedDispatcher;

// The order matches that of the NetworkStatus initialisers in the tests: connected, mobile,
// wireless.
struct Flags {
    bool connected, wwan, wlan;
    bool operator==(const Flags&) const = default;
};

Flags Read(const ConnectionHelper& helper) {
    return {helper.IsNetworkConnected(), helper.IsWwanNetworkConnected(), helper.IsWlanNetworkConnected()};
}

TEST(ConnectionHelperTest, FlagsFollowTheStatusAtConstruction) {
    struct Case {
        NetworkStatus status;
        Flags expected;
    } cases[] = {
        {{false, false, false}, {false, false, false}},  // no network at all
        {{true, false, false}, {true, false, false}},    // a wired or local-only connection counts
        {{true, true, false}, {true, true, false}},
        {{true, false, true}, {true, false, true}},
        {{false, true, true}, {false, false, false}},  // no connection, no kind
    };
    for (const Case& c : cases) {
        PumpedDispatcher dispatcher;
        ManualNetworkState network(c.status);
        // Nothing is drained here, so the constructor itself must have read the status. In the
        // last case mobile and wireless are both reported without a connection, and the helper
        // must then show neither.
        ConnectionHelper helper(dispatcher, network);
        EXPECT_EQ(Read(helper), c.expected) << c.status.Connected << c.status.Mobile << c.status.Wireless;
    }
}

TEST(ConnectionHelperTest, AChangeIsAppliedOnTheDispatcherOnlyWithNotificationsOfWhatChanged) {
    PumpedDispatcher dispatcher;
    ManualNetworkState network({true, false, true});
    ConnectionHelper helper(dispatcher, network);
    std::vector<std::string> names;
    int notifies = 0;
    // Changes are announced twice, through PropertyChanged with a name and through a Qt signal for
    // each property, and both ways are watched.
    helper.PropertyChanged.Add([&](auto&, const auto& args) { names.push_back(args.PropertyName); });
    QObject::connect(&helper, &ConnectionHelper::isWwanNetworkConnectedChanged, [&] { ++notifies; });
    QObject::connect(&helper, &ConnectionHelper::isWlanNetworkConnectedChanged, [&] { ++notifies; });

    // The connection itself stays up, so of the three flags only the two kinds change and only
    // they may be named.
    network.Set({true, true, false});  // Wi-Fi to mobile
    EXPECT_EQ(Read(helper), (Flags{true, false, true})) << "applied before the dispatcher ran";
    dispatcher.Drain();
    EXPECT_EQ(Read(helper), (Flags{true, true, false}));
    EXPECT_EQ(names, (std::vector<std::string>{"IsWwanNetworkConnected", "IsWlanNetworkConnected"}));
    EXPECT_EQ(notifies, 2);

    names.clear();
    // Wlan was false already, so it isn't named again although the whole status was replaced.
    network.Set({false, false, false});
    dispatcher.Drain();
    EXPECT_EQ(Read(helper), (Flags{false, false, false}));
    EXPECT_EQ(names, (std::vector<std::string>{"IsNetworkConnected", "IsWwanNetworkConnected"}));
}

TEST(ConnectionHelperTest, AHandlerMayReadTheFlags) {
    PumpedDispatcher dispatcher;
    ManualNetworkState network({false, false, false});
    ConnectionHelper helper(dispatcher, network);
    bool seen = false;
    // The handler calls back into the helper while it is still notifying, so the new value must be
    // stored, and readable without blocking, before the handlers run.
    helper.PropertyChanged.Add([&](auto&, const auto&) { seen = helper.IsNetworkConnected(); });
    network.Set({true, false, false});
    dispatcher.Drain();
    EXPECT_TRUE(seen);
}

}  // namespace
