#include "engine/client/disk/DiskManager.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "engine/core/BlockSize.h"
#include "engine/core/BufferManager.h"
#include "engine/core/SpeedMonitor.h"
#include "engine/client/disk/DiskScheduling.h"
#include "engine/client/disk/MemoryWriter.h"
#include "engine/client/disk/PieceHashes.h"
#include "engine/client/disk/StorageErrors.h"
#include "engine/metainfo/Exceptions.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Log.h"
#include "platform/core/WorkerPool.h"
#include "platform/crypto/Hash.h"

namespace Zelvano::Client {

namespace {

constexpr Rivulo::Platform::Logger log{"DiskManager"};
constexpr auto kTickInterval = std::chrono::seconds(1);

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

    // Writes of one piece handed straight to the writers, taken in order by one thread.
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

int64_t SizeOf(const IDiskTorrent::FileList& files) {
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

bool IsDataLost(const std::exception_ptr& failure) {
    return FindInChain<DataLostException>(failure) != nullptr;
}

std::vector<IDiskTorrent::FilePtr> FilesOfPiece(const IDiskTorrent::FileList& files, int32_t piece) {
    std::vector<IDiskTorrent::FilePtr> spanned;
    for (const auto& file : files) {
        if (file->StartPieceIndex() <= piece && piece <= file->EndPieceIndex()) {
            spanned.push_back(file);
        }
    }
    return spanned;
}

}  // namespace

struct DiskManager::Impl : std::enable_shared_from_this<Impl> {
    Impl(MainLoop& engine, MainLoop& io, WriterPtr w, Rivulo::Platform::IClock& clock)
        : engineLoop(engine), ioLoop(io), writer(std::move(w)), readMonitor(clock), writeMonitor(clock),
          readLimiter(clock), writeLimiter(clock) {}

    MainLoop& engineLoop;
    MainLoop& ioLoop;

    mutable std::mutex writerLock;
    WriterPtr writer;

    std::atomic<bool> hasDiskSpace{false};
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

    EntryPtr EntryFor(const TorrentPtr& torrent) {
        if (!torrent) {
            return nullptr;
        }
        std::shared_ptr<const IDiskTorrent::FileList> files = torrent->HasMetadata() ? torrent->Files() : nullptr;
        std::lock_guard lock(entriesLock);
        EntryPtr& slot = entries[torrent.get()];
        if (!slot || slot->torrent.lock() != torrent) {
            slot = std::make_shared<TorrentEntry>();
            slot->torrent = torrent;
        }
        if (files && files != slot->files) {
            for (const auto& file : *files) {
                fileOwners[file.get()] = slot;
            }
            slot->files = files;
        }
        return slot;
    }

    void Prune() {
        std::lock_guard lock(entriesLock);
        for (auto it = entries.begin(); it != entries.end();) {
            it = it->second->torrent.expired() ? entries.erase(it) : std::next(it);
        }
        for (auto it = fileOwners.begin(); it != fileOwners.end();) {
            it = it->second.expired() ? fileOwners.erase(it) : std::next(it);
        }
    }

    // A cached block of `file` could not be written out to make room for another: the failure is
    // its torrent's.
    void ChargeFlushFailure(const Common::TorrentFile* file, const std::exception_ptr& failure) {
        EntryPtr entry;
        {
            std::lock_guard lock(entriesLock);
            auto it = fileOwners.find(file);
            if (it != fileOwners.end()) {
                entry = it->second.lock();
            }
        }
        TorrentPtr torrent = entry ? entry->torrent.lock() : nullptr;
        if (!torrent) {
            log.Write("a cached block of a torrent that is gone could not be written out");
            return;
        }
        if (!Rivulo::Platform::IsCancellation(failure)) {
            SetError(torrent, Reason::WriteFailure, failure);
        }
    }

    void InstallHandler(const WriterPtr& w) {
        if (auto* memory = dynamic_cast<MemoryWriter*>(w.get())) {
            std::weak_ptr<Impl> weak = weak_from_this();
            memory->SetFlushFailureHandler([weak](const PieceWriter::FilePtr& file, std::exception_ptr failure) {
                if (auto self = weak.lock()) {
                    self->ChargeFlushFailure(file.get(), failure);
                }
            });
        }
    }

    static void RemoveHandler(const WriterPtr& w) {
        if (auto* memory = dynamic_cast<MemoryWriter*>(w.get())) {
            memory->SetFlushFailureHandler(nullptr);
        }
    }

    // Errors and lost pieces: on the engine loop ---------------------------------------------------

    void SetError(const TorrentPtr& torrent, Reason reason, std::exception_ptr failure) {
        std::weak_ptr<IDiskTorrent> weak = torrent;
        bool queued = engineLoop.Post([weak, reason, failure]() mutable {
            TorrentPtr manager = weak.lock();
            if (!manager || manager->InErrorMode()) {
                return;
            }
            if (std::exception_ptr full = FindInChain<DiskFullException>(failure)) {
                failure = full;
            } else if (std::exception_ptr tooLong = FindInChain<PathTooLongException>(failure)) {
                try {
                    std::rethrow_exception(tooLong);
                } catch (const PathTooLongException& cause) {
                    failure = std::make_exception_ptr(PathTooLongException(manager->Name(), cause));
                }
            }
            manager->SetError(Error(reason, failure));
        });
        if (!queued) {
            log.Write("a disk failure was not reported: the engine loop has stopped");
        }
    }

    void ReportLost(const EntryPtr& entry, const TorrentPtr& torrent, std::vector<int32_t> pieces) {
        if (pieces.empty()) {
            return;
        }
        entry->reportsPending.fetch_add(1);
        std::weak_ptr<IDiskTorrent> weak = torrent;
        bool queued = engineLoop.Post([entry, weak, pieces = std::move(pieces)] {
            if (TorrentPtr manager = weak.lock()) {
                manager->PiecesLost(pieces);
            }
            entry->reportsPending.fetch_sub(1);
        });
        if (!queued) {
            entry->reportsPending.fetch_sub(1);
            log.Write("lost pieces were not reported: the engine loop has stopped");
        }
    }

