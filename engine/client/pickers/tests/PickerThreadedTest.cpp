/*
 * Three tests cover the picker code where threads meet. The first moves a window from the test
 * thread while another thread picks, and relies on the picker to keep the two apart. The second
 * lets the test thread stand in for the loop and waits for an event raised on a different thread.
 * The third builds, drives and destroys a manager inside work queued on a real main loop, while
 * other threads read its request count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/core/MainLoop.h"
#include "engine/client/pickers/PickerChains.h"
#include "engine/client/pickers/PieceManager.h"
#include "engine/client/pickers/SlidingWindowPicker.h"
#include "engine/client/pickers/tests/PickerTestSupport.h"

using namespace PickerTest;
using namespace std::chrono_literals;

TEST(SlidingWindowThreads, TheAppMovesTheWindowWhileTheLoopPicks) {
    // The client has every even piece: a start the app asks for always resolves to an odd one.
    auto have = std::make_shared<BitField>(1000);
    for (int i = 0; i < 1000; i += 2) {
        have->Set(i, true);
    }
    Rivulo::Platform::ManualClock clock;
    auto inner = std::make_shared<RecordingPicker>();
    auto picker = std::make_shared<SlidingWindowPicker>(inner, 4);
    // Set before Initialise, so this value is not moved on to a missing piece. 1 is already odd,
    // so even a pick made before the first move passes the check below.
    picker->SetHighPrioritySetStart(1);
    auto peer = MakePeer(1, 1000, clock);
    ConnectedPeerList peers;
    BitField candidates = Range(1000, 0, 999);

    // Installed before the app can move it (a start set earlier would be kept as it was set).
    picker->Initialise(have, {File("a", 0, 999)}, {});
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<int> picks{0};
    std::thread loop([&] {
        while (!stop.load()) {
            // The recorder has no lock: only the loop thread touches `calls` until the join, after
            // which the test thread may read it.
            inner->calls.clear();
            picker->PickPiece(*peer, candidates, peers, 1, 0, 1000);
            // Sizes run from 4 to 7 and End is inclusive, so a window of 7 starting at 501 ends at
            // 507, within the bound.
            const auto& high = inner->calls.front();
            // Every window the loop used started on a missing piece.
            if (high.Start % 2 != 1 || high.End > high.Start + 7) {
                ADD_FAILURE() << "window " << high.Start << "-" << high.End;
                failed.store(true);
                break;
            }
            picks.fetch_add(1);
        }
    });

    for (int i = 0; i < 2000; ++i) {
        // Starts stay below 900, so a missing piece always follows: i = 2 gives 74, which resolves
        // to 75.
        picker->SetHighPrioritySetStart((i * 37) % 900);
        picker->SetHighPrioritySetSize(4 + i % 4);
        (void)picker->HighPrioritySetStart();
        (void)picker->MediumPrioritySetStart();
        (void)picker->MediumPrioritySetSize();
    }
    picker->SetHighPrioritySetSize(4);
    picker->SetHighPrioritySetStart(500);
    // The next pick on the loop resolves the last start to the next missing piece.
    const int before = picks.load();
    // Waits for two picks because one may already have been under way with the old window when the
    // count was read; the second must have begun after both setters. The failed flag ends the wait
    // if the loop has quit, as the count would then stand still.
    while (picks.load() < before + 2 && !failed.load()) {
        std::this_thread::yield();
    }
    stop.store(true);
    loop.join();
    EXPECT_EQ(picker->HighPrioritySetStart(), 501);
    EXPECT_EQ(inner->calls.front().Start, 501);
    EXPECT_EQ(inner->calls.front().End, 504);
}

TEST(PieceManagerThreads, BlockReceivedIsRaisedAwayFromTheLoop) {
    auto torrent = std::make_shared<FakeTorrent>(32768, 8 * 32768);
    PieceManager manager(*torrent);
    auto bitfield = std::make_shared<BitField>(8);
    PickerChains::Layout layout;
    layout.PieceLength = 32768;
    layout.TorrentSize = 8 * 32768;
    layout.Clock = &torrent->clock;
    manager.ChangePicker(PickerChains::CreateStandardPicker(layout), bitfield, {File("a", 0, 7)});
    auto peer = MakePeer(1, 8, torrent->clock);
    peer->BitField()->SetAll(true);
    torrent->peers.Add(peer);

    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<BlockEventArgs> seen;
    std::thread::id handlerThread;
    // The handler runs on another thread, so it stores a copy of the args and its thread id under
    // the mutex, for the test to check later.
    manager.BlockReceived.Add([&](IPieceTorrent& sender, const BlockEventArgs& args) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(&sender, torrent.get());
        seen.emplace(args);
        handlerThread = std::this_thread::get_id();
        arrived.notify_all();
    });

    manager.AddPieceRequests(*peer);
    auto request = std::dynamic_pointer_cast<Messages::MessageBundle>(peer->Dequeue());
    ASSERT_NE(request, nullptr);
    auto first = std::dynamic_pointer_cast<Messages::Standard::RequestMessage>(request->Messages().front());
    auto message = PieceData(first->PieceIndex(), first->StartOffset());
    manager.PieceDataReceived(*peer, message);

    std::unique_lock lock(mutex);
    // The predicate covers an event raised before the wait starts: `seen` is already set, so the
    // missed notification does no harm.
    ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return seen.has_value(); }));
    EXPECT_NE(handlerThread, std::this_thread::get_id());
    EXPECT_EQ(seen->ID(), peer);
    EXPECT_EQ(seen->GetPiece()->Index(), first->PieceIndex());
    EXPECT_EQ(seen->GetBlock().StartOffset(), first->StartOffset());
    EXPECT_TRUE(seen->GetBlock().Received());
    EXPECT_EQ(seen->TorrentManager(), torrent);
}

TEST(PieceManagerThreads, TheRequestCountIsReadThroughTheLoop) {
    Zelvano::Client::MainLoop loop;
    auto torrent = std::make_shared<FakeTorrent>(32768, 8 * 32768);
    // Gives the torrent a way to run work on the loop and wait for it, which is how the reader
    // threads get their count.
    torrent->waitOn = [&loop](const std::function<void()>& work) { loop.QueueWait(work); };
    std::unique_ptr<PieceManager> manager;
    std::shared_ptr<PeerId> peer;
    loop.QueueWait([&] {
        manager = std::make_unique<PieceManager>(*torrent);
        PickerChains::Layout layout;
        layout.PieceLength = 32768;
        layout.TorrentSize = 8 * 32768;
        layout.Clock = &torrent->clock;
        manager->ChangePicker(PickerChains::CreateStandardPicker(layout), std::make_shared<BitField>(8),
                              {File("a", 0, 7)});
        peer = MakePeer(1, 8, torrent->clock);
        peer->BitField()->SetAll(true);
        torrent->peers.Add(peer);
    });

    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const int count = manager->CurrentRequestCount();
                if (count < 0 || count > 2) {
                    bad.fetch_add(1);
                }
            }
        });
    }
    // Each round asks, empties the peer's queue and cancels in one piece of work. Without the
    // cancel the peer would stay at its limit of 2 and later rounds would ask for nothing.
    for (int i = 0; i < 50; ++i) {
        loop.QueueWait([&] {
            manager->AddPieceRequests(*peer);
            while (peer->QueueLength() > 0) {
                peer->Dequeue();
            }
            manager->Picker()->CancelRequests(*peer);
        });
    }
    // The readers use the manager through a reference to the local pointer, so they must end
    // before it is reset.
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(bad.load(), 0);
    // The last round cancelled everything, so this request brings the count from 0 to 2. The
    // manager and peer are then released on the loop that used them, while it still runs.
    loop.QueueWait([&] {
        manager->AddPieceRequests(*peer);
        EXPECT_EQ(manager->CurrentRequestCount(), 2);  // inline on the loop itself
        manager.reset();
        peer.reset();
        torrent->peers.clear();
    });
}
