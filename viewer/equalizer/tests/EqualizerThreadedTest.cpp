/*
 * Runs Equalizer::Process on the test's thread while a second thread keeps changing the shared
 * manager. During the overlap it only requires finite output, since the settings in force at a
 * given block depend on timing. After the join the settings are fixed, and the gain is measured.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "viewer/equalizer/Equalizer.h"

using namespace Tonwell;

// The audio thread equalizes while another thread moves sliders, switches and replaces the nodes;
// TSan watches the hand-over. Once the writer is done, the last setting holds.
TEST(EqualizerThreaded, NodesChangedMidStreamReachTheAudioThread) {
    constexpr std::uint32_t kRate = 48000;
    Rivulo::Platform::Media::Ref<Manager> manager(new Manager());
    std::vector<NodeEQ> nodes;
    for (double f : {60.0, 170.0, 310.0, 600.0, 1000.0, 3000.0, 6000.0, 12000.0, 14000.0, 16000.0}) nodes.push_back({f, 0, 3.4});
    manager->SetNodes(nodes);
    manager->SetIsSwitchOn(true);

    std::atomic<bool> writerDone{false};
    std::atomic<int> blocks{0};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            // The gains run from -12 to 12 and pass through 0, so filters are added and removed as
            // well as retuned.
            manager->SetGain(nodes[static_cast<std::size_t>(i % 10)].frequency, (i % 25) - 12.0);
            if (i % 97 == 0) manager->SetIsSwitchOn(i % 2 == 0);
            if (i % 301 == 0) manager->SetNodes(nodes);
        }
        // Replacing the nodes sets all gains back to 0, so it has to come before the 6 dB at 1000
        // Hz.
        manager->SetNodes(nodes);
        manager->SetGain(1000, 6.0);
        manager->SetIsSwitchOn(true);
        writerDone = true;
    });

    Equalizer eq(kRate, 2);
    eq.SetManager(manager.Get());
    std::vector<float> block(2 * 480);
    // Counts on across blocks and into the measurement, so the sine has no phase jumps.
    std::size_t n = 0;
    auto fill = [&] {
        for (std::size_t i = 0; i < 480; ++i, ++n) {
            float v = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(n) / kRate));
            block[2 * i] = block[2 * i + 1] = v;
        }
    };
    while (!writerDone.load()) {
        fill();
        eq.Process(block.data(), 480);
        for (float v : block) ASSERT_TRUE(std::isfinite(v));
        blocks.fetch_add(1);
    }
    writer.join();

    // The final setting: +6 dB at 1 kHz, measured after the filter has settled.
    double in = 0, out = 0;
    // 200 blocks of 480 frames are 2 s; the second half is measured.
    for (int b = 0; b < 200; ++b) {
        fill();
        std::vector<float> copy = block;
        eq.Process(block.data(), 480);
        if (b >= 100) {
            for (std::size_t i = 0; i < block.size(); ++i) {
                in += double(copy[i]) * copy[i];
                out += double(block[i]) * block[i];
            }
        }
    }
    // These are sums of squares, hence 10 rather than 20: 6 dB is a ratio of about 3.98.
    EXPECT_NEAR(10 * std::log10(out / in), 6.0, 0.5);
    EXPECT_EQ(eq.ActiveFilters(), 1u);
}
