/*
 * Checks how thumbnail requests are shared: requests with the same key join one provider call, a
 * thumbnail found is cached, and a failure is forgotten so that it can be tried again. A
 * hand-operated provider keeps its answers back until a test releases them, which makes the order
 * of request, clear and answer exact without threads or waiting. The number of provider calls then
 * tells whether a request was joined, answered from memory or made anew.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "lib/utils/ThumbnailRequests.h"

using Orvel::UI::ThumbnailKey;
using Orvel::UI::ThumbnailRequests;
using Rivulo::Platform::Task;
using Rivulo::Platform::TaskCompletionSource;

namespace {

// A provider whose answers the test releases by hand; it records each call.
struct ManualProvider {
    // Both lists grow together, so calls[n] describes the request that pending[n] answers.
    std::vector<std::pair<std::string, uint32_t>> calls;
    std::vector<TaskCompletionSource<std::optional<std::string>>> pending;

    // The returned function keeps a pointer to this object, so the object must stay in place and
    // outlive any use of that function.
    ThumbnailRequests<std::string>::Provider Get() {
        return [this](const std::string& extension, uint32_t size) {
            calls.emplace_back(extension, size);
            pending.emplace_back();
            return pending.back().GetTask();
        };
    }
};

}  // namespace

TEST(ThumbnailRequestsTest, Keys) {
    // The key is the extension in lower case followed by the size. Only the last extension of the
    // file name counts: "archive.tar.GZ" at 172 gives ".gz172". A dot in a folder name or at the
    // very end gives no extension, which leaves the size alone, as in "32".
    const std::vector<std::tuple<std::string, uint32_t, std::string>> cases = {
        {"a.MKV", 64, ".mkv64"}, {"b.mp4", 40, ".mp440"}, {"README", 32, "32"},
        {"dir.d/file", 50, "50"}, {"archive.tar.GZ", 172, ".gz172"}, {"dot.", 32, "32"},
    };
    for (const auto& [name, size, key] : cases) {
        EXPECT_EQ(ThumbnailKey(name, size), key) << name;
    }
}

TEST(ThumbnailRequestsTest, ConcurrentRequestsForOneKeyShareOneProviderCall) {
    ManualProvider provider;
    ThumbnailRequests<std::string> requests(provider.Get());
    Task<std::optional<std::string>> first = requests.Get("a.MP4", 40);
    Task<std::optional<std::string>> second = requests.Get("b.mp4", 40);
    Task<std::optional<std::string>> other = requests.Get("b.mp4", 96);
    // Checked before any answer is released, so the second request can only have joined the first;
    // nothing could have been cached yet. The size 96 is a key of its own and needs its own call.
    ASSERT_EQ(provider.calls.size(), 2u);
    EXPECT_EQ(provider.calls[0], (std::pair<std::string, uint32_t>{".mp4", 40}));
    EXPECT_EQ(provider.calls[1], (std::pair<std::string, uint32_t>{".mp4", 96}));
    provider.pending[0].SetResult(std::optional<std::string>("icon40"));
    provider.pending[1].SetResult(std::optional<std::string>("icon96"));
    EXPECT_EQ(first.Get(), "icon40");
    EXPECT_EQ(second.Get(), "icon40");
    EXPECT_EQ(other.Get(), "icon96");
    EXPECT_EQ(requests.Get("c.mp4", 40).Get(), "icon40");  // from the cache
    EXPECT_EQ(provider.calls.size(), 2u);
    EXPECT_EQ(requests.CachedCount(), 2u);
}

TEST(ThumbnailRequestsTest, NoThumbnailStaysAnswered) {
    ManualProvider provider;
    ThumbnailRequests<std::string> requests(provider.Get());
    auto first = requests.Get("x.none", 32);
    provider.pending[0].SetResult(std::optional<std::string>());
    EXPECT_FALSE(first.Get().has_value());
    // The name differs in case only after the dot, so the key is the same. "No thumbnail" is a
    // valid answer and is not asked for again, though it does not count as cached.
    EXPECT_FALSE(requests.Get("y.NONE", 32).Get().has_value());  // the finished request answers
    EXPECT_EQ(provider.calls.size(), 1u);
    EXPECT_EQ(requests.CachedCount(), 0u);
}

TEST(ThumbnailRequestsTest, AFailureLeavesTheTableAndTheNextRequestTriesAgain) {
    ManualProvider provider;
    ThumbnailRequests<std::string> requests(provider.Get());
    auto first = requests.Get("a.png", 40);
    auto joined = requests.Get("b.png", 40);
    provider.pending[0].SetException(std::make_exception_ptr(std::runtime_error("no icon theme")));
    EXPECT_THROW(first.Get(), std::runtime_error);
    EXPECT_THROW(joined.Get(), std::runtime_error);  // joined callers get the same failure
    auto retry = requests.Get("a.png", 40);
    // Stops the test if no second call was made, because pending[1] would not exist then.
    ASSERT_EQ(provider.calls.size(), 2u);
    provider.pending[1].SetResult(std::optional<std::string>("png"));
    EXPECT_EQ(retry.Get(), "png");
}

TEST(ThumbnailRequestsTest, AProviderThatThrowsAtOnceFailsTheRequestOnly) {
    int calls = 0;
    ThumbnailRequests<std::string> requests([&](const std::string&, uint32_t) -> Task<std::optional<std::string>> {
        // Throws from the provider call itself, before there is a task to carry the failure. The
        // key must still be released, or the second request would meet the first failure again.
        if (++calls == 1) {
            throw std::runtime_error("at once");
        }
        return Rivulo::Platform::FromResult(std::optional<std::string>("late"));
    });
    EXPECT_THROW(requests.Get("a.txt", 16).Get(), std::runtime_error);
    EXPECT_EQ(requests.Get("a.txt", 16).Get(), "late");
    EXPECT_EQ(calls, 2);
}

TEST(ThumbnailRequestsTest, ClearForgetsCacheAndFinishedRequestsButNotRunningOnes) {
    ManualProvider provider;
    ThumbnailRequests<std::string> requests(provider.Get());
    auto done = requests.Get("a.mkv", 64);
    provider.pending[0].SetResult(std::optional<std::string>("old-scale"));
    EXPECT_EQ(done.Get(), "old-scale");
    // Started before the clear and answered only after it, so its result belongs to the state that
    // was cleared.
    auto running = requests.Get("a.mkv", 32);
    requests.Clear();
    EXPECT_EQ(requests.CachedCount(), 0u);

    auto again = requests.Get("b.mkv", 64);  // made anew at the new scale
    // The third call shows that neither the cache nor the finished request for ".mkv64" survived
    // the clear. Its answer is pending[2], while pending[1] still belongs to the running request.
    ASSERT_EQ(provider.calls.size(), 3u);
    provider.pending[2].SetResult(std::optional<std::string>("new-scale"));
    EXPECT_EQ(again.Get(), "new-scale");

    auto joined = requests.Get("c.mkv", 32);  // still joins the running request
    EXPECT_EQ(provider.calls.size(), 3u);
    // Both waiting callers still get this answer, but it must not enter the cache: it was
    // requested before the clear.
    provider.pending[1].SetResult(std::optional<std::string>("old-32"));
    EXPECT_EQ(running.Get(), "old-32");
    EXPECT_EQ(joined.Get(), "old-32");
    EXPECT_EQ(requests.CachedCount(), 1u);  // only new-scale; the stale answer was not kept
    auto fresh = requests.Get("d.mkv", 32);
    // A fourth call is needed because the running request has finished and left nothing behind for
    // its key.
    EXPECT_EQ(provider.calls.size(), 4u);
    provider.pending[3].SetResult(std::optional<std::string>("new-32"));
    EXPECT_EQ(fresh.Get(), "new-32");
}
