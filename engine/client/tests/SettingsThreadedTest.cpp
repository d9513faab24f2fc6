/*
 * Stress tests for settings objects that one thread changes while another reads and clones them.
 * In both tests a writer thread runs 20000 rounds of setters and then raises a stop flag, and the
 * test's own thread reads until it sees the flag. While both run, only loose bounds can be
 * checked; the exact last values are checked after the join.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/EngineSettings.h"
#include "engine/client/TorrentSettings.h"

using Zelvano::Client::EndPoint;
using Zelvano::Client::EngineSettings;
using Zelvano::Client::TorrentSettings;

// The app writes while the loop reads and clones (ThreadSanitizer checks the races).
TEST(EngineSettings, WritesFromOneThreadReadsFromAnother) {
    EngineSettings settings;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> seen{0};
    std::thread writer([&] {
        for (int i = 1; i <= 20000; ++i) {
            settings.SetGlobalMaxDownloadSpeed(i);
            settings.SetGlobalMaxUploadSpeed(i);
            settings.SetUserAgent("agent/" + std::to_string(i));
            settings.SetReportedAddress(EndPoint("10.0.0.1", i));
        }
        stop = true;
    });
    while (!stop) {
        EngineSettings copy = settings.Clone();
        // Only this thread writes seen, so the separate read and store lose nothing.
        seen = std::max<int64_t>(seen, copy.GlobalMaxUploadSpeed());
        auto agent = settings.UserAgent();
        auto address = settings.ReportedAddress();
        // Both are unset until the writer's first round. They come from two separate calls and may
        // belong to different rounds, so each is checked for its form and not against the other.
        if (agent && address) {
            EXPECT_EQ(agent->rfind("agent/", 0), 0u);
            EXPECT_EQ(address->HostName(), "10.0.0.1");
        }
    }
    writer.join();
    EXPECT_LE(seen.load(), 20000);
    EXPECT_EQ(*settings.UserAgent(), "agent/20000");
    EXPECT_EQ(settings.Clone().ReportedAddress()->Port(), 20000);
}

TEST(TorrentSettings, WritesFromOneThreadReadsFromAnother) {
    TorrentSettings settings;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 1; i <= 20000; ++i) {
            settings.SetMaxDownloadSpeed(i);
            // Gives 1 to 5 and never 0, which the setter would refuse by throwing; an exception
            // leaving the writer thread would end the process.
            settings.SetUploadSlots(1 + i % 5);
        }
        stop = true;
    });
    while (!stop) {
        TorrentSettings copy = settings.Clone();
        EXPECT_GE(copy.UploadSlots(), 1);
        EXPECT_LE(settings.MaxDownloadSpeed(), 20000);
    }
    writer.join();
    EXPECT_EQ(settings.MaxDownloadSpeed(), 20000);
}
