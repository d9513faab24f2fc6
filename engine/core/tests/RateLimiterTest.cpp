/*
 * Checks the byte budgets that hold transfers back: single limiters, a group that asks several of
 * them in turn, and the pause and disk-queue limiters that join such a group. Time comes from a
 * ManualClock, so a test sets the elapsed time itself and can compare a budget to the byte. The
 * usual path is to advance the clock, call UpdateChunks with a cap and a measured rate, then spend
 * the budget through TryProcess. Groups take their members as shared pointers, so a test can still
 * read a limiter's own budget after the group has spent from it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>

#include "engine/core/DiskWriterLimiter.h"
#include "engine/core/PauseLimiter.h"
#include "engine/core/RateLimiter.h"
#include "engine/core/RateLimiterGroup.h"
#include "engine/metainfo/Exceptions.h"

using namespace std::chrono_literals;
using Rivulo::Platform::ManualClock;
using Zelvano::ArgumentNullException;
using Zelvano::Client::DiskWriterLimiter;
using Zelvano::Client::IDiskWriteQueue;
using Zelvano::Client::IPausable;
using Zelvano::Client::PauseLimiter;
using Zelvano::Client::RateLimiter;
using Zelvano::Client::RateLimiterGroup;

namespace {

// A limiter whose budget is exactly `chunks`: an update with no time elapsed lands on the floor,
// half the target; the cap is chosen so that the target is 2 × chunks.
std::shared_ptr<RateLimiter> WithChunks(ManualClock& clock, int64_t maxRate, int64_t expected) {
    auto limiter = std::make_shared<RateLimiter>(clock);
    // The clock has not moved since the limiter was made, so no bytes are added and the floor
    // alone decides. A cap of 191 gives a target of 191 × 1.05 = 200.55, and half of that, cut to
    // a whole number, is 100.
    limiter->UpdateChunks(maxRate, 0);
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_EQ(limiter->Chunks(), expected);
    return limiter;
}

// A limiter built on this sees later changes of the flag, so the fake has to outlive it; the tests
// declare it first.
struct FakeTorrent : IPausable {
    std::atomic<bool> paused{false};
    bool IsPaused() const override { return paused; }
};

struct FakeDisk : IDiskWriteQueue {
    std::atomic<int64_t> queued{0};
    int64_t QueuedWrites() const override { return queued; }
};

}  // namespace

TEST(RateLimiter, NewLimiterIsUnlimited) {
    ManualClock clock;
    RateLimiter limiter(clock);
    EXPECT_TRUE(limiter.Unlimited());
    EXPECT_TRUE(limiter.TryProcess(std::numeric_limits<int64_t>::max()));
}

TEST(RateLimiter, UpdateOneSecondAfterCreation) {
    ManualClock clock;
    RateLimiter limiter(clock);
    clock.Advance(1s);
    limiter.UpdateChunks(10000, 0);
    // target 10500, correction 4200, 14700 added, clamped to 1.2 × target
    EXPECT_FALSE(limiter.Unlimited());
    EXPECT_EQ(limiter.Chunks(), 12600);
}

TEST(RateLimiter, UpdateAfterATenthOfASecondRisesToTheFloor) {
    ManualClock clock;
    RateLimiter limiter(clock);
    clock.Advance(100ms);
    // The measured rate is above the target: error 10500 − 20000 = −9500, correction 0.4 × −9500 =
    // −3800, and 6700 over 0.1 s gives the 670.
    limiter.UpdateChunks(10000, 20000);  // adds 670, then the floor of 5250
    EXPECT_EQ(limiter.Chunks(), 5250);
}

TEST(RateLimiter, FeedbackUsesThePreviousError) {
    ManualClock clock;
    RateLimiter limiter(clock);
    clock.Advance(1s);
    limiter.UpdateChunks(10000, 0);  // error 10500 kept
    // Empties the budget exactly, so the value after the second update is only what that update
    // added.
    ASSERT_TRUE(limiter.TryProcess(12600));
    EXPECT_EQ(limiter.Chunks(), 0);
    clock.Advance(500ms);
    // error 0, correction 0.6 × 10500 = 6300, added 0.5 × 16800 = 8400
    limiter.UpdateChunks(10000, 10500);
    EXPECT_EQ(limiter.Chunks(), 8400);
}

TEST(RateLimiter, TryProcessTakesOnlyWhatIsThere) {
    ManualClock clock;
    // 9522 × 1.05 = 9998.1, and half of it is 4999: one byte short of the request. A refusal must
    // leave the budget as it was.
    auto short1 = WithChunks(clock, 9522, 4999);
    EXPECT_FALSE(short1->TryProcess(5000));
    EXPECT_EQ(short1->Chunks(), 4999);
    auto exact = WithChunks(clock, 9524, 5000);
    EXPECT_TRUE(exact->TryProcess(5000));
    EXPECT_EQ(exact->Chunks(), 0);
    EXPECT_FALSE(exact->TryProcess(1));
}

TEST(RateLimiter, ZeroCapMakesItUnlimitedAndKeepsTheBudget) {
    ManualClock clock;
    auto limiter = WithChunks(clock, 9524, 5000);
    // A cap of 0 means no limit, not a limit of nothing.
    limiter->UpdateChunks(0, 123);
    EXPECT_TRUE(limiter->Unlimited());
    EXPECT_EQ(limiter->Chunks(), 5000);
}

TEST(RateLimiter, LongPausesAndHugeRatesSaturate) {
    ManualClock clock;
    RateLimiter limiter(clock);
    clock.Advance(24h * 365);
    limiter.UpdateChunks(3'000'000'000, 0);  // 3 GB/s for a year, clamped to 1.2 × target
    EXPECT_EQ(limiter.Chunks(), static_cast<int64_t>(3'150'000'000 * 1.2));
    clock.Advance(1s);
    const int64_t max = std::numeric_limits<int64_t>::max();
    // The gap between these two rates does not fit in an int64_t. The error has to saturate, as a
    // wrapped one could turn the budget negative.
    limiter.UpdateChunks(max, std::numeric_limits<int64_t>::min());
    EXPECT_GT(limiter.Chunks(), 0);
    EXPECT_TRUE(limiter.TryProcess(max / 2));
}

TEST(RateLimiterGroup, RefusalKeepsEarlierDeductions) {
    ManualClock clock;
    auto a = WithChunks(clock, 191, 100);
    auto b = WithChunks(clock, 20, 10);
    RateLimiterGroup group;
    group.Add(a);
    group.Add(b);
    // Members are asked in the order they were added: a gives 50 of its 100, then b refuses with
    // only 10, and a does not get its 50 back.
    EXPECT_FALSE(group.TryProcess(50));
    EXPECT_EQ(a->Chunks(), 50);
    EXPECT_EQ(b->Chunks(), 10);
    EXPECT_TRUE(group.TryProcess(10));
    EXPECT_EQ(a->Chunks(), 40);
    EXPECT_EQ(b->Chunks(), 0);
}

TEST(RateLimiterGroup, MembershipAndUnlimited) {
    ManualClock clock;
    RateLimiterGroup group;
    EXPECT_TRUE(group.Unlimited());
    auto unlimited = std::make_shared<RateLimiter>(clock);
    group.Add(unlimited);
    EXPECT_TRUE(group.Unlimited());
    auto limited = WithChunks(clock, 20, 10);
    group.Add(limited);
    // The same limiter may be in the group twice, and each entry counts.
    group.Add(limited);
    EXPECT_FALSE(group.Unlimited());
    EXPECT_EQ(group.Count(), 3u);
    group.Remove(limited);  // first occurrence only
    EXPECT_EQ(group.Count(), 2u);
    group.Remove(limited);
    EXPECT_TRUE(group.Unlimited());
    group.Remove(limited);  // not there: nothing
    EXPECT_EQ(group.Count(), 1u);
    try {
        group.Add(nullptr);
        FAIL();
    } catch (const ArgumentNullException& e) {
        EXPECT_EQ(e.ParamName(), "limiter");
    }
    EXPECT_THROW(group.Remove(nullptr), ArgumentNullException);
}

// A torrent's own update reaches its own limiters only; the engine's group inside it keeps the
// budget the engine's one-second update gave it, so a generous torrent cap cannot lift it.
TEST(RateLimiterGroup, TorrentUpdateNeverLiftsTheEngineLimit) {
    ManualClock clock;
    FakeTorrent torrent;
    FakeDisk disk;
    auto engineLimiter = std::make_shared<RateLimiter>(clock);
    auto engineGroup = std::make_shared<RateLimiterGroup>();
    engineGroup->Add(std::make_shared<DiskWriterLimiter>(disk, clock));
    engineGroup->Add(engineLimiter);

    auto torrentLimiter = std::make_shared<RateLimiter>(clock);
    RateLimiterGroup torrentGroup;
    torrentGroup.Add(std::make_shared<PauseLimiter>(torrent));
    torrentGroup.Add(torrentLimiter);
    torrentGroup.Add(engineGroup);

    clock.Advance(1s);
    engineGroup->UpdateChunks(10000, 0);  // the engine's global cap: 12600 bytes of budget
    // The torrent's limiter gets 1,000,000 × 1.05 × 1.2 = 1,260,000. Had the update gone on into
    // the engine's group, the floor there would have lifted 12600 to 525,000.
    torrentGroup.UpdateChunks(1'000'000, 0);
    EXPECT_EQ(engineLimiter->Chunks(), 12600);
    EXPECT_EQ(torrentLimiter->Chunks(), 1'260'000);
    // The refusal leaves the engine's 12600 untouched, which is why the 12000 asked for next still
    // fit.
    EXPECT_FALSE(torrentGroup.TryProcess(20000));  // refused by the engine's limiter
    EXPECT_TRUE(torrentGroup.TryProcess(12000));
}

TEST(PauseLimiter, PausedTorrentRefusesEverythingAndIsSkippedOtherwise) {
    ManualClock clock;
    FakeTorrent torrent;
    auto rich = WithChunks(clock, 2'000'000, 1'050'000);
    RateLimiterGroup group;
    group.Add(std::make_shared<PauseLimiter>(torrent));
    group.Add(rich);
    EXPECT_TRUE(group.TryProcess(1000));
    torrent.paused = true;
    EXPECT_FALSE(group.Unlimited());
    // Even a request for 0 bytes, which any budget could cover, is refused during a pause.
    EXPECT_FALSE(group.TryProcess(0));
    EXPECT_FALSE(group.TryProcess(1));
    torrent.paused = false;
    PauseLimiter alone(torrent);
    EXPECT_TRUE(alone.Unlimited());
    EXPECT_TRUE(group.TryProcess(1000));
}

TEST(DiskWriterLimiter, HoldsTransfersBackWhileTheDiskQueueIsFull) {
    ManualClock clock;
    FakeDisk disk;
    DiskWriterLimiter limiter(disk, clock);
    EXPECT_TRUE(limiter.Unlimited());
    // 511 queued writes still leave the limiter open; 512, used further down, is the first length
    // that limits.
    disk.queued = 511;
    clock.Advance(1s);
    limiter.UpdateChunks(999, 5000);
    EXPECT_TRUE(limiter.Unlimited());
    EXPECT_TRUE(limiter.TryProcess(1 << 20));

    disk.queued = 512;
    clock.Advance(1s);
    limiter.UpdateChunks(999, 0);  // the cap is ignored: about 1 KiB a second
    EXPECT_FALSE(limiter.Unlimited());
    EXPECT_FALSE(limiter.TryProcess(16384));
    EXPECT_TRUE(limiter.TryProcess(1000));

    disk.queued = 0;
    // No time has passed since the last update, so the drained queue alone lifts the limit.
    limiter.UpdateChunks(999, 0);
    EXPECT_TRUE(limiter.Unlimited());
}
