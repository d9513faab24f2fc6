/*
 * Many threads share one settings store, each through a handle it makes for itself. Readers poll
 * while writers fill the root and one sub-container; once all are joined, the JSON file is copied
 * and loaded from its new path, and every written key is looked up there.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/storage/SettingsContainer.h"
#include "platform/storage/tests/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

using namespace Rivulo::Platform;
using Rivulo::Testing::ScopedEnvironment;
using Rivulo::Testing::TempDir;

// Writers on the root and on a sub-container through separate handles, with readers alongside;
// afterwards the file, read by a fresh store, holds every value.
TEST(SettingsContainerThreadedTest, ConcurrentWritersAllReachTheFile) {
    TempDir home;
    // Set before the first Local(), since the settings file is later expected under this folder.
    ScopedEnvironment env("RIVULO_HOME", home.Path().c_str());
    constexpr int writers = 8;
    constexpr int perWriter = 250;
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            auto local = SettingsContainer::Local();
            while (!stop.load()) {
                // Readers start before the writers, so the key may still be missing; once present
                // it can only be 0, the first value of writer 0.
                if (auto v = local.TryGetValue("w0-0")) {
                    EXPECT_EQ(std::get<int32_t>(*v), 0);
                    seen.fetch_add(1);
                }
                (void)local.Keys();
            }
        });
    }
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([w] {
            auto target = w % 2 == 0 ? SettingsContainer::Local() : SettingsContainer::Local().CreateContainer("Sub");
            for (int i = 0; i < perWriter; ++i) {
                target.SetValue("w" + std::to_string(w) + "-" + std::to_string(i), i);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    stop = true;
    for (auto& t : readers) {
        t.join();
    }

    // Nothing asks for a flush after the joins, so the values must already be in the file here.
    auto copy = home / "copy.json";
    std::filesystem::copy_file(home / "local/settings.json", copy);
    auto reloaded = SettingsContainer::FromFile(copy);
    auto sub = reloaded.CreateContainer("Sub");
    for (int w = 0; w < writers; ++w) {
        const auto& target = w % 2 == 0 ? reloaded : sub;
        for (int i = 0; i < perWriter; ++i) {
            auto key = "w" + std::to_string(w) + "-" + std::to_string(i);
            auto value = target.TryGetValue(key);
            ASSERT_TRUE(value) << key;
            EXPECT_EQ(std::get<int32_t>(*value), i);
        }
    }
    // Even writers use the root, odd ones "Sub": 8 / 2 * 250 = 1000 keys each. Neither level may
    // list the other's keys.
    EXPECT_EQ(reloaded.Keys().size(), static_cast<size_t>(writers / 2 * perWriter));
    EXPECT_EQ(sub.Keys().size(), static_cast<size_t>(writers / 2 * perWriter));
}
