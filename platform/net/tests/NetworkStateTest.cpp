/*
 * Checks how the network status is derived and how changes to it are announced. Interface kinds
 * and the default route are read from directories given by the caller, so temporary ones can stand
 * in for sysfs and the proc tables. The evaluation is a plain function of the interface list, the
 * route and the loopback switch, and is tested with a table. ManualNetworkState holds a status set
 * by hand and passes changes on to its subscribers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/NetworkState.h"
#include "tests/support/TempDir.h"

using Rivulo::Platform::Net::ClassifyInterface;
using Rivulo::Platform::Net::EvaluateNetworkStatus;
using Rivulo::Platform::Net::FindDefaultRouteInterface;
using Rivulo::Platform::Net::InterfaceInfo;
using Rivulo::Platform::Net::InterfaceKind;
using Rivulo::Platform::Net::ManualNetworkState;
using Rivulo::Platform::Net::NetworkStatus;
using Rivulo::Testing::TempDir;

namespace {

// An interface with all its flags set; the variants in the table below clear one flag each, which
// is enough to make it unusable.
InterfaceInfo Live(std::string name, InterfaceKind kind) { return {std::move(name), true, true, true, kind}; }

void Write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

}  // namespace

TEST(NetworkState, Evaluation) {
    struct Case {
        const char* what;
        std::vector<InterfaceInfo> interfaces;
        std::optional<std::string> defaultRoute;
        bool loopbackCounts;
        NetworkStatus expected;
    };
    const InterfaceInfo lo = Live("lo", InterfaceKind::Loopback);
    const InterfaceInfo eth = Live("eth0", InterfaceKind::Other);
    const InterfaceInfo wlan = Live("wlan0", InterfaceKind::Wireless);
    const InterfaceInfo wwan = Live("wwan0", InterfaceKind::Mobile);
    InterfaceInfo ethNoCarrier = eth;
    ethNoCarrier.Running = false;
    InterfaceInfo ethDown = eth;
    ethDown.Up = false;
    InterfaceInfo ethNoAddress = eth;
    ethNoAddress.HasAddress = false;
    // The expected values are connected, mobile and wireless, in this order. A usable interface
    // that holds the default route decides alone. Without a route, wired wins over wireless and
    // wireless over mobile. In the last row the route names eth0, which has no carrier, so the
    // choice falls back to the live wlan0.
    const std::vector<Case> cases = {
        {"nothing", {}, std::nullopt, false, {false, false, false}},
        {"loopback only", {lo}, std::nullopt, false, {false, false, false}},
        {"loopback counted", {lo}, std::nullopt, true, {true, false, false}},
        {"wired", {lo, eth}, "eth0", false, {true, false, false}},
        {"no carrier", {lo, ethNoCarrier}, std::nullopt, false, {false, false, false}},
        {"down", {ethDown}, std::nullopt, false, {false, false, false}},
        {"no address", {ethNoAddress}, std::nullopt, false, {false, false, false}},
        {"wifi by route", {lo, eth, wlan}, "wlan0", false, {true, false, true}},
        {"wired by route beside wifi", {eth, wlan}, "eth0", false, {true, false, false}},
        {"mobile by route", {wwan, wlan}, "wwan0", false, {true, true, false}},
        {"mobile alone", {lo, wwan}, std::nullopt, false, {true, true, false}},
        {"mobile beside wifi, no route", {wwan, wlan}, std::nullopt, false, {true, false, true}},
        {"wifi beside wired, no route", {wlan, eth}, std::nullopt, false, {true, false, false}},
        {"route names a dead link", {wlan, ethNoCarrier}, "eth0", false, {true, false, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EvaluateNetworkStatus(c.interfaces, c.defaultRoute, c.loopbackCounts), c.expected) << c.what;
    }
}

TEST(NetworkState, InterfaceKindsFromSysfs) {
    TempDir sys;
    // Either directory, wireless or phy80211, marks a wireless interface by its mere presence;
    // otherwise the DEVTYPE line of uevent decides, wherever it stands in the file.
    std::filesystem::create_directories(sys / "wlan0" / "wireless");
    std::filesystem::create_directories(sys / "wlp2s0" / "phy80211");
    Write(sys / "wlx" / "uevent", "INTERFACE=wlx\nDEVTYPE=wlan\n");
    Write(sys / "wwan0" / "uevent", "DEVTYPE=wwan\nINTERFACE=wwan0\n");
    Write(sys / "eth0" / "uevent", "INTERFACE=eth0\nIFINDEX=2\n");
    EXPECT_EQ(ClassifyInterface(sys.Path(), "wlan0"), InterfaceKind::Wireless);
    EXPECT_EQ(ClassifyInterface(sys.Path(), "wlp2s0"), InterfaceKind::Wireless);
    EXPECT_EQ(ClassifyInterface(sys.Path(), "wlx"), InterfaceKind::Wireless);
    EXPECT_EQ(ClassifyInterface(sys.Path(), "wwan0"), InterfaceKind::Mobile);
    EXPECT_EQ(ClassifyInterface(sys.Path(), "eth0"), InterfaceKind::Other);
    EXPECT_EQ(ClassifyInterface(sys.Path(), "missing"), InterfaceKind::Other);
    // As a path, ".." would lead out of the directory; it yields Other like a missing interface.
    EXPECT_EQ(ClassifyInterface(sys.Path(), ".."), InterfaceKind::Other);
}

TEST(NetworkState, DefaultRouteFromProcTables) {
    TempDir proc;
    // The lowest metric among the usable default routes wins, so eth0 with 100 beats wlan0 with
    // 600. The last two rows have smaller metrics but do not count: eth1 has a destination other
    // than zero, and the flags of eth2 (0002) lack the lowest bit, which marks a route as up.
    Write(proc / "route",
          "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
          "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
          "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
          "eth1\t0000000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
          "eth2\t00000000\t0100000A\t0002\t0\t0\t1\t00000000\t0\t0\t0\n");  // not up
    EXPECT_EQ(FindDefaultRouteInterface(proc.Path()), "eth0");

    TempDir v6only;
    // The IPv4 table has only its header, so the answer has to come from the IPv6 table.
    Write(v6only / "route", "Iface\tDestination\tGateway\n");
    // The lo row has a zero destination, but its flags (00200200) lack the up bit. The eth0 row is
    // up but covers a /64 (40 in hex). That leaves wwan0, with prefix length 00 and flags ending
    // in 3.
    Write(v6only / "ipv6_route",
          "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
          "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200 lo\n"
          "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
          "fe800000000000000000000000000001 00000400 00000001 00000000 00450003 wwan0\n"
          "20010db8000000000000000000000000 40 00000000000000000000000000000000 00 "
          "00000000000000000000000000000000 00000100 00000001 00000000 00000001 eth0\n");
    EXPECT_EQ(FindDefaultRouteInterface(v6only.Path()), "wwan0");

    TempDir none;
    EXPECT_EQ(FindDefaultRouteInterface(none.Path()), std::nullopt);
    // Lines with too few or empty fields are skipped and do not raise an error.
    Write(none / "route", "garbage\nwith lines\n\t\t\n");
    EXPECT_EQ(FindDefaultRouteInterface(none.Path()), std::nullopt);
}

// Five calls of Set lead to two notifications: the first and third repeat the current status, and
// the fifth comes after Unsubscribe. The status from the constructor is not announced on
// subscribing either. Current still follows the last Set, with or without listeners.
TEST(NetworkState, ManualProviderNotifiesOnlyOnChange) {
    ManualNetworkState state({false, false, false});
    std::vector<NetworkStatus> seen;
    const auto token = state.Subscribe([&](const NetworkStatus& s) { seen.push_back(s); });
    state.Set({false, false, false});
    state.Set({true, false, true});
    state.Set({true, false, true});
    state.Set({true, true, false});
    state.Unsubscribe(token);
    state.Set({false, false, false});
    EXPECT_EQ(seen, (std::vector<NetworkStatus>{{true, false, true}, {true, true, false}}));
    EXPECT_EQ(state.Current(), (NetworkStatus{false, false, false}));
}

TEST(NetworkState, ListenerMayUnsubscribeItselfAndFailuresAreContained) {
    ManualNetworkState state({false, false, false});
    int calls = 0;
    // Declared before the subscription because the listener reads it by reference; by the time of
    // the first Set it holds the real token.
    uint64_t token = 0;
    token = state.Subscribe([&](const NetworkStatus&) {
        ++calls;
        state.Unsubscribe(token);
    });
    // Subscribed between the other two, so its exception has to be contained for the last listener
    // to count both changes.
    state.Subscribe([](const NetworkStatus&) { throw std::runtime_error("listener failed"); });
    int after = 0;
    state.Subscribe([&](const NetworkStatus&) { ++after; });
    state.Set({true, false, false});
    state.Set({false, false, false});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(after, 2);
}
