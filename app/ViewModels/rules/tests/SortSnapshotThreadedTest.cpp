/*
 * Sorts copies of values that a second thread keeps changing and checks each result against the
 * copy. Every round takes a new snapshot for both sort kinds that use queue position or state, and
 * the direction alternates between rounds. The sort reads only the snapshot, so the comparer's
 * answers can't change halfway through.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "app/ViewModels/rules/SortRules.h"

using namespace Rivulo::ViewModels::Rules;
using Zelvano::Common::TorrentState;

namespace {

// The engine's side: queue positions and states that another thread keeps changing.
struct LiveTorrent {
    std::atomic<int32_t> order{-1};
    std::atomic<int32_t> state{0};
};

// A sort over the snapshot stays a consistent permutation, ordered by the snapshot, however much
// the live values move meanwhile.
TEST(SortSnapshotThreadedTest, KeysChangingUnderATenThousandItemSort) {
    constexpr size_t kCount = 10000;
    std::vector<LiveTorrent> live(kCount);
    std::atomic<bool> stop{false};
    std::thread engine([&] {
        std::mt19937 random(5);
        while (!stop.load(std::memory_order_relaxed)) {
            const size_t i = random() % kCount;
            // Positions run from -1 to 48 over ten thousand items, so ties are plentiful and the
            // stability check has work to do.
            live[i].order.store(static_cast<int32_t>(random() % 50) - 1, std::memory_order_relaxed);
            live[i].state.store(static_cast<int32_t>(random() % 10), std::memory_order_relaxed);
        }
    });
    for (int round = 0; round < 6; ++round) {
        for (SortKind kind : {SortKind::Order, SortKind::Status}) {
            std::vector<SortKey> keys(kCount);
            for (size_t i = 0; i < kCount; ++i) {
                // Position and state are read separately and may come from different moments. That
                // is harmless: the key only has to stay fixed once copied.
                keys[i].Order = live[i].order.load(std::memory_order_relaxed);
                keys[i].State = static_cast<TorrentState>(live[i].state.load(std::memory_order_relaxed));
            }
            const Comparer comparer(kind, round % 2 == 0);
            const std::vector<size_t> order = SortOrder(comparer, keys);
            ASSERT_EQ(order.size(), kCount);
            // With the right size, no repeated index means that none is missing either.
            std::vector<bool> seen(kCount, false);
            for (size_t i = 0; i < kCount; ++i) {
                ASSERT_FALSE(seen[order[i]]);
                seen[order[i]] = true;
                if (i > 0) {
                    ASSERT_FALSE(comparer.Less(keys[order[i]], keys[order[i - 1]])) << i;
                    // Stable: equal keys keep their index order.
                    if (!comparer.Less(keys[order[i - 1]], keys[order[i]])) {
                        ASSERT_LT(order[i - 1], order[i]);
                    }
                }
            }
        }
    }
    stop = true;
    engine.join();
}

}  // namespace
