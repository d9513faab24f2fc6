// The hashing, stopping, stopped and error modes in a real engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "engine/client/modes/DownloadMode.h"
#include "engine/client/modes/HashingMode.h"
#include "engine/client/modes/IdleModes.h"
#include "engine/client/tests/EngineTestSupport.h"
#include "engine/tracker/TrackerManager.h"
#include "platform/core/Clock.h"
#include "tests/support/TempDir.h"

using namespace EngineTest;
using Zelvano::Client::HashingMode;
using Zelvano::Client::StoppingMode;
using Zelvano::Common::BitField;
using Zelvano::Common::TorrentEvent;
using Zelvano::Common::TrackerState;

namespace {

// A default engine exists from the start. A test that needs the hooked writer or the manual clock
// replaces it through UseEngine, which has to come before Registered, because managers are
// registered with the current engine.
class Modes : public ::testing::Test {
protected:
    void TearDown() override { EngineTest::TearDown(engine); }

    // An engine whose waits are measured on a manual clock and whose reads can be held.
    void UseEngine(bool manualClock) {
        engine->Dispose();
        ClientEngine::Options options;
        if (manualClock) {
            // The engine gets a pointer to the fixture's clock, so the clock must outlive it.
            options.Clock = &clock;
        }
        engine = MakeEngine(options, writer);
    }

    // The files are written before the manager is registered, so a later hash check finds every
    // piece good. With writeData false nothing is put on disk.
    std::shared_ptr<TorrentManager> Registered(const TorrentLayout& layout, bool writeData = true) {
        const auto t = MakeTorrent(layout);
        if (writeData) {
            WriteFiles(dir.Path(), t);
        }
        auto manager = MakeManager(t, dir.Path());
        engine->Register(manager);
        return manager;
    }

    // The seed also names the file, so torrents with different seeds can share the directory. The
    // length is a multiple of 16384: five pieces make 81920 bytes, and zero pieces an empty file.
    static TorrentLayout Layout(uint32_t seed, int pieces = 5, std::vector<std::vector<std::string>> tiers = {}) {
        TorrentLayout layout;
        layout.seed = seed;
        layout.files = {{"m" + std::to_string(seed) + ".bin", pieces * 16384}};
        layout.tiers = std::move(tiers);
        return layout;
    }

    // Members are destroyed in reverse order, so the engine goes before the writer, the clock and
    // the directory it uses.
    Rivulo::Testing::TempDir dir;
    Rivulo::Platform::ManualClock clock;
    std::shared_ptr<HookedWriter> writer = std::make_shared<HookedWriter>();
    std::shared_ptr<ClientEngine> engine = MakeEngine();
};

// Gives null when the manager is in another mode, so the callers use it only once they know that
// hashing is under way.
std::shared_ptr<HashingMode> Hashing(TorrentManager& manager) {
    return OnLoop([&] { return std::dynamic_pointer_cast<HashingMode>(manager.Mode()); });
}

}  // namespace

TEST_F(Modes, OneHashCheckAtATime) {
    Gate gate;
    // Only the first torrent's file is held. The second could read freely, so if it makes no
    // progress, that is because it waits for its turn.
    writer->beforeRead = [&](const auto& file, int64_t) {
        if (file->Path() == "m1.bin") {
            gate.Wait();
        }
    };
    UseEngine(false);
    auto first = Registered(Layout(1));
    auto second = Registered(Layout(2));
    first->HashCheck(false);
    // The first check must be inside a read before the second is requested, or it would not be
    // certain which of them holds the turn.
    ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
    second->HashCheck(true);
    ASSERT_TRUE(WaitForState(*second, TorrentState::Hashing));

    // The second waits for its turn, ticks included.
    engine->Start();
    const auto tick = engine->TickCount();
    // Two more ticks are awaited because one may already have been running when the count was
    // read. At least one full tick then falls after it.
    ASSERT_TRUE(Eventually([&] { return engine->TickCount() >= tick + 2; }));
    // Index -1 means that no piece has been started.
    EXPECT_EQ(Hashing(*second)->Index(), -1);

    gate.Open();
    ASSERT_TRUE(WaitForState(*first, TorrentState::Stopped));
    EXPECT_TRUE(first->HashChecked());
    // On its next tick the second starts, and starts the torrent at the end (autostart).
    ASSERT_TRUE(WaitForState(*second, TorrentState::Seeding));
    EXPECT_TRUE(second->HashChecked());
}

