// A torrent's life in a real engine: start on local data (complete, partial, absent, unwritable),
// hash checks, stop during a check, pause, relocation and fast resume.

#include <gtest/gtest.h>

#include <fstream>

#include "engine/client/FastResume.h"
#include "engine/client/IDiskManager.h"
#include "engine/client/disk/MemoryWriter.h"
#include "engine/client/modes/HashingMode.h"
#include "engine/client/tests/EngineTestSupport.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/metainfo/TorrentException.h"
#include "tests/support/TempDir.h"

using namespace EngineTest;
using Zelvano::ArgumentException;
using Zelvano::InvalidOperationException;
using Zelvano::TorrentException;
using Zelvano::Client::FastResume;
using Zelvano::Client::PieceHashedEventArgs;
using Zelvano::Common::BitField;

namespace {

// Gives each test its own folder and engine. The folder is declared before the engine, so it is
// destroyed after it, and TearDown has stopped the torrents by then.
class Lifecycle : public ::testing::Test {
protected:
    void TearDown() override {
        if (engine) {
            // The namespace must be spelled out: inside the class the plain name finds the member
            // function, which takes no argument.
            EngineTest::TearDown(engine);
        }
    }

    // Tests that need a running torrent go through here, since a manager without an engine refuses
    // to start.
    std::shared_ptr<TorrentManager> Registered(const TestTorrent& t, std::optional<std::filesystem::path> folder) {
        auto manager = MakeManager(t, std::move(folder));
        engine->Register(manager);
        return manager;
    }

    Rivulo::Testing::TempDir dir;
    std::shared_ptr<ClientEngine> engine = MakeEngine();
};

// One value per piece, starting at piece 0.
BitField Bits(const std::vector<bool>& bits) { return BitField(bits); }

// Counts the events a torrent raises.
struct PieceEvents {
    // The handlers capture this object, so it must stay where it was built and must not outlive
    // the manager it refers to.
    explicit PieceEvents(TorrentManager& manager) : manager(manager) {
        hashedToken = manager.PieceHashed.Add([this](TorrentManager&, const PieceHashedEventArgs&) { ++hashed; });
        storedToken = manager.PieceStored.Add([this](TorrentManager&, const PieceHashedEventArgs&) { ++stored; });
    }
    // Removing a handler does not recall an event already queued, so the destructor also waits for
    // the strand to run dry before the counters go.
    ~PieceEvents() {
        manager.PieceHashed.Remove(hashedToken);
        manager.PieceStored.Remove(storedToken);
        Eventually([this] { return !manager.Events().Busy(); });
    }
    TorrentManager& manager;
    // Atomic because handlers count on the event strand while the test reads.
    std::atomic<int> hashed{0};
    std::atomic<int> stored{0};
    uint64_t hashedToken = 0;
    uint64_t storedToken = 0;
};

}  // namespace

TEST_F(Lifecycle, StartOnCompleteDataHashesThenSeeds) {
    // The default layout is one file, test.bin, of 5 * 16384 = 81920 bytes in pieces of 16384,
    // hence five pieces. The tests below that pass {} rely on that count.
    const auto t = MakeTorrent({});
    WriteFiles(dir.Path(), t);
    auto manager = Registered(t, dir.Path());
    // Attached before the start, or the first change, from Stopped to Hashing, could be missed.
    StateLog log(*manager);

    manager->Start(false);

    ASSERT_TRUE(WaitForState(*manager, TorrentState::Seeding));
    EXPECT_TRUE(manager->HashChecked());
    EXPECT_TRUE(manager->Complete());
    EXPECT_DOUBLE_EQ(manager->Progress(), 100.0);
    EXPECT_TRUE(manager->GetBitfield().AllTrue());
    EXPECT_TRUE(manager->GetStoredBitfield().AllTrue());
    EXPECT_EQ(manager->QueueOrder(), -1);  // a seeding torrent takes no part in the queue
    // The state is visible before its event has been delivered, so reaching Seeding does not mean
    // that both changes are in the log yet.
    ASSERT_TRUE(Eventually([&] { return log.Changes().size() >= 2; }));
    const auto changes = log.Changes();
    EXPECT_EQ(changes[0], std::make_pair(TorrentState::Stopped, TorrentState::Hashing));
    EXPECT_EQ(changes[1], std::make_pair(TorrentState::Hashing, TorrentState::Seeding));
}