    // Sets the event once the torrent's reports of lost pieces have reached it.
    void Signal(const EntryPtr& entry, const std::shared_ptr<Common::ManualResetEvent>& event) {
        if (entry && entry->reportsPending.load() > 0 && engineLoop.Post([event] { event->Set(); })) {
            return;
        }
        event->Set();
    }

    // Queues -------------------------------------------------------------------------------------

    static void Complete(Record& record, bool success) {
        record.io->SetComplete(true);
        if (const DiskIOCallback& callback = record.io->Callback()) {
            try {
                callback(success);
            } catch (...) {
                log.Write("a disk completion callback failed");
            }
        }
    }

    void Queue(Record record, bool write) {
        if (disposed.load()) {
            Complete(record, false);
            return;
        }
        if (ioLoop.IsInLoopContext()) {
            write ? PerformWrite(std::move(record)) : PerformRead(std::move(record));
            return;
        }
        std::lock_guard lock(bufferLock);
        std::deque<Record>& queue = write ? bufferedWrites : bufferedReads;
        queue.push_back(std::move(record));
        if (write) {
            bufferedWriteCount.fetch_add(1);
        }
        if (queue.size() == 1) {
            std::weak_ptr<Impl> weak = weak_from_this();
            ioLoop.Post([weak] {
                if (auto self = weak.lock()) {
                    self->LoopTask();
                }
            });
        }
    }

    // A batch of writes from the engine loop. While the disk has space, the write limiter is
    // unlimited and nothing waits in the queue, the writes go straight to the writers, one write
    // slot per piece they touch; otherwise they join the queue in order.
    void QueueWriteBatch(std::vector<Record> records) {
        if (disposed.load()) {
            for (Record& record : records) {
                Complete(record, false);
            }
            return;
        }
        {
            std::lock_guard lock(bufferLock);
            if (!hasDiskSpace.load() || !writeLimiter.Unlimited() || !bufferedWrites.empty() ||
                ioLoop.IsInLoopContext()) {
                const bool wasEmpty = bufferedWrites.empty();
                for (Record& record : records) {
                    bufferedWrites.push_back(std::move(record));
                    bufferedWriteCount.fetch_add(1);
                }
                if (wasEmpty && !bufferedWrites.empty()) {
                    std::weak_ptr<Impl> weak = weak_from_this();
                    ioLoop.Post([weak] {
                        if (auto self = weak.lock()) {
                            self->LoopTask();
                        }
                    });
                }
                return;
            }
        }
        // Runs of one piece, in order (a batch holds one torrent's blocks).
        std::vector<Record> run;
        int32_t runPiece = -1;
        EntryPtr runEntry;
        for (Record& record : records) {
            const BufferedIO& io = *record.io;
            const int32_t piece = io.PieceLength() > 0 ? static_cast<int32_t>(io.Offset() / io.PieceLength()) : -1;
            if (!run.empty() && (piece != runPiece || record.entry != runEntry)) {
                PerformWrites(runEntry, runPiece, std::exchange(run, {}));
            }
            runPiece = piece;
            runEntry = record.entry;
            run.push_back(std::move(record));
        }
        if (!run.empty()) {
            PerformWrites(runEntry, runPiece, std::move(run));
        }
    }

    // The first record of the queue when its limiter lets it through.
    std::optional<Record> Take(bool write, bool tick) {
        std::lock_guard lock(bufferLock);
        std::deque<Record>& queue = write ? bufferedWrites : bufferedReads;
        if (queue.empty()) {
            return std::nullopt;
        }
        if (!(write ? writeGate : readGate).Allow(write ? writeLimiter : readLimiter, queue.front().io->Count(), tick)) {
            return std::nullopt;
        }
        Record record = std::move(queue.front());
        queue.pop_front();
        if (write) {
            bufferedWriteCount.fetch_sub(1);
        }
        return record;
    }

    // tick: the pass of the disk tick (the one the limiters' stall is measured on).
    void LoopTask(bool tick = false) {
        if (disposed.load()) {
            return;
        }
        while (hasDiskSpace.load()) {
            std::optional<Record> record = Take(true, tick);
            if (!record) {
                break;
            }
            PerformWrite(std::move(*record));
        }
        hasDiskSpace.store(true);
        while (std::optional<Record> record = Take(false, tick)) {
            PerformRead(std::move(*record));
        }
    }

    void Tick() {
        {
            std::lock_guard lock(monitorLock);
            readMonitor.Tick();
            writeMonitor.Tick();
        }
        LoopTask(true);
        if (++ticks % kPruneTicks == 0) {
            Prune();
        }
    }

    // Removes the torrent's records from both queues; they are completed as failed by the caller.
    std::vector<Record> ClearQueues(const Zelvano::InfoHash& hash) {
        std::vector<Record> removed;
        std::lock_guard lock(bufferLock);
        for (std::deque<Record>* queue : {&bufferedWrites, &bufferedReads}) {
            std::deque<Record> kept;
            for (Record& record : *queue) {
                const TorrentPtr& manager = record.io->Manager();
                if (manager && manager->InfoHash() == hash) {
                    removed.push_back(std::move(record));
                } else {
                    kept.push_back(std::move(record));
                }
            }
            if (queue == &bufferedWrites) {
                bufferedWriteCount.fetch_sub(static_cast<int64_t>(queue->size() - kept.size()));
            }
            queue->swap(kept);
        }
        return removed;
    }

    // Transfers ----------------------------------------------------------------------------------

    static int64_t TorrentSize(const BufferedIO& io) {
        return io.Manager() ? io.Manager()->Size() : (io.Files() ? SizeOf(*io.Files()) : 0);
    }

    void PerformWrite(Record record) {
        waitingWrites.fetch_add(1);
        BeginActive();
        const uint64_t transfer = record.entry ? record.entry->StartTransfer() : 0;
        auto self = shared_from_this();
        auto shared = std::make_shared<Record>(std::move(record));
        if (auto mine = writeSemaphore.Acquire([self, shared, transfer] { self->DoWrite(*shared, transfer); })) {
            RunChain(std::move(mine));
        }
    }

