#pragma once

// The disk manager's own state, shared by the files that implement it and included by nothing
// else: DiskManager.cpp (set-up, torrent bookkeeping, errors, statistics and disposal),
// DiskManagerTransfers.cpp (the two queues and single transfers), DiskManagerBatches.cpp (batches
// of one engine-loop task), DiskManagerTorrentFiles.cpp (a torrent's flushes, closes, moves, stop
// and file checks) and DiskManagerHashReadBack.cpp (a piece's hash read back from storage).
// A torrent's entry and the limiter gates are described where they are declared below.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "engine/core/SpeedMonitor.h"
#include "engine/client/disk/DiskManager.h"
#include "engine/client/disk/DiskScheduling.h"
#include "engine/client/disk/MemoryWriter.h"
#include "engine/client/disk/PieceHashes.h"
#include "engine/client/disk/StorageErrors.h"
#include "engine/metainfo/Exceptions.h"
#include "platform/core/Log.h"

namespace Zelvano::Client::DiskDetail {

inline constexpr Rivulo::Platform::Logger log{"DiskManager"};

using PieceWriters::DataLostException;
using PieceWriters::MemoryWriter;
using PieceWriters::PieceWriter;

using DiskScheduling::AsyncSemaphore;
using DiskScheduling::PassOn;
using DiskScheduling::RunChain;
using DiskScheduling::RunOnPool;
using DiskScheduling::StartPendingHandoff;

struct TorrentEntry;
using EntryPtr = std::shared_ptr<TorrentEntry>;

struct Record {
    std::shared_ptr<BufferedIO> io;
    EntryPtr entry;
    bool canWait = false;  // a write of a batch that may wait in its lane for more
};

// What the disk manager keeps per torrent. Lives while the torrent does (or until Dispose).
struct TorrentEntry {
    std::weak_ptr<IDiskTorrent> torrent;
    // One flush, close, move or stop at a time, in order.
    AsyncSemaphore lane{1};

    std::mutex mutex;  // guards the members below
    uint64_t nextTransfer = 0;
    std::set<uint64_t> running;  // transfers started and not finished
    std::vector<std::pair<uint64_t, std::function<void()>>> barriers;
    std::set<int32_t> unflushed;  // pieces written since their last successful flush
    std::set<int32_t> flushed;    // pieces whose last flush succeeded, with no write since
    std::shared_ptr<const IDiskTorrent::FileList> files;  // the list whose files are registered
    std::atomic<int32_t> reportsPending{0};                // engine-loop tasks about lost pieces
    PieceHashes hashes;  // of the pieces being written

    uint64_t StartTransfer() {
        std::lock_guard lock(mutex);
        return StartTransferLocked();
    }

    uint64_t StartTransferLocked() {
        uint64_t id = nextTransfer++;
        running.insert(id);
        return id;
    }

    // Writes of one piece handed straight to the writers, taken in order by one thread. A lane
    // with writes and no thread holds writes that can wait.
    struct WriteLane {
        std::deque<std::pair<Record, uint64_t>> queue;  // with their transfer ids
        bool running = false;                           // a thread takes the queue
    };
    std::unordered_map<int32_t, WriteLane> lanes;  // under mutex

