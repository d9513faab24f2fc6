/*
 * Puts ConnectionHelper under load from several threads that keep changing the network state while
 * the test's own thread plays the UI thread by running the dispatcher. One test checks that
 * notifications arrive on that thread alone and that the last status wins. The other destroys
 * helpers in the middle of the traffic and passes only if the destructor returns and leftover
 * updates are harmless.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "lib/ui/controls/ConnectionHelper.h"
#include "platform/net/NetworkState.h"
#include "tests/support/PumpedDispatcher.h"

namespace {

using Orvel::UI::UWP::ConnectionHelper;
using Rivulo::Platform::Net::ManualNetworkState;
using Rivulo::Platform::Net::NetworkStatus;
using Rivulo::Testing::PumpedDispatcher;

constexpr int Threads = 8;

// Eight threads flip the state until told to stop.
class Flippers {
public:
    explicit Flippers(ManualNetworkState& network) {
        // The threads use stop_ and sets_ as soon as they start. Both are declared before threads_
        // and so are initialised by now.
        for (int i = 0; i < Threads; ++i) {
            threads_.emplace_back([this, &network, i] {
                for (int n = 0; !stop_.load(); ++n) {
                    // Each thread runs through its own pattern, shifted by i. Thread 0 sets no
                    // connection at n = 0, mobile at n = 1 and wireless at n = 2, so neighbouring
                    // calls differ and there is always something to report.
                    network.Set({(n + i) % 3 != 0, (n & 1) != 0, (n & 1) == 0});
                    sets_.fetch_add(1);
                }
            });
        }
    }
    ~Flippers() { Stop(); }
    // May be called more than once, as the destructor calls it again: a thread that was joined is
    // no longer joinable and is passed over. Destroying a std::thread that is still joinable would
    // end the program.
    void Stop() {
        stop_ = true;
        for (std::thread& t : threads_) {
            if (t.joinable()) {
                t.join();
            }
        }
    }
    int Sets() const { return sets_.load(); }

private:
    std::atomic<bool> stop_ = false;
    std::atomic<int> sets_ = 0;
    std::vector<std::thread> threads_;
};

TEST(ConnectionHelperThreadedTest, ChangesFromEightThreadsAreAppliedOnTheUiThreadOnly) {
    PumpedDispatcher dispatcher;
    ManualNetworkState network({false, false, false});
    ConnectionHelper helper(dispatcher, network);
    const std::thread::id ui = std::this_thread::get_id();
    // Atomic because it would be counted on a foreign thread, whereas changes is a plain int that
    // relies on the handler running on this thread.
    std::atomic<int> elsewhere = 0;
    int changes = 0;
    helper.PropertyChanged.Add([&](auto&, const auto&) {
        if (std::this_thread::get_id() != ui) {
            elsewhere.fetch_add(1);
        }
        ++changes;
    });
    {
        Flippers flippers(network);
        ASSERT_TRUE(dispatcher.RunUntil([&] { return changes >= 200; }));
        // The flippers must be joined before the final Set below, or a late flip could replace the
        // status that is checked. If the assertion above fails, the destructor joins them on the
        // way out.
        flippers.Stop();
    }
    network.Set({true, true, false});
    dispatcher.Drain();
    EXPECT_EQ(elsewhere.load(), 0);
    EXPECT_TRUE(helper.IsNetworkConnected());
    EXPECT_TRUE(helper.IsWwanNetworkConnected());
    EXPECT_FALSE(helper.IsWlanNetworkConnected());
}

TEST(ConnectionHelperThreadedTest, DestroyingItWhileChangesAreDeliveredReturns) {
    PumpedDispatcher dispatcher;
    ManualNetworkState network({false, false, false});
    // Declared after the network, so the threads are joined before the network they write to is
    // destroyed. They keep running through all twenty rounds.
    Flippers flippers(network);
    for (int round = 0; round < 20; ++round) {
        auto helper = std::make_unique<ConnectionHelper>(dispatcher, network);
        int changes = 0;
        helper->PropertyChanged.Add([&](auto&, const auto&) { ++changes; });
        // Five changes show that updates are flowing for this helper before it is destroyed.
        ASSERT_TRUE(dispatcher.RunUntil([&] { return changes >= 5; }));
        // Deliveries are running on the flippers' threads and more are queued here: the destructor
        // waits for the running ones, which must not wait for this thread.
        helper.reset();
        dispatcher.Drain();  // queued updates of the gone helper do nothing
    }
    EXPECT_GT(flippers.Sets(), 0);
}

}  // namespace
