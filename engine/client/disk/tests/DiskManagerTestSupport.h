#pragma once

// Shared pieces of the write cache's and the disk manager's tests: a writer that keeps files in
// memory and records every call (with a hook that can fail, shorten or hold a call), a torrent
// as the disk manager sees it, the loops a disk manager runs on, and a small downloader that
// drives a torrent through write, hash and flush the way the engine does.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/MainLoop.h"
#include "engine/client/disk/DiskManager.h"
#include "engine/client/disk/IDiskTorrent.h"
#include "engine/client/disk/PieceWriter.h"
#include "engine/client/disk/tests/DiskTestSupport.h"
#include "engine/metainfo/BitField.h"
#include "engine/metainfo/Exceptions.h"
#include "platform/core/Clock.h"
#include "platform/crypto/Hash.h"

namespace DiskManagerTest {

using DiskTest::FilePtr;
using Zelvano::Client::DiskManager;
using Zelvano::Client::IDiskTorrent;
using Zelvano::Client::MainLoop;
using Zelvano::Client::PieceWriters::PieceWriter;

// Keeps each file's bytes in memory and records every call. `hook` sees each call first (op is
// "write", "read", "flush", "close", "cancel", "exists", "move", "dispose"); it may throw to fail
// the call or block to hold it.
class RecordingWriter : public PieceWriter {
public:
    struct Call {
        std::string op;
        const Zelvano::Common::TorrentFile* file;
        int64_t offset;
        int64_t count;
    };

    using PieceWriter::Close;
    using PieceWriter::Flush;
    using PieceWriter::Move;
    using PieceWriter::Read;
    using PieceWriter::Write;

    std::function<void(const std::string& op, const FilePtr& file, int64_t offset, int64_t count)> hook;

    bool Exists(const FilePtr& file) override {
        Enter("exists", file, 0, 0);
        std::lock_guard lock(mutex_);
        return files_.count(file.get()) != 0;
    }
    void Close(const FilePtr& file) override { Enter("close", file, 0, 0); }
    void CancelOperations(const FilePtr& file) override { Enter("cancel", file, 0, 0); }
    void Dispose() override { Enter("dispose", nullptr, 0, 0); }
    void Flush(const FilePtr& file) override { Enter("flush", file, 0, 0); }
    void Move(const FilePtr& file, const std::filesystem::path& newRoot, bool) override {
        Enter("move", file, 0, 0);
        file->SetTargetFolder(newRoot);
    }

    int32_t Read(const FilePtr& file, int64_t offset, std::span<uint8_t> buffer, int32_t bufferOffset,
                 int32_t count) override {
        CheckTransfer(file, buffer.size(), buffer.data(), offset, bufferOffset, count);
        InFlight guard(reads_, maxReads_);
        Enter("read", file, offset, count);
        std::lock_guard lock(mutex_);
        auto it = files_.find(file.get());
        if (it == files_.end()) {
            return 0;
        }
        for (int64_t i = 0; i < count; ++i) {
            if (!it->second.written[static_cast<size_t>(offset + i)]) {
                return 0;  // like a file too short on disk
            }
        }
        std::copy_n(it->second.bytes.begin() + offset, count, buffer.begin() + bufferOffset);
        return count;
    }

    void Write(const FilePtr& file, int64_t offset, std::span<const uint8_t> buffer, int32_t bufferOffset,
               int32_t count) override {
        CheckTransfer(file, buffer.size(), buffer.data(), offset, bufferOffset, count);
        InFlight guard(writes_, maxWrites_);
        Enter("write", file, offset, count);
        std::lock_guard lock(mutex_);
        Stored& stored = files_[file.get()];
        if (stored.bytes.empty()) {
            stored.bytes.resize(static_cast<size_t>(file->Length()));
            stored.written.resize(static_cast<size_t>(file->Length()));
        }
        std::copy_n(buffer.begin() + bufferOffset, count, stored.bytes.begin() + offset);
        std::fill_n(stored.written.begin() + offset, count, true);
    }

    std::vector<Call> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<Call> Calls(const std::string& op) const {
        std::vector<Call> result;
        for (const Call& call : Calls()) {
            if (call.op == op) {
                result.push_back(call);
            }
        }
        return result;
    }
    size_t Count(const std::string& op) const { return Calls(op).size(); }
    void ClearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    // The file's bytes as written (zeros where nothing was).
    std::vector<uint8_t> Data(const FilePtr& file) const {
        std::lock_guard lock(mutex_);
        auto it = files_.find(file.get());
        return it == files_.end() ? std::vector<uint8_t>(static_cast<size_t>(file->Length())) : it->second.bytes;
    }