TEST_F(Lifecycle, StartOnPartialDataDownloadsWithTheRightBits) {
    const auto t = MakeTorrent({});
    // Every byte of pieces 1 and 3 is altered on disk, so their hashes cannot match, while the
    // files keep their full length.
    WriteFiles(dir.Path(), t, [](int32_t piece) { return piece != 1 && piece != 3; });
    auto manager = Registered(t, dir.Path());

    manager->Start(false);

    ASSERT_TRUE(WaitForState(*manager, TorrentState::Downloading));
    EXPECT_TRUE(manager->HashChecked());
    EXPECT_EQ(manager->GetBitfield(), Bits({true, false, true, false, true}));
    EXPECT_EQ(manager->GetStoredBitfield(), Bits({true, false, true, false, true}));
    // The only file spans the whole torrent, so its bits equal the torrent's.
    EXPECT_EQ(manager->GetFileBitfields().at(0), Bits({true, false, true, false, true}));
    // Three good pieces of five.
    EXPECT_DOUBLE_EQ(manager->Progress(), 60.0);
    EXPECT_FALSE(manager->Complete());
    EXPECT_EQ(manager->QueueOrder(), 0);
}

TEST_F(Lifecycle, MultiFileTorrentSharesAPieceBetweenFiles) {
    TorrentLayout layout;
    // 50000 bytes make four pieces, the last only 848 bytes long. The first file ends at byte
    // 19999, inside piece 1, so it touches pieces 0 and 1, and the second touches pieces 1 to 3.
    // Each file's bits start at its own first piece.
    layout.files = {{"a.bin", 20000}, {"b.bin", 30000}};
    const auto t = MakeTorrent(layout);
    WriteFiles(dir.Path(), t);
    auto manager = Registered(t, dir.Path());

    manager->Start(false);

    ASSERT_TRUE(WaitForState(*manager, TorrentState::Seeding));
    const auto files = manager->GetFileBitfields();
    ASSERT_EQ(files.size(), 2u);
    // Piece 1 (bytes 16384..32767) is in both files.
    EXPECT_EQ(files[0], Bits({true, true}));
    EXPECT_EQ(files[1], Bits({true, true, true}));
}

TEST_F(Lifecycle, StartWithoutSaveFolderFails) {
    const auto t = MakeTorrent({});
    auto manager = Registered(t, std::nullopt);

    manager->Start(false);

    // Read without a wait: the missing folder must be noticed before the blocking Start returns.
    EXPECT_EQ(manager->State(), TorrentState::Error);
    const auto error = manager->Error();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Reason(), Zelvano::Client::Reason::WriteFailure);
    try {
        // The error carries the original exception, and rethrowing it is how its type can be
        // checked. An exception of another type would leave the test body and fail it.
        std::rethrow_exception(error->Exception());
    } catch (const Zelvano::Client::InvalidSaveFolderException& e) {
        // A torrent with a single file is named after that file, not after the layout's name
        // field.
        EXPECT_EQ(e.TorrentName(), "test.bin");
        EXPECT_STREQ(e.what(), "");
    }
    EXPECT_EQ(manager->QueueOrder(), -1);

    // Stop clears the error and goes straight to Stopped.
    manager->Stop();
    EXPECT_EQ(manager->State(), TorrentState::Stopped);
    EXPECT_FALSE(manager->Error().has_value());
}

