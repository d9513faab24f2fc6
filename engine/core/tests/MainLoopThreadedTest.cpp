/*
 * Exercises a loop that runs tasks one at a time on its own thread. Queue and Post append work and
 * return, QueueWait blocks until its job has run or runs it inline when already on the loop
 * thread, and QueueTimeout repeats a task for as long as it returns true. Since the work happens
 * on another thread, the tests use Drain, Eventually or a gate before they trust a result. Those
 * with timeouts also wait until a thread is parked on the manual clock before they advance it to a
 * due time. The last tests cover shutdown and callbacks for readable descriptors.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/AsyncResult.h"
#include "engine/core/Errors.h"
#include "engine/core/MainLoop.h"
#include "engine/core/tests/ClientTestSupport.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/metainfo/TorrentException.h"
#include "platform/core/ReadinessPoller.h"
#include "platform/core/Task.h"
#include "tests/support/Pipe.h"

using namespace std::chrono_literals;
using ClientTest::Eventually;
using ClientTest::Parked;
using Rivulo::Platform::ManualClock;
using Zelvano::InvalidOperationException;
using Zelvano::TorrentException;
using Zelvano::Client::MainLoop;
using Zelvano::Client::MainLoopJob;
using Zelvano::Client::MainLoopTask;
using Zelvano::Client::ObjectDisposedException;

TEST(MainLoop, TasksFromSeveralThreadsRunOneAtATimeInAppendOrder) {
    MainLoop loop;
    std::mutex appendMutex;
    int nextTicket = 0;
    std::vector<int> ran;  // touched only on the loop
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // The lock covers both taking the ticket and queueing the task. Otherwise a thread
                // could take ticket 5 and append it after ticket 6, and the order check would fail
                // although the loop kept its order.
                std::lock_guard lock(appendMutex);  // the ticket order is the append order
                const int ticket = nextTicket++;
                loop.Queue([&, ticket] {
                    // fetch_add returns the value before the addition, so anything but 0 means
                    // that another task has not finished yet.
                    if (inside.fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    ran.push_back(ticket);
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // After Drain no task touches the vector any more, so this thread can read it without a lock.
    // Eight threads with 500 tasks each make 4000.
    loop.Drain();
    EXPECT_FALSE(overlapped.load());
    ASSERT_EQ(ran.size(), 4000u);
    for (int i = 0; i < 4000; ++i) {
        ASSERT_EQ(ran[static_cast<size_t>(i)], i);
    }
}

TEST(MainLoop, QueueWaitOnTheLoopThreadRunsInlineBeforeQueuedWork) {
    MainLoop loop;
    std::vector<std::string> order;
    loop.QueueWait([&] {
        // This task goes behind the one now running. The QueueWait below can't wait its turn in
        // the same way, because the thread would be waiting for itself, so it runs at once and
        // comes first in the order.
        loop.Queue([&] { order.push_back("queued"); });
        loop.QueueWait([&] { order.push_back("inline"); });
        const int value = loop.QueueWait([] { return 5; });
        order.push_back("value " + std::to_string(value));
    });
    loop.Drain();
    EXPECT_EQ(order, (std::vector<std::string>{"inline", "value 5", "queued"}));
}

TEST(MainLoop, JobsReturnTheirValueOrNull) {
    MainLoop loop;
    // MainLoopJob carries its result as std::any, and an empty one is a valid answer, not a
    // failure. A plain lambda, as further down, returns its own type.
    std::any null = loop.QueueWait(MainLoopJob([] { return std::any(); }));
    EXPECT_FALSE(null.has_value());
    std::any text = loop.QueueWait(MainLoopJob([] { return std::any(std::string("done")); }));
    EXPECT_EQ(std::any_cast<std::string>(text), "done");
    const std::string typed = loop.QueueWait([] { return std::string("typed"); });
    EXPECT_EQ(typed, "typed");
    auto ranOn = loop.QueueWait([&] { return loop.IsInLoopContext(); });
    EXPECT_TRUE(ranOn);
}

TEST(MainLoop, FailingBlockingJobArrivesWrappedAndTheLoopGoesOn) {
    MainLoop loop;
    try {
        // The exception is thrown on the loop thread and has to reach the blocked caller. It
        // arrives as a TorrentException that carries the original, which is rethrown below to
        // check its type and text.
        loop.QueueWait(MainLoopJob([]() -> std::any { throw std::runtime_error("disk gone"); }));
        FAIL() << "no failure";
    } catch (const TorrentException& e) {
        EXPECT_STREQ(e.what(), "Exception in mainloop");
        ASSERT_TRUE(e.InnerException());
        try {
            std::rethrow_exception(e.InnerException());
        } catch (const std::runtime_error& inner) {
            EXPECT_STREQ(inner.what(), "disk gone");
        }
    }
    EXPECT_THROW(loop.QueueWait(MainLoopTask([] { throw std::logic_error("task"); })), TorrentException);
    EXPECT_THROW(loop.QueueWait([]() -> int { throw std::logic_error("typed"); }), TorrentException);
    // A normal job after three failures shows that the loop thread survived them.
    EXPECT_EQ(loop.QueueWait([] { return 3; }), 3);
}

TEST(MainLoop, FailureOnTheLoopThreadArrivesUnwrapped) {
    MainLoop loop;
    std::string caught;
    loop.QueueWait([&] {
        try {
            // This call runs inline on the loop thread, so the exception travels up the same stack
            // and keeps its original type.
            loop.QueueWait(MainLoopTask([] { throw std::runtime_error("raw"); }));
        } catch (const TorrentException&) {
            caught = "wrapped";
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    });
    EXPECT_EQ(caught, "raw");
}

TEST(MainLoop, FailingQueuedTaskDoesNotStopTheLoop) {
    // Declared before the loop, so it is destroyed after it and the log sink remains valid for as
    // long as the loop can write to it.
    ClientTest::LogCapture logs;
    MainLoop loop;
    std::atomic<int> after{0};
    loop.Queue([] { throw std::runtime_error("queued failure"); });
    loop.Queue([&] { ++after; });
    // An int is not a std::exception, so a loop that caught only that type would end here and the
    // second increment would be missing.
    loop.Queue([] { throw 17; });
    loop.Queue([&] { ++after; });
    loop.Drain();
    EXPECT_EQ(after.load(), 2);
    EXPECT_EQ(logs.Matching("queued failure").size(), 1u);
}

// A task's captures are destroyed after it has run; one whose destructor queues more work (a
// common way to hand an object back to the loop) must not find the loop's pool locked.
TEST(MainLoop, CapturesThatQueueWorkWhenDestroyed) {
    MainLoop loop;
    std::atomic<int> followUps{0};
    struct HandBack {
        MainLoop* loop;
        std::atomic<int>* followUps;
        // Runs when the loop lets go of the finished task. If the loop still held the lock on its
        // queue at that moment, this call would block on it.
        ~HandBack() {
            loop->Queue([n = followUps] { ++*n; });
        }
    };
    for (int i = 0; i < 3; ++i) {
        // The shared pointer lets the task be moved or copied without running the destructor
        // early; it runs once, when the last copy is gone.
        loop.Queue([token = std::shared_ptr<HandBack>(new HandBack{&loop, &followUps})] {});  // the only owner
    }
    ASSERT_TRUE(Eventually([&] { return followUps == 3; }));
    loop.Drain();
    EXPECT_EQ(followUps.load(), 3);
}

TEST(MainLoop, CheckContext) {
    MainLoop loop;
    EXPECT_FALSE(loop.IsInLoopContext());
    try {
        loop.CheckContext();
        FAIL() << "no failure off the loop";
    } catch (const InvalidOperationException& e) {
        EXPECT_STREQ(e.what(), "Operation should be called in mainloop thread");
    }
    EXPECT_NO_THROW(loop.QueueWait([&] { loop.CheckContext(); }));
}

TEST(MainLoop, TimeoutsRepeatWhileTrueAndHaveDistinctIds) {
    ManualClock clock;
    MainLoop loop(clock);
    std::atomic<int> runs{0};
    std::atomic<bool> onLoop{true};
    // Runs at one, two and three seconds; the third run returns false and ends the timeout.
    const uint32_t id = loop.QueueTimeout(1s, [&] {
        onLoop = onLoop && loop.IsInLoopContext();
        return ++runs < 3;
    });
    // This one stays pending for the whole test, which advances only eight seconds. It keeps a
    // thread waiting on the clock, so Parked can still succeed after the first timeout has ended.
    const uint32_t other = loop.QueueTimeout(1h, [] { return false; });
    EXPECT_NE(id, other);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(Parked(clock));
        clock.Advance(1s);
        ASSERT_TRUE(Eventually([&] { return runs == i; }));
    }
    ASSERT_TRUE(Parked(clock));
    // Five more seconds would bring at least one more run if the ended timeout were still
    // scheduled.
    clock.Advance(5s);
    loop.Drain();
    ASSERT_TRUE(Parked(clock));
    EXPECT_EQ(runs.load(), 3);
    EXPECT_TRUE(onLoop.load());
}

TEST(MainLoop, TimeoutTaskThatThrowsRunsOncePerIntervalAndRecovers) {
    ManualClock clock;
    MainLoop loop(clock);
    std::atomic<int> runs{0};
    loop.QueueTimeout(1s, [&]() -> bool {
        const int run = ++runs;
        // A task that throws stays scheduled, as if it had returned true. Runs 1 and 2 throw, run
        // 3 returns true because 3 < 4, and run 4 returns false.
        if (run <= 2) {
            throw std::runtime_error("tick");
        }
        return run < 4;  // the third run succeeds and asks for one more; the fourth ends it
    });
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(Parked(clock));
        clock.Advance(1s);
        ASSERT_TRUE(Eventually([&] { return runs == i; }));
    }
    // Once it has ended, later intervals bring no run, however far the clock goes.
    auto probeRan = std::make_shared<std::atomic<bool>>(false);
    // The probe comes due after three seconds, later than a surviving one-second timeout would.
    // The flag is held by a shared pointer, so it lives as long as the task does.
    loop.QueueTimeout(3s, [probeRan] {
        *probeRan = true;
        return false;
    });
    ASSERT_TRUE(Parked(clock));
    clock.Advance(3s);
    ASSERT_TRUE(Eventually([&] { return probeRan->load(); }));
    EXPECT_EQ(runs.load(), 4);
}

TEST(MainLoop, WrapRunsTheCallbackOnTheLoop) {
    MainLoop loop;
    std::atomic<bool> onLoop{false};
    std::atomic<int> state{0};
    // Wrap returns a callback that only queues the real one. Complete is called on another thread
    // below, yet the body has to find itself on the loop.
    auto wrapped = loop.Wrap(Zelvano::Common::AsyncCallback([&](const std::shared_ptr<Zelvano::Common::IAsyncResult>& r) {
        onLoop = loop.IsInLoopContext();
        state = std::any_cast<int>(r->AsyncState());
    }));
    auto result = std::make_shared<Zelvano::Common::AsyncResult>(wrapped, std::any(9));
    std::thread completer([&] { result->Complete(); });
    completer.join();
    loop.Drain();
    EXPECT_TRUE(onLoop.load());
    EXPECT_EQ(state.load(), 9);

    std::atomic<int> sum{0};
    // The two arguments must be kept until the loop gets to the call, which may be after the
    // calling thread has ended. The sum stays 0 if the function runs anywhere else.
    auto add = loop.Wrap(std::function<void(int, int)>([&](int a, int b) {
        if (loop.IsInLoopContext()) {
            sum = a + b;
        }
    }));
    std::thread([&] { add(2, 3); }).join();
    loop.Drain();
    EXPECT_EQ(sum.load(), 5);
}

namespace {

// Doubles the awaited value and records where it resumed. The loop and the flag are taken by
// reference, so both must outlive the returned task.
Rivulo::Platform::Task<int> DoubleOnResume(MainLoop& loop, Rivulo::Platform::Task<int> input,
                                           std::atomic<bool>& resumedOnLoop) {
    const int value = co_await input;
    resumedOnLoop = loop.IsInLoopContext();
    co_return value * 2;
}

}  // namespace

TEST(MainLoop, ActsAsAnExecutorForAwaits) {
    MainLoop loop;
    Rivulo::Platform::TaskCompletionSource<int> source;
    std::atomic<bool> resumedOnLoop{false};
    std::atomic<bool> postRanInline{true};
    Rivulo::Platform::Task<int> task;
    loop.QueueWait([&] {
        bool posted = false;
        EXPECT_TRUE(loop.Post([&] { posted = true; }));
        postRanInline = posted;  // Post never runs inline
        // The source has no value yet, so the coroutine suspends while on the loop. Another thread
        // supplies 21 below, and the rest must still resume on the loop and give 42.
        task = DoubleOnResume(loop, source.GetTask(), resumedOnLoop);
    });
    std::thread([&] { source.SetResult(21); }).join();
    EXPECT_EQ(task.Get(), 42);
    EXPECT_TRUE(resumedOnLoop.load());
    EXPECT_FALSE(postRanInline.load());
}

TEST(MainLoop, DrainWaitsForWorkThatQueuesMoreWork) {
    MainLoop loop;
    std::atomic<int> depth{0};
    // Each run queues the next until depth reaches 50. Drain must therefore also wait for work
    // that is added while it is waiting, not just for what was queued when it was called.
    std::function<void()> chain = [&] {
        if (++depth < 50) {
            loop.Queue(chain);
        }
    };
    loop.Queue(chain);
    loop.Drain();
    EXPECT_EQ(depth.load(), 50);
    EXPECT_THROW(loop.QueueWait([&] { loop.Drain(); }), TorrentException);  // not on the loop itself
}

TEST(MainLoop, ShutdownRunsAcceptedWorkThenRefusesMore) {
    auto loop = std::make_unique<MainLoop>();
    ClientTest::Gate gate;
    std::atomic<bool> blockingStarted{false};
    std::atomic<int> ran{0};
    std::atomic<bool> waitDone{false};
    std::thread waiter([&] {
        // Keeps the loop busy at the gate, so the ten tasks queued next are accepted but can't
        // have started when Dispose is called.
        loop->QueueWait([&] {
            blockingStarted = true;
            gate.Wait();
        });
        waitDone = true;
    });
    ASSERT_TRUE(Eventually([&] { return blockingStarted.load(); }));
    for (int i = 0; i < 10; ++i) {
        loop->Queue([&] { ++ran; });
    }
    // Returns although a job is still running. From here on Post answers false, Queue drops its
    // task and the blocking and timed calls throw. Each refused task that counts would add 100, so
    // a single one that ran would spoil the final count of 10.
    loop->Dispose();
    EXPECT_TRUE(loop->Disposed());
    EXPECT_FALSE(loop->Post([&] { ran += 100; }));
    loop->Queue([&] { ran += 100; });  // dropped
    EXPECT_THROW(loop->QueueWait([&] { ran += 100; }), ObjectDisposedException);
    EXPECT_THROW(loop->QueueTimeout(1s, [] { return true; }), ObjectDisposedException);
    // The blocking call was accepted before Dispose, so it has to finish and release its caller.
    gate.Open();
    waiter.join();
    EXPECT_TRUE(waitDone.load());
    loop.reset();  // runs the ten accepted tasks before its thread ends
    EXPECT_EQ(ran.load(), 10);
}

TEST(MainLoop, ShutdownWhileATimeoutRunsEndsCleanly) {
    ManualClock clock;
    auto loop = std::make_unique<MainLoop>(clock);
    ClientTest::Gate gate;
    std::atomic<bool> running{false};
    std::atomic<int> runs{0};
    // The task returns true, so it is the shutdown alone that prevents a second run.
    loop->QueueTimeout(1s, [&] {
        ++runs;
        running = true;
        gate.Wait();
        return true;
    });
    ASSERT_TRUE(Parked(clock));
    clock.Advance(1s);
    ASSERT_TRUE(Eventually([&] { return running.load(); }));
    // Destruction happens on its own thread because the timeout task is still held at the gate,
    // which this thread has yet to open. If the destructor waits for that task, calling it here
    // would never return.
    std::thread destroyer([&] { loop.reset(); });
    // Gives the destruction time to begin while the task is still running; the expected count is
    // the same if it begins later.
    std::this_thread::sleep_for(10ms);
    gate.Open();
    destroyer.join();
    clock.Advance(10s);  // no dispatcher is left to run it
    EXPECT_EQ(runs.load(), 1);
}

TEST(MainLoop, LoopDestroyedFromItsOwnThreadEndsWithoutHanging) {
    auto* loop = new MainLoop();
    std::atomic<bool> destroyed{false};
    loop->Queue([&] {
        // The loop is deleted by a task running on its own thread, which can't join itself. The
        // task goes on after the delete, so its captures must not go away with the loop.
        delete loop;
        destroyed = true;
    });
    ASSERT_TRUE(Eventually([&] { return destroyed.load(); }));
}

TEST(MainLoop, AReadableDescriptorWakesTheLoopItselfAndIsServedWhileQueuedWorkKeepsItBusy) {
    MainLoop loop;
    Rivulo::Testing::Pipe pipe;
    ASSERT_GE(pipe.read, 0);
    // Idle: the loop sleeps in its own wait, and the descriptor's callback runs on the loop thread.
    std::promise<bool> ranOnLoop;
    // The callback may run only once for each Watch: the byte is never read, so the pipe stays
    // readable, and a second set_value on the promise would throw.
    ASSERT_NE(loop.Readiness()->Watch(pipe.read, [&] { ranOnLoop.set_value(loop.IsInLoopContext()); }), 0u);
    ASSERT_TRUE(pipe.Put());
    auto first = ranOnLoop.get_future();
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(first.get());

    // Busy: a task that queues itself again, over and over, until the descriptor's callback has
    // run. A loop that looked at its descriptors only when idle would never get to it.
    std::atomic<bool> served{false};
    std::atomic<int> turns{0};
    std::function<void()> spin = [&] {
        ++turns;
        if (!served.load()) {
            loop.Queue(spin);
        }
    };
    loop.Queue(spin);
    // Makes sure that the loop is already spinning before the second watch is added.
    ASSERT_TRUE(Eventually([&] { return turns.load() > 100; }));
    ASSERT_NE(loop.Readiness()->Watch(pipe.read, [&] { served = true; }), 0u);  // still readable
    const bool servedInTime = Eventually([&] { return served.load(); });
    served = true;  // ends the spin either way
    EXPECT_TRUE(servedInTime);
    // The queued copies refer to spin and the counters on this stack, so they must all have run
    // before the test returns.
    loop.Drain();
}

TEST(MainLoop, WatchesStillArmedWhenTheLoopEndsAreDropped) {
    Rivulo::Testing::Pipe pipe;
    auto held = std::make_shared<int>(0);
    std::shared_ptr<Rivulo::Platform::ReadinessPoller> poller;
    {
        MainLoop loop;
        // Holds the poller beyond the life of the loop, so that it can be asked again afterwards.
        poller = loop.Readiness();
        ASSERT_NE(poller->Watch(pipe.read, [held] { ++*held; }), 0u);
        // One reference is the test's own and the other is the copy inside the callback. The fall
        // back to 1 below shows that the armed callback was destroyed with the loop.
        EXPECT_EQ(held.use_count(), 2);
    }
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(poller->Watch(pipe.read, [held] { ++*held; }), 0u) << "no loop waits on it any more";
    // The pipe becomes readable only now, and the counter stays 0 because neither callback is left
    // to run.
    ASSERT_TRUE(pipe.Put());
    EXPECT_EQ(*held, 0);
}
