/*
 * Checks that concurrent requests for one key share a single provider call, even while finished
 * requests are being cleared. Eight threads each ask for a key whose task stays open and for one
 * whose task is finished at once. The main thread joins them, completes the open task, and only
 * then reads the results and the call counters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/utils/ThumbnailRequests.h"

using Orvel::UI::ThumbnailRequests;
using Rivulo::Platform::Task;
using Rivulo::Platform::TaskCompletionSource;

TEST(ThumbnailRequestsThreadedTest, RequestsFromManyThreadsShareOneProviderCallPerKey) {
    std::atomic<int> calls{0};
    std::atomic<int> heldCalls{0};
    TaskCompletionSource<std::optional<std::string>> release;
    ThumbnailRequests<std::string> requests([&](const std::string& extension, uint32_t size) {
        ++calls;
        if (extension == ".mp4") {
            ++heldCalls;
            return release.GetTask();  // held until every thread has asked
        }
        return Rivulo::Platform::FromResult(std::optional<std::string>(extension + std::to_string(size)));
    });
    constexpr int Threads = 8;
    // Sized up front so that each thread writes only its own element, with no reallocation and no
    // lock.
    std::vector<Task<std::optional<std::string>>> held(Threads);
    std::vector<Task<std::optional<std::string>>> quick(Threads);
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i) {
        threads.emplace_back([&, i] {
            held[i] = requests.Get("clip" + std::to_string(i) + ".MP4", 40);
            quick[i] = requests.Get("notes" + std::to_string(i) + ".txt", 32);
            if (i % 2 == 0) {
                requests.Clear();  // forgets finished requests only: the held one is still joined
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Completed after the joins, so no Clear can find the held request finished and drop it.
    release.SetResult(std::optional<std::string>("icon"));
    for (int i = 0; i < Threads; ++i) {
        EXPECT_EQ(held[i].Get(), "icon");
        EXPECT_EQ(quick[i].Get(), ".txt32");
    }
    // One call for the held key; the quick key is made again only after a Clear.
    EXPECT_EQ(heldCalls.load(), 1);
    EXPECT_GE(calls.load(), 2);
    // At most 9 here: one held call and one quick call per thread.
    EXPECT_LE(calls.load(), 1 + Threads);
}
