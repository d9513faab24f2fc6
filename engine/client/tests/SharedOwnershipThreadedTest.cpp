/*
 * Checks under load that reference counts and byte counters lose no update when several threads
 * change them at once. The first test lets threads retain and release one object and watches how
 * often it is disposed; the second adds bytes to a monitor while another thread ticks it. Both
 * join their threads before comparing exact totals.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/core/ConnectionMonitor.h"
#include "engine/client/IDisposableExtensions.h"

using Zelvano::Common::SharedDisposable;
namespace Ext = Zelvano::Common::IDisposableExtensions;

namespace {

struct Stream : SharedDisposable {
    // A counter and not a flag, so a second disposal would show as 2.
    std::atomic<int> disposed{0};
    void Dispose() override { ++disposed; }
};

}  // namespace

// Owners on several threads retain and release one object: it is disposed once, by the last.
TEST(IDisposableExtensions, ConcurrentOwnersDisposeOnce) {
    for (int round = 0; round < 100; ++round) {
        Stream s;
        // Keeps the count above zero while the threads run. Without it, a moment when no thread
        // holds a reference would dispose the object early.
        Ext::Retain(&s);  // the opener's own reference
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 100; ++i) {
                    Ext::Retain(&s);
                    Ext::Release(&s);
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        // The 800 balanced pairs of this round must leave the opener's reference as the only one.
        ASSERT_EQ(s.disposed.load(), 0);
        Ext::Release(&s);
        ASSERT_EQ(s.disposed.load(), 1);
    }
}

// Completion threads count bytes while the loop ticks and reads.
TEST(ConnectionMonitor, CountersAreSafeFromSeveralThreads) {
    Zelvano::Client::ConnectionMonitor monitor;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                monitor.BytesReceived(10, Zelvano::Client::TransferType::Data);
                monitor.BytesSent(1, Zelvano::Client::TransferType::Protocol);
            }
        });
    }
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            monitor.Tick();
            (void)monitor.DownloadSpeed();
        }
    });
    for (auto& t : threads) {
        t.join();
    }
    stop = true;
    reader.join();
    // 4 threads times 10000 rounds times 10 bytes; the ticks in between must not reset the totals.
    EXPECT_EQ(monitor.DataBytesDownloaded(), 400000);
    EXPECT_EQ(monitor.ProtocolBytesUploaded(), 40000);
}