    // Writes the limiter admitted, handed straight to the writer chain. The writes of one piece
    // join its lane: one pool thread (holding one write slot) writes them in the order they came,
    // so the piece is hashed as it goes; lanes of different pieces run side by side.
    void PerformWrites(const EntryPtr& entry, int32_t piece, std::vector<Record> records) {
        waitingWrites.fetch_add(static_cast<int64_t>(records.size()));
        bool start = false;
        {
            std::lock_guard lock(entry->mutex);
            TorrentEntry::WriteLane& lane = entry->lanes[piece];
            for (Record& record : records) {
                BeginActive();
                const uint64_t transfer = entry->StartTransferLocked();
                lane.queue.emplace_back(std::move(record), transfer);
            }
            start = !std::exchange(lane.running, true);
        }
        if (!start) {
            return;  // the lane's thread takes them
        }
        auto self = shared_from_this();
        if (auto mine = writeSemaphore.Acquire([self, entry, piece] { self->RunLane(entry, piece); })) {
            RunChain(std::move(mine));
        }
    }

    void RunLane(const EntryPtr& entry, int32_t piece) {
        for (;;) {
            std::deque<std::pair<Record, uint64_t>> work;
            {
                std::lock_guard lock(entry->mutex);
                auto found = entry->lanes.find(piece);
                if (found == entry->lanes.end() || found->second.queue.empty()) {
                    if (found != entry->lanes.end()) {
                        entry->lanes.erase(found);
                    }
                    break;
                }
                work.swap(found->second.queue);
            }
            for (auto& [record, transfer] : work) {
                std::exception_ptr failure;
                const bool success = WriteRecord(record, failure);
                EndWrite(record, transfer, success, failure);
            }
        }
        PassOn(writeSemaphore.Release());
    }

    void DoWrite(Record& record, uint64_t transfer) {
        std::exception_ptr failure;
        const bool success = WriteRecord(record, failure);
        PassOn(writeSemaphore.Release());
        EndWrite(record, transfer, success, failure);
    }

    void DoWrites(std::vector<std::pair<Record, uint64_t>>& batch) {
        for (auto& [record, transfer] : batch) {
            std::exception_ptr failure;
            const bool success = WriteRecord(record, failure);
            EndWrite(record, transfer, success, failure);
        }
        PassOn(writeSemaphore.Release());
    }

    // The write itself, and the piece's hash taken from the same bytes while they are in memory.
    bool WriteRecord(Record& record, std::exception_ptr& failure) {
        BufferedIO& io = *record.io;
        try {
            if (!io.Files()) {
                throw ArgumentNullException("files");
            }
            Writer()->Write(*io.Files(), io.Offset(), io.Buffer(), 0, io.Count(), io.PieceLength(), TorrentSize(io));
            {
                std::lock_guard lock(monitorLock);
                writeMonitor.AddDelta(io.Count());
            }
        } catch (...) {
            failure = std::current_exception();
            return false;
        }
        HashWritten(record);
        return true;
    }

    void HashWritten(Record& record) {
        BufferedIO& io = *record.io;
        if (!record.entry || io.PieceLength() <= 0 || io.Count() <= 0) {
            return;
        }
        const int64_t pieceLength = io.PieceLength();
        const auto piece = static_cast<int32_t>(io.Offset() / pieceLength);
        const auto last = static_cast<int32_t>((io.Offset() + io.Count() - 1) / pieceLength);
        if (piece != last) {
            for (int32_t p = piece; p <= last; ++p) {
                record.entry->hashes.Spoil(p);  // not a block of one piece: left to the read-back
            }
            return;
        }
        const int64_t start = int64_t{piece} * pieceLength;
        const auto pieceSize = static_cast<int32_t>(std::min<int64_t>(pieceLength, TorrentSize(io) - start));
        try {
            record.entry->hashes.Written(piece, pieceSize, static_cast<int32_t>(io.Offset() - start),
                                         io.Buffer().first(static_cast<size_t>(io.Count())));
        } catch (...) {
            record.entry->hashes.Spoil(piece);
        }
    }

    void EndWrite(Record& record, uint64_t transfer, bool success, const std::exception_ptr& failure) {
        BufferedIO& io = *record.io;
        if (failure && !Rivulo::Platform::IsCancellation(failure)) {
            // Reported once, as failed: the caller writes the block again later.
            if (Storage::IsDiskFull(failure)) {
                hasDiskSpace.store(false);
            }
            if (io.Manager()) {
                SetError(io.Manager(), Reason::WriteFailure, failure);
            }
        }
        if (record.entry && io.PieceLength() > 0 && io.Count() > 0) {
            const auto first = static_cast<int32_t>(io.Offset() / io.PieceLength());
            const auto last = static_cast<int32_t>((io.Offset() + io.Count() - 1) / io.PieceLength());
            if (success) {
                record.entry->MarkWritten(first, last);
            } else {
                for (int32_t piece = first; piece <= last; ++piece) {
                    record.entry->hashes.Spoil(piece);
                }
                if (failure && !Rivulo::Platform::IsCancellation(failure)) {
                    auto damaged = record.entry->MarkWriteFailed(first, last);
                    TorrentPtr torrent = record.entry->torrent.lock();
                    if (torrent && !damaged.empty()) {
                        ReportLost(record.entry, torrent, std::move(damaged));
                    }
                }
            }
        }
        waitingWrites.fetch_sub(1);
        Finish(record, transfer, success);
    }

    void PerformRead(Record record) {
        BeginActive();
        const uint64_t transfer = record.entry ? record.entry->StartTransfer() : 0;
        auto self = shared_from_this();
        auto shared = std::make_shared<Record>(std::move(record));
        if (auto mine = readSemaphore.Acquire([self, shared, transfer] { self->DoRead(*shared, transfer); })) {
            RunChain(std::move(mine));
        }
    }

    void DoRead(Record& record, uint64_t transfer) {
        std::exception_ptr failure;
        const bool read = ReadRecord(record, failure);
        PassOn(readSemaphore.Release());
        EndRead(record, transfer, read, failure);
    }

