// The disk manager's two queues and its single transfers. A write or read joins its queue (or runs
// at once on the disk loop); the disk loop takes records from the front as the disk limiters let
// them through, writes before reads, and hands each to a pool thread holding one of the four write
// or four read slots. A write is hashed from its own bytes as it goes; a failure reaches the
// torrent's error state, marks the pieces unflushed and reports those that had been flushed as
// lost. Every record completes once (Finish), after it stopped counting as in progress.

#include "engine/client/disk/DiskManagerImpl.h"

#include "platform/core/Cancellation.h"

namespace Zelvano::Client {

using namespace DiskDetail;

void DiskManager::Impl::Complete(Record& record, bool success) {
    record.io->SetComplete(true);
    if (const DiskIOCallback& callback = record.io->Callback()) {
        try {
            callback(success);
        } catch (...) {
            log.Write("a disk completion callback failed");
        }
    }
}

void DiskManager::Impl::Queue(Record record, bool write) {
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

// The first record of the queue when its limiter lets it through.
std::optional<Record> DiskManager::Impl::Take(bool write, bool tick) {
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
void DiskManager::Impl::LoopTask(bool tick) {
    if (disposed.load()) {
        return;
    }
    // A full disk stops the pass it is seen in and skips the next pass's writes.
    const uint64_t seen = fullDisksSeen.load();
    if (seen == fullDisksCleared.load()) {
        while (HasDiskSpace()) {
            std::optional<Record> record = Take(true, tick);
            if (!record) {
                break;
            }
            PerformWrite(std::move(*record));
        }
    } else {
        fullDisksCleared.store(seen);  // only this loop stores it
    }
    while (std::optional<Record> record = Take(false, tick)) {
        PerformRead(std::move(*record));
    }
}

void DiskManager::Impl::Tick() {
    {
        std::lock_guard lock(monitorLock);
        readMonitor.Tick();
        writeMonitor.Tick();
    }
    LoopTask(true);
    // Writes held for more of their piece wait no longer than a tick (a piece that stalled).
    StartHeldLanes();
    if (++ticks % kPruneTicks == 0) {
        Prune();
    }
}

// Removes the torrent's records from both queues; they are completed as failed by the caller.
std::vector<Record> DiskManager::Impl::ClearQueues(const Zelvano::InfoHash& hash) {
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

void DiskManager::Impl::PerformWrite(Record record) {
    waitingWrites.fetch_add(1);
    BeginActive();
    const uint64_t transfer = record.entry ? record.entry->StartTransfer() : 0;
    auto self = shared_from_this();
    auto shared = std::make_shared<Record>(std::move(record));
    if (auto mine = writeSemaphore.Acquire([self, shared, transfer] { self->DoWrite(*shared, transfer); })) {
        RunChain(std::move(mine));
    }
}

void DiskManager::Impl::DoWrite(Record& record, uint64_t transfer) {
    std::exception_ptr failure;
    const bool success = WriteRecord(record, failure);
    PassOn(writeSemaphore.Release());
    EndWrite(record, transfer, success, failure);
}

// The write itself, and the piece's hash taken from the same bytes while they are in memory.
bool DiskManager::Impl::WriteRecord(Record& record, std::exception_ptr& failure) {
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

void DiskManager::Impl::HashWritten(Record& record) {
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

void DiskManager::Impl::EndWrite(Record& record, uint64_t transfer, bool success,
                                 const std::exception_ptr& failure) {
    BufferedIO& io = *record.io;
    if (failure && !Rivulo::Platform::IsCancellation(failure)) {
        // Reported once, as failed: the caller writes the block again later.
        if (Storage::IsDiskFull(failure)) {
            fullDisksSeen.fetch_add(1);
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

void DiskManager::Impl::PerformRead(Record record) {
    BeginActive();
    const uint64_t transfer = record.entry ? record.entry->StartTransfer() : 0;
    auto self = shared_from_this();
    auto shared = std::make_shared<Record>(std::move(record));
    if (auto mine = readSemaphore.Acquire([self, shared, transfer] { self->DoRead(*shared, transfer); })) {
        RunChain(std::move(mine));
    }
}

void DiskManager::Impl::DoRead(Record& record, uint64_t transfer) {
    std::exception_ptr failure;
    const bool read = ReadRecord(record, failure);
    PassOn(readSemaphore.Release());
    EndRead(record, transfer, read, failure);
}

bool DiskManager::Impl::ReadRecord(Record& record, std::exception_ptr& failure) {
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

void DiskManager::Impl::EndRead(Record& record, uint64_t transfer, bool read,
                                const std::exception_ptr& failure) {
    BufferedIO& io = *record.io;
    if (failure && !Rivulo::Platform::IsCancellation(failure) && io.Manager()) {
        SetError(io.Manager(), Reason::ReadFailure, failure);
    }
    Finish(record, transfer, read && io.ActualCount() == io.Count());
}

// The transfer stops counting as in progress before its callback runs, so a callback may
// dispose the manager.
void DiskManager::Impl::Finish(Record& record, uint64_t transfer, bool success) {
    if (record.entry) {
        record.entry->EndTransfer(transfer);
    }
    EndActive();
    Complete(record, success);
}

}  // namespace Zelvano::Client
