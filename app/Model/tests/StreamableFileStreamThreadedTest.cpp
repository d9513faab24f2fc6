/*
 * Tests reading a torrent's file as a stream while parts of it are still missing, with a real
 * engine and seeders on loopback addresses. A read of present data answers at once; a read at a
 * missing piece starts the torrent, turns the busy indicator on and waits until the piece passes
 * its hash check or something ends the wait. Seek also steers the download by moving a picker's
 * high-priority window. Most tests take a hash-checked, stopped entry with known gaps, start a
 * read, wait for the indicator and only then add a seeder or end the wait. The last ones cover a
 * whole download and the random-access adapter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>

#include "app/Model/StreamableFileStream.h"
#include "app/Model/StreamableRandomAccessStream.h"
#include "app/Model/TorrentData.h"
#include "app/Model/tests/ModelListSupport.h"
#include "engine/client/ClientEngine.h"
#include "engine/client/TorrentErrors.h"
#include "engine/client/pickers/SlidingWindowPicker.h"
#include "engine/core/EventArgs.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/Torrent.h"
#include "engine/metainfo/TorrentFile.h"
#include "tests/swarm/support/RawPeer.h"

using namespace Rivulo::Model;
using namespace ModelTest;
using Rivulo::Platform::CancellationTokenSource;
using Rivulo::Platform::OperationCanceledException;
using Rivulo::Platform::Task;
using Rivulo::Testing::Eventually;
using Zelvano::Common::Priority;
using Zelvano::Common::TorrentState;

namespace {

// The file boundary falls inside a piece on purpose: 40000 is 2 * 16384 + 7232, so piece 2 carries
// the last 7232 bytes of first.bin and the first 9152 of movie.bin.
constexpr int32_t kPiece = 16384;
// first.bin covers pieces 0-2, movie.bin pieces 2-10 (it starts inside piece 2).
constexpr int64_t kFirstLength = 40000;
// That is 136072 bytes, which makes the torrent 176072 bytes long and its last piece, 10, a short
// one of 12232 bytes. The missing pieces below are odd-numbered, so each gap has a present piece
// on both sides.
constexpr int64_t kMovieLength = 8 * kPiece + 5000;
// Pieces of movie.bin missing from the leecher's copy.
const std::vector<int32_t> kMissing = {3, 5, 7, 9};

// Records the busy indicator's changes.
class RecordingItem final : public IStreamableFileItem {
public:
    // Counts both directions instead of keeping the last state, so a test can tell a single on/off
    // pair from repeated switching.
    void OnRetrievingContentChanged(bool retrieving) override {
        signal.Update([&] {
            (retrieving ? on : off) += 1;
        });
    }
    // Waits on a running total, so a change that came before the call still counts.
    bool WaitOn(int count) {
        return signal.WaitFor([&] { return on >= count; });
    }
    Signal signal;
    int on = 0;   // under signal
    int off = 0;  // under signal
    int On() {
        std::lock_guard lock(signal.Mutex());
        return on;
    }
    int Off() {
        std::lock_guard lock(signal.Mutex());
        return off;
    }
};

// Collects progress reports, which may arrive on another thread than the test's. The handler
// points back at this object, so it has to outlive the read it is given to.
struct Progress {
    std::mutex mutex;
    std::vector<uint32_t> values;
    StreamableFileStream::ProgressHandler Handler() {
        return [this](uint32_t v) {
            std::lock_guard lock(mutex);
            values.push_back(v);
        };
    }
    // Returns a copy made under the lock, so the comparison does not race with a late report.
    std::vector<uint32_t> Values() {
        std::lock_guard lock(mutex);
        return values;
    }
};

// Polls for completion instead of calling Get, so that a read which hangs shows up as a failed
// expectation and does not block the test.
template <typename T>
bool Finished(const Task<T>& task) {
    return Eventually([&] { return task.IsCompleted(); });
}

// Gives null for a task that did not finish as well as for one without an error, so callers have
// to treat null as "did not fail".
template <typename T>
std::exception_ptr FailureOf(const Task<T>& task) {
    EXPECT_TRUE(Finished(task));
    return task.IsCompleted() ? task.Exception() : nullptr;
}

// True if the task failed with E or a type derived from it, since the error is rethrown and caught
// by reference. Success and other errors both give false.
template <typename E, typename T>
bool FailsWith(const Task<T>& task) {
    auto error = FailureOf(task);
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Overwrites torrent-wide piece `piece` in the files below `folder` with `fill`.
void SpoilPiece(const Rivulo::Swarm::GeneratedTorrent& t, const fs::path& folder, int32_t piece, char fill) {
    // The last piece may be short, so the end is capped at the torrent's length. Each file is then
    // cut to its overlap with the piece. Piece 2, for example, spans 32768 to 49152: first.bin
    // would be filled from 32768 to 40000, and movie.bin, which starts at 40000, for its first
    // 9152 bytes.
    const int64_t begin = int64_t{piece} * kPiece;
    const int64_t end = std::min(begin + kPiece, t.totalLength);
    int64_t offset = 0;
    for (size_t i = 0; i < t.files.size(); ++i) {
        const int64_t from = std::max(begin, offset);
        const int64_t to = std::min(end, offset + t.files[i].length);
        if (from < to) {
            // Opening for both input and output keeps the existing content; output alone would
            // truncate the file and lose the other pieces.
            std::fstream f(folder / t.relativePaths[i], std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(from - offset);
            const std::string bytes(static_cast<size_t>(to - from), fill);
            f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        // Has to advance for files without overlap too, because it is the start of the next file
        // within the torrent.
        offset += t.files[i].length;
    }
}

// Sets up a seed folder with full data and a leech folder with the same files minus the pieces in
// kMissing. Tests add seeders themselves, so until then a missing piece has nowhere to come from
// and a waiting read stays waiting.
class StreamableFileStreamTest : public ::testing::Test, public ModelListFixture {
protected:
    void SetUp() override {
        manager = Make();
        // The engine has to be running before TorrentEngine is asked for it in the next step.
        manager->EnsureEngineStartedAsync().Get();
        engine = manager->TorrentEngine();
        spec.name = "show";
        spec.files = {{"first.bin", kFirstLength}, {"movie.bin", kMovieLength}};
        spec.pieceLength = kPiece;
        spec.seed = 7;
        // Generating twice from one spec, seed included, gives both folders the same bytes. The
        // leech copy is then spoiled, so its bad pieces fail the hash check although the files
        // have their full length.
        source = Rivulo::Swarm::Generate(spec, home / "seed" / "show");
        Rivulo::Swarm::Generate(spec, home / "leech" / "show");
        for (int32_t piece : kMissing) {
            SpoilPiece(source, home / "leech" / "show", piece, 'x');
        }
        // Expected bytes are taken from the seed folder, the copy without gaps.
        movieBytes = ReadText(home / "seed" / "show" / source.relativePaths[1]);
        ASSERT_EQ(movieBytes.size(), static_cast<size_t>(kMovieLength));
    }

    // The engine must close its connections while it still exists: stop and unregister first.
    void TearDown() override {
        for (const auto& data : entries) {
            StopAndUnregister(*data);
        }
        for (auto& s : seeders) {
            s->Stop();
        }
        // Waiting for an empty task on the engine's loop lets work queued before it finish while
        // the engine still exists.
        Zelvano::Client::ClientEngine::MakeAsyncTask([] {}).Get();
    }

    // Does nothing more for an entry that has left the engine, so a test may call it and TearDown
    // may then visit the same entry again.
    static void StopAndUnregister(TorrentData& data) {
        if (data.Manager()->Engine()) {
            try {
                data.StopAsync(true).Get();
            } catch (const std::exception&) {  // unregistered meanwhile
            }
        }
        // Waits for the manager to lose its engine, which also covers an entry that something else
        // was just unregistering.
        EXPECT_TRUE(Eventually([&] { return data.Manager()->Engine() == nullptr; }));
    }

    // A registered entry, hash-checked and stopped again (so the missing pieces are known).
    std::shared_ptr<TorrentData> CheckedEntry() {
        auto torrent = Zelvano::Common::Torrent::Load(source.metainfo);
        auto m = Zelvano::Client::TorrentManager::Create(torrent, home / "leech" / "show",
                                                         manager->GetDefaultTorrentSettings());
        auto data = std::make_shared<TorrentData>(m, "", false, false, "show.torrent");
        data->RegisterAsync(engine).Get();
        // Kept for TearDown, which has to stop and unregister the entry even if the test ends
        // early.
        entries.push_back(data);
        // Starting runs the hash check, and reaching Downloading shows that it is over. There are
        // no peers yet, so the gaps stay open. StopAsync(false) then leaves the entry registered,
        // ready for a read to start it again.
        data->StartAsync(false).Get();
        EXPECT_TRUE(Eventually([&] { return data->GetState() == TorrentState::Downloading; }));
        data->StopAsync(false).Get();
        EXPECT_EQ(data->GetState(), TorrentState::Stopped);
        return data;
    }

    // Index 1 is movie.bin. The stream gets whatever `item` points to now, so a test that wants a
    // fresh indicator has to replace `item` before calling this.
    std::shared_ptr<StreamableFileStream> StreamOf(const std::shared_ptr<TorrentData>& data) {
        return std::make_shared<StreamableFileStream>(data->Torrent()->Files()[1], data, item);
    }

    // movie.bin's position of the first byte of torrent piece `piece`.
    static uint64_t At(int32_t piece) { return static_cast<uint64_t>(int64_t{piece} * kPiece - kFirstLength); }

    std::string Movie(uint64_t from, size_t length) const { return movieBytes.substr(from, length); }

    static std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

    Rivulo::Swarm::RawSeeder& AddSeeder(const std::shared_ptr<TorrentData>& data, const fs::path& folder,
                                        const std::string& host) {
        seeders.push_back(std::make_unique<Rivulo::Swarm::RawSeeder>(source, folder, host));
        data->AddPeer(host + ":" + std::to_string(seeders.back()->Port()));
        return *seeders.back();
    }

    // Destruction runs from the bottom up: entries and seeders go before the engine and the
    // manager they worked with.
    std::unique_ptr<TorrentsManager> manager;
    std::shared_ptr<Zelvano::Client::ClientEngine> engine;
    Rivulo::Swarm::TorrentSpec spec;
    Rivulo::Swarm::GeneratedTorrent source;
    std::string movieBytes;
    std::shared_ptr<RecordingItem> item = std::make_shared<RecordingItem>();
    std::vector<std::unique_ptr<Rivulo::Swarm::RawSeeder>> seeders;
    std::vector<std::shared_ptr<TorrentData>> entries;
};

TEST_F(StreamableFileStreamTest, PresentPieceIsReadAtOnceAndTheContractHoldsItsBounds) {
    auto data = CheckedEntry();
    auto stream = StreamOf(data);
    EXPECT_EQ(stream->Size(), static_cast<uint64_t>(kMovieLength));
    // The length comes from the torrent, so setting it has no effect.
    stream->SetSize(5);
    EXPECT_EQ(stream->Size(), static_cast<uint64_t>(kMovieLength));
    EXPECT_TRUE(stream->CanRead());
    EXPECT_FALSE(stream->CanWrite());

    // Piece 2 holds the file's start and is present.
    Progress progress;
    auto bytes = stream->ReadAsync({}, 1000, InputStreamOptions::None, progress.Handler()).Get();
    EXPECT_EQ(Text(bytes), Movie(0, 1000));
    EXPECT_EQ(stream->Position(), 1000u);
    EXPECT_EQ(progress.Values(), (std::vector<uint32_t>{0, 50, 100}));
    EXPECT_EQ(item->On(), 0);
    // Present data is served without starting the torrent or touching its picker.
    EXPECT_EQ(data->GetState(), TorrentState::Stopped);
    EXPECT_EQ(stream->Picker(), nullptr);

    // A read from a present piece into a missing one returns the present part only.
    stream->SetPosition(At(4) + 100);
    bytes = stream->ReadAsync({}, 2 * kPiece, InputStreamOptions::None).Get();
    // 32768 bytes are asked for, but piece 5 is missing, so the answer is the 16384 - 100 = 16284
    // bytes left in piece 4. Callers have to expect short reads.
    EXPECT_EQ(Text(bytes), Movie(At(4) + 100, kPiece - 100));
    EXPECT_EQ(stream->Position(), At(5));

    // At the end: empty; past it: out of range (with progress 100 all the same).
    stream->SetPosition(kMovieLength);
    // The three bytes already in the buffer must not come back as data.
    EXPECT_TRUE(stream->ReadAsync({1, 2, 3}, 10, InputStreamOptions::None).Get().empty());
    stream->SetPosition(kMovieLength + 1);
    Progress failed;
    auto past = stream->ReadAsync({}, 10, InputStreamOptions::None, failed.Handler());
    EXPECT_TRUE(FailsWith<Zelvano::ArgumentOutOfRangeException>(past));
    // The 50 is missing because no data was found; 0 and 100 frame a failed read as well.
    EXPECT_EQ(failed.Values(), (std::vector<uint32_t>{0, 100}));

    // The unsupported calls differ in how they fail: these two throw at the call, while writing
    // and flushing return a task that carries the error.
    EXPECT_THROW(stream->GetInputStreamAt(0), Zelvano::NotSupportedException);
    EXPECT_THROW(stream->GetOutputStreamAt(0), Zelvano::NotSupportedException);
    EXPECT_TRUE(FailsWith<NotImplementedException>(stream->WriteAsync({1})));
    EXPECT_TRUE(FailsWith<NotImplementedException>(stream->FlushAsync()));
    EXPECT_EQ(item->On(), 0);
}

TEST_F(StreamableFileStreamTest, MissingPieceStartsTheTorrentAndReturnsOnceItPasses) {
    auto data = CheckedEntry();
    auto stream = StreamOf(data);
    stream->Seek(At(5) + 10);
    Progress progress;
    // Runs into piece 6, which is present, and on into 7, which is not.
    auto read = stream->ReadAsync({}, 3 * kPiece, InputStreamOptions::None, progress.Handler());
    // Once the indicator is on, the read is known to be waiting. Adding the seeder earlier could
    // let the piece arrive first and the test would prove nothing.
    ASSERT_TRUE(item->WaitOn(1));
    // The entry was stopped and the test does not start it, so the read did.
    ASSERT_TRUE(Eventually([&] { return data->GetState() == TorrentState::Downloading; }));
    EXPECT_FALSE(read.IsCompleted());
    EXPECT_EQ(progress.Values(), (std::vector<uint32_t>{0}));
    AddSeeder(data, home / "seed" / "show", "127.0.0.2");
    const auto bytes = read.Get();
    // Piece 7 may have passed too by now; never beyond what passed.
    ASSERT_GE(bytes.size(), static_cast<size_t>(2 * kPiece - 10));
    EXPECT_EQ(Text(bytes), Movie(At(5) + 10, bytes.size()));
    EXPECT_EQ(stream->Position(), At(5) + 10 + bytes.size());
    EXPECT_EQ(progress.Values(), (std::vector<uint32_t>{0, 50, 100}));
    EXPECT_EQ(item->On(), 1);
    EXPECT_EQ(item->Off(), 1);
}

TEST_F(StreamableFileStreamTest, PieceThatFailsItsCheckDoesNotEndTheWait) {
    auto data = CheckedEntry();
    // The first seeder's copy of piece 5 is corrupt.
    Rivulo::Swarm::Generate(spec, home / "bad" / "show");
    // Spoiling the seeder's files leaves the metainfo in `source` unchanged, so the leecher
    // receives the piece but finds that its hash does not match.
    SpoilPiece(source, home / "bad" / "show", 5, 'z');
    // Shared with the handler: a report already on its way may still run it after removal.
    struct Seen {
        Signal signal;
        bool failed5 = false;
    };
    auto seen = std::make_shared<Seen>();
    const auto token = data->Manager()->PieceHashed.Add(
        [seen](Zelvano::Client::TorrentManager&, const Zelvano::Client::PieceHashedEventArgs& e) {
            if (e.PieceIndex() == 5 && !e.HashPassed()) {
                seen->signal.Update([&] { seen->failed5 = true; });
            }
        });
    auto stream = StreamOf(data);
    stream->Seek(At(5));
    auto read = stream->ReadAsync({}, 100, InputStreamOptions::None);
    ASSERT_TRUE(item->WaitOn(1));
    ASSERT_TRUE(Eventually([&] { return data->GetState() == TorrentState::Downloading; }));
    auto& bad = AddSeeder(data, home / "bad" / "show", "127.0.0.2");
    // Only after the failed check does the next expectation mean something: the read has lived
    // through a bad copy of its piece.
    ASSERT_TRUE(seen->signal.WaitFor([&] { return seen->failed5; }));
    // Stopped before the good seeder joins, so that piece 5 cannot be fetched from the corrupt
    // copy again.
    bad.Stop();
    EXPECT_FALSE(read.IsCompleted());
    AddSeeder(data, home / "seed" / "show", "127.0.0.3");
    EXPECT_EQ(Text(read.Get()), Movie(At(5), 100));
    data->Manager()->PieceHashed.Remove(token);
}

// Each way a waiting read is ended from outside.
TEST_F(StreamableFileStreamTest, WaitEndsWithCancellationWhenStoppedFromOutside) {
    // `end` gets the stream, the token source and the entry, and each case uses just the one it
    // needs to break off the wait.
    struct Case {
        const char* name;
        std::function<void(StreamableFileStream&, CancellationTokenSource&, TorrentData&)> end;
    };
    const std::vector<Case> cases = {
        {"StopStreaming", [](StreamableFileStream& s, CancellationTokenSource&, TorrentData&) { s.StopStreaming(); }},
        {"Dispose", [](StreamableFileStream& s, CancellationTokenSource&, TorrentData&) { s.Dispose(); }},
        {"token", [](StreamableFileStream&, CancellationTokenSource& c, TorrentData&) { c.Cancel(); }},
        {"stop", [](StreamableFileStream&, CancellationTokenSource&, TorrentData& d) { d.StopAsync(false).Get(); }},
        // What the list does before it drops an entry: stop and unregister.
        {"removal", [](StreamableFileStream&, CancellationTokenSource&, TorrentData& d) { d.StopAsync(true).Get(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh indicator for each case, since its counts only grow and the checks below expect
        // exactly one on and one off.
        item = std::make_shared<RecordingItem>();
        auto data = CheckedEntry();
        auto stream = StreamOf(data);
        CancellationTokenSource cancel;
        Progress progress;
        stream->SetPosition(At(5));
        auto read = stream->ReadAsync({9, 9}, 100, InputStreamOptions::None, progress.Handler(), cancel.Token());
        ASSERT_TRUE(item->WaitOn(1));
        // The wait must be under way and the torrent running before it is ended; otherwise the
        // stop cases could act on an entry that has not started yet.
        ASSERT_TRUE(Eventually([&] { return data->GetState() == TorrentState::Downloading; }));
        c.end(*stream, cancel, *data);
        EXPECT_TRUE(FailsWith<OperationCanceledException>(read));
        // Waited for and not read at once, because the indicator may go off slightly after the
        // task completes.
        EXPECT_TRUE(item->signal.WaitFor([&] { return item->off == 1; }));
        EXPECT_EQ(progress.Values(), (std::vector<uint32_t>{0, 100}));
        if (std::string(c.name) == "Dispose") {
            // Even a present piece fails at once now.
            stream->SetPosition(0);
            EXPECT_TRUE(FailsWith<OperationCanceledException>(stream->ReadAsync({}, 10, InputStreamOptions::None)));
        } else if (std::string(c.name) == "StopStreaming") {
            // StopStreaming ends the current wait but leaves the stream usable, unlike Dispose: a
            // later read of present data works.
            stream->SetPosition(0);
            EXPECT_EQ(stream->ReadAsync({}, 10, InputStreamOptions::None).Get().size(), 10u);
        }
        // The next case registers the same torrent again.
        StopAndUnregister(*data);
    }
}

TEST_F(StreamableFileStreamTest, WaitFailsWithTheTorrentsErrorWhenItEntersError) {
    // No save folder: the start puts the torrent into Error.
    auto torrent = Zelvano::Common::Torrent::Load(source.metainfo);
    // Without a folder the torrent can be registered but not started. It has not been hash-checked
    // either, so no piece counts as present and the read at position 0 has to start it.
    auto m = Zelvano::Client::TorrentManager::Create(torrent, std::nullopt, manager->GetDefaultTorrentSettings());
    auto data = std::make_shared<TorrentData>(m, "", false, false, "show.torrent");
    data->RegisterAsync(engine).Get();
    entries.push_back(data);
    auto stream = StreamOf(data);
    Progress progress;
    auto read = stream->ReadAsync({}, 100, InputStreamOptions::None, progress.Handler());
    EXPECT_TRUE(FailsWith<Zelvano::Client::InvalidSaveFolderException>(read));
    EXPECT_EQ(data->GetState(), TorrentState::Error);
    // The indicator must go off on failure too, or the item would look busy for good.
    EXPECT_TRUE(item->signal.WaitFor([&] { return item->on == 1 && item->off == 1; }));
    EXPECT_EQ(progress.Values(), (std::vector<uint32_t>{0, 100}));
}

TEST_F(StreamableFileStreamTest, ReadsWaitingAtOnceAllCompleteAndPullTheWindowBack) {
    auto data = CheckedEntry();
    auto stream = StreamOf(data);
    // The window sits on 9; the reads need 5 and 7.
    stream->Seek(At(9));
    // SetPosition moves the read position and leaves the window alone, while Seek moves both. Each
    // read keeps the position it was started at, so moving on for the second does not disturb the
    // first.
    stream->SetPosition(At(5));
    auto first = stream->ReadAsync({}, 50, InputStreamOptions::None);
    stream->SetPosition(At(7));
    auto second = stream->ReadAsync({}, 50, InputStreamOptions::None);
    // Both reads share one indicator, and each waiting read switches it on once, so 2 means that
    // both are waiting.
    ASSERT_TRUE(item->WaitOn(2));
    ASSERT_TRUE(Eventually([&] { return data->GetState() == TorrentState::Downloading; }));
    struct Seen {
        std::mutex mutex;
        std::optional<std::pair<int32_t, int32_t>> firstReport;  // piece, window start after it
        bool otherHad = false;  // whether the other piece was in already, read after the start
    };
    auto seen = std::make_shared<Seen>();
    const auto token = data->Manager()->PieceHashed.Add(
        [seen, picker = stream->Picker()](Zelvano::Client::TorrentManager& sender, const Zelvano::Client::PieceHashedEventArgs& e) {
            // The stream's handlers were added first, so they have run for this report. Reports of
            // two pieces can come from two hashing threads at once: once the other piece is in, the
            // window may already have moved past it.
            const int32_t start = picker->HighPrioritySetStart();
            // Has to be read after the window start. If the other piece is still absent now, it
            // was absent then too, so the start can be judged by it.
            const bool otherHad = sender.GetBitfield()[e.PieceIndex() == 5 ? 7 : 5];
            std::lock_guard lock(seen->mutex);
            // Later reports are ignored, because by then the window may have moved on for good
            // reasons.
            if (!seen->firstReport) {
                seen->firstReport.emplace(e.PieceIndex(), start);
                seen->otherHad = otherHad;
            }
        });
    AddSeeder(data, home / "seed" / "show", "127.0.0.2");
    EXPECT_EQ(Text(first.Get()), Movie(At(5), 50));
    EXPECT_EQ(Text(second.Get()), Movie(At(7), 50));
    std::lock_guard lock(seen->mutex);
    ASSERT_TRUE(seen->firstReport.has_value());
    // The lowest piece still awaited after that report.
    if (!seen->otherHad) {
        // If 5 came first, 7 is the lowest piece awaited. If another came first while 5 is still
        // absent, be it 3, 7 or 9, the window belongs on 5.
        EXPECT_EQ(seen->firstReport->second, seen->firstReport->first == 5 ? 7 : 5) << seen->firstReport->first;
    }
    data->Manager()->PieceHashed.Remove(token);
}

// A wait that blocked a pool thread would use up the pool long before 64 of them, and the read of
// present data would then not finish.
TEST_F(StreamableFileStreamTest, SixtyFourWaitingStreamsHoldNoPoolThread) {
    auto data = CheckedEntry();
    auto stream = StreamOf(data);
    std::vector<std::shared_ptr<StreamableFileStream>> streams;
    std::vector<Task<StreamableFileStream::Buffer>> reads;
    for (int i = 0; i < 64; ++i) {
        streams.push_back(stream->CloneStream());
        // Spreads the clones over the four gaps, 16 on each. There is no seeder, so none of them
        // can complete by itself.
        streams.back()->SetPosition(At(kMissing[i % kMissing.size()]));
        reads.push_back(streams.back()->ReadAsync({}, 10, InputStreamOptions::None));
    }
    ASSERT_TRUE(item->WaitOn(64));
    auto present = stream->ReadAsync({}, 10, InputStreamOptions::None);
    ASSERT_TRUE(Finished(present));
    EXPECT_EQ(Text(present.Get()), Movie(0, 10));
    for (size_t i = 0; i < streams.size(); ++i) {
        // Checked just before this stream's own stop and after the stops of those before it, so
        // ending one stream's wait must leave the others waiting.
        EXPECT_FALSE(reads[i].IsCompleted());
        streams[i]->StopStreaming();
    }
    for (auto& read : reads) {
        EXPECT_TRUE(FailsWith<OperationCanceledException>(read));
    }
}

TEST_F(StreamableFileStreamTest, SeekMakesTheFileImmediateOnceAndThenOnlyMovesTheWindow) {
    auto data = CheckedEntry();
    const auto files = data->Torrent()->Files();
    // Set to Immediate so that the reset to Normal by the first seek can be seen.
    files[0]->SetPriority(Priority::Immediate);
    auto stream = StreamOf(data);
    stream->Seek(At(7) + 5);
    EXPECT_EQ(files[0]->Priority(), Priority::Normal);
    EXPECT_EQ(files[1]->Priority(), Priority::Immediate);
    const auto picker = stream->Picker();
    ASSERT_NE(picker, nullptr);
    // The window is counted in torrent-wide pieces, not from the start of the file: byte At(7) + 5
    // of movie.bin lies in piece 7.
    EXPECT_EQ(picker->HighPrioritySetStart(), 7);
    EXPECT_EQ(picker->HighPrioritySetSize(), 6);
    EXPECT_EQ(stream->Position(), At(7) + 5);
    // The engine installs the picker on its loop (and then starts the window at the Immediate
    // file's first missing piece, 3): once the loop has run it, the window is back at the seek.
    Zelvano::Client::ClientEngine::MakeAsyncTask([] {}).Get();
    EXPECT_TRUE(Eventually([&] { return picker->HighPrioritySetStart() == 7; })) << picker->HighPrioritySetStart();

    // A second seek moves the window and leaves the priorities alone.
    files[0]->SetPriority(Priority::Immediate);
    stream->Seek(At(9));
    EXPECT_EQ(stream->Picker(), picker);
    EXPECT_EQ(picker->HighPrioritySetStart(), 9);
    // Still Immediate, whereas the first seek put it back to Normal. Only the installing seek
    // touches the priorities, so a user's later change survives.
    EXPECT_EQ(files[0]->Priority(), Priority::Immediate);

    // Past the end: the window on the file's last piece, and a read there fails.
    stream->Seek(kMovieLength + 1000);
    // The window stops at the last piece, but the position is kept as given. That is why the read
    // that follows fails instead of returning the tail.
    EXPECT_EQ(picker->HighPrioritySetStart(), 10);
    EXPECT_EQ(stream->Position(), static_cast<uint64_t>(kMovieLength + 1000));
    EXPECT_TRUE(FailsWith<Zelvano::ArgumentOutOfRangeException>(stream->ReadAsync({}, 1, InputStreamOptions::None)));

    // A clone starts at 0 and installs a picker of its own.
    auto clone = stream->CloneStream();
    EXPECT_EQ(clone->Position(), 0u);
    EXPECT_EQ(clone->Picker(), nullptr);
    clone->Seek(At(5));
    ASSERT_NE(clone->Picker(), nullptr);
    EXPECT_NE(clone->Picker(), picker);
    EXPECT_EQ(clone->Picker()->HighPrioritySetStart(), 5);
    // Moving the clone's window to 5 leaves the original's at 10.
    EXPECT_EQ(picker->HighPrioritySetStart(), 10);

    // Nothing after Dispose.
    stream->Dispose();
    stream->Seek(0);
    EXPECT_EQ(stream->Position(), static_cast<uint64_t>(kMovieLength + 1000));
}

}  // namespace

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer builds run much slower, so they get 16 MiB instead of 64.
constexpr int64_t kEndToEndLength = 16 << 20;
#else
constexpr int64_t kEndToEndLength = 64 << 20;
#endif

// Downloads a file by reading it alone, second half first, and compares the hash of the assembled
// bytes with the source. The fixture is a local object here, declared first so that it outlives
// the manager, the entry and the stream.
TEST(StreamableFileStreamEndToEnd, ReadsAWholeFileWhileItDownloadsInTheStreamingWindows) {
    ModelListFixture fixture;
    auto manager = fixture.Make();
    manager->EnsureEngineStartedAsync().Get();
    const fs::path home = fixture.home.Path();

    Rivulo::Swarm::TorrentSpec spec;
    spec.name = "feature";
    // The extra 12345 bytes make movie.bin start inside piece 3, and extra.bin keeps it from
    // ending with the torrent, so both of its edges share a piece with a neighbour.
    spec.files = {{"intro.bin", (3 << 20) + 12345}, {"movie.bin", kEndToEndLength}, {"extra.bin", 500000}};
    spec.pieceLength = 1 << 20;
    spec.seed = 11;
    const auto source = Rivulo::Swarm::Generate(spec, home / "seed" / "feature");
    Rivulo::Swarm::RawSeeder seeder(source, home / "seed" / "feature", "127.0.0.2");
    // Slows the seeder down so that reads overlap with the download instead of finding everything
    // there.
    seeder.SetPacing(std::chrono::microseconds(20));

    fs::create_directories(home / "leech" / "feature");
    auto torrent = Zelvano::Common::Torrent::Load(source.metainfo);
    auto m = Zelvano::Client::TorrentManager::Create(torrent, home / "leech" / "feature",
                                                     manager->GetDefaultTorrentSettings());
    auto data = std::make_shared<TorrentData>(m, "", false, false, "feature.torrent");
    data->RegisterAsync(manager->TorrentEngine()).Get();
    ASSERT_EQ(data->GetState(), TorrentState::Stopped);
    // Shared with the handler, which may still be running when the token is removed, and atomic
    // because hash reports can come from several threads.
    auto passed = std::make_shared<std::atomic<int32_t>>(0);
    const auto token = m->PieceHashed.Add([passed](Zelvano::Client::TorrentManager&, const Zelvano::Client::PieceHashedEventArgs& e) {
        if (e.HashPassed()) {
            ++*passed;
        }
    });

    const auto file = data->Torrent()->Files()[1];
    auto item = std::make_shared<RecordingItem>();
    auto stream = std::make_shared<StreamableFileStream>(file, data, item);
    std::string assembled(static_cast<size_t>(kEndToEndLength), '\0');
    // A fixed seed makes the read sizes repeatable. At 300000 bytes or less, a read touches at
    // most two pieces of 1048576.
    std::mt19937 random(42);
    std::uniform_int_distribution<uint32_t> sizes(1, 300000);
    bool first = true;
    // Reads on until the position reaches `end`, accepting short reads. The last read may go past
    // `end`; in the second pass it then rewrites bytes that are already in place. A failed ASSERT
    // in here leaves the lambda only, not the test.
    auto readTo = [&](uint64_t end) {
        while (stream->Position() < end) {
            const uint64_t at = stream->Position();
            // Nothing else starts the torrent: the first read finds it stopped, starts it and
            // waits for its piece.
            auto bytes = stream->ReadAsync({}, sizes(random), InputStreamOptions::None).Get();
            ASSERT_FALSE(bytes.empty()) << at;
            ASSERT_EQ(stream->Position(), at + bytes.size());
            std::copy(bytes.begin(), bytes.end(), assembled.begin() + static_cast<std::ptrdiff_t>(at));
            if (first) {
                first = false;
                // Every piece asked for so far lies in the windows that start at the seek point
                // (slid on by the pieces that passed meanwhile).
                const auto picker = stream->Picker();
                // For 64 MiB this is (3158073 + 33554432) / 1048576, so the window should start at
                // piece 35; the 16 MiB build gives 11.
                const int32_t start = static_cast<int32_t>((file->Offset() + kEndToEndLength / 2) / spec.pieceLength);
                // The upper limit adds the high-priority window, the medium one that is
                // MediumToHighRatio times as large, one piece of slack and the pieces that passed
                // so far, each of which can slide the windows on by one.
                const int32_t reach = start + 1 + StreamableFileStream::kWindowSize * (1 + picker->MediumToHighRatio()) +
                                      passed->load();
                const auto asked = seeder.RequestedPieces();
                ASSERT_FALSE(asked.empty());
                EXPECT_GE(*asked.begin(), start);
                EXPECT_LE(*asked.rbegin(), reach);
            }
        }
    };
    // Comes before the peer is added, so that the first requests already follow the window and do
    // not start at the beginning of the file.
    stream->Seek(kEndToEndLength / 2);
    data->AddPeer("127.0.0.2:" + std::to_string(seeder.Port()));
    readTo(kEndToEndLength);
    EXPECT_TRUE(stream->ReadAsync({}, 10, InputStreamOptions::None).Get().empty());
    // Goes back for the half that was skipped. Unless both passes are complete, zero bytes remain
    // in `assembled` and the hash differs.
    stream->Seek(0);
    readTo(kEndToEndLength / 2);
    EXPECT_EQ(Rivulo::Swarm::Hex(Rivulo::Swarm::Sha256(std::span<const uint8_t>(
                  reinterpret_cast<const uint8_t*>(assembled.data()), assembled.size()))),
              Rivulo::Swarm::Hex(source.fileSha256[1]));
    m->PieceHashed.Remove(token);
    // Connections closed while the engine exists.
    data->StopAsync(true).Get();
    EXPECT_TRUE(Eventually([&] { return m->Engine() == nullptr; }));
    // The seeder stops only after the entry has left the engine, and the empty task then lets the
    // loop finish what was queued.
    seeder.Stop();
    Zelvano::Client::ClientEngine::MakeAsyncTask([] {}).Get();
}

}  // namespace

// The adapter hides the short reads of the file stream. From 100 bytes into piece 4 it joins 16284
// bytes of piece 4, all 16384 of piece 5 and 100 of piece 6 to the full 32768.
TEST_F(StreamableFileStreamTest, RandomAccessAdapterReadsTheWholeCountAcrossMissingPieces) {
    auto data = CheckedEntry();
    StreamableRandomAccessStream adapter(StreamOf(data));
    EXPECT_EQ(adapter.Size(), static_cast<uint64_t>(kMovieLength));

    // The file stream would stop at the end of piece 4; the adapter reads on once 5 has arrived.
    adapter.Seek(At(4) + 100);
    EXPECT_EQ(adapter.Position(), At(4) + 100);
    // The adapter's Seek reaches the file stream's Seek, which is what installs the picker.
    ASSERT_NE(adapter.Stream()->Picker(), nullptr);
    auto read = adapter.ReadAsync(2 * kPiece, {});
    ASSERT_TRUE(item->WaitOn(1));
    EXPECT_FALSE(read.IsCompleted());
    AddSeeder(data, home / "seed" / "show", "127.0.0.2");
    auto bytes = read.Get();
    EXPECT_EQ(Text(bytes), Movie(At(4) + 100, 2 * kPiece));
    EXPECT_EQ(adapter.Position(), At(4) + 100 + 2 * kPiece);

    // Seeking to where it is changes nothing; the tail of the file is short, past it empty.
    adapter.Seek(adapter.Position());
    adapter.Seek(kMovieLength - 10);
    bytes = adapter.ReadAsync(1000, {}).Get();
    EXPECT_EQ(Text(bytes), Movie(kMovieLength - 10, 10));
    // The read before this one ended exactly at the end of the file, so there is nothing left.
    EXPECT_TRUE(adapter.ReadAsync(1000, {}).Get().empty());
    adapter.Seek(kMovieLength + 50);
    // The adapter reports no data past the end, where the file stream itself fails with
    // ArgumentOutOfRangeException.
    EXPECT_TRUE(adapter.ReadAsync(1000, {}).Get().empty());
}

TEST_F(StreamableFileStreamTest, RandomAccessAdapterPassesTheTokenToAWaitingRead) {
    auto data = CheckedEntry();
    StreamableRandomAccessStream adapter(StreamOf(data));
    adapter.Seek(At(6));
    CancellationTokenSource cancel;
    // Piece 6 is present, 7 is not and no peer has it: the second read waits.
    auto read = adapter.ReadAsync(2 * kPiece, cancel.Token());
    ASSERT_TRUE(item->WaitOn(1));
    EXPECT_FALSE(read.IsCompleted());
    cancel.Cancel();
    // The 16384 bytes of piece 6 were available, yet the cancelled read fails as a whole and does
    // not hand them over as a short result.
    EXPECT_TRUE(FailsWith<OperationCanceledException>(read));
}