TEST_F(Lifecycle, BlockedFolderHashesToNothingThenFailsAtTheFirstWrite) {
    // CI runs as root: a folder below a regular file cannot be made by anyone.
    { std::ofstream(dir / "blocker") << "x"; }
    const auto t = MakeTorrent({});
    auto manager = Registered(t, dir / "blocker" / "data");

    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Downloading));
    // Files that cannot be opened count as missing pieces during the check, so the torrent goes on
    // to download and no error shows yet.
    EXPECT_TRUE(manager->GetBitfield().AllFalse());
    EXPECT_DOUBLE_EQ(manager->Progress(), 0.0);

    std::vector<uint8_t> block(16384, 1);
    // -1 means no answer so far; the callback turns it into 1 or 0. It holds a reference to this
    // local, so the wait below must come before the end of the test.
    std::atomic<int> result{-1};
    engine->DiskManager().QueueWrite(manager, 0, block, static_cast<int32_t>(block.size()),
                                     [&](bool successful) { result = successful ? 1 : 0; });
    ASSERT_TRUE(Eventually([&] { return result.load() != -1; }));
    EXPECT_EQ(result.load(), 0);
    // The callback's answer and the change of state are separate effects of the failed write, so
    // each gets its own wait.
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Error));
    ASSERT_TRUE(manager->Error().has_value());
    EXPECT_EQ(manager->Error()->Reason(), Zelvano::Client::Reason::WriteFailure);
}

TEST_F(Lifecycle, InjectedWriteFailureEndsInError) {
    auto writer = std::make_shared<HookedWriter>();
    // Thrown before the inner writer is reached, so nothing lands on disk.
    writer->beforeWrite = [](const auto&, int64_t) { throw std::runtime_error("injected"); };
    // The fixture has already made an engine. It is disposed here because TearDown handles only
    // the one the member holds at the end.
    engine->Dispose();
    engine = MakeEngine({}, writer);
    const auto t = MakeTorrent({});
    auto manager = Registered(t, dir.Path());
    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Downloading));

    std::vector<uint8_t> block(100, 1);
    // With no callback to receive the failure, the Error state is the only sign of it.
    engine->DiskManager().QueueWrite(manager, 0, block, 100, nullptr);

    ASSERT_TRUE(WaitForState(*manager, TorrentState::Error));
    EXPECT_EQ(manager->Error()->Reason(), Zelvano::Client::Reason::WriteFailure);
}

TEST_F(Lifecycle, StoppingFromTheErrorStateRunsTheDiskStop) {
    // A write cache in front of the disk, so that accepted blocks wait in memory.
    auto disk = std::make_shared<HookedWriter>();
    // The capacity of 1 MiB is 64 times the block written below, so the block has no need to leave
    // memory for lack of room.
    auto cache = std::make_shared<Zelvano::Client::PieceWriters::MemoryWriter>(disk, 1 << 20);
    engine->Dispose();
    engine = MakeEngine({}, cache);
    const auto t = MakeTorrent({});
    auto manager = Registered(t, dir.Path());
    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Downloading));

    std::atomic<int> result{-1};
    std::vector<uint8_t> block(16384, 7);
    engine->DiskManager().QueueWrite(manager, 0, block, 16384, [&](bool ok) { result = ok ? 1 : 0; });
    ASSERT_TRUE(Eventually([&] { return result.load() != -1; }));
    ASSERT_EQ(result.load(), 1);
    // Without this the test could pass for the wrong reason: a block already on disk would leave
    // the stop nothing to clear.
    ASSERT_EQ(cache->Used(), 16384) << "the block went past the cache";

    // Sets the error by hand, so the disk itself still works and the cached block could be written
    // out.
    manager->SetError(Zelvano::Client::Reason::WriteFailure, std::make_exception_ptr(std::runtime_error("injected")));
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Error));
    manager->Stop();
    EXPECT_EQ(manager->State(), TorrentState::Stopped);
    EXPECT_FALSE(manager->Error().has_value());
    // The disk stop runs in order on the disk: a flush of another piece queued after it finds it
    // done.
    std::atomic<int> flushed{-1};
    // The cached block belongs to piece 0, so a flush of piece 4 does not account for its leaving
    // the cache. The callback marks the point in the disk's order at which the stop has been
    // carried out.
    engine->DiskManager().QueueFlush(manager, 4, [&](bool ok) { flushed = ok ? 1 : 0; });
    ASSERT_TRUE(Eventually([&] { return flushed.load() != -1; }));
    EXPECT_EQ(cache->Used(), 0) << "the stop left the torrent's blocks in the cache";

    // The user deletes the files; nothing written out later brings them back.
    const auto file = dir.Path() / t.files[0].first;
    // The stop may or may not have written the file. Removing one that does not exist returns
    // false and does not throw, so both cases go on.
    std::filesystem::remove(file);
    engine->Unregister(manager);
    // If a block were still held for the torrent, this would be the moment that wrote it and made
    // the file again.
    engine->Dispose();  // writes out whatever is still cached
    EXPECT_FALSE(std::filesystem::exists(file)) << "a stopped torrent's file was created again";
}