    int MaxWritesAtOnce() const { return maxWrites_.load(); }
    int MaxReadsAtOnce() const { return maxReads_.load(); }
    int WritesNow() const { return writes_.load(); }
    int ReadsNow() const { return reads_.load(); }

private:
    struct Stored {
        std::vector<uint8_t> bytes;
        std::vector<bool> written;
    };
    struct InFlight {
        InFlight(std::atomic<int>& now, std::atomic<int>& max) : now_(now) {
            int value = ++now_;
            int seen = max.load();
            while (value > seen && !max.compare_exchange_weak(seen, value)) {
            }
        }
        ~InFlight() { --now_; }
        std::atomic<int>& now_;
    };

    void Enter(const std::string& op, const FilePtr& file, int64_t offset, int64_t count) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({op, file.get(), offset, count});
        }
        if (hook) {
            hook(op, file, offset, count);
        }
    }

    mutable std::mutex mutex_;
    std::map<const Zelvano::Common::TorrentFile*, Stored> files_;
    std::vector<Call> calls_;
    std::atomic<int> writes_{0}, reads_{0}, maxWrites_{0}, maxReads_{0};
};

// Passes every call to another writer, counting the reads and writes in progress at once and
// optionally making each take a while.
class CountingWriter : public PieceWriter {
public:
    explicit CountingWriter(std::shared_ptr<PieceWriter> inner, std::chrono::microseconds delay = {})
        : inner_(std::move(inner)), delay_(delay) {}

    using PieceWriter::Close;
    using PieceWriter::Flush;
    using PieceWriter::Move;
    using PieceWriter::Read;
    using PieceWriter::Write;

    bool Exists(const FilePtr& file) override { return inner_->Exists(file); }
    void Close(const FilePtr& file) override { inner_->Close(file); }
    void CancelOperations(const FilePtr& file) override { inner_->CancelOperations(file); }
    void Dispose() override { inner_->Dispose(); }
    void Flush(const FilePtr& file) override { inner_->Flush(file); }
    void Flush(const FilePtr& file, int64_t offset, int32_t count) override { inner_->Flush(file, offset, count); }
    void Move(const FilePtr& file, const std::filesystem::path& root, bool ignore) override {
        inner_->Move(file, root, ignore);
    }
    int32_t Read(const FilePtr& file, int64_t offset, std::span<uint8_t> buffer, int32_t bufferOffset,
                 int32_t count) override {
        Track track(reads_, maxReads_, delay_);
        return inner_->Read(file, offset, buffer, bufferOffset, count);
    }
    void Write(const FilePtr& file, int64_t offset, std::span<const uint8_t> buffer, int32_t bufferOffset,
               int32_t count) override {
        Track track(writes_, maxWrites_, delay_);
        inner_->Write(file, offset, buffer, bufferOffset, count);
    }

    int MaxWritesAtOnce() const { return maxWrites_.load(); }
    int MaxReadsAtOnce() const { return maxReads_.load(); }

private:
    struct Track {
        Track(std::atomic<int>& now, std::atomic<int>& max, std::chrono::microseconds delay) : now_(now) {
            int value = ++now_;
            int seen = max.load();
            while (value > seen && !max.compare_exchange_weak(seen, value)) {
            }
            if (delay.count() > 0) {
                std::this_thread::sleep_for(delay);
            }
        }
        ~Track() { --now_; }
        std::atomic<int>& now_;
    };

    std::shared_ptr<PieceWriter> inner_;
    std::chrono::microseconds delay_;
    std::atomic<int> writes_{0}, reads_{0}, maxWrites_{0}, maxReads_{0};
};

// A torrent of the given files. Its bit field, errors and lost pieces belong to the engine loop:
// tests read them there (OnLoop).
class FakeTorrent : public IDiskTorrent {
    static Zelvano::InfoHash MakeHash(uint8_t id) {
        Zelvano::InfoHash::Bytes bytes{};
        bytes.fill(id);
        return Zelvano::InfoHash(bytes);
    }

    std::shared_ptr<const FileList> files_;
    int32_t pieceLength_;
    std::string name_;
    Zelvano::InfoHash infoHash_;

public:
    FakeTorrent(std::vector<FilePtr> files, int32_t pieceLength, std::string name = "fake", uint8_t id = 1)
        : files_(std::make_shared<const FileList>(std::move(files))), pieceLength_(pieceLength),
          name_(std::move(name)), infoHash_(MakeHash(id)),
          bitfield(static_cast<int>((DiskTest::TotalSize(*files_) + pieceLength - 1) / pieceLength)) {}

    bool HasMetadata() const override { return hasMetadata; }
    Zelvano::InfoHash InfoHash() const override { return infoHash_; }
    std::shared_ptr<const FileList> Files() const override { return hasMetadata ? files_ : nullptr; }
    int32_t PieceLength() const override { return pieceLength_; }
    int64_t Size() const override { return DiskTest::TotalSize(*files_); }
    std::string Name() const override { return name_; }

