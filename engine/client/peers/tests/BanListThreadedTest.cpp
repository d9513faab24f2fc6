#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/core/EndPoint.h"
#include "engine/client/peers/BanList.h"

using Zelvano::Client::AddressRange;
using Zelvano::Client::AddressValue;
using Zelvano::Client::BanList;
using Zelvano::Client::EndPoint;

// Readers on eight threads while a writer swaps between two lists: each reader sees one whole list
// (both of its ranges, or neither), never half of a change.
TEST(BanListThreaded, ReadersSeeWholeListsWhileTheHostReplacesIt) {
    BanList list;
    const AddressRange a(AddressValue(10, 0, 0, 0), AddressValue(10, 0, 0, 255));
    const AddressRange b(AddressValue(20, 0, 0, 0), AddressValue(20, 0, 0, 255));
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::atomic<long> mixed{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    const EndPoint inA("10.0.0.1", 1);
    const EndPoint inB("20.0.0.1", 1);
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const auto snapshot = list.Snapshot();
                if (snapshot->Contains(AddressValue(10, 0, 0, 1)) != snapshot->Contains(AddressValue(20, 0, 0, 1))) {
                    mixed.fetch_add(1);
                }
                (void)list.IsBanned(inA);
                (void)list.IsBanned(inB);
                reads.fetch_add(1);
            }
        });
    }
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            if (i % 2 == 0) {
                list.AddRange(std::vector<AddressRange>{a, b});
            } else {
                list.Remove(std::vector<AddressRange>{a, b});
            }
            changes.fetch_add(1);
        }
    });
    writer.join();
    // Let every reader see the final list at least once.
    const long seen = reads.load();
    while (reads.load() < seen + 16) {
        std::this_thread::yield();
    }
    stop = true;
    for (auto& r : readers) {
        r.join();
    }
    EXPECT_EQ(changes.load(), 2000);
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_FALSE(list.IsBanned(inA));
}