    // The reads of one batch that the limiter admitted: one read slot for the lot.
    void PerformReads(std::vector<Record> records) {
        auto batch = std::make_shared<std::vector<std::pair<Record, uint64_t>>>();
        batch->reserve(records.size());
        for (Record& record : records) {
            BeginActive();
            const uint64_t transfer = record.entry ? record.entry->StartTransfer() : 0;
            batch->emplace_back(std::move(record), transfer);
        }
        auto self = shared_from_this();
        if (auto mine = readSemaphore.Acquire([self, batch] { self->DoReads(*batch); })) {
            RunChain(std::move(mine));
        }
    }

    void DoReads(std::vector<std::pair<Record, uint64_t>>& batch) {
        for (auto& [record, transfer] : batch) {
            std::exception_ptr failure;
            const bool read = ReadRecord(record, failure);
            EndRead(record, transfer, read, failure);
        }
        PassOn(readSemaphore.Release());
    }

    bool ReadRecord(Record& record, std::exception_ptr& failure) {
        BufferedIO& io = *record.io;
        bool read = false;
        try {
            if (!io.Files()) {
                throw ArgumentNullException("files");
            }
            read = Writer()->Read(*io.Files(), io.Offset(), io.ReadBuffer(), 0, io.Count(), io.PieceLength(),
                                  TorrentSize(io));
        } catch (...) {
            failure = std::current_exception();
        }
        io.SetActualCount(read ? io.Count() : 0);
        {
            std::lock_guard lock(monitorLock);
            readMonitor.AddDelta(io.ActualCount());
        }
        return read;
    }

    void EndRead(Record& record, uint64_t transfer, bool read, const std::exception_ptr& failure) {
        BufferedIO& io = *record.io;
        if (failure && !Rivulo::Platform::IsCancellation(failure) && io.Manager()) {
            SetError(io.Manager(), Reason::ReadFailure, failure);
        }
        Finish(record, transfer, read && io.ActualCount() == io.Count());
    }

    // A batch of reads from the engine loop: straight to the writers while the read limiter is
    // unlimited and nothing waits in the queue, else into the queue in order.
    void QueueReadBatch(std::vector<Record> records) {
        if (disposed.load()) {
            for (Record& record : records) {
                Complete(record, false);
            }
            return;
        }
        {
            std::lock_guard lock(bufferLock);
            if (!readLimiter.Unlimited() || !bufferedReads.empty() || ioLoop.IsInLoopContext()) {
                const bool wasEmpty = bufferedReads.empty();
                for (Record& record : records) {
                    bufferedReads.push_back(std::move(record));
                }
                if (wasEmpty && !bufferedReads.empty()) {
                    std::weak_ptr<Impl> weak = weak_from_this();
                    ioLoop.Post([weak] {
                        if (auto self = weak.lock()) {
                            self->LoopTask();
                        }
                    });
                }
                return;
            }
        }
        PerformReads(std::move(records));
    }

    // The transfer stops counting as in progress before its callback runs, so a callback may
    // dispose the manager.
    void Finish(Record& record, uint64_t transfer, bool success) {
        if (record.entry) {
            record.entry->EndTransfer(transfer);
        }
        EndActive();
        Complete(record, success);
    }

    // Torrent operations -------------------------------------------------------------------------

    // Runs work on a pool thread with the torrent's lane held (and a write slot when it writes),
    // after the torrent's transfers in progress; then `done` with work's answer.
    void RunOnLane(const EntryPtr& entry, bool writes, std::function<bool()> work, std::function<void(bool)> done) {
        if (disposed.load()) {
            if (done) {
                done(false);
            }
            return;
        }
        BeginActive();
        auto self = shared_from_this();
        // Holding the lane (and the write slot when it writes), on a pool thread.
        auto run = [self, entry, writes, work = std::move(work), done = std::move(done)] {
            bool result = false;
            try {
                result = work();
            } catch (...) {
                log.Write("a torrent's disk operation failed unexpectedly");
            }
            if (writes) {
                PassOn(self->writeSemaphore.Release());
            }
            PassOn(entry->lane.Release());
            self->EndActive();
            if (done) {
                try {
                    done(result);
                } catch (...) {
                    log.Write("a disk completion callback failed");
                }
            }
        };
        auto afterLane = [self, entry, writes, run = std::move(run)]() mutable {
            entry->AfterStartedTransfers([self, writes, run = std::move(run)]() mutable {
                if (!writes) {
                    RunChain(std::move(run));
                } else if (auto mine = self->writeSemaphore.Acquire(std::move(run))) {
                    RunChain(std::move(mine));
                }
            });
        };
        if (auto mine = entry->lane.Acquire(std::move(afterLane))) {
            mine();
        }
    }

    // The piece's bytes: writes the cached blocks, syncs each file the piece spans and closes
    // those that were complete on the engine loop.
    bool FlushPiece(const TorrentPtr& torrent, const EntryPtr& entry, int32_t index,
                    const std::vector<IDiskTorrent::FilePtr>& spanned, const std::vector<bool>& complete) {
        const int64_t offset = int64_t{index} * torrent->PieceLength();
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(torrent->PieceLength(), torrent->Size() - offset));
        try {
            WriterPtr w = Writer();
            for (size_t i = 0; i < spanned.size(); ++i) {
                w->Flush(spanned[i], offset - spanned[i]->Offset(), count);
                if (complete[i]) {
                    w->Close(spanned[i]);
                }
            }
        } catch (...) {
            std::exception_ptr failure = std::current_exception();
            if (IsDataLost(failure)) {
                ReportLost(entry, torrent, {index});
            } else if (!Rivulo::Platform::IsCancellation(failure)) {
                SetError(torrent, Reason::WriteFailure, failure);
            }
            return false;
        }
        entry->MarkStored(index);
        return true;
    }