TEST_F(Lifecycle, StopDuringHashCheckEndsTheCheckEarlyAndFreesTheEngineForTheNext) {
    auto writer = std::make_shared<HookedWriter>();
    Gate gate;
    // Lets the reads of pieces 0 and 1 through and holds those from byte 32768, the start of piece
    // 2. This fixes how far the check has come when the stop arrives.
    writer->beforeRead = [&](const auto&, int64_t offset) {
        if (offset >= 2 * 16384) {
            gate.Wait();
        }
    };
    engine->Dispose();
    engine = MakeEngine({}, writer);
    const auto t = MakeTorrent({});
    WriteFiles(dir.Path(), t);
    auto manager = Registered(t, dir.Path());
    PieceEvents events(*manager);

    manager->Start(false);
    // One reader at the gate means the check is in the middle of piece 2, so the stop below meets
    // a hash in progress.
    ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
    EXPECT_EQ(manager->State(), TorrentState::Hashing);

    manager->Stop();
    EXPECT_EQ(manager->State(), TorrentState::Stopping);
    // The stop waits for the hash that is out.
    ASSERT_TRUE(WaitForTicks(*engine, 3));
    // Three more ticks give the engine the chance to finish the stop too early. It must still be
    // waiting, because the held read has not returned.
    EXPECT_EQ(manager->State(), TorrentState::Stopping);
    gate.Open();

    ASSERT_TRUE(WaitForState(*manager, TorrentState::Stopped));
    EXPECT_FALSE(manager->HashChecked());
    // Piece 2 is good on disk and its read finishes once the gate opens, yet it is not counted:
    // only what was checked before the stop remains.
    EXPECT_EQ(manager->GetBitfield(), Bits({true, true, false, false, false}));
    EXPECT_EQ(manager->GetStoredBitfield(), Bits({true, true, false, false, false}));
    // The pieces never looked at are reported in one pass, not one event each.
    ASSERT_TRUE(Eventually([&] { return events.hashed.load() == 2; }));
    ASSERT_TRUE(Eventually([&] { return !manager->Events().Busy(); }));
    // Asked again after the strand has run dry, since the first wait ends as soon as the count is
    // 2 and would miss a third event close behind.
    EXPECT_EQ(events.hashed.load(), 2);

    // The one-check-at-a-time token went back: another torrent checks at once.
    TorrentLayout other;
    // Another seed and file name give a different info hash and keep the two torrents' files apart
    // in the shared folder.
    other.seed = 99;
    other.files = {{"other.bin", 3 * 16384}};
    const auto t2 = MakeTorrent(other);
    WriteFiles(dir.Path(), t2);
    auto second = Registered(t2, dir.Path());
    second->HashCheck(false);
    // The third piece of this file also starts at 32768 and so passes through the hook, where the
    // gate is now open.
    ASSERT_TRUE(Eventually([&] { return second->HashChecked(); }));
    ASSERT_TRUE(WaitForState(*second, TorrentState::Stopped));
    EXPECT_TRUE(second->GetBitfield().AllTrue());
}

