/*
 * Runs the Linux network state provider against the real kernel: with its watcher on while links
 * change, with the watcher off, and with several threads subscribing at once. The first test moves
 * a worker thread into its own network namespace, subscribes there, changes links through shell
 * commands and blocks until the recorder holds the expected status.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/NetworkState.h"

using namespace std::chrono_literals;
using Rivulo::Platform::Net::LinuxNetworkState;
using Rivulo::Platform::Net::NetworkStatus;

namespace {

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Collects the notifications of a provider.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::vector<NetworkStatus> seen;

    void operator()(const NetworkStatus& s) {
        std::lock_guard lock(m);
        seen.push_back(s);
        cv.notify_all();
    }
    bool WaitFor(const NetworkStatus& wanted) {
        std::unique_lock lock(m);
        // Only the latest status is compared, so steps in between are tolerated. The predicate is
        // also checked before sleeping, so a status that came before this call counts.
        return cv.wait_for(lock, 20s, [&] { return !seen.empty() && seen.back() == wanted; });
    }
};

}  // namespace

// In a network namespace of its own (this thread only): a veth pair with an address appears and
// goes again, and the netlink watcher reports both changes. Needs root and iproute2.
TEST(LinuxNetworkState, WatcherSeesLinksComeAndGoInAPrivateNamespace) {
    if (geteuid() != 0 || !Shell("command -v ip")) {
        GTEST_SKIP() << "needs root and iproute2";
    }
    std::string failure;
    bool skipped = false;
    // A skip or a fatal assertion in here would return from the lambda alone, so the outcome
    // travels in the two variables above. They need no lock because they are read after the join.
    std::thread worker([&] {
        // Sockets, /proc/thread-self/net and child processes of this thread all see the new namespace.
        if (unshare(CLONE_NEWNET) != 0) {
            skipped = true;
            return;
        }
        // Made after the unshare, because a socket belongs to the namespace it was opened in.
        LinuxNetworkState state;
        if (!state.Watching()) {
            failure = "no netlink watcher";
            return;
        }
        if (state.Current().Connected) {
            failure = "a fresh namespace has nothing but a down loopback";
            return;
        }
        Recorder recorder;
        const auto token = state.Subscribe([&](const NetworkStatus& s) { recorder(s); });
        // A veth end has carrier only while both ends are up, so the peer is raised first and
        // rvtest0 last. The chain stops at the first command that fails.
        if (!Shell("ip link add rvtest0 type veth peer name rvtest1") || !Shell("ip addr add 10.213.7.1/24 dev rvtest0") ||
            !Shell("ip link set rvtest1 up") || !Shell("ip link set rvtest0 up")) {
            failure = "could not make the veth pair";
            return;
        }
        if (!recorder.WaitFor({true, false, false})) {
            failure = "no notification for the new link";
            return;
        }
        if (!state.Current().Connected) {
            failure = "not connected with the link up";
            return;
        }
        // Deleting one end of a veth pair removes the other as well.
        Shell("ip link del rvtest0");
        if (!recorder.WaitFor({false, false, false})) {
            failure = "no notification for the removed link";
        }
        state.Unsubscribe(token);
    });
    worker.join();
    if (skipped) {
        GTEST_SKIP() << "no network namespaces here";
    }
    EXPECT_EQ(failure, "");
}

TEST(LinuxNetworkState, LoopbackCountsWhenAsked) {
    LinuxNetworkState::Options options;
    options.LoopbackCountsAsConnected = true;
    options.Watch = false;
    LinuxNetworkState state(options);
    // Every test host has a loopback that is up.
    EXPECT_TRUE(state.Current().Connected);
    EXPECT_FALSE(state.Watching());
}

TEST(LinuxNetworkState, SubscribersAreSafeAgainstTheWatcher) {
    LinuxNetworkState state;
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto token = state.Subscribe([&](const NetworkStatus&) { ++calls; });
                state.Refresh();
                (void)state.Current();
                state.Unsubscribe(token);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    LinuxNetworkState::Options once;
    once.Watch = false;
    // The threads have ended, so a provider that reads the state afresh must agree with the one
    // they kept refreshing.
    EXPECT_EQ(state.Current(), LinuxNetworkState(once).Current());
}
