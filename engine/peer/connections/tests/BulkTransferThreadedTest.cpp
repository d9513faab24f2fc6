// The bulk paths of NetworkIO: a send without a limit goes out in one write, a limited one in
// metered chunks, and an upload limit holds over the whole stream of bundled blocks with a manual
// clock driving the retries.

#include <gtest/gtest.h>

#include <atomic>

#include "engine/core/MainLoop.h"
#include "engine/core/RateLimiter.h"
#include "engine/peer/connections/tests/PeerIOTestSupport.h"

using namespace std::chrono_literals;
using namespace Zelvano::Client;
using namespace Zelvano::Client::Connections;
using namespace Zelvano::Client::Connections::Testing;

namespace {

// Sixteen piece messages, as the upload path bundles them.
constexpr int32_t kBundle = 16 * (13 + 16384);

TEST(BulkTransferThreadedTest, AnUnlimitedSendIsOneWriteAndALimitedOneGoesInChunks) {
    NetworkIO::SetMainLoop(&TestLoop());
    const std::vector<uint8_t> data(kBundle, 0x42);
    Rivulo::Platform::ManualClock clock;
    auto unlimited = std::make_shared<RateLimiter>(clock);
    unlimited->UpdateChunks(0, 0);
    auto limited = std::make_shared<RateLimiter>(clock);
    limited->UpdateChunks(100'000'000, 0);  // budget for the whole bundle
    struct Case {
        const char* name;
        std::shared_ptr<IRateLimiter> limiter;
        bool oneWrite;
    };
    for (const Case& c : {Case{"no limiter", nullptr, true}, Case{"an unlimited limiter", unlimited, true},
                          Case{"a limit", limited, false}}) {
        SCOPED_TRACE(c.name);
        auto connection = std::make_shared<FakeConnection>(false, true);
        IORecorder recorder;
        NetworkIO::EnqueueSend(connection, data, 0, kBundle, c.limiter, nullptr, nullptr, recorder.Callback());
        ASSERT_TRUE(recorder.WaitFor(1));
        EXPECT_TRUE(recorder.At(0).succeeded);
        EXPECT_EQ(recorder.At(0).transferred, kBundle);
        EXPECT_EQ(connection->Sent(), data);
        const std::vector<int32_t> asked = connection->SendAsked();
        if (c.oneWrite) {
            EXPECT_EQ(asked, std::vector<int32_t>{kBundle});
        } else {
            EXPECT_GT(asked.size(), 1u);
            for (int32_t chunk : asked) {
                EXPECT_LE(chunk, NetworkIO::ChunkLength);
            }
        }
    }
}

TEST(BulkTransferThreadedTest, ATenMegabyteUploadLimitHoldsOverTenSecondsOfTheManualClock) {
    constexpr int64_t kLimit = 10'000'000;
    // Live for the process: timers of the loop may outlast the test.
    static auto* clock = new Rivulo::Platform::ManualClock();
    static auto* loop = new MainLoop(*clock);
    // The timeout outlives the test on the process's loop: it counts into memory it shares.
    auto counted = std::make_shared<std::atomic<int>>(0);
    std::atomic<int>& marks = *counted;
    loop->QueueTimeout(NetworkIO::QueueRetryInterval, [counted] {
        ++*counted;
        return true;
    });
    NetworkIO::SetMainLoop(loop);

    auto limiter = std::make_shared<RateLimiter>(*clock);
    limiter->UpdateChunks(kLimit, 0);
    auto connection = std::make_shared<FakeConnection>(false, true);
    connection->DiscardSent = true;
    const std::vector<uint8_t> data(kBundle, 0x17);
    // Bundles back to back for as long as the test runs; each completion starts the next.
    struct Sender {
        std::shared_ptr<FakeConnection> connection;
        std::shared_ptr<IRateLimiter> limiter;
        const std::vector<uint8_t>* data;
        std::atomic<int64_t> sent{0};
        std::atomic<bool> stop{false};
        std::atomic<bool> idle{false};

        void Next() {
            NetworkIO::EnqueueSend(connection, *data, 0, kBundle, limiter, nullptr, nullptr,
                                   [this](bool succeeded, int32_t count, const std::any&) {
                                       if (succeeded) {
                                           sent += count;
                                       }
                                       if (succeeded && !stop) {
                                           Next();
                                       } else {
                                           idle = true;
                                       }
                                   });
        }
    };
    auto sender = std::make_shared<Sender>();
    sender->connection = connection;
    sender->limiter = limiter;
    sender->data = &data;
    sender->Next();

    // The bytes that moved, counted as the limiter's feedback is: by the chunk, each second.
    auto moved = [&] { return connection->sentBytes.load(); };
    int64_t lastSecond = moved();
    const int64_t start = 0;
    for (int second = 0; second < 10; ++second) {
        if (second > 0) {
            const int64_t now = moved();
            limiter->UpdateChunks(kLimit, now - lastSecond);
            lastSecond = now;
        }
        for (int step = 0; step < 10; ++step) {
            const int before = marks.load();
            clock->Advance(NetworkIO::QueueRetryInterval);
            ASSERT_TRUE(Eventually([&] { return marks.load() > before; }));
            loop->Drain();
        }
    }
    const int64_t total = moved() - start;
    EXPECT_GE(total, kLimit * 10 * 9 / 10);
    EXPECT_LE(total, kLimit * 10 * 11 / 10);

    // Stop: the connection closes, the parked send fails at its next retry.
    sender->stop = true;
    connection->Dispose();
    clock->Advance(NetworkIO::QueueRetryInterval);
    ASSERT_TRUE(Eventually([&] { return sender->idle.load(); }));
    NetworkIO::SetMainLoop(&TestLoop());
}

}  // namespace
