/*
 * Eight threads each shuffle a fresh copy of the numbers 0 to 49 five hundred times through
 * Toolbox::Randomize and sort it back, so a lost or doubled element shows as a mismatch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <thread>
#include <vector>

#include "engine/metainfo/Toolbox.h"

using namespace Zelvano::Common;

// Shuffles run at once from several threads (torrent loading on the pool, trackers on the loop).
TEST(ToolboxThreadedTest, RandomizeFromManyThreads) {
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            std::vector<int> sorted(50);
            std::iota(sorted.begin(), sorted.end(), 0);
            for (int i = 0; i < 500; ++i) {
                std::vector<int> list = sorted;
                Toolbox::Randomize(list);
                std::sort(list.begin(), list.end());
                if (list != sorted) {
                    // A thread writes only its own slot, so the counters need no lock, and they
                    // are summed after the joins.
                    ++failures[static_cast<size_t>(t)];
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(std::accumulate(failures.begin(), failures.end(), 0), 0);
}
