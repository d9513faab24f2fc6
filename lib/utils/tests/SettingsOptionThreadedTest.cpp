#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "lib/utils/SettingsOption.h"
#include "platform/storage/SettingsContainer.h"
#include "platform/storage/tests/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

using Orvel::Utils::SettingsOption;
using Rivulo::Platform::SettingsContainer;
using Rivulo::Testing::ScopedEnvironment;
using Rivulo::Testing::TempDir;

// Every set rewrites and syncs the whole file: a few hundred sets show the race as well as
// thousands, and fewer still under the sanitizers.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kKeysPerThread = 40;
#else
constexpr int kKeysPerThread = 100;
#endif

// 8 threads set distinct keys each through two option objects on the same container; a fresh read
// of the file afterwards finds every key with its value.
TEST(SettingsOptionThreadedTest, EveryKeyOfConcurrentWritersIsSaved) {
    TempDir home;
    ScopedEnvironment env("RIVULO_HOME", home.Path().c_str());
    SettingsOption first;
    SettingsOption second;
    constexpr int threads = 8;
    constexpr int perThread = kKeysPerThread;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            SettingsOption& options = t % 2 == 0 ? first : second;
            for (int i = 0; i < perThread; ++i) {
                options.SetOption(t * perThread + i, "T" + std::to_string(t) + "K" + std::to_string(i));
                if (i % 20 == 0) {
                    EXPECT_EQ(options.GetOption(-1, "T" + std::to_string(t) + "K0"), t * perThread);
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }

    auto copy = home / "reloaded.json";
    std::filesystem::copy_file(home / "local/settings.json", copy);
    auto reloaded = SettingsContainer::FromFile(copy);
    EXPECT_EQ(reloaded.Keys().size(), static_cast<size_t>(threads * perThread));
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            auto value = reloaded.TryGetValue("T" + std::to_string(t) + "K" + std::to_string(i));
            ASSERT_TRUE(value) << t << " " << i;
            ASSERT_EQ(std::get<int32_t>(*value), t * perThread + i);
        }
    }
}