    // The stop: everything cached is written out; what cannot be is dropped, and the pieces that
    // are not on disk are reported lost.
    bool StopTorrent(const TorrentPtr& torrent, const EntryPtr& entry) {
        if (!torrent->HasMetadata()) {
            return true;
        }
        std::shared_ptr<const IDiskTorrent::FileList> files = torrent->Files();
        if (!files) {
            return true;
        }
        WriterPtr w = Writer();
        std::exception_ptr failure;
        for (const auto& file : *files) {
            try {
                w->Flush(file);
            } catch (...) {
                std::exception_ptr e = std::current_exception();
                if (!failure && !IsDataLost(e) && !Rivulo::Platform::IsCancellation(e)) {
                    failure = e;
                }
            }
        }
        for (const auto& file : *files) {
            try {
                w->CancelOperations(file);
            } catch (...) {
                log.Write("cancelling the operations of a file failed");
            }
        }
        std::vector<int32_t> lost;
        const int64_t size = torrent->Size();
        const int32_t pieceLength = torrent->PieceLength();
        for (int32_t piece : entry->TakeUnflushed()) {
            const int64_t offset = int64_t{piece} * pieceLength;
            const int32_t count = static_cast<int32_t>(std::min<int64_t>(pieceLength, size - offset));
            try {
                for (const auto& file : FilesOfPiece(*files, piece)) {
                    w->Flush(file, offset - file->Offset(), count);
                }
            } catch (...) {
                lost.push_back(piece);
            }
        }
        if (failure) {
            SetError(torrent, Reason::WriteFailure, failure);
        }
        ReportLost(entry, torrent, std::move(lost));
        return !failure;
    }

    // Hashing ------------------------------------------------------------------------------------

    // A piece read back in 16 KiB reads through the read queue, up to kHashWindow of them queued
    // at once (one pooled buffer each), and hashed in order as they arrive: the reads' latency
    // overlaps the hashing, and the piece is never held whole.
    static constexpr int32_t kHashWindow = MaxReadsInProgress;

    struct HashState {
        TorrentPtr torrent;
        EntryPtr entry;
        std::shared_ptr<const IDiskTorrent::FileList> files;
        int64_t start = 0;
        int64_t end = 0;
        int32_t blocks = 0;
        HashCallback callback;

        std::mutex mutex;  // guards the members below
        std::array<Buffer, kHashWindow> buffers;
        std::array<bool, kHashWindow> ready{};
        int32_t nextRead = 0;  // the next block to queue
        int32_t nextHash = 0;  // the next block to hash
        int32_t outstanding = 0;
        bool hashing = false;  // a thread is appending; arrivals leave the rest to it
        bool failed = false;
        Rivulo::Platform::Sha1 sha;  // used by the hashing thread only

        int32_t CountOf(int32_t block) const {
            return static_cast<int32_t>(std::min<int64_t>(kBlockSize, end - (start + int64_t{block} * kBlockSize)));
        }
    };

    void StartHash(const std::shared_ptr<HashState>& state) {
        std::vector<int32_t> issue;
        {
            std::lock_guard lock(state->mutex);
            while (state->nextRead < state->blocks && state->nextRead < kHashWindow) {
                issue.push_back(state->nextRead++);
                ++state->outstanding;
            }
        }
        for (int32_t block : issue) {
            HashRead(state, block);
        }
    }

    void HashRead(const std::shared_ptr<HashState>& state, int32_t block) {
        const int32_t count = state->CountOf(block);
        auto io = std::make_shared<BufferedIO>();
        io->Initialise(state->torrent,
                       state->buffers[static_cast<size_t>(block % kHashWindow)].Span().first(static_cast<size_t>(count)),
                       state->start + int64_t{block} * kBlockSize, count, state->torrent->PieceLength(), state->files);
        std::weak_ptr<Impl> weak = weak_from_this();
        io->SetCallback([weak, state, block](bool ok) {
            if (auto self = weak.lock()) {
                self->HashArrived(state, block, ok);
            }
        });
        Queue(Record{std::move(io), state->entry}, false);
    }

    void HashArrived(const std::shared_ptr<HashState>& state, int32_t block, bool ok) {
        HashState& s = *state;
        std::unique_lock lock(s.mutex);
        --s.outstanding;
        if (ok) {
            s.ready[static_cast<size_t>(block % kHashWindow)] = true;
        } else {
            s.failed = true;
        }
        if (s.hashing) {
            return;
        }
        s.hashing = true;
        // Hashing takes a while: a transfer handed to this thread must not wait for it.
        StartPendingHandoff();
        for (;;) {
            if (s.failed) {
                // The buffers go back once no read can fill them any more.
                s.hashing = false;
                if (s.outstanding == 0) {
                    lock.unlock();
                    FinishHash(state, std::nullopt);
                }
                return;
            }
            const size_t slot = static_cast<size_t>(s.nextHash % kHashWindow);
            if (!s.ready[slot]) {
                break;
            }
            s.ready[slot] = false;
            const int32_t count = s.CountOf(s.nextHash);
            lock.unlock();
            s.sha.Append(s.buffers[slot].Span().first(static_cast<size_t>(count)));
            lock.lock();
            if (++s.nextHash == s.blocks) {
                lock.unlock();
                FinishHash(state, s.sha.Finish());
                return;
            }
            if (s.nextRead < s.blocks && !s.failed) {
                const int32_t next = s.nextRead++;
                ++s.outstanding;
                lock.unlock();
                HashRead(state, next);  // into the slot just hashed
                lock.lock();
            }
        }
        s.hashing = false;
    }

