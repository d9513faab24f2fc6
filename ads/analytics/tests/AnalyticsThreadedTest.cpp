/*
 * Drives the analytics facade from eight threads at once, then checks what reached the log file
 * and the debug history. Pipeline wires a store and a debug service to a fresh folder, Report
 * releases the workers together and joins them, and Lines reads the file back. The facade's
 * current service is shared by the whole process, so each test sets it first and clears it before
 * counting. With a fixed service the counts must be exact; while services are being swapped,
 * events may be dropped, so only upper bounds and whole lines are required.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ads/analytics/AnalyticsServiceFactory.h"
#include "ads/analytics/AppAnalytics.h"
#include "ads/analytics/LocalEventLog.h"
#include "tests/support/TempDir.h"

using namespace Orvel::Analytics;
using Rivulo::Testing::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr int threads = 8;
constexpr int perThread = 2000;

struct Pipeline {
    TempDir home;
    // Members are built in declaration order, so home must stay above log, and log above store.
    // The limit is 64 MiB, while 16000 lines of 83 bytes come to about 1.3 MB, so the first test
    // can insist that no rotated file appears.
    std::shared_ptr<LocalEventLog> log = std::make_shared<LocalEventLog>(home / "analytics", 64u << 20);
    std::shared_ptr<StoreAnalyticsService> store = AnalyticsServiceFactory::CreateStoreAnalyticsService(EventLevel::Info, log);
    std::shared_ptr<DebugAnalyticsService> debug = AnalyticsServiceFactory::CreateDebugAnalyticsService(EventLevel::Info);

    std::shared_ptr<MultiAnalyticsService> NewMulti() {
        return AnalyticsServiceFactory::CreateMultiAnalyticsService({store, debug});
    }

    // Counts of each event text in the file; every line must be whole JSON.
    std::map<std::string, int> Lines() {
        std::map<std::string, int> counts;
        std::ifstream in(home / "analytics/events.jsonl");
        for (std::string line; std::getline(in, line);) {
            auto value = nlohmann::json::parse(line);
            counts[value.at("text").get<std::string>()]++;
        }
        return counts;
    }
};

std::string Text(const std::string& run, int thread) {
    return run + ": Action[Thread" + std::to_string(thread) + "]; Label[Event];";
}

// Every worker reports perThread events through the facade, all starting together.
void Report(const std::string& run, std::latch& ready) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // The latch count must equal the number of threads that wait on it, or they block
            // forever; the second test adds one for its switcher.
            ready.arrive_and_wait();
            const std::string action = "Thread" + std::to_string(t);
            for (int i = 0; i < perThread; ++i) {
                AppAnalytics::TrackEvent(EventLevel::Info, run, action, "Event");
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
}

}  // namespace

TEST(AnalyticsThreaded, EveryEventReachesTheLogAndTheDebugHistoryOnce) {
    Pipeline pipeline;
    AppAnalytics::SetCurrent(pipeline.NewMulti());
    ASSERT_TRUE(AppAnalytics::Start());
    std::latch ready(threads);
    Report("Exact", ready);
    AppAnalytics::SetCurrent(nullptr);

    auto lines = pipeline.Lines();
    EXPECT_EQ(lines.size(), static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        // A text missing from the map reads as 0 here and fails the comparison.
        EXPECT_EQ(lines[Text("Exact", t)], perThread) << t;
        EXPECT_EQ(DebugAnalyticsService::HistoryCount(Text("Exact", t)), perThread) << t;
    }
    EXPECT_FALSE(fs::exists(pipeline.home / "analytics/events.1.jsonl"));
}

TEST(AnalyticsThreaded, LinesStayWholeWhileServicesAreSwitchedAndSwapped) {
    Pipeline pipeline;
    auto multi = pipeline.NewMulti();
    multi->Start();
    AppAnalytics::SetCurrent(multi);

    std::latch ready(threads + 1);
    std::atomic<bool> done{false};
    std::thread switcher([&] {
        ready.arrive_and_wait();
        // The two remainders repeat every six rounds, so the shared multi gets installed both
        // enabled (round 2) and disabled (round 5). Round 3 also disables it while it is still
        // current, so workers can meet the change in the middle of a call.
        for (unsigned round = 0; !done.load(); ++round) {
            multi->SetIsEnabled(round % 2 == 0);
            switch (round % 3) {
                case 0: AppAnalytics::SetCurrent(nullptr); break;
                case 1: {
                    auto fresh = pipeline.NewMulti();  // replaced (and freed) while calls may be in it
                    fresh->SetIsEnabled(true);
                    AppAnalytics::SetCurrent(fresh);
                    break;
                }
                default: AppAnalytics::SetCurrent(multi);
            }
        }
    });
    Report("Switched", ready);
    // Set only after Report has joined its workers, so the switching goes on for as long as events
    // are sent.
    done.store(true);
    switcher.join();
    AppAnalytics::SetCurrent(nullptr);

    auto lines = pipeline.Lines();  // parses every line
    int total = 0;
    for (const auto& [text, count] : lines) {
        EXPECT_EQ(text.rfind("Switched: Action[Thread", 0), 0u) << text;
        EXPECT_LE(count, perThread);
        total += count;
    }
    EXPECT_LE(total, threads * perThread);
    for (int t = 0; t < threads; ++t) {
        EXPECT_LE(DebugAnalyticsService::HistoryCount(Text("Switched", t)), perThread);
    }
}
