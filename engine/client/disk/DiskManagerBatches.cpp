// Batches of transfers from one engine-loop task. A batch's arguments are checked before anything
// is queued; while nothing waits in its queue and its limiter is unlimited (and, for writes, the
// disk has space) it skips the disk loop: writes run in lanes, one per piece, each taken in order by
// one pool thread holding one write slot; reads run on one pool thread holding one read slot. Else
// the batch joins its queue in order. Its results reach the engine loop in one task, in its order.

#include "engine/client/disk/DiskManagerImpl.h"

namespace Zelvano::Client {

using namespace DiskDetail;

// A batch of writes from the engine loop. While the disk has space, the write limiter is
// unlimited and nothing waits in the queue, the writes go straight to the writers, one write
// slot per piece they touch; otherwise they join the queue in order.
void DiskManager::Impl::QueueWriteBatch(std::vector<Record> records) {
    if (disposed.load()) {
        for (Record& record : records) {
            Complete(record, false);
        }
        return;
    }
    {
        std::lock_guard lock(bufferLock);
        if (!HasDiskSpace() || !writeLimiter.Unlimited() || !bufferedWrites.empty() ||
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

// Writes the limiter admitted, handed straight to the writer chain. The writes of one piece
// join its lane: one pool thread (holding one write slot) writes them in the order they came,
// so the piece is hashed as it goes; lanes of different pieces run side by side. Writes that can
// wait stay in the lane until LaneRun of them are there or one that cannot wait comes.
void DiskManager::Impl::PerformWrites(const EntryPtr& entry, int32_t piece, std::vector<Record> records) {
    waitingWrites.fetch_add(static_cast<int64_t>(records.size()));
    {
        std::lock_guard lock(entry->mutex);
        TorrentEntry::WriteLane& lane = entry->lanes[piece];
        bool urgent = false;
        for (Record& record : records) {
            BeginActive();
            urgent = urgent || !record.canWait;
            const uint64_t transfer = entry->StartTransferLocked();
            lane.queue.emplace_back(std::move(record), transfer);
        }
        if (lane.running) {
            return;  // the lane's thread takes them
        }
        if (!urgent && lane.queue.size() < DiskManager::LaneRun) {
            return;  // held for more of the piece
        }
        lane.running = true;
    }
    StartLanes(entry, {piece});
}

void DiskManager::Impl::StartLanes(const EntryPtr& entry, const std::vector<int32_t>& pieces) {
    auto self = shared_from_this();
    for (const int32_t piece : pieces) {
        if (auto mine = writeSemaphore.Acquire([self, entry, piece] { self->RunLane(entry, piece); })) {
            RunChain(std::move(mine));
        }
    }
}

void DiskManager::Impl::StartHeldLanes(const EntryPtr& entry) {
    std::vector<int32_t> held;
    {
        std::lock_guard lock(entry->mutex);
        for (auto& [piece, lane] : entry->lanes) {
            if (!lane.running && !lane.queue.empty()) {
                lane.running = true;
                held.push_back(piece);
            }
        }
    }
    if (!held.empty()) {
        StartLanes(entry, held);
    }
}

void DiskManager::Impl::StartHeldLanes() {
    std::vector<EntryPtr> all;
    {
        std::lock_guard lock(entriesLock);
        for (const auto& [torrent, entry] : entries) {
            all.push_back(entry);
        }
    }
    for (const EntryPtr& entry : all) {
        StartHeldLanes(entry);
    }
}

namespace {

// While a lane's thread writes what it took in one go, the batches that finish hand their results
// here, and they reach the engine loop together in one task.
thread_local std::vector<std::function<void()>>* tDeliveries = nullptr;

void DeliverTogether(MainLoop& loop, std::vector<std::function<void()>> deliveries) {
    if (deliveries.empty()) {
        return;
    }
    auto run = [deliveries = std::move(deliveries)] {
        for (const auto& deliver : deliveries) {
            deliver();
        }
    };
    if (!loop.Post(std::move(run))) {
        log.Write("the results of a batch of disk transfers were dropped: the engine loop has stopped");
    }
}

}  // namespace

void DiskManager::Impl::RunLane(const EntryPtr& entry, int32_t piece) {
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
        std::vector<std::function<void()>> deliveries;
        std::vector<std::function<void()>>* outer = std::exchange(tDeliveries, &deliveries);
        for (auto& [record, transfer] : work) {
            std::exception_ptr failure;
            const bool success = WriteRecord(record, failure);
            EndWrite(record, transfer, success, failure);
        }
        tDeliveries = outer;
        DeliverTogether(engineLoop, std::move(deliveries));
    }
    PassOn(writeSemaphore.Release());
}

// The reads of one batch that the limiter admitted: one read slot for the lot.
void DiskManager::Impl::PerformReads(std::vector<Record> records) {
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

void DiskManager::Impl::DoReads(std::vector<std::pair<Record, uint64_t>>& batch) {
    for (auto& [record, transfer] : batch) {
        std::exception_ptr failure;
        const bool read = ReadRecord(record, failure);
        EndRead(record, transfer, read, failure);
    }
    PassOn(readSemaphore.Release());
}

// A batch of reads from the engine loop: straight to the writers while the read limiter is
// unlimited and nothing waits in the queue, else into the queue in order.
void DiskManager::Impl::QueueReadBatch(std::vector<Record> records) {
    if (disposed.load()) {
        for (Record& record : records) {
            Complete(record, false);
        }
        return;
    }
    {
        std::lock_guard lock(bufferLock);
        if (!readLimiter.Unlimited() || !bufferedReads.empty() || ioLoop.IsInLoopContext()) {
            // (The queue keeps its order: nothing is read here while it holds reads.)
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
    // Blocks the page cache holds are read here and now: no pool thread, no slot, no wait for
    // one. The rest take the ordinary way.
    std::vector<Record> rest;
    for (Record& record : records) {
        if (!ReadCachedRecord(record)) {
            rest.push_back(std::move(record));
        }
    }
    if (!rest.empty()) {
        PerformReads(std::move(rest));
    }
}

bool DiskManager::Impl::ReadCachedRecord(Record& record) {
    BufferedIO& io = *record.io;
    try {
        if (!io.Files() || !Writer()->ReadCached(*io.Files(), io.Offset(), io.ReadBuffer(), 0, io.Count(),
                                                 TorrentSize(io))) {
            return false;
        }
    } catch (...) {
        return false;  // the ordinary read reports what is wrong
    }
    io.SetActualCount(io.Count());
    {
        std::lock_guard lock(monitorLock);
        readMonitor.AddDelta(io.Count());
    }
    Complete(record, true);
    return true;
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
        auto deliver = [self = shared_from_this(), values = std::move(values)] { self->done(values); };
        if (tDeliveries != nullptr) {
            tDeliveries->push_back(std::move(deliver));
            return;
        }
        std::vector<std::function<void()>> one;
        one.push_back(std::move(deliver));
        DeliverTogether(loop, std::move(one));
    }

    std::vector<char> results;  // each slot written by one transfer only
    std::atomic<size_t> remaining;
    DiskManager::BatchCallback done;
    MainLoop& loop;
};

}  // namespace

namespace {

// A batch's records, each completing its slot of one Batch; none when the batch is empty (its
// empty result is then delivered at once). Arguments are checked before anything is made.
template <typename Request>
std::vector<Record> BatchRecords(DiskManager::Impl& impl, const DiskManager::TorrentPtr& manager,
                                 const std::vector<Request>& requests, DiskManager::BatchCallback done) {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    for (const Request& request : requests) {
        CheckTransferArguments(manager, request.offset, request.buffer.size(),
                               static_cast<int32_t>(request.buffer.size()));
    }
    if (!done) {
        throw ArgumentNullException("done");
    }
    auto batch = std::make_shared<Batch>(requests.size(), std::move(done), impl.engineLoop);
    if (requests.empty()) {
        batch->Deliver();
        return {};
    }
    EntryPtr entry = impl.EntryFor(manager);
    std::shared_ptr<const IDiskTorrent::FileList> files = manager->Files();
    const int32_t pieceLength = manager->PieceLength();
    std::vector<Record> records;
    records.reserve(requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        auto io = std::make_shared<BufferedIO>();
        io->Initialise(manager, requests[i].buffer, requests[i].offset,
                       static_cast<int32_t>(requests[i].buffer.size()), pieceLength, files);
        io->SetCallback([batch, i](bool successful) { batch->Set(i, successful); });
        bool canWait = false;
        if constexpr (requires { requests[i].canWait; }) {
            canWait = requests[i].canWait;
        }
        records.push_back(Record{std::move(io), entry, canWait});
    }
    return records;
}

}  // namespace

void DiskManager::QueueWrites(const TorrentPtr& manager, std::vector<WriteRequest> writes, BatchCallback done) {
    std::vector<Record> records = BatchRecords(*impl_, manager, writes, std::move(done));
    if (!records.empty()) {
        impl_->QueueWriteBatch(std::move(records));
    }
}

void DiskManager::QueueReads(const TorrentPtr& manager, std::vector<ReadRequest> reads, BatchCallback done) {
    std::vector<Record> records = BatchRecords(*impl_, manager, reads, std::move(done));
    if (!records.empty()) {
        impl_->QueueReadBatch(std::move(records));
    }
}

}  // namespace Zelvano::Client
