/*
 * Checks how byte counts become an averaged rate and a running total. AddDelta collects bytes,
 * Tick closes a period and works out its rate, and Rate gives the mean of the periods kept so far.
 * A manual clock sets the length of each period, so the expected rates are exact.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/core/SpeedMonitor.h"
#include "engine/metainfo/Exceptions.h"

using namespace std::chrono_literals;
using Rivulo::Platform::ManualClock;
using Zelvano::Common::SpeedMonitor;

namespace {

// Feeds bytes per period and ticks each period on the manual clock; returns the rates seen.
std::vector<int64_t> Periods(SpeedMonitor& monitor, ManualClock& clock, const std::vector<int64_t>& bytes,
                         std::chrono::milliseconds period = 1000ms) {
    std::vector<int64_t> rates;
    for (int64_t b : bytes) {
        // The bytes go in before the tick, because Tick closes the period they belong to. With the
        // default period of one second the rate of a period equals its byte count.
        monitor.AddDelta(b);
        clock.Advance(period);
        monitor.Tick();
        rates.push_back(monitor.Rate());
    }
    return rates;
}

}  // namespace

TEST(SpeedMonitor, NewMonitorIsZero) {
    ManualClock clock;
    SpeedMonitor monitor(clock);
    EXPECT_EQ(monitor.Rate(), 0);
    EXPECT_EQ(monitor.Total(), 0);
}

TEST(SpeedMonitor, RateSequences) {
    // The two lists run side by side: rates[i] is the rate expected after the period that carried
    // bytes[i].
    struct Case {
        int32_t period;
        std::vector<int64_t> bytes;
        std::vector<int64_t> rates;
    };
    // Until the slots are full, only those used so far count: with 12 slots, 1000 and 0 average to
    // 500, not 83. Once full, the oldest drops out: with 3 slots the last rate is (600 + 900 + 0)
    // / 3 = 500.
    const std::vector<Case> cases = {
        {12, {1000, 0}, {1000, 500}},
        {2, {1000, 0, 3000}, {1000, 500, 1500}},
        {0, {1000, 4000, 7}, {1000, 4000, 7}},  // one slot: the last period alone
        {3, {300, 600, 900, 0}, {300, 450, 600, 500}},
        // above 2 GB/s: 3 GB and 5 GB a second average to 4 GB/s without overflow
        {2, {3'000'000'000, 5'000'000'000}, {3'000'000'000, 4'000'000'000}},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        SpeedMonitor monitor(c.period, clock);
        EXPECT_EQ(Periods(monitor, clock, c.bytes), c.rates) << "period " << c.period;
    }
}

TEST(SpeedMonitor, TwelvePeriodsOfTenGigabytesASecond) {
    ManualClock clock;
    SpeedMonitor monitor(clock);
    const int64_t tenGb = 10'000'000'000;
    Periods(monitor, clock, std::vector<int64_t>(12, tenGb));
    EXPECT_EQ(monitor.Rate(), tenGb);
    EXPECT_EQ(monitor.Total(), 12 * tenGb);
}

TEST(SpeedMonitor, HugeCountsSaturateInsteadOfWrapping) {
    ManualClock clock;
    SpeedMonitor monitor(1, clock);
    const int64_t max = std::numeric_limits<int64_t>::max();
    monitor.AddDelta(max);
    monitor.AddDelta(max);  // the total stops at the top
    EXPECT_EQ(monitor.Total(), max);
    clock.Advance(1s);
    monitor.Tick();  // ×1000 would overflow
    EXPECT_EQ(monitor.Rate(), max);
}

TEST(SpeedMonitor, ShortTicksKeepTheBytesForTheNextPeriod) {
    ManualClock clock;
    SpeedMonitor monitor(clock);
    monitor.AddDelta(1000);
    clock.Advance(500ms);
    monitor.Tick();  // 500 ms: nothing computed
    EXPECT_EQ(monitor.Rate(), 0);
    monitor.AddDelta(1000);
    clock.Advance(500ms);
    monitor.Tick();  // 500 ms after the previous tick: still nothing
    EXPECT_EQ(monitor.Rate(), 0);
    monitor.AddDelta(1000);
    // The short ticks kept the bytes but still moved the start of the interval. The rate is
    // therefore 3000 over 1 s, not 3000 over the 2 s since the start.
    clock.Advance(1000ms);
    monitor.Tick();  // 3000 bytes over the last interval only
    EXPECT_EQ(monitor.Rate(), 3000);
    EXPECT_EQ(monitor.Total(), 3000);
}

TEST(SpeedMonitor, ExplicitElapsedTime) {
    ManualClock clock;
    SpeedMonitor monitor(clock);
    monitor.AddDelta(500);
    // The caller gives the milliseconds here, so the clock stays still and the short period is
    // accepted: 500 × 1000 / 250 = 2000.
    monitor.Tick(250);
    EXPECT_EQ(monitor.Rate(), 2000);
    // The elapsed time is the divisor, so 0 has to be refused.
    EXPECT_THROW(monitor.Tick(0), Zelvano::ArgumentOutOfRangeException);
}

TEST(SpeedMonitor, ResetRestartsTheWarmUp) {
    ManualClock clock;
    SpeedMonitor monitor(2, clock);
    Periods(monitor, clock, {1000, 1000});
    monitor.Reset();
    EXPECT_EQ(monitor.Rate(), 0);
    EXPECT_EQ(monitor.Total(), 0);
    // After the reset the old slots do not dilute the new average.
    EXPECT_EQ(Periods(monitor, clock, {4000}), (std::vector<int64_t>{4000}));
}

TEST(SpeedMonitor, NegativeDeltaLowersTheTotal) {
    ManualClock clock;
    SpeedMonitor monitor(clock);
    monitor.AddDelta(100);
    // The 32-bit value must keep its sign when it is widened: 100 − 30 = 70.
    monitor.AddDelta(int32_t{-30});
    EXPECT_EQ(monitor.Total(), 70);
}

TEST(SpeedMonitor, NegativePeriodIsRefused) {
    try {
        SpeedMonitor monitor(-1);
        // Reached only if the constructor did not throw.
        FAIL();
    } catch (const Zelvano::ArgumentOutOfRangeException& e) {
        EXPECT_EQ(e.ParamName(), "averagingPeriod");
    }
}