    void FinishHash(const std::shared_ptr<HashState>& state, std::optional<Sha1Value> value) {
        HashCallback callback;
        {
            std::lock_guard lock(state->mutex);
            for (Buffer& buffer : state->buffers) {
                buffer = Buffer();
            }
            callback = std::move(state->callback);
        }
        if (callback && !engineLoop.Post([callback, value] { callback(value); })) {
            log.Write("a piece hash was dropped: the engine loop has stopped");
        }
    }
};

// -----------------------------------------------------------------------------------------------

MainLoop& DiskManager::IOLoop() {
    // Never destroyed: disk managers of any lifetime share it.
    static MainLoop* loop = new MainLoop();
    return *loop;
}

DiskManager::DiskManager(MainLoop& engineLoop, WriterPtr writer) : DiskManager(engineLoop, std::move(writer), IOLoop()) {}

DiskManager::DiskManager(MainLoop& engineLoop, WriterPtr writer, MainLoop& ioLoop, Rivulo::Platform::IClock& clock) {
    if (!writer) {
        throw ArgumentNullException("writer");
    }
    impl_ = std::make_shared<Impl>(engineLoop, ioLoop, std::move(writer), clock);
    // The digest is fetched on first use: here, rather than on a pool thread hashing a block,
    // whose per-thread OpenSSL state would then live as long as the pool.
    Rivulo::Platform::Sha1 warm;
    impl_->readLimiter.UpdateChunks(0, 0);
    impl_->writeLimiter.UpdateChunks(0, 0);
    impl_->InstallHandler(impl_->writer);
    std::weak_ptr<Impl> weak = impl_;
    try {
        ioLoop.QueueTimeout(kTickInterval, [weak] {
            auto self = weak.lock();
            if (!self || self->disposed.load()) {
                return false;
            }
            self->Tick();
            return true;
        });
    } catch (const std::exception& e) {
        log.Write("the disk tick could not be scheduled: {}", e.what());
    }
}

DiskManager::~DiskManager() {
    try {
        Dispose();
    } catch (...) {
        log.Write("disposing the disk manager failed");
    }
}

namespace {

void CheckTransferArguments(const DiskManager::TorrentPtr& manager, int64_t offset, size_t bufferSize, int32_t count) {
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

}  // namespace

void DiskManager::QueueWrite(const TorrentPtr& manager, int64_t offset, std::span<const uint8_t> buffer,
                             int32_t count, DiskIOCallback callback) {
    CheckTransferArguments(manager, offset, buffer.size(), count);
    auto io = std::make_shared<BufferedIO>();
    io->Initialise(manager, buffer, offset, count, manager->PieceLength(), manager->Files());
    QueueWrite(std::move(io), std::move(callback));
}

void DiskManager::QueueRead(const TorrentPtr& manager, int64_t offset, std::span<uint8_t> buffer, int32_t count,
                            DiskIOCallback callback) {
    CheckTransferArguments(manager, offset, buffer.size(), count);
    auto io = std::make_shared<BufferedIO>();
    io->Initialise(manager, buffer, offset, count, manager->PieceLength(), manager->Files());
    QueueRead(std::move(io), std::move(callback));
}

void DiskManager::QueueWrite(std::shared_ptr<BufferedIO> io, DiskIOCallback callback) {
    if (!io) {
        throw ArgumentNullException("io");
    }
    io->SetCallback(std::move(callback));
    EntryPtr entry = impl_->EntryFor(io->Manager());
    impl_->Queue(Record{std::move(io), std::move(entry)}, true);
}

namespace {

// The results of a batch of transfers: the last one in hands them all to the engine loop in one task.
struct Batch : std::enable_shared_from_this<Batch> {
    Batch(size_t count, DiskManager::BatchCallback callback, MainLoop& engineLoop)
        : results(count, 0), remaining(count), done(std::move(callback)), loop(engineLoop) {}

    void Set(size_t index, bool successful) {
        results[index] = successful ? 1 : 0;
        if (remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            Deliver();
        }
    }

    void Deliver() {
        std::vector<bool> values(results.begin(), results.end());
        if (!loop.Post([self = shared_from_this(), values = std::move(values)] { self->done(values); })) {
            log.Write("the results of a batch of disk transfers were dropped: the engine loop has stopped");
        }
    }

    std::vector<char> results;  // each slot written by one transfer only
    std::atomic<size_t> remaining;
    DiskManager::BatchCallback done;
    MainLoop& loop;
};

}  // namespace

void DiskManager::QueueWrites(const TorrentPtr& manager, std::vector<WriteRequest> writes, BatchCallback done) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    for (const WriteRequest& write : writes) {
        CheckTransferArguments(manager, write.offset, write.buffer.size(), static_cast<int32_t>(write.buffer.size()));
    }
    if (!done) {
        throw ArgumentNullException("done");
    }
    auto batch = std::make_shared<Batch>(writes.size(), std::move(done), impl_->engineLoop);
    if (writes.empty()) {
        batch->Deliver();
        return;
    }
    EntryPtr entry = impl_->EntryFor(manager);
    std::shared_ptr<const IDiskTorrent::FileList> files = manager->Files();
    const int32_t pieceLength = manager->PieceLength();
    std::vector<Record> records;
    records.reserve(writes.size());
    for (size_t i = 0; i < writes.size(); ++i) {
        auto io = std::make_shared<BufferedIO>();
        io->Initialise(manager, writes[i].buffer, writes[i].offset, static_cast<int32_t>(writes[i].buffer.size()),
                       pieceLength, files);
        io->SetCallback([batch, i](bool successful) { batch->Set(i, successful); });
        records.push_back(Record{std::move(io), entry});
    }
    impl_->QueueWriteBatch(std::move(records));
}

void DiskManager::QueueReads(const TorrentPtr& manager, std::vector<ReadRequest> reads, BatchCallback done) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    for (const ReadRequest& read : reads) {
        CheckTransferArguments(manager, read.offset, read.buffer.size(), static_cast<int32_t>(read.buffer.size()));
    }
    if (!done) {
        throw ArgumentNullException("done");
    }
    auto batch = std::make_shared<Batch>(reads.size(), std::move(done), impl_->engineLoop);
    if (reads.empty()) {
        batch->Deliver();
        return;
    }
    EntryPtr entry = impl_->EntryFor(manager);
    std::shared_ptr<const IDiskTorrent::FileList> files = manager->Files();
    const int32_t pieceLength = manager->PieceLength();
    std::vector<Record> records;
    records.reserve(reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        auto io = std::make_shared<BufferedIO>();
        io->Initialise(manager, reads[i].buffer, reads[i].offset, static_cast<int32_t>(reads[i].buffer.size()),
                       pieceLength, files);
        io->SetCallback([batch, i](bool successful) { batch->Set(i, successful); });
        records.push_back(Record{std::move(io), entry});
    }
    impl_->QueueReadBatch(std::move(records));
}