    void EndTransfer(uint64_t id) {
        std::vector<std::function<void()>> ready;
        {
            std::lock_guard lock(mutex);
            running.erase(id);
            const uint64_t oldest = running.empty() ? UINT64_MAX : *running.begin();
            for (auto it = barriers.begin(); it != barriers.end();) {
                if (oldest >= it->first) {
                    ready.push_back(std::move(it->second));
                    it = barriers.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& f : ready) {
            f();
        }
    }

    // Runs `then` once every transfer started before this call has finished.
    void AfterStartedTransfers(std::function<void()> then) {
        {
            std::lock_guard lock(mutex);
            const uint64_t mark = nextTransfer;
            if (!running.empty() && *running.begin() < mark) {
                barriers.emplace_back(mark, std::move(then));
                return;
            }
        }
        then();
    }

    void MarkWritten(int32_t first, int32_t last) {
        std::lock_guard lock(mutex);
        for (int32_t piece = first; piece <= last; ++piece) {
            unflushed.insert(piece);
            flushed.erase(piece);
        }
    }

    void MarkStored(int32_t piece) {
        std::lock_guard lock(mutex);
        unflushed.erase(piece);
        flushed.insert(piece);
    }

    // A write into the pieces failed: they are unflushed again, and those that had been flushed
    // (whose bytes on disk the write may have damaged) are returned.
    std::vector<int32_t> MarkWriteFailed(int32_t first, int32_t last) {
        std::lock_guard lock(mutex);
        std::vector<int32_t> damaged;
        for (int32_t piece = first; piece <= last; ++piece) {
            unflushed.insert(piece);
            if (flushed.erase(piece) != 0) {
                damaged.push_back(piece);
            }
        }
        return damaged;
    }

    std::set<int32_t> TakeUnflushed() {
        std::lock_guard lock(mutex);
        return std::exchange(unflushed, {});
    }
};

// A disk limiter's gate: the record's count is charged, and a record larger than anything the
// budget reaches passes once the budget has stopped growing from one disk tick to the next (the
// engine tops it up once a second), leaving a debt that is paid back before the next record
// passes. Used on the disk loop only.
struct LimiterGate {
    int64_t debt = 0;
    int64_t lastRefused = -1;  // the budget at the last refusal in a tick's pass

    bool Allow(RateLimiter& limiter, int64_t amount, bool tick) {
        if (limiter.Unlimited()) {
            debt = 0;
            lastRefused = -1;
            return true;
        }
        if (debt > 0) {
            const int64_t pay = std::min(debt, limiter.Chunks());
            if (pay > 0 && limiter.TryProcess(pay)) {
                debt -= pay;
            }
            if (debt > 0) {
                lastRefused = -1;
                return false;
            }
        }
        if (limiter.TryProcess(amount)) {
            lastRefused = -1;
            return true;
        }
        if (!tick) {
            return false;
        }
        const int64_t budget = limiter.Chunks();
        if (budget > 0 && lastRefused >= 0 && budget <= lastRefused && limiter.TryProcess(budget)) {
            debt = amount - budget;
            lastRefused = -1;
            return true;
        }
        lastRefused = budget;
        return false;
    }
};

inline int64_t SizeOf(const IDiskTorrent::FileList& files) {
    int64_t size = 0;
    for (const auto& file : files) {
        size += file->Length();
    }
    return size;
}

// The failure of `Kind` inside the chain (the failure itself or an inner one), or null.
template <typename Kind>
std::exception_ptr FindInChain(std::exception_ptr failure) {
    for (int depth = 0; failure && depth < 8; ++depth) {
        try {
            std::rethrow_exception(failure);
        } catch (const Kind&) {
            return failure;
        } catch (const TorrentException& e) {
            failure = e.InnerException();
        } catch (...) {
            return nullptr;
        }
    }
    return nullptr;
}

inline bool IsDataLost(const std::exception_ptr& failure) {
    return FindInChain<DataLostException>(failure) != nullptr;
}

inline std::vector<IDiskTorrent::FilePtr> FilesOfPiece(const IDiskTorrent::FileList& files, int32_t piece) {
    std::vector<IDiskTorrent::FilePtr> spanned;
    for (const auto& file : files) {
        if (file->StartPieceIndex() <= piece && piece <= file->EndPieceIndex()) {
            spanned.push_back(file);
        }
    }
    return spanned;
}

inline void CheckTransferArguments(const DiskManager::TorrentPtr& manager, int64_t offset, size_t bufferSize,
                                   int32_t count) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    if (count < 0 || static_cast<size_t>(count) > bufferSize) {
        throw ArgumentOutOfRangeException("count");
    }
    if (offset < 0 || offset > manager->Size() - count) {
        throw ArgumentOutOfRangeException("offset");
    }
}

}  // namespace Zelvano::Client::DiskDetail

namespace Zelvano::Client {

struct DiskManager::Impl : std::enable_shared_from_this<Impl> {
    using Record = DiskDetail::Record;
    using TorrentEntry = DiskDetail::TorrentEntry;
    using EntryPtr = DiskDetail::EntryPtr;
    using LimiterGate = DiskDetail::LimiterGate;
    using AsyncSemaphore = DiskScheduling::AsyncSemaphore;