TEST_F(Lifecycle, HashCheckWithoutAutostartEndsStoppedAndRefusesWhileRunning) {
    const auto t = MakeTorrent({});
    WriteFiles(dir.Path(), t, [](int32_t piece) { return piece != 4; });
    auto manager = Registered(t, dir.Path());
    StateLog log(*manager);

    manager->HashCheck(false);

    // Stopped is also the state before the check begins, so the log must have seen Hashing first;
    // otherwise the wait could end before any work was done.
    ASSERT_TRUE(Eventually([&] { return log.Saw(TorrentState::Hashing) && manager->State() == TorrentState::Stopped; }));
    EXPECT_TRUE(manager->HashChecked());
    EXPECT_EQ(manager->GetBitfield(), Bits({true, true, true, true, false}));

    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Downloading));
    // The count taken next must already include this event. Were it still on its way, it would
    // later look like a change caused by the refused check.
    ASSERT_TRUE(Eventually([&] { return log.Saw(TorrentState::Downloading); }));
    const auto before = log.Changes().size();
    // A running torrent is not checked, and nobody is told.
    manager->HashCheck(false);
    // Nothing happening cannot be waited for directly, so the engine gets two whole ticks and the
    // events time to drain before the comparison.
    ASSERT_TRUE(Settled(*engine, *manager));
    EXPECT_EQ(manager->State(), TorrentState::Downloading);
    EXPECT_EQ(log.Changes().size(), before);
}

TEST_F(Lifecycle, CheckedTorrentWhoseFilesWentAwayIsCheckedAgain) {
    const auto t = MakeTorrent({});
    WriteFiles(dir.Path(), t);
    auto manager = Registered(t, dir.Path());
    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Seeding));
    manager->Stop();
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Stopped));
    // Taken while the data was complete, so the record claims all five pieces.
    const auto record = manager->SaveFastResume();
    engine->Unregister(manager);

    // A new manager for the same torrent, its record loaded, but the data deleted meanwhile.
    std::filesystem::remove(dir / "test.bin");
    // The random data depends only on the layout's seed, so a second MakeTorrent({}) yields the
    // same bytes and info hash, and the saved record fits it.
    auto restarted = Registered(MakeTorrent({}), dir.Path());
    restarted->LoadFastResume(record);
    // Loading trusts the record and does not notice the deleted file; the start below is what
    // finds it gone.
    ASSERT_TRUE(restarted->HashChecked());
    StateLog log(*restarted);
    restarted->Start(false);
    ASSERT_TRUE(WaitForState(*restarted, TorrentState::Downloading));
    // State events reach the log after the state itself: wait for the last one, which comes after
    // the check's.
    ASSERT_TRUE(Eventually([&] { return log.Saw(TorrentState::Downloading); }));
    EXPECT_TRUE(log.Saw(TorrentState::Hashing));
    // The fresh check replaces the bits from the record, which would otherwise have the torrent
    // seed data it no longer has.
    EXPECT_TRUE(restarted->GetBitfield().AllFalse());
}

TEST_F(Lifecycle, FastResumeSkipsTheCheckAfterARestart) {
    const auto t = MakeTorrent({});
    WriteFiles(dir.Path(), t, [](int32_t piece) { return piece != 2; });
    auto manager = Registered(t, dir.Path());
    // Before any check there is nothing true to save. The exception arrives here as itself, not
    // wrapped as the one from the blocking load is.
    EXPECT_THROW(manager->SaveFastResume(), InvalidOperationException);
    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Downloading));

    const auto record = manager->SaveFastResume();
    EXPECT_EQ(record->Bitfield(), manager->GetStoredBitfield());
    EXPECT_EQ(record->Infohash(), manager->InfoHash());
    // The record is a copy: later changes leave it alone.
    OnLoop([&] { manager->SetStoredRange(2, 2, true); });
    // Piece 2 was marked as stored only after the record was taken, so the record must still show
    // it as missing.
    EXPECT_FALSE(record->Bitfield().Get(2));

    // Through its bencoded form, as the app stores it.
    const auto stored = FastResume(*record->Encode());
    manager->Stop();
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Stopped));
    engine->Unregister(manager);

    auto restarted = Registered(MakeTorrent({}), dir.Path());
    PieceEvents events(*restarted);
    StateLog log(*restarted);
    restarted->LoadFastResumeAsync(std::make_shared<FastResume>(stored)).Get();
    EXPECT_TRUE(restarted->HashChecked());
    // Piece 2 is missing here too: the change made to the old manager after saving did not travel
    // with the record.
    EXPECT_EQ(restarted->GetBitfield(), Bits({true, true, false, true, true}));
    EXPECT_EQ(restarted->GetStoredBitfield(), Bits({true, true, false, true, true}));
    EXPECT_EQ(restarted->GetFileBitfields().at(0), Bits({true, true, false, true, true}));
    // Four pieces of five.
    EXPECT_DOUBLE_EQ(restarted->Progress(), 80.0);

    restarted->Start(false);
    ASSERT_TRUE(WaitForState(*restarted, TorrentState::Downloading));
    ASSERT_TRUE(Settled(*engine, *restarted));
    // Tested only after Settled, so a late Hashing event would already be in the log. Going
    // straight to Downloading is the point of the record.
    EXPECT_FALSE(log.Saw(TorrentState::Hashing));
    // Loading is one operation: no event per piece.
    EXPECT_EQ(events.hashed.load(), 0);
    EXPECT_EQ(events.stored.load(), 0);
}

