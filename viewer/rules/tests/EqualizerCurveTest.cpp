#include <gtest/gtest.h>

#include <vector>

#include "viewer/rules/EqualizerCurve.h"

using namespace Orvel::UI::Viewer::Rules;

namespace {

std::vector<double> Table(PresetEQ p) {
    const auto g = *PresetGains(p);
    return {g.begin(), g.end()};
}

TEST(EqualizerCurve, CurrentGainsAreThePresetsOrTheCustomCurve) {
    Gains custom{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(CurrentGains(PresetEQ::Rock, custom), Table(PresetEQ::Rock));
    EXPECT_EQ(CurrentGains(PresetEQ::Flat, custom), std::vector<double>(10, 0.0));  // a fresh installation
    EXPECT_EQ(CurrentGains(PresetEQ::Custom, custom), std::vector<double>(custom.begin(), custom.end()));
}

TEST(EqualizerCurve, NodesPerBandAtTheSameWidth) {
    const auto rock = Table(PresetEQ::Rock);
    const auto nodes = CreateEqualizerNodes(&rock);
    EXPECT_EQ(nodes.front(), (EqualizerNode{60, static_cast<double>(8.0f), 3.4}));
    EXPECT_EQ(nodes[1], (EqualizerNode{170, static_cast<double>(4.8f), 3.4}));
    EXPECT_EQ(nodes.back(), (EqualizerNode{16000, static_cast<double>(11.2f), 3.4}));

    const std::vector<double> three{1, 2, 3};
    const auto partial = CreateEqualizerNodes(&three);
    EXPECT_EQ(partial[2].Gain, 3);
    EXPECT_EQ(partial[3].Gain, 0);
    for (const auto& n : CreateEqualizerNodes(nullptr)) EXPECT_EQ(n.Gain, 0);
}

TEST(EqualizerCurve, ABandChangeWritesTheWholeCurve) {
    struct Case { double frequency; bool changes; };
    for (const Case& c : std::vector<Case>{{1000, true}, {1000.0000001, false}, {250, false}}) {
        std::optional<std::vector<double>> gains = Table(PresetEQ::Rock);
        const Gains stored = UpdateCustomGain(gains, {}, c.frequency, 3.0);
        auto expected = Table(PresetEQ::Rock);
        if (c.changes) expected[4] = 3.0;
        EXPECT_EQ(*gains, expected) << c.frequency;
        EXPECT_EQ(std::vector<double>(stored.begin(), stored.end()), expected) << c.frequency;
    }
    // before any gain list exists the current preset's curve is the base, not ten zeros
    std::optional<std::vector<double>> none;
    const Gains stored = UpdateCustomGain(none, Table(PresetEQ::Rock), 60, -2.0);
    auto expected = Table(PresetEQ::Rock);
    expected[0] = -2.0;
    EXPECT_EQ(std::vector<double>(stored.begin(), stored.end()), expected);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, expected);
}

// The timer ticks every 40 ms from the first request; requests and ticks are run in time order.
TEST(EqualizerCurve, GainChangesCloserThanATickGiveOneSeekAfterTheLast) {
    struct Case { std::vector<int> requests; bool canSeek; std::vector<int> seeks; };
    for (const Case& c : std::vector<Case>{
             {{0, 20, 45}, true, {125}},        // three changes 20-25 ms apart: one seek, 40-80 ms after the last
             {{0}, true, {85}},                 // a first request: its tick clears, the next seeks
             {{0, 200}, true, {85, 245}},
             {{0, 20, 45}, false, {}}}) {       // nothing seekable: no timer, no seek
        FlushSchedule f;
        std::vector<int> seeks;
        int start = -1;
        std::size_t r = 0;
        for (int t = 0; t <= 400; ++t) {
            if (start >= 0 && t > start && (t - start) % 40 == 0 && f.TimerRunning() && f.OnTick()) seeks.push_back(t);
            if (r < c.requests.size() && c.requests[r] == t) {
                if (f.Request(c.canSeek)) start = t + 5;  // the timer runs 5 ms off the requests
                ++r;
            }
        }
        EXPECT_EQ(seeks, c.seeks);
        EXPECT_EQ(f.TimerRunning(), c.canSeek);
    }
    EXPECT_EQ(kFlushSeekTime.count(), -20);
}

}  // namespace