    Impl(MainLoop& engine, MainLoop& io, WriterPtr w, Rivulo::Platform::IClock& clock)
        : engineLoop(engine), ioLoop(io), writer(std::move(w)), readMonitor(clock), writeMonitor(clock),
          readLimiter(clock), writeLimiter(clock) {}

    MainLoop& engineLoop;
    MainLoop& ioLoop;

    mutable std::mutex writerLock;
    WriterPtr writer;

    // Full disks seen, and the count the last pass that skipped its writes had seen: the disk has
    // space while they are equal. Counts, not a flag, so that a full disk seen while a pass runs
    // is never cleared by that pass. The first pass finds the space.
    std::atomic<uint64_t> fullDisksSeen{1};
    std::atomic<uint64_t> fullDisksCleared{0};
    bool HasDiskSpace() const noexcept { return fullDisksSeen.load() == fullDisksCleared.load(); }
    std::atomic<bool> disposed{false};

    std::mutex bufferLock;  // guards both queues
    std::deque<Record> bufferedReads;
    std::deque<Record> bufferedWrites;
    std::atomic<int64_t> bufferedWriteCount{0};
    std::atomic<int64_t> waitingWrites{0};
    std::atomic<int32_t> maxQueuedWrites{DefaultMaxQueuedWrites};

    mutable std::mutex monitorLock;
    Common::SpeedMonitor readMonitor;
    Common::SpeedMonitor writeMonitor;

    RateLimiter readLimiter;
    RateLimiter writeLimiter;
    LimiterGate readGate;   // disk loop
    LimiterGate writeGate;  // disk loop

    AsyncSemaphore writeSemaphore{MaxWritesInProgress};
    AsyncSemaphore readSemaphore{MaxReadsInProgress};

    std::mutex entriesLock;
    std::unordered_map<const IDiskTorrent*, EntryPtr> entries;
    std::unordered_map<const Common::TorrentFile*, std::weak_ptr<TorrentEntry>> fileOwners;

    // Entries of torrents that are gone are dropped now and then.
    static constexpr int kPruneTicks = 30;
    int ticks = 0;  // disk loop

    // Work in progress of any kind; Dispose waits until there is none.
    std::mutex activeLock;
    std::condition_variable activeDone;
    int64_t active = 0;

    WriterPtr Writer() const {
        std::lock_guard lock(writerLock);
        return writer;
    }

    void BeginActive() {
        std::lock_guard lock(activeLock);
        ++active;
    }

    void EndActive() {
        std::lock_guard lock(activeLock);
        if (--active == 0) {
            activeDone.notify_all();
        }
    }

    // Torrent bookkeeping --------------------------------------------------------------------------

    EntryPtr EntryFor(const TorrentPtr& torrent);

    void Prune();

    // A cached block of `file` could not be written out to make room for another: the failure is
    // its torrent's.
    void ChargeFlushFailure(const Common::TorrentFile* file, const std::exception_ptr& failure);

    void InstallHandler(const WriterPtr& w);

    static void RemoveHandler(const WriterPtr& w);

    // Errors and lost pieces: on the engine loop ---------------------------------------------------

    void SetError(const TorrentPtr& torrent, Reason reason, std::exception_ptr failure);

    void ReportLost(const EntryPtr& entry, const TorrentPtr& torrent, std::vector<int32_t> pieces);

    // Sets the event once the torrent's reports of lost pieces have reached it.
    void Signal(const EntryPtr& entry, const std::shared_ptr<Common::ManualResetEvent>& event);

    // Queues -------------------------------------------------------------------------------------

    static void Complete(Record& record, bool success);

    void Queue(Record record, bool write);

    // A batch of writes from the engine loop. While the disk has space, the write limiter is
    // unlimited and nothing waits in the queue, the writes go straight to the writers, one write
    // slot per piece they touch; otherwise they join the queue in order.
    void QueueWriteBatch(std::vector<Record> records);

    // The first record of the queue when its limiter lets it through.
    std::optional<Record> Take(bool write, bool tick);