TEST_F(Modes, ResumeHashingContinuesAfterThePiecesFoundGood) {
    Gate gate;
    std::mutex mutex;
    std::vector<int64_t> offsets;
    writer->beforeRead = [&](const auto&, int64_t offset) {
        {
            // The inner block releases the lock before the gate. Waiting with the mutex held would
            // block every other read that wants to record its offset.
            std::lock_guard lock(mutex);
            offsets.push_back(offset);
        }
        // 3 * 16384 is the start of piece 3, so pieces 0 to 2 are already found good when the
        // check is held.
        if (offset == 3 * 16384) {
            gate.Wait();
        }
    };
    UseEngine(false);
    auto manager = Registered(Layout(3));
    manager->Start(false);
    ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));

    manager->Start(false);  // resume false while hashing: nothing changes
    EXPECT_EQ(Hashing(*manager)->Index(), 3);
    manager->Start(true);   // continues from the first piece not found good
    // Opened only after the resume, so that the read held at piece 3 belongs to the interrupted
    // check and the resumed one has to read that piece again.
    gate.Open();
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Seeding));

    std::lock_guard lock(mutex);
    // Pieces 0-2 read once; piece 3 read again after the resume, then 4.
    EXPECT_EQ(std::count(offsets.begin(), offsets.end(), 0), 1);
    EXPECT_EQ(std::count(offsets.begin(), offsets.end(), 3 * 16384), 2);
    EXPECT_EQ(std::count(offsets.begin(), offsets.end(), 4 * 16384), 1);
}

TEST_F(Modes, PiecesWhoseFilesAreMissingFailWithoutARead) {
    std::mutex mutex;
    std::vector<std::pair<std::string, int64_t>> reads;
    writer->beforeRead = [&](const auto& file, int64_t offset) {
        std::lock_guard lock(mutex);
        reads.emplace_back(file->Path(), offset);
    };
    UseEngine(false);
    // Pieces of 16 KiB: a.bin holds 0-1, b.bin 2 and half of 3, c.bin the rest of 3 and 4-5.
    TorrentLayout layout;
    layout.seed = 9;
    layout.name = "gaps";
    // The sizes add up to 98304 bytes, or six pieces. b.bin covers bytes 32768 to 57343: all of
    // piece 2 and the first 8192 bytes of piece 3, which runs from 49152 to 65535.
    layout.files = {{"a.bin", 32768}, {"b.bin", 24576}, {"c.bin", 40960}};
    auto manager = Registered(layout);
    const auto root = std::filesystem::exists(dir.Path() / "gaps") ? dir.Path() / "gaps" : dir.Path();
    // remove returns true only if the file was there, so this also confirms that root is the right
    // directory.
    ASSERT_TRUE(std::filesystem::remove(root / "b.bin"));
    std::vector<int32_t> hashed;
    const auto token = manager->PieceHashed.Add([&](TorrentManager&, const Zelvano::Client::PieceHashedEventArgs& e) {
        std::lock_guard lock(mutex);
        hashed.push_back(e.PieceIndex());
    });
    manager->HashCheck(false);
    // Stopped alone is not enough, as the torrent may still be in that state before the check
    // begins.
    ASSERT_TRUE(Eventually([&] { return manager->HashChecked() && manager->State() == TorrentState::Stopped; }));
    manager->PieceHashed.Remove(token);
    const auto bits = OnLoop([&] { return manager->Bitfield(); });
    EXPECT_EQ((std::vector<bool>{bits.Get(0), bits.Get(1), bits.Get(2), bits.Get(3), bits.Get(4), bits.Get(5)}),
              (std::vector<bool>{true, true, false, false, true, true}));
    // Every piece is reported, in order; the one only in the missing file is never read, the one
    // that spans it and a present file is.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return hashed.size() == 6u;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(hashed, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    // Offset 16384 in b.bin is where piece 3 begins. This read is attempted although the file is
    // missing, because the piece also has data in c.bin.
    EXPECT_EQ(std::count(reads.begin(), reads.end(), std::make_pair(std::string("b.bin"), int64_t{16384})), 1);
    // Piece 4 starts at byte 65536 and c.bin at 57344, which gives the offset 8192.
    EXPECT_EQ(std::count(reads.begin(), reads.end(), std::make_pair(std::string("c.bin"), int64_t{8192})), 1);
    for (const auto& [path, offset] : reads) {
        // Offsets below 16384 in b.bin belong to piece 2, which lies wholly in the missing file.
        EXPECT_FALSE(path == "b.bin" && offset < 16384) << path << " at " << offset;
    }
}