void DiskManager::QueueRead(std::shared_ptr<BufferedIO> io, DiskIOCallback callback) {
    if (!io) {
        throw ArgumentNullException("io");
    }
    io->SetCallback(std::move(callback));
    EntryPtr entry = impl_->EntryFor(io->Manager());
    impl_->Queue(Record{std::move(io), std::move(entry)}, false);
}

void DiskManager::BeginGetHash(const TorrentPtr& manager, int32_t pieceIndex, HashCallback callback) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    const int64_t pieceLength = manager->PieceLength();
    const int64_t offset = int64_t{pieceIndex} * pieceLength;
    if (pieceIndex < 0 || pieceLength <= 0 || offset >= manager->Size()) {
        throw ArgumentOutOfRangeException("pieceIndex");
    }
    EntryPtr entry = impl_->EntryFor(manager);
    const int64_t end = std::min(offset + pieceLength, manager->Size());
    // What was hashed as it was written is not read again; most often that is all of it.
    std::optional<PieceHashes::Partial> partial = entry->hashes.Take(pieceIndex);
    if (partial && partial->Hashed >= end - offset) {
        if (!impl_->engineLoop.Post([callback = std::move(callback), value = partial->Sha.Finish()] { callback(value); })) {
            log.Write("a piece hash was dropped: the engine loop has stopped");
        }
        return;
    }
    auto state = std::make_shared<Impl::HashState>();
    state->torrent = manager;
    state->entry = std::move(entry);
    state->files = manager->Files();
    state->start = offset + (partial ? partial->Hashed : 0);
    state->end = end;
    if (partial) {
        state->sha = std::move(partial->Sha);
    }
    state->blocks = static_cast<int32_t>((state->end - state->start + kBlockSize - 1) / kBlockSize);
    for (int32_t i = 0; i < std::min(state->blocks, Impl::kHashWindow); ++i) {
        state->buffers[static_cast<size_t>(i)] = BufferManager::Shared().GetBuffer(kBlockSize);
    }
    state->callback = std::move(callback);
    impl_->StartHash(state);
}

void DiskManager::QueueFlush(const TorrentPtr& manager, int32_t index, DiskIOCallback callback) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    const int64_t offset = int64_t{index} * manager->PieceLength();
    if (index < 0 || manager->PieceLength() <= 0 || offset >= manager->Size()) {
        throw ArgumentOutOfRangeException("index");
    }
    std::shared_ptr<const IDiskTorrent::FileList> files = manager->Files();
    if (!files) {
        throw ArgumentOutOfRangeException("index");
    }
    auto self = impl_;
    EntryPtr entry = self->EntryFor(manager);
    auto spanned = std::make_shared<std::vector<IDiskTorrent::FilePtr>>(FilesOfPiece(*files, index));
    auto start = [self, manager, entry, index, spanned, callback](std::vector<bool> complete) {
        self->RunOnLane(
            entry, true,
            [self, manager, entry, index, spanned, complete] {
                return self->FlushPiece(manager, entry, index, *spanned, complete);
            },
            callback);
    };
    // Which of the files are complete is the engine loop's to say: their bit fields change there.
    auto snapshot = [spanned] {
        std::vector<bool> complete;
        for (const auto& file : *spanned) {
            complete.push_back(file->BitField().AllTrue());
        }
        return complete;
    };
    if (self->engineLoop.IsInLoopContext()) {
        start(snapshot());
    } else if (!self->engineLoop.Post([start, snapshot] { start(snapshot()); })) {
        start(std::vector<bool>(spanned->size(), false));
    }
}

std::shared_ptr<Common::ManualResetEvent> DiskManager::CloseFileStreams(const TorrentPtr& manager) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    auto event = std::make_shared<Common::ManualResetEvent>(false);
    auto self = impl_;
    auto close = [self, manager, event] {
        if (self->disposed.load() || !manager->HasMetadata()) {
            event->Set();
            return;
        }
        if (self->ioLoop.IsInLoopContext()) {
            self->LoopTask();  // everything queued so far is started
        }
        EntryPtr entry = self->EntryFor(manager);
        entry->hashes.Clear();  // the files may change while they are closed
        self->RunOnLane(
            entry, false,
            [self, manager] {
                try {
                    if (auto files = manager->Files()) {
                        self->Writer()->Close(*files);
                    }
                } catch (...) {
                    std::exception_ptr failure = std::current_exception();
                    if (!Rivulo::Platform::IsCancellation(failure)) {
                        self->SetError(manager, Reason::WriteFailure, failure);
                    }
                    return false;
                }
                return true;
            },
            [self, entry, event](bool) { self->Signal(entry, event); });
    };
    if (!self->ioLoop.Post(close)) {
        close();
    }
    return event;
}

void DiskManager::CancelPendingOperations(const TorrentPtr& manager) {
    if (!manager || !manager->HasMetadata()) {
        return;
    }
    std::vector<Record> removed = impl_->ClearQueues(manager->InfoHash());
    for (Record& record : removed) {
        Impl::Complete(record, false);
    }
    auto self = impl_;
    EntryPtr entry = self->EntryFor(manager);
    entry->hashes.Clear();  // the files may change before the torrent runs again
    self->RunOnLane(
        entry, true, [self, manager, entry] { return self->StopTorrent(manager, entry); }, nullptr);
}

void DiskManager::MoveFiles(const TorrentPtr& manager, const std::filesystem::path& newRoot, bool overWriteExisting,
                            DiskIOCallback callback) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    if (newRoot.empty()) {
        throw ArgumentNullException("newRoot");
    }
    auto self = impl_;
    EntryPtr entry = self->EntryFor(manager);
    self->RunOnLane(
        entry, true,
        [self, manager, newRoot, overWriteExisting] {
            try {
                if (auto files = manager->Files()) {
                    self->Writer()->Move(newRoot, *files, overWriteExisting);
                }
            } catch (...) {
                self->SetError(manager, Reason::WriteFailure, std::current_exception());
                return false;
            }
            return true;
        },
        std::move(callback));
}