    // tick: the pass of the disk tick (the one the limiters' stall is measured on).
    void LoopTask(bool tick = false);

    void Tick();

    // Removes the torrent's records from both queues; they are completed as failed by the caller.
    std::vector<Record> ClearQueues(const Zelvano::InfoHash& hash);

    // Transfers ----------------------------------------------------------------------------------

    static int64_t TorrentSize(const BufferedIO& io) {
        return io.Manager() ? io.Manager()->Size() : (io.Files() ? DiskDetail::SizeOf(*io.Files()) : 0);
    }

    void PerformWrite(Record record);

    // Writes the limiter admitted, handed straight to the writer chain. The writes of one piece
    // join its lane: one pool thread (holding one write slot) writes them in the order they came,
    // so the piece is hashed as it goes; lanes of different pieces run side by side.
    void PerformWrites(const EntryPtr& entry, int32_t piece, std::vector<Record> records);

    // A pool thread for each lane (the lane was marked running).
    void StartLanes(const EntryPtr& entry, const std::vector<int32_t>& pieces);

    // The lanes that hold writes get their threads: of one torrent, or of every torrent.
    void StartHeldLanes(const EntryPtr& entry);
    void StartHeldLanes();

    void RunLane(const EntryPtr& entry, int32_t piece);

    void DoWrite(Record& record, uint64_t transfer);

    // The write itself, and the piece's hash taken from the same bytes while they are in memory.
    bool WriteRecord(Record& record, std::exception_ptr& failure);

    void HashWritten(Record& record);

    void EndWrite(Record& record, uint64_t transfer, bool success, const std::exception_ptr& failure);

    void PerformRead(Record record);

    void DoRead(Record& record, uint64_t transfer);

    // The reads of one batch that the limiter admitted: one read slot for the lot.
    void PerformReads(std::vector<Record> records);

    void DoReads(std::vector<std::pair<Record, uint64_t>>& batch);

    bool ReadRecord(Record& record, std::exception_ptr& failure);

    void EndRead(Record& record, uint64_t transfer, bool read, const std::exception_ptr& failure);

    // A batch of reads from the engine loop: straight to the writers while the read limiter is
    // unlimited and nothing waits in the queue (what the page cache holds read at once, on the
    // caller's thread, without waiting), else into the queue in order.
    void QueueReadBatch(std::vector<Record> records);

    // The record's bytes from memory only; true when it was read and completed.
    bool ReadCachedRecord(Record& record);

    // The transfer stops counting as in progress before its callback runs, so a callback may
    // dispose the manager.
    void Finish(Record& record, uint64_t transfer, bool success);

    // Torrent operations -------------------------------------------------------------------------

    // Runs work on a pool thread with the torrent's lane held (and a write slot when it writes),
    // after the torrent's transfers in progress; then `done` with work's answer.
    void RunOnLane(const EntryPtr& entry, bool writes, std::function<bool()> work, std::function<void(bool)> done);

    // The piece's bytes: writes the cached blocks, syncs each file the piece spans and closes
    // those that were complete on the engine loop.
    bool FlushPiece(const TorrentPtr& torrent, const EntryPtr& entry, int32_t index,
                    const std::vector<IDiskTorrent::FilePtr>& spanned, const std::vector<bool>& complete);

    // The stop: everything cached is written out; what cannot be is dropped, and the pieces that
    // are not on disk are reported lost.
    bool StopTorrent(const TorrentPtr& torrent, const EntryPtr& entry);

    // Hashing ------------------------------------------------------------------------------------

    // A piece read back in 16 KiB reads through the read queue, up to kHashWindow of them queued
    // at once (one pooled buffer each), and hashed in order as they arrive: the reads' latency
    // overlaps the hashing, and the piece is never held whole.
    static constexpr int32_t kHashWindow = MaxReadsInProgress;

    struct HashState;

    void StartHash(const std::shared_ptr<HashState>& state);

    void HashRead(const std::shared_ptr<HashState>& state, int32_t block);

    void HashArrived(const std::shared_ptr<HashState>& state, int32_t block, bool ok);

    void FinishHash(const std::shared_ptr<HashState>& state, std::optional<Sha1Value> value);
};

}  // namespace Zelvano::Client