    bool InErrorMode() const override { return errorMode; }
    void SetError(Zelvano::Client::Error error) override {
        errors.push_back(std::move(error));
        errorMode = true;
    }
    void PiecesLost(const std::vector<int32_t>& pieces) override {
        for (int32_t piece : pieces) {
            lost.push_back(piece);
            SetPiece(piece, false);
        }
    }

    int PieceCount() const { return bitfield.Length(); }
    // The torrent's bit and its files' bits (engine loop).
    void SetPiece(int32_t piece, bool value) {
        bitfield.Set(piece, value);
        for (const FilePtr& file : *files_) {
            if (file->StartPieceIndex() <= piece && piece <= file->EndPieceIndex() && file->BitField().Length() > 0) {
                file->BitField().Set(piece - file->StartPieceIndex(), value);
            }
        }
    }
    const FileList& AllFiles() const { return *files_; }

    bool hasMetadata = true;
    // Engine loop.
    Zelvano::Common::BitField bitfield;
    std::vector<Zelvano::Client::Error> errors;
    bool errorMode = false;
    std::vector<int32_t> lost;

};

// The engine loop (system clock) and a disk loop whose ticks the test makes with its manual clock.
class Loops {
public:
    Loops() = default;

    Rivulo::Platform::ManualClock clock;
    MainLoop engine;
    MainLoop io{clock};

    // Call once the disk manager exists: a marker after its tick tells when a tick has run.
    void WatchTicks() {
        io.QueueTimeout(std::chrono::seconds(1), [this] {
            ++ticks_;
            return true;
        });
    }
    // One second passes; returns once the disk manager's tick (and what it queued on the disk
    // loop) has run.
    void Tick() {
        const int before = ticks_.load();
        clock.Advance(std::chrono::seconds(1));
        ASSERT_TRUE(DiskTest::Eventually([&] { return ticks_.load() > before; }));
        io.Drain();
    }
    // The same with `midway` run half a second before the tick (where the engine would update
    // the disk limiters).
    void Tick(const std::function<void()>& midway) {
        const int before = ticks_.load();
        clock.Advance(std::chrono::milliseconds(500));
        midway();
        clock.Advance(std::chrono::milliseconds(500));
        ASSERT_TRUE(DiskTest::Eventually([&] { return ticks_.load() > before; }));
        io.Drain();
    }

    // Runs f on the engine loop and gives back what it returns.
    template <typename F>
    auto OnLoop(F&& f) {
        return engine.QueueWait(std::forward<F>(f));
    }

private:
    std::atomic<int> ticks_{0};
};

// Waits for a count of callbacks.
class Completions {
public:
    DiskManager::HashCallback Hash(std::optional<DiskManager::Sha1Value>* out) {
        std::lock_guard lock(mutex_);
        ++expected_;
        return [this, out](std::optional<DiskManager::Sha1Value> value) {
            std::lock_guard lock(mutex_);
            *out = value;
            ++done_;
        };
    }
    Zelvano::Client::DiskIOCallback Flag(std::atomic<int>* successes, std::atomic<int>* failures) {
        {
            std::lock_guard lock(mutex_);
            ++expected_;
        }
        return [this, successes, failures](bool ok) {
            ++(ok ? *successes : *failures);
            std::lock_guard lock(mutex_);
            ++done_;
        };
    }
    bool WaitAll() {
        return DiskTest::Eventually([this] {
            std::lock_guard lock(mutex_);
            return done_ == expected_;
        });
    }
    int Done() {
        std::lock_guard lock(mutex_);
        return done_;
    }
    int Pending() {
        std::lock_guard lock(mutex_);
        return expected_ - done_;
    }

private:
    std::mutex mutex_;
    int expected_ = 0;
    int done_ = 0;
};

inline DiskManager::Sha1Value Sha1Of(std::span<const uint8_t> data) {
    return Rivulo::Platform::Sha1::Compute(data);
}

// Drives a torrent the way the engine does: writes every block of the pieces the torrent lacks,
// hashes each piece once its blocks are written, sets it on the engine loop when the hash is
// right, and flushes it. Records every completion, so a test can check that each write was
// answered exactly once and which pieces were reported stored.
class Downloader {
public:
    static constexpr int32_t Block = 16384;

    Downloader(DiskManager& manager, Loops& loops, std::shared_ptr<FakeTorrent> torrent,
               const std::vector<uint8_t>& data)
        : manager_(manager), loops_(loops), torrent_(std::move(torrent)), data_(data),
          stored_(static_cast<size_t>(torrent_->PieceCount())) {
        for (int32_t piece = 0; piece < torrent_->PieceCount(); ++piece) {
            const int64_t start = int64_t{piece} * torrent_->PieceLength();
            const int64_t end = std::min<int64_t>(start + torrent_->PieceLength(), torrent_->Size());
            expected_.push_back(Sha1Of(std::span<const uint8_t>(data_).subspan(static_cast<size_t>(start),
                                                                                static_cast<size_t>(end - start))));
        }
    }

