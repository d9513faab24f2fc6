/*
 * Tests event handler lists, raises that run elsewhere, and the network flags. Raise calls the
 * handlers directly, while RaiseAsyncEvent passes them to other threads together with a shared
 * hold on the sender and a copy of the arguments. Results of an asynchronous raise are therefore
 * awaited with Eventually, and a gate holds the handler back where the order matters. The network
 * flags are shared by the whole process and fed by a provider that can be replaced.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/Event.h"
#include "engine/core/MainLoop.h"
#include "engine/core/NetworkFlags.h"
#include "engine/core/tests/ClientTestSupport.h"
#include "platform/net/NetworkState.h"

using ClientTest::Eventually;
using Rivulo::Platform::Net::ManualNetworkState;
using Rivulo::Platform::Net::NetworkStatus;
using Zelvano::Common::Event;
namespace Toolbox = Zelvano::Common::Toolbox;

namespace {

struct Torrent {
    std::string name;
};
struct PieceHashed {
    int index = 0;
};

}  // namespace

TEST(Events, RaiseCallsHandlersInOrderAndRemoveStopsThem) {
    Event<Torrent, PieceHashed> event;
    std::vector<std::string> calls;
    // Add returns the token that Remove needs. A token works once: the second Remove finds nothing
    // and returns false.
    auto first = event.Add([&](Torrent& t, const PieceHashed& e) { calls.push_back(t.name + std::to_string(e.index)); });
    event.Add([&](Torrent&, const PieceHashed& e) { calls.push_back("second" + std::to_string(e.index)); });
    Torrent t{"t"};
    event.Raise(t, {1});
    EXPECT_TRUE(event.Remove(first));
    EXPECT_FALSE(event.Remove(first));
    event.Raise(t, {2});
    EXPECT_EQ(calls, (std::vector<std::string>{"t1", "second1", "second2"}));
    // A null handler is refused when it is added, not at some later raise.
    EXPECT_THROW(event.Add(nullptr), Zelvano::ArgumentNullException);
}

TEST(Events, AsyncRaiseRunsOnThePoolWithItsOwnCopies) {
    Event<Torrent, PieceHashed> event;
    Zelvano::Client::MainLoop loop;
    std::mutex m;
    std::vector<int> seen;
    std::atomic<bool> onLoop{false};
    std::atomic<bool> ran{false};
    std::string name;
    ClientTest::Gate gate;
    event.Add([&](Torrent& t, const PieceHashed& e) {
        // Holds the handler until the test has changed its arguments and added the late handler,
        // so neither change can slip in unnoticed.
        gate.Wait();
        onLoop = onLoop || loop.IsInLoopContext();
        std::lock_guard lock(m);
        seen.push_back(e.index);
        name = t.name;
        ran = true;
    });
    // Raising from the loop thread makes the onLoop check meaningful: the handler must not run
    // there, where it would hold up the loop while it waits at the gate.
    loop.QueueWait([&] {
        auto sender = std::make_shared<Torrent>(Torrent{"kept alive"});
        PieceHashed args{7};
        // The only reference to the sender is moved into the raise, which must keep it alive until
        // the handler has read its name.
        Toolbox::RaiseAsyncEvent(event, std::move(sender), args);  // returns at once: the handler waits
        args.index = 8;                                           // the raise took its own copy
    });
    // A handler added after the raise is not part of it.
    std::atomic<bool> late{false};
    event.Add([&](Torrent&, const PieceHashed&) { late = true; });
    gate.Open();
    ASSERT_TRUE(Eventually([&] { return ran.load(); }));
    // The handler sets ran while it holds this mutex, so taking it here means that seen and name
    // are complete.
    std::lock_guard lock(m);
    EXPECT_EQ(seen, (std::vector<int>{7}));
    EXPECT_EQ(name, "kept alive");
    EXPECT_FALSE(onLoop.load());
    EXPECT_FALSE(late.load());
}

TEST(Events, FailingHandlerIsLoggedAndTheNextStillRuns) {
    ClientTest::LogCapture logs;
    Event<Torrent, PieceHashed> event;
    std::atomic<bool> second{false};
    event.Add([](Torrent&, const PieceHashed&) { throw std::runtime_error("handler broke"); });
    event.Add([&](Torrent&, const PieceHashed&) { second = true; });
    // The handler fails on another thread, so its exception can't reach the caller; it shows up as
    // a log line instead.
    EXPECT_NO_THROW(Toolbox::RaiseAsyncEvent(event, std::make_shared<Torrent>(), PieceHashed{1}));
    ASSERT_TRUE(Eventually([&] { return second.load(); }));
    ASSERT_TRUE(Eventually([&] { return !logs.Matching("handler broke").empty(); }));
}

TEST(Events, EmptyListRaisesNothing) {
    Event<Torrent, PieceHashed> event;
    auto sender = std::make_shared<Torrent>();
    Toolbox::RaiseAsyncEvent(event, sender, PieceHashed{});
    EXPECT_EQ(sender.use_count(), 1);  // nothing was queued to hold it
}

TEST(Events, HandlersChangeWhileRaisesRun) {
    Event<Torrent, PieceHashed> event;
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    // Adds and removes a handler as fast as it can while the test thread raises. A raise may find
    // the handler or not, so the number of calls is left open; the list has to end up empty.
    std::thread changer([&] {
        while (!stop) {
            auto token = event.Add([&](Torrent&, const PieceHashed&) { ++calls; });
            event.Remove(token);
        }
    });
    Torrent t;
    for (int i = 0; i < 20000; ++i) {
        event.Raise(t, {i});
    }
    stop = true;
    changer.join();
    EXPECT_TRUE(event.Empty());
    event.Raise(t, {0});
    const int before = calls.load();
    event.Add([&](Torrent&, const PieceHashed&) { ++calls; });
    event.Raise(t, {0});
    // The count so far depends on timing, so only the increase from the last raise is checked.
    EXPECT_EQ(calls.load(), before + 1);
}

TEST(NetworkFlags, FollowTheProviderAndItsNotifications) {
    // The three values stand for connected, WWAN and WLAN, in that order.
    auto provider = std::make_shared<ManualNetworkState>(NetworkStatus{true, false, false});
    Toolbox::SetNetworkStateProvider(provider);
    EXPECT_TRUE(Toolbox::IsNetworkConnected());
    EXPECT_FALSE(Toolbox::IsWwanNetworkConnected());
    EXPECT_FALSE(Toolbox::IsWlanNetworkConnected());

    provider->Set({true, true, false});
    EXPECT_TRUE(Toolbox::IsWwanNetworkConnected());
    provider->Set({true, false, true});
    EXPECT_EQ(Toolbox::NetworkFlags(), (NetworkStatus{true, false, true}));
    provider->Set({false, false, false});
    EXPECT_FALSE(Toolbox::IsNetworkConnected());

    // Another provider replaces the first, whose notifications no longer count.
    auto second = std::make_shared<ManualNetworkState>(NetworkStatus{true, false, false});
    Toolbox::SetNetworkStateProvider(second);
    EXPECT_TRUE(Toolbox::IsNetworkConnected());
    provider->Set({false, true, true});
    EXPECT_EQ(Toolbox::NetworkFlags(), (NetworkStatus{true, false, false}));

    // Changes from another thread while the loops read.
    second->Set({false, false, false});
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        for (int i = 0; i < 5000; ++i) {
            // Each status has equal first and third values. A reader that sees them differ has
            // caught a status half written.
            second->Set({i % 2 == 0, false, i % 2 == 0});
        }
        stop = true;
    });
    while (!stop) {
        auto flags = Toolbox::NetworkFlags();
        EXPECT_EQ(flags.Connected, flags.Wireless);  // the three change together
    }
    flipper.join();
    // The flags outlive this test, so a fresh provider takes the place of the one used here.
    Toolbox::SetNetworkStateProvider(std::make_shared<ManualNetworkState>());
}