TEST_F(Lifecycle, FastResumeIsRefusedOnMismatchAndWhileRunning) {
    const auto t = MakeTorrent({});
    WriteFiles(dir.Path(), t);
    auto manager = Registered(t, dir.Path());

    TorrentLayout other;
    other.seed = 5;
    // Each record is wrong in one way only: this one has the right five bits but another torrent's
    // hash, the next has the right hash but four bits for five pieces.
    const auto foreign = std::make_shared<FastResume>(MakeTorrent(other).torrent->InfoHash(), BitField(5));
    const auto shorter = std::make_shared<FastResume>(t.torrent->InfoHash(), BitField(4));
    for (const auto& record : {foreign, shorter}) {
        try {
            // The task form hands back the ArgumentException itself, so its message and parameter
            // name can be read directly.
            manager->LoadFastResumeAsync(record).Get();
            ADD_FAILURE() << "a record of another torrent was loaded";
        } catch (const ArgumentException& e) {
            EXPECT_STREQ(e.what(), "The fast resume data does not match this torrent");
            EXPECT_EQ(e.ParamName(), "fastResumeData");
        }
    }
    // A refused record must leave no trace, not even the mark that the torrent was checked.
    EXPECT_FALSE(manager->HashChecked());

    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Seeding));
    try {
        // This record matches the torrent, so the running state is the only ground for refusing
        // it.
        manager->LoadFastResume(std::make_shared<FastResume>(t.torrent->InfoHash(), BitField(5)));
        ADD_FAILURE() << "loaded into a running torrent";
    } catch (const TorrentException& e) {
        // A blocking form wraps the loop's failure.
        EXPECT_STREQ(e.what(), "Exception in mainloop");
        try {
            std::rethrow_exception(e.InnerException());
        } catch (const InvalidOperationException& inner) {
            EXPECT_STREQ(inner.what(), "Can only load FastResume when the torrent is stopped");
        }
    }
    // The refused record had every bit clear. Had it been applied before the refusal, the seeding
    // torrent would have lost its pieces.
    EXPECT_TRUE(manager->GetBitfield().AllTrue());
}

TEST_F(Lifecycle, PauseKeepsTheTorrentAndStartResumesIt) {
    const auto t = MakeTorrent({});
    // No files are written in this test, so the check finds nothing and the torrent goes to
    // Downloading.
    auto manager = Registered(t, dir.Path());
    manager->Pause();  // stopped: nothing
    EXPECT_EQ(manager->State(), TorrentState::Stopped);

    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Downloading));
    // Get returns once the pause is done, so the state can be read without polling.
    manager->PauseAsync().Get();
    EXPECT_EQ(manager->State(), TorrentState::Paused);
    EXPECT_TRUE(manager->IsPaused());
    // While paused the limiter refuses even the smallest request; after the restart the same
    // request passes.
    EXPECT_FALSE(manager->DownloadLimiter().TryProcess(1));

    manager->StartAsync(false).Get();
    EXPECT_EQ(manager->State(), TorrentState::Downloading);
    EXPECT_FALSE(manager->IsPaused());
    EXPECT_TRUE(manager->DownloadLimiter().TryProcess(1));
}