bool DiskManager::MoveFiles(const TorrentPtr& manager, const std::filesystem::path& newRoot, bool overWriteExisting) {
    StartPendingHandoff();
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    MoveFiles(manager, newRoot, overWriteExisting, [done](bool ok) { done->set_value(ok); });
    return result.get();
}

bool DiskManager::MoveFile(const TorrentPtr& manager, const FilePtr& file, const std::filesystem::path& newRoot) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    if (!file) {
        throw ArgumentNullException("file");
    }
    if (newRoot.empty()) {
        throw ArgumentNullException("newRoot");
    }
    StartPendingHandoff();
    auto self = impl_;
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    self->RunOnLane(
        self->EntryFor(manager), true,
        [self, manager, file, newRoot] {
            try {
                self->Writer()->Move(file, newRoot, false);
                file->SetTargetFolder(newRoot);
            } catch (...) {
                self->SetError(manager, Reason::WriteFailure, std::current_exception());
                return false;
            }
            return true;
        },
        [done](bool ok) { done->set_value(ok); });
    return result.get();
}

bool DiskManager::CheckAllFilesExist(const TorrentPtr& manager, std::span<const FilePtr> files) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    try {
        WriterPtr w = impl_->Writer();
        for (const FilePtr& file : files) {
            if (!w->Exists(file)) {
                return false;
            }
        }
        return true;
    } catch (...) {
        impl_->SetError(manager, Reason::ReadFailure, std::current_exception());
        return false;
    }
}

bool DiskManager::CheckAnyFilesExist(const TorrentPtr& manager) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    std::shared_ptr<const IDiskTorrent::FileList> files = manager->HasMetadata() ? manager->Files() : nullptr;
    if (!files) {
        return false;
    }
    try {
        WriterPtr w = impl_->Writer();
        for (const FilePtr& file : *files) {
            if (w->Exists(file)) {
                return true;
            }
        }
        return false;
    } catch (...) {
        impl_->SetError(manager, Reason::ReadFailure, std::current_exception());
        return false;
    }
}

bool DiskManager::CheckFileExists(const TorrentPtr& manager, const FilePtr& file) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    try {
        return impl_->Writer()->Exists(file);
    } catch (...) {
        impl_->SetError(manager, Reason::ReadFailure, std::current_exception());
        return false;
    }
}

int64_t DiskManager::QueuedWrites() const {
    return impl_->bufferedWriteCount.load() + impl_->waitingWrites.load();
}

int32_t DiskManager::Overload() const {
    const int64_t max = impl_->maxQueuedWrites.load();
    return static_cast<int32_t>(std::min(QueuedWrites(), max) * 100 / max);
}

int32_t DiskManager::MaxQueuedWrites() const noexcept {
    return impl_->maxQueuedWrites.load();
}

void DiskManager::SetMaxQueuedWrites(int32_t value) {
    if (value < 1) {
        throw ArgumentOutOfRangeException("value");
    }
    impl_->maxQueuedWrites.store(value);
}

int64_t DiskManager::ReadRate() const {
    std::lock_guard lock(impl_->monitorLock);
    return impl_->readMonitor.Rate();
}

int64_t DiskManager::WriteRate() const {
    std::lock_guard lock(impl_->monitorLock);
    return impl_->writeMonitor.Rate();
}

int64_t DiskManager::TotalRead() const {
    std::lock_guard lock(impl_->monitorLock);
    return impl_->readMonitor.Total();
}

int64_t DiskManager::TotalWritten() const {
    std::lock_guard lock(impl_->monitorLock);
    return impl_->writeMonitor.Total();
}

RateLimiter& DiskManager::ReadLimiter() noexcept {
    return impl_->readLimiter;
}

RateLimiter& DiskManager::WriteLimiter() noexcept {
    return impl_->writeLimiter;
}

bool DiskManager::HasDiskSpace() const {
    return impl_->hasDiskSpace.load();
}

DiskManager::WriterPtr DiskManager::Writer() const {
    return impl_->Writer();
}

void DiskManager::SetWriter(WriterPtr writer) {
    if (!writer) {
        throw ArgumentNullException("value");
    }
    WriterPtr old;
    {
        std::lock_guard lock(impl_->writerLock);
        old = std::exchange(impl_->writer, writer);
    }
    if (old != writer) {
        Impl::RemoveHandler(old);
        impl_->InstallHandler(writer);
        // Hashes taken through the old chain may not be of what the new one holds.
        std::lock_guard lock(impl_->entriesLock);
        for (auto& [torrent, entry] : impl_->entries) {
            entry->hashes.Clear();
        }
    }
}

void DiskManager::Dispose() {
    if (impl_->disposed.exchange(true)) {
        return;
    }
    std::vector<Record> removed;
    {
        std::lock_guard lock(impl_->bufferLock);
        for (std::deque<Record>* queue : {&impl_->bufferedWrites, &impl_->bufferedReads}) {
            for (Record& record : *queue) {
                removed.push_back(std::move(record));
            }
            queue->clear();
        }
        impl_->bufferedWriteCount.store(0);
    }
    for (Record& record : removed) {
        Impl::Complete(record, false);
    }
    StartPendingHandoff();
    {
        std::unique_lock lock(impl_->activeLock);
        impl_->activeDone.wait(lock, [this] { return impl_->active == 0; });
    }
    WriterPtr writer = impl_->Writer();
    auto dispose = [writer] {
        try {
            writer->Dispose();
        } catch (const std::exception& e) {
            log.Write("disposing the writers failed: {}", e.what());
        }
    };
    try {
        impl_->ioLoop.QueueWait(dispose);
    } catch (...) {
        dispose();  // the disk loop has stopped
    }
    Impl::RemoveHandler(writer);
}

bool DiskManager::Disposed() const noexcept {
    return impl_->disposed.load();
}

}  // namespace Zelvano::Client
