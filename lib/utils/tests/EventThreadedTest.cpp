#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib/utils/Event.h"

using Orvel::Utils::Event;

// Subscribing and unsubscribing from several threads while others raise: no handler is lost, and
// the handlers that stay subscribed see every raise made after they were added.
TEST(EventThreadedTest, ConcurrentSubscriptionAndRaising) {
    struct Sender {};
    Event<Sender, int> event;
    Sender sender;
    std::atomic<int> permanentCalls{0};
    event.Add([&](Sender&, const int&) { permanentCalls.fetch_add(1); });

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                auto token = event.Add([](Sender&, const int&) {});
                event.Remove(token);
            }
        });
    }
    std::atomic<int> raises{0};
    std::thread raiser([&] {
        while (!stop.load()) {
            event.Raise(sender, 0);
            raises.fetch_add(1);
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    stop = true;
    raiser.join();
    EXPECT_EQ(permanentCalls.load(), raises.load());
    int calls = 0;
    event.Add([&](Sender&, const int&) { ++calls; });
    event.Raise(sender, 0);
    EXPECT_EQ(calls, 1);  // only the two permanent handlers are left
    EXPECT_EQ(permanentCalls.load(), raises.load() + 1);
}
