/*
 * Drives the dispatcher's timer thread with a manual clock and checks when handlers run, how
 * often, and what ends them. A handler runs on the timer thread; its return value, a changed
 * interval, an exception or a Remove decides whether it is due again. The tests usually assert
 * Parked before they advance the clock, so that the thread is already waiting for a due time, and
 * then use Eventually to wait for the effect. To show that something did not run, they add a later
 * probe and wait for that instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/TimeoutDispatcher.h"
#include "engine/core/tests/ClientTestSupport.h"

using namespace std::chrono_literals;
using ClientTest::Eventually;
using ClientTest::Parked;
using Rivulo::Platform::ManualClock;
using Zelvano::Client::ObjectDisposedException;
using Zelvano::Common::TimeoutDispatcher;
using Zelvano::Common::TimeoutItem;
using Duration = TimeoutDispatcher::Duration;

namespace {

// A one-shot timeout whose run shows that everything due before it has run too.
struct Probe {
    std::atomic<int> runs{0};
    void AddTo(TimeoutDispatcher& d, Duration in) {
        d.Add(in, [this](const std::any&, Duration&) {
            ++runs;
            return false;
        });
    }
};

}  // namespace

TEST(TimeoutDispatcher, RunsOnceAfterItsIntervalAndFalseEndsIt) {
    ManualClock clock;
    TimeoutDispatcher dispatcher(clock);
    EXPECT_EQ(clock.Waiters(), 0u);  // nothing to wait for: the thread sleeps on the list alone
    std::atomic<int> runs{0};
    dispatcher.Add(1s, [&](const std::any&, Duration&) {
        ++runs;
        return false;
    });
    ASSERT_TRUE(Parked(clock));  // Add woke it; it now waits for the due time
    EXPECT_EQ(runs.load(), 0);
    clock.Advance(1s);
    ASSERT_TRUE(Eventually([&] { return runs == 1; }));
    Probe probe;
    // Due at 1 s + 5 s = 6 s. If the first timeout had been kept, its next run at 2 s would come
    // before the probe.
    probe.AddTo(dispatcher, 5s);
    clock.Advance(5s);
    ASSERT_TRUE(Eventually([&] { return probe.runs == 1; }));
    EXPECT_EQ(runs.load(), 1);
    // The probe's handler may not have returned yet at this point, so a timeout that is running
    // must not be counted.
    EXPECT_EQ(dispatcher.Count(), 0u);
}

TEST(TimeoutDispatcher, FixedRateScheduleCatchesUpMissedRuns) {
    ManualClock clock;
    const auto start = clock.Now();
    TimeoutDispatcher dispatcher(clock);
    std::mutex m;
    std::vector<Duration> runTimes;
    dispatcher.Add(1s, [&](const std::any&, Duration&) {
        std::lock_guard lock(m);
        runTimes.push_back(clock.Now() - start);
        if (runTimes.size() == 1) {
            // Moves the time from 1 s to 4.5 s inside the run. The runs due at 2, 3 and 4 s are
            // then late and follow at once, all seeing 4.5 s; the next one is due at 5 s.
            clock.Advance(3500ms);  // a run that ends long after the next ones were due
        }
        return true;
    });
    ASSERT_TRUE(Parked(clock));
    clock.Advance(1s);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(m);
        return runTimes.size() == 4;
    }));
    ASSERT_TRUE(Parked(clock));  // due at start + 5 s: nothing more now
    {
        std::lock_guard lock(m);
        EXPECT_EQ(runTimes, (std::vector<Duration>{1s, 4500ms, 4500ms, 4500ms}));
    }
    clock.Advance(500ms);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(m);
        return runTimes.size() == 5;
    }));
    std::lock_guard lock(m);
    EXPECT_EQ(runTimes.back(), 5s);
}

TEST(TimeoutDispatcher, ChangedIntervalCountsFromThePreviousDueTime) {
    ManualClock clock;
    TimeoutDispatcher dispatcher(clock);
    std::atomic<int> runs{0};
    dispatcher.Add(1s, [&](const std::any&, Duration& interval) {
        ++runs;
        // The new interval is added to the due time of this run: 1 s + 3 s = 4 s. With the old
        // interval the handler would have run again at 2 s, before the probe.
        interval = 3s;
        return true;
    });
    Probe probe;
    probe.AddTo(dispatcher, 3s);
    ASSERT_TRUE(Parked(clock));
    clock.Advance(1s);
    ASSERT_TRUE(Eventually([&] { return runs == 1; }));
    clock.Advance(2s);  // start + 3 s: the probe is due, the timeout (start + 4 s) is not
    ASSERT_TRUE(Eventually([&] { return probe.runs == 1; }));
    ASSERT_TRUE(Parked(clock));
    EXPECT_EQ(runs.load(), 1);
    clock.Advance(1s);
    ASSERT_TRUE(Eventually([&] { return runs == 2; }));
}

TEST(TimeoutDispatcher, StateIsPassedToTheHandler) {
    ManualClock clock;
    TimeoutDispatcher dispatcher(clock);
    std::atomic<int> seen{0};
    // A plain integer interval is in milliseconds, so this is due after 250 ms.
    dispatcher.Add(
        uint32_t{250},
        [&](const std::any& state, Duration&) {
            seen = std::any_cast<int>(state);
            return false;
        },
        std::any(42));
    ASSERT_TRUE(Parked(clock));
    clock.Advance(250ms);
    ASSERT_TRUE(Eventually([&] { return seen == 42; }));
}

TEST(TimeoutDispatcher, ThrowingHandlerRunsOncePerIntervalAndIsLoggedRarely) {
    ClientTest::LogCapture logs;
    ManualClock clock;
    TimeoutDispatcher dispatcher(clock);
    std::atomic<int> runs{0};
    // A handler that throws has given no answer, so it is treated as one that wants to go on.
    dispatcher.Add(1s, [&](const std::any&, Duration&) -> bool {
        ++runs;
        throw std::runtime_error("tick failed");
    });
    for (int i = 1; i <= 5; ++i) {
        // Needed in each round: the next due time is counted from the moment of the failure, so
        // the thread must have set it before the clock moves again.
        ASSERT_TRUE(Parked(clock));
        clock.Advance(1s);
        ASSERT_TRUE(Eventually([&] { return runs == i; }));
    }
    ASSERT_TRUE(Parked(clock));
    EXPECT_EQ(runs.load(), 5);
    EXPECT_EQ(dispatcher.Count(), 1u);  // kept, not dropped
    // Runs 2 to 5 come within 4 seconds of the first log line and are only counted.
    EXPECT_EQ(logs.Matching("tick failed").size(), 1u);

    clock.Advance(60s);  // one run (no burst of the 60 missed ones), and the next log line
    ASSERT_TRUE(Eventually([&] { return runs == 6; }));
    ASSERT_TRUE(Parked(clock));
    EXPECT_EQ(runs.load(), 6);
    auto lines = logs.Matching("tick failed");
    ASSERT_EQ(lines.size(), 2u);
    // The 4 are the silent runs 2 to 5; the sixth run writes this line itself.
    EXPECT_NE(lines[1].find("4 more failures"), std::string::npos) << lines[1];
}

TEST(TimeoutDispatcher, LateThrowingHandlerIsNextDueOneIntervalFromNow) {
    ManualClock clock;
    const auto start = clock.Now();
    TimeoutDispatcher dispatcher(clock);
    std::mutex m;
    std::vector<Duration> runTimes;
    dispatcher.Add(1s, [&](const std::any&, Duration&) -> bool {
        size_t n;
        {
            std::lock_guard lock(m);
            runTimes.push_back(clock.Now() - start);
            // The size is copied out so that the branch below can move the clock with the mutex
            // released.
            n = runTimes.size();
        }
        if (n == 1) {
            // The run due at 1 s fails at 4.5 s, so the next is due at 4.5 s + 1 s = 5.5 s. A
            // handler that returned true would instead be caught up for 2, 3 and 4 s.
            clock.Advance(3500ms);
        }
        throw std::runtime_error("late and failing");
    });
    ASSERT_TRUE(Parked(clock));
    clock.Advance(1s);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(m);
        return runTimes.size() == 1;
    }));
    // The size reaches 1 before the handler has moved the clock, so it does not show that the run
    // is over. The thread waiting on the clock again does.
    ASSERT_TRUE(Parked(clock));  // start + 5.5 s, no catch-up of the missed runs
    clock.Advance(1s);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(m);
        return runTimes.size() == 2;
    }));
    std::lock_guard lock(m);
    EXPECT_EQ(runTimes, (std::vector<Duration>{1s, 5500ms}));
}

TEST(TimeoutDispatcher, RemoveFromTheHandlerItselfSticks) {
    ManualClock clock;
    TimeoutDispatcher dispatcher(clock);
    std::atomic<int> runs{0};
    std::atomic<uint32_t> id{0};
    // The handler reads id on the timer thread, hence the atomic. The value is stored before the
    // clock first moves, so it is there when the handler runs.
    id = dispatcher.Add(1s, [&](const std::any&, Duration&) {
        ++runs;
        dispatcher.Remove(id);
        return true;  // asks for more, but was removed
    });
    Probe probe;
    // Due at 3 s. A timeout that came back after its removal would be due at 2 s and run first.
    probe.AddTo(dispatcher, 3s);
    ASSERT_TRUE(Parked(clock));
    clock.Advance(1s);
    ASSERT_TRUE(Eventually([&] { return runs == 1; }));
    clock.Advance(2s);
    ASSERT_TRUE(Eventually([&] { return probe.runs == 1; }));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(dispatcher.Count(), 0u);
}

TEST(TimeoutDispatcher, RemoveFromAnotherThreadWhileTheHandlerRunsSticks) {
    ManualClock clock;
    TimeoutDispatcher dispatcher(clock);
    ClientTest::Gate gate;
    std::atomic<bool> running{false};
    std::atomic<int> runs{0};
    const uint32_t id = dispatcher.Add(1s, [&](const std::any&, Duration&) {
        ++runs;
        running = true;
        gate.Wait();
        return true;
    });
    ASSERT_TRUE(Parked(clock));
    clock.Advance(1s);
    ASSERT_TRUE(Eventually([&] { return running.load(); }));
    // The handler is still held by the gate, so Remove has to return without waiting for it; the
    // gate opens only afterwards. The removal must also outweigh the true that the handler returns
    // later.
    dispatcher.Remove(id);
    gate.Open();
    Probe probe;
    probe.AddTo(dispatcher, 5s);
    clock.Advance(5s);
    ASSERT_TRUE(Eventually([&] { return probe.runs == 1; }));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(dispatcher.Count(), 0u);
}

TEST(TimeoutDispatcher, EarlierTimeoutWakesTheThreadAndRunsFirst) {
    ManualClock clock;
    TimeoutDispatcher dispatcher(clock);
    std::mutex m;
    std::vector<char> order;
    auto record = [&](char c) {
        // The letter is copied into each handler, as the parameter is gone once record returns;
        // the mutex and the list are shared by reference.
        return [&, c](const std::any&, Duration&) {
            std::lock_guard lock(m);
            order.push_back(c);
            return false;
        };
    };
    dispatcher.Add(10s, record('a'));
    ASSERT_TRUE(Parked(clock));
    // The thread is already waiting for 10 s, so this Add has to cut that wait short. Otherwise
    // nothing would run at 1 s.
    dispatcher.Add(1s, record('b'));
    clock.Advance(1s);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(m);
        return order.size() == 1;
    }));
    ASSERT_TRUE(Parked(clock));
    clock.Advance(9s);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(m);
        return order.size() == 2;
    }));
    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<char>{'b', 'a'}));
}

TEST(TimeoutDispatcher, HandlerMayAddToItsOwnDispatcher) {
    ManualClock clock;
    TimeoutDispatcher dispatcher(clock);
    std::atomic<int> inner{0};
    std::atomic<bool> outerRan{false};
    dispatcher.Add(1s, [&](const std::any&, Duration&) {
        // This Add comes from the timer thread itself. It would hang if the dispatcher held a
        // non-recursive lock while running a handler.
        dispatcher.Add(1s, [&](const std::any&, Duration&) {
            ++inner;
            return false;
        });
        // Set after the inner Add, so a test that sees the flag knows the inner timeout is
        // registered, due at 1 s + 1 s = 2 s.
        outerRan = true;
        return false;
    });
    ASSERT_TRUE(Parked(clock));
    clock.Advance(1s);
    ASSERT_TRUE(Eventually([&] { return outerRan.load(); }));
    ASSERT_TRUE(Parked(clock));
    clock.Advance(1s);
    ASSERT_TRUE(Eventually([&] { return inner == 1; }));
}

TEST(TimeoutDispatcher, ClearAndDispose) {
    ManualClock clock;
    std::atomic<int> runs{0};
    auto handler = [&](const std::any&, Duration&) {
        ++runs;
        return true;
    };
    {
        TimeoutDispatcher dispatcher(clock);
        dispatcher.Add(1s, handler);
        dispatcher.Add(2s, handler);
        dispatcher.Clear();
        EXPECT_EQ(dispatcher.Count(), 0u);
        // Clear only empties the list; the dispatcher still takes new timeouts, which Dispose then
        // ends.
        dispatcher.Add(1s, handler);
        dispatcher.Dispose();
        EXPECT_TRUE(dispatcher.Disposed());
        EXPECT_EQ(dispatcher.Count(), 0u);
        EXPECT_THROW(dispatcher.Add(1s, handler), ObjectDisposedException);
        EXPECT_THROW(dispatcher.Remove(1), ObjectDisposedException);
        dispatcher.Dispose();  // twice is harmless
        // Goes past the due times of all three timeouts, so one that had survived would show up in
        // runs.
        clock.Advance(5s);
    }  // the destructor joins the timer thread
    EXPECT_EQ(runs.load(), 0);
}

TEST(TimeoutDispatcher, DisposeWhileAHandlerRunsLetsItFinishAndStops) {
    ManualClock clock;
    ClientTest::Gate gate;
    std::atomic<bool> running{false};
    std::atomic<int> runs{0};
    // Held by pointer so that the test chooses when the destructor runs.
    auto dispatcher = std::make_unique<TimeoutDispatcher>(clock);
    dispatcher->Add(1s, [&](const std::any&, Duration&) {
        ++runs;
        running = true;
        gate.Wait();
        return true;
    });
    ASSERT_TRUE(Parked(clock));
    clock.Advance(1s);
    ASSERT_TRUE(Eventually([&] { return running.load(); }));
    // Returns although the handler is still held by the gate: Dispose does not wait for a running
    // handler, the destructor does.
    dispatcher->Dispose();
    // The gate has to be opened from another thread, because the test thread is blocked in reset.
    // The short sleep gives reset time to start waiting first.
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        gate.Open();
    });
    dispatcher.reset();  // waits for the handler
    opener.join();
    EXPECT_EQ(runs.load(), 1);
}

TEST(TimeoutDispatcher, IdsAreUniqueAcrossDispatchersAndThreads) {
    ManualClock clock;
    TimeoutDispatcher first(clock);
    TimeoutDispatcher second(clock);
    std::mutex m;
    std::set<uint32_t> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            auto& d = (t % 2 == 0) ? first : second;
            for (int i = 0; i < 200; ++i) {
                // The clock never moves, so none of these run. Add is called outside the mutex so
                // that the threads really race for ids; only the set is guarded.
                const uint32_t id = d.Add(1h, [](const std::any&, Duration&) { return false; });
                std::lock_guard lock(m);
                ids.insert(id);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // 8 threads × 200 ids = 1600. A single id given out twice, even by different dispatchers,
    // would make the set smaller.
    EXPECT_EQ(ids.size(), 1600u);
    EXPECT_EQ(ids.count(0), 0u);
    EXPECT_GE(*ids.begin(), 1u);
}

TEST(TimeoutItem, TextIsIdAndDueTime) {
    TimeoutItem item;
    item.Id = 5;
    item.Trigger = Rivulo::Platform::IClock::TimePoint{} + 3601500ms;
    // The due time is printed as seconds since the clock's zero point with three decimals, without
    // hours or minutes: 3601500 ms becomes 3601.500.
    EXPECT_EQ(item.ToString(), "5 (3601.500s)");
}