TEST_F(Modes, ZeroPieceTorrentCompletesAtOnce) {
    TorrentLayout layout = Layout(4, 0);
    std::shared_ptr<TorrentManager> manager;
    try {
        manager = Registered(layout, false);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "metainfo of length 0 is refused: " << e.what();
    }
    manager->HashCheck(false);
    // The check is marked done on the loop just before the mode becomes Stopped: wait for both.
    ASSERT_TRUE(Eventually([&] { return manager->HashChecked() && manager->State() == TorrentState::Stopped; }))
        << static_cast<int>(manager->State());
}

TEST_F(Modes, StoppingGivesUpOnASilentTrackerAfterTenSeconds) {
    UseEngine(true);
    FakeTrackers::Instance();
    const std::string uri = "fake://silent.test/announce";
    auto manager = Registered(Layout(5, 5, {{uri}}));
    auto tracker = FakeTrackers::Instance().Find(uri);
    ASSERT_TRUE(tracker);
    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Seeding));
    // A tracker in this state is sent the stop event. The offline test below shows the other case.
    tracker->SetState(TrackerState::Ok);
    // This count is also the index of the next request, so it names the stop announce when the
    // late reply is given further down.
    const auto announced = tracker->Requests().size();

    manager->Stop();
    EXPECT_EQ(manager->State(), TorrentState::Stopping);
    ASSERT_EQ(tracker->Requests().size(), announced + 1);
    EXPECT_EQ(tracker->Requests().back().event, TorrentEvent::Stopped);
    auto stopping = OnLoop([&] { return std::dynamic_pointer_cast<StoppingMode>(manager->Mode()); });
    ASSERT_TRUE(stopping);
    // Files closed, no answer: still stopping after some ticks.
    ASSERT_TRUE(Eventually([&] { return stopping->Handle()->WaitFor(std::chrono::milliseconds(0)); }));
    const auto tick = engine->TickCount();
    // Ticks go on while the manual clock stands still, so any number of them can pass without the
    // announce timing out.
    ASSERT_TRUE(Eventually([&] { return engine->TickCount() >= tick + 2; }));
    EXPECT_EQ(manager->State(), TorrentState::Stopping);

    clock.Advance(StoppingMode::AnnounceTimeout);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Stopped));

    // The late reply finds its handle and changes nothing.
    auto peer = std::make_shared<Zelvano::Client::Peer>(std::vector<uint8_t>{}, Zelvano::Client::Uri("tcp://127.0.0.1:6000"));
    tracker->Complete(announced, true, {peer});
    const auto& handle = tracker->Requests()[announced].id->WaitHandle();
    // Waits until the late reply has been dealt with. Otherwise the peer count below could be 0
    // merely because the reply had not arrived yet.
    ASSERT_TRUE(Eventually([&] { return handle->IsSet(); }));
    EXPECT_EQ(OnLoop([&] { return manager->Peers().AvailablePeers.Count(); }), 0);
}

TEST_F(Modes, StoppingAnOfflineTrackerSendsNoStop) {
    FakeTrackers::Instance();
    const std::string uri = "fake://offline.test/announce";
    auto manager = Registered(Layout(6, 2, {{uri}}));
    auto tracker = FakeTrackers::Instance().Find(uri);
    ASSERT_TRUE(tracker);
    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Seeding));
    tracker->SetState(TrackerState::Offline);
    // Taken after the torrent is seeding, so announces from the start are already included and any
    // increase would come from Stop.
    const auto announced = tracker->Requests().size();
    manager->Stop();
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Stopped));
    EXPECT_EQ(tracker->Requests().size(), announced);
}

TEST_F(Modes, ErrorModeHoldsUntilStop) {
    auto manager = Registered(Layout(7));
    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Seeding));
    manager->SetError(Zelvano::Client::Reason::ReadFailure, std::make_exception_ptr(std::runtime_error("first")));
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Error));
    // A second failure keeps the first.
    manager->SetError(Zelvano::Client::Reason::WriteFailure, std::make_exception_ptr(std::runtime_error("second")));
    // An empty step on the loop acts as a barrier: work queued there by the second SetError has
    // run before the error is read.
    OnLoop([] {});
    ASSERT_TRUE(manager->Error());
    EXPECT_EQ(manager->Error()->Reason(), Zelvano::Client::Reason::ReadFailure);
    EXPECT_EQ(manager->QueueOrder(), -1);
    EXPECT_TRUE(OnLoop([&] { return manager->Mode()->CanHashCheck(); }));
    manager->Stop();
    // Checked without waiting: from the error mode, Stop leads to Stopped by the time it returns,
    // and the stored error is cleared with it.
    EXPECT_EQ(manager->State(), TorrentState::Stopped);
    EXPECT_FALSE(manager->Error());
}
