#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/utils/PlaylistSettings.h"
#include "platform/storage/tests/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

using Orvel::Utils::PlaylistSettings;
using Rivulo::Platform::Task;
using Rivulo::Testing::ScopedEnvironment;
using Rivulo::Testing::TempDir;

// Saves and loads started together run one at a time, in the order they were started (the lock
// serves its waiters first in, first out): each load returns exactly the text of the save before it.
TEST(PlaylistSettingsThreadedTest, FileOperationsAreSerialised) {
    TempDir home;
    ScopedEnvironment env("RIVULO_HOME", home.Path().c_str());
    PlaylistSettings playlist;
    playlist.SaveSources(std::string(1000, 'a')).Get();

    std::vector<Task<void>> saves;
    std::vector<Task<std::string>> loads;
    for (int i = 0; i < 40; ++i) {
        saves.push_back(playlist.SaveSources(std::string(1000 + i * 100, static_cast<char>('b' + i % 20))));
        loads.push_back(playlist.LoadSources());
    }
    for (auto& save : saves) {
        save.Get();
    }
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(loads[i].Get(), std::string(1000 + i * 100, static_cast<char>('b' + i % 20))) << i;
    }
    EXPECT_EQ(playlist.LoadSources().Get(), std::string(1000 + 39 * 100, static_cast<char>('b' + 39 % 20)));
}