    struct Round {
        int writes = 0;
        int writeFailures = 0;
        int hashFailures = 0;
        int flushFailures = 0;
        int stored = 0;
    };

    // One pass over the missing pieces, blocks in random order. Returns once everything started
    // has answered. The test's disk loop ticks while it waits.
    Round Run(uint32_t seed) {
        std::vector<int32_t> missing = loops_.OnLoop([this] {
            std::vector<int32_t> pieces;
            for (int32_t p = 0; p < torrent_->PieceCount(); ++p) {
                if (!torrent_->bitfield.Get(p)) {
                    pieces.push_back(p);
                }
            }
            return pieces;
        });
        auto round = std::make_shared<RoundState>();
        std::vector<std::pair<int32_t, int64_t>> blocks;  // piece, offset
        for (int32_t piece : missing) {
            const int64_t start = int64_t{piece} * torrent_->PieceLength();
            const int64_t end = std::min<int64_t>(start + torrent_->PieceLength(), torrent_->Size());
            round->remaining[piece] = static_cast<int>((end - start + Block - 1) / Block);
            for (int64_t offset = start; offset < end; offset += Block) {
                blocks.emplace_back(piece, offset);
            }
        }
        std::mt19937 random(seed);
        std::shuffle(blocks.begin(), blocks.end(), random);
        round->outstanding = static_cast<int>(blocks.size());
        for (const auto& [piece, offset] : blocks) {
            const int32_t count = static_cast<int32_t>(std::min<int64_t>(Block, torrent_->Size() - offset));
            auto answers = std::make_shared<std::atomic<int>>(0);
            {
                std::lock_guard lock(round->mutex);
                round->answers.push_back(answers);
            }
            manager_.QueueWrite(torrent_, offset, std::span<const uint8_t>(data_).subspan(static_cast<size_t>(offset)),
                                count, [this, round, piece = piece, answers](bool ok) {
                                    ++*answers;
                                    Written(round, piece, ok);
                                });
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (round->outstanding.load() > 0 && std::chrono::steady_clock::now() < deadline) {
            loops_.Tick();
        }
        EXPECT_EQ(round->outstanding.load(), 0) << "operations never answered";
        std::lock_guard lock(round->mutex);
        for (const auto& answers : round->answers) {
            EXPECT_EQ(answers->load(), 1) << "a write was answered " << answers->load() << " times";
        }
        return round->result;
    }

    // Pieces whose flush reported success (ever).
    std::set<int32_t> Stored() const {
        std::lock_guard lock(mutex_);
        std::set<int32_t> result;
        for (size_t i = 0; i < stored_.size(); ++i) {
            if (stored_[i]) {
                result.insert(static_cast<int32_t>(i));
            }
        }
        return result;
    }

private:
    struct RoundState {
        std::mutex mutex;
        std::map<int32_t, int> remaining;
        std::map<int32_t, bool> failed;
        std::vector<std::shared_ptr<std::atomic<int>>> answers;
        std::atomic<int> outstanding{0};
        Round result;
    };

    void Written(const std::shared_ptr<RoundState>& round, int32_t piece, bool ok) {
        bool complete = false;
        {
            std::lock_guard lock(round->mutex);
            ++round->result.writes;
            if (!ok) {
                ++round->result.writeFailures;
                round->failed[piece] = true;
            }
            complete = --round->remaining[piece] == 0 && !round->failed[piece];
        }
        if (!complete) {
            --round->outstanding;
            return;
        }
        const DiskManager::Sha1Value expected = expected_[static_cast<size_t>(piece)];
        manager_.BeginGetHash(torrent_, piece, [this, round, piece, expected](std::optional<DiskManager::Sha1Value> hash) {
            // On the engine loop.
            if (!hash || *hash != expected) {
                std::lock_guard lock(round->mutex);
                ++round->result.hashFailures;
                --round->outstanding;
                return;
            }
            torrent_->SetPiece(piece, true);
            manager_.QueueFlush(torrent_, piece, [this, round, piece](bool stored) {
                {
                    std::lock_guard lock(round->mutex);
                    ++(stored ? round->result.stored : round->result.flushFailures);
                }
                if (stored) {
                    std::lock_guard lock(mutex_);
                    stored_[static_cast<size_t>(piece)] = true;
                }
                --round->outstanding;
            });
        });
    }

    DiskManager& manager_;
    Loops& loops_;
    std::shared_ptr<FakeTorrent> torrent_;
    const std::vector<uint8_t>& data_;
    std::vector<DiskManager::Sha1Value> expected_;
    mutable std::mutex mutex_;
    std::vector<bool> stored_;
};

}  // namespace DiskManagerTest