TEST_F(Lifecycle, StartOnARunningTorrentAndStopOnAStoppingOneChangeNothing) {
    const auto t = MakeTorrent({});
    WriteFiles(dir.Path(), t);
    auto manager = Registered(t, dir.Path());
    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Seeding));
    StateLog log(*manager);
    manager->Start(false);
    manager->Start(true);
    ASSERT_TRUE(Settled(*engine, *manager));
    EXPECT_TRUE(log.Changes().empty());

    // Both stops run as one piece of work on the loop, so no tick can complete the first before
    // the second is made. The mode must be the same after the second, which shows that the stop
    // did not begin anew.
    OnLoop([&] {
        manager->Stop();
        const auto mode = manager->Mode();
        manager->Stop();  // already stopping
        EXPECT_EQ(manager->Mode(), mode);
    });
}

TEST_F(Lifecycle, RelocateMovesTheFilesWithoutHoldingTheLoop) {
    const auto t = MakeTorrent({});
    const auto from = dir / "from";
    const auto to = dir / "to";
    // The data starts below "from", so a relocation has a real file to move and not just a new
    // path to record.
    WriteFiles(from, t);
    std::filesystem::create_directories(to);  // a folder the user picked exists
    auto writer = std::make_shared<HookedWriter>();
    engine->Dispose();
    engine = MakeEngine({}, writer);
    auto manager = Registered(t, from);
    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Seeding));

    // The move is held (as a slow copy across file systems would hold it) while the loop must
    // stay free.
    Gate gate;
    // Set before the relocation is asked for, so the first move already meets it.
    writer->beforeMove = [&](const auto&) { gate.Wait(); };
    auto task = manager->RelocateAsync(to, "renamed");
    ASSERT_TRUE(Eventually([&] { return manager->IsPaused(); }));
    // Were the loop itself doing the move, this call would hang and never give its answer.
    EXPECT_EQ(OnLoop([] { return 42; }), 42);  // the loop answers during the move
    EXPECT_FALSE(task.IsCompleted());
    ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
    // Pausing for the move is kept apart from the state: IsPaused is true while the state still
    // says Seeding.
    EXPECT_EQ(OnLoop([&] { return manager->State(); }), TorrentState::Seeding);
    gate.Open();
    task.Get();

    EXPECT_FALSE(manager->IsPaused());
    EXPECT_EQ(manager->GetSaveFolder(), to);
    // The new name changes only what the torrent is called; the file keeps the name test.bin in
    // the new folder.
    EXPECT_EQ(manager->ToString(), "renamed");
    EXPECT_TRUE(std::filesystem::exists(to / "test.bin"));
    EXPECT_FALSE(std::filesystem::exists(from / "test.bin"));

    // The same path again moves nothing and still takes the folder.
    manager->Relocate(to, "");
    EXPECT_EQ(manager->GetSaveFolder(), to);
    EXPECT_TRUE(std::filesystem::exists(to / "test.bin"));
}

TEST_F(Lifecycle, UnregisteredTorrentRefusesTheLifecycle) {
    const auto t = MakeTorrent({});
    // Made without Registered on purpose, so the manager belongs to no engine.
    auto manager = MakeManager(t, dir.Path());
    try {
        manager->Start(false);
        ADD_FAILURE();
    } catch (const TorrentException& e) {
        try {
            // The blocking form wraps the failure from the loop, so the real reason is found in
            // the inner exception.
            std::rethrow_exception(e.InnerException());
        } catch (const TorrentException& inner) {
            EXPECT_STREQ(inner.what(), "This manager has not been registed with an Engine");
        }
    }
    // The task form completes with the failure.
    auto task = manager->StartAsync(false);
    // The call to StartAsync itself does not throw; the failure waits in the task, comes out at
    // Get and still shows in IsFaulted afterwards.
    EXPECT_THROW(task.Get(), TorrentException);
    EXPECT_TRUE(task.IsFaulted());
}
