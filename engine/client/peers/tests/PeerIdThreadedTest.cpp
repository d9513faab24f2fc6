/*
 * Runs the peer record against a real main loop, with the fake torrent handing its work to that
 * loop and waiting for it. Sends and closes come from other threads, and the checks are that the
 * queue is drained and the connection disposed of on the loop's thread. Message data needs no lock
 * because the loop alone touches it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "engine/core/MainLoop.h"
#include "engine/peer/PeerId.h"
#include "engine/client/peers/tests/PeerTestSupport.h"
#include "engine/peer/messages/StandardMessages.h"

using namespace Zelvano::Client;
using Zelvano::Client::Messages::Standard::HaveMessage;

TEST(PeerIdsThreaded, SendMessageFromManyThreadsQueuesEachOnceOnTheLoop) {
    // Declared first and so destroyed last, after the torrent whose callback refers to it.
    MainLoop loop;
    PeerTest::FakeTorrent torrent;
    torrent.loop = [&loop](const std::function<void()>& work) { loop.QueueWait(work); };
    std::atomic<int> offLoopStarts{0};
    std::vector<int> sent;  // touched on the loop only
    torrent.onProcessQueue = [&](PeerId& peer) {
        if (!loop.IsInLoopContext()) {
            ++offLoopStarts;
        }
        while (peer.QueueLength() > 0) {
            // The cast holds because this test sends no other message type.
            sent.push_back(std::static_pointer_cast<HaveMessage>(peer.Dequeue())->PieceIndex());
        }
        peer.SetProcessingQueue(false);
    };
    auto id = std::make_shared<PeerId>(PeerTest::MakePeer("tcp://127.0.0.1:6881"), &torrent);
    id->SetConnection(std::make_shared<PeerTest::FakeConnection>());

    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop variable changes while the
        // threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Gives each message its own number: thread 3 at step 5 sends 605, and all lie
                // between 0 and 1599.
                id->SendMessage(std::make_shared<HaveMessage>(t * kEach + i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Copies the vector on the loop, so the read can't overlap a write. Each send waited for its
    // work, so after the joins nothing is outstanding.
    std::vector<int> seen = loop.QueueWait([&] { return sent; });
    EXPECT_EQ(offLoopStarts, 0);
    ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
    // A set drops duplicates, so equal sizes mean that no message was sent twice.
    EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), seen.size());
}

TEST(PeerIdsThreaded, CloseConnectionDisposesOnTheLoopAndWaits) {
    MainLoop loop;
    PeerTest::FakeTorrent torrent;
    torrent.loop = [&loop](const std::function<void()>& work) { loop.QueueWait(work); };

    // Notes which thread disposes of it, then lets the fake count the disposal.
    class LoopCheckingConnection : public PeerTest::FakeConnection {
    public:
        explicit LoopCheckingConnection(MainLoop& loop) : loop_(loop) {}
        void Dispose() override {
            onLoop = loop_.IsInLoopContext();
            PeerTest::FakeConnection::Dispose();
        }
        std::atomic<bool> onLoop{false};

    private:
        MainLoop& loop_;
    };
    auto connection = std::make_shared<LoopCheckingConnection>(loop);
    auto id = std::make_shared<PeerId>(PeerTest::MakePeer("tcp://127.0.0.1:6881"), &torrent);
    id->SetConnection(connection);

    std::thread closer([&] { id->CloseConnection(); });
    closer.join();
    // CloseConnection returned: the disposal has happened, on the loop.
    EXPECT_EQ(connection->disposals, 1);
    EXPECT_TRUE(connection->onLoop);
}
