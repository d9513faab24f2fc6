#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/ReadinessPoller.h"
#include "tests/support/Pipe.h"

using Rivulo::Platform::ReadinessPoller;
using Rivulo::Testing::Pipe;

namespace {

// Runs what one Wait hands out; how many there were.
int RunReady(ReadinessPoller& poller, int timeoutMs) {
    std::vector<ReadinessPoller::Ready> ready;
    poller.Wait(timeoutMs, ready);
    for (auto& callback : ready) {
        callback();
    }
    return static_cast<int>(ready.size());
}

}  // namespace

TEST(ReadinessPoller, AWakeFromAnotherThreadEndsAWaitWithoutLimit) {
    auto poller = ReadinessPoller::Create();
    EXPECT_EQ(RunReady(*poller, 0), 0) << "a look finds nothing";
    EXPECT_EQ(RunReady(*poller, 20), 0) << "a wait with a limit ends at it";
    // The waiting thread, asleep yet or not, ends once another thread wakes it (its limit is far
    // beyond the check, so a lost wake fails the test rather than hanging it).
    auto waited = std::async(std::launch::async, [&] { return RunReady(*poller, 60000); });
    poller->Wake();
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(waited.get(), 0) << "a wake hands out nothing";
    // A wake before the wait is not lost, and is used up by the wait it ended.
    poller->Wake();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunReady(*poller, 60000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(RunReady(*poller, 0), 0);
}

TEST(ReadinessPoller, AWatchIsHandedOutOnceWhenReadableAndAgainOnlyWhenArmedAgain) {
    auto poller = ReadinessPoller::Create();
    Pipe pipe;
    ASSERT_GE(pipe.read, 0);
    int runs = 0;
    ASSERT_NE(poller->Watch(pipe.read, [&] { ++runs; }), 0u);
    EXPECT_EQ(poller->Watching(), 1u);
    EXPECT_EQ(RunReady(*poller, 0), 0) << "nothing to read yet";

    // Readable from another thread: the wait without a limit wakes for it.
    std::thread writer([&] { ASSERT_TRUE(pipe.Put()); });
    EXPECT_EQ(RunReady(*poller, 20000), 1);
    writer.join();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(poller->Watching(), 0u);
    // Still readable, but the watch was one-shot.
    EXPECT_EQ(RunReady(*poller, 0), 0);
    // Armed again on a descriptor that is still readable: handed out at once.
    ASSERT_NE(poller->Watch(pipe.read, [&] { runs += 10; }), 0u);
    EXPECT_EQ(RunReady(*poller, 0), 1);
    EXPECT_EQ(runs, 11);

    // The writer's end closing makes the reader's readable too (its read then tells the end).
    Pipe quiet;
    ASSERT_NE(poller->Watch(quiet.read, [&] { runs += 100; }), 0u);
    ::close(std::exchange(quiet.write, -1));
    EXPECT_EQ(RunReady(*poller, 20000), 1);
    EXPECT_EQ(runs, 111);
}

TEST(ReadinessPoller, FireHandsOutAnArmedWatchOnceAndTakesItsDescriptorOut) {
    auto poller = ReadinessPoller::Create();
    Pipe pipe;
    int runs = 0;
    const uint64_t key = poller->Watch(pipe.read, [&] { ++runs; });
    ASSERT_NE(key, 0u);
    // Fired from another thread, as a socket's close is: the waiting thread wakes for it.
    auto waited = std::async(std::launch::async, [&] { return RunReady(*poller, 20000); });
    std::thread closer([&] { poller->Fire(key, pipe.read); });
    closer.join();
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(waited.get(), 1);
    EXPECT_EQ(runs, 1);
    // Out of the set: bytes arriving later hand out nothing, nor does firing the key again.
    ASSERT_TRUE(pipe.Put());
    poller->Fire(key, pipe.read);
    EXPECT_EQ(RunReady(*poller, 50), 0);
    EXPECT_EQ(runs, 1);

    // A watch already handed out: firing it afterwards runs nothing twice.
    Pipe other;
    const uint64_t second = poller->Watch(other.read, [&] { runs += 10; });
    ASSERT_TRUE(other.Put());
    EXPECT_EQ(RunReady(*poller, 20000), 1);
    poller->Fire(second, other.read);
    EXPECT_EQ(RunReady(*poller, 0), 0);
    EXPECT_EQ(runs, 11);
    // The descriptor number of a closed pipe may come back for another: the old key stays dead.
    other.CloseRead();
    Pipe reused;
    ASSERT_TRUE(reused.Put());
    EXPECT_EQ(RunReady(*poller, 0), 0);
}

TEST(ReadinessPoller, ShutdownDropsWhatWatchesHoldAndRefusesNewOnes) {
    auto poller = ReadinessPoller::Create();
    Pipe pipe;
    auto held = std::make_shared<int>(0);
    ASSERT_NE(poller->Watch(pipe.read, [held] { ++*held; }), 0u);
    EXPECT_EQ(held.use_count(), 2);
    poller->Shutdown();
    EXPECT_EQ(held.use_count(), 1) << "the watch's callback was destroyed";
    EXPECT_EQ(poller->Watching(), 0u);
    EXPECT_EQ(poller->Watch(pipe.read, [held] { ++*held; }), 0u);
    EXPECT_EQ(held.use_count(), 1);
    ASSERT_TRUE(pipe.Put());
    EXPECT_EQ(RunReady(*poller, 0), 0);
    EXPECT_EQ(*held, 0);
}

TEST(ReadinessPoller, DescriptorsTheKernelCannotWatchAreRefused) {
    auto poller = ReadinessPoller::Create();
    char path[] = "/tmp/rivulo-poller-XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    ::unlink(path);
    EXPECT_EQ(poller->Watch(file, [] {}), 0u) << "a regular file";
    ::close(file);
    EXPECT_EQ(poller->Watch(file, [] {}), 0u) << "a closed descriptor";
    EXPECT_EQ(poller->Watch(-1, [] {}), 0u);
    Pipe pipe;
    EXPECT_EQ(poller->Watch(pipe.read, nullptr), 0u) << "no callback";
    EXPECT_EQ(poller->Watching(), 0u);
}
