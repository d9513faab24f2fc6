/*
 * Feeds single reads and writes into Impl's queues and ties each to an entry kept per torrent,
 * which also holds the piece hashes and the count of loss reports under way. A transfer is
 * checked, wrapped in a BufferedIO, paired with its entry and handed to Impl::Queue. Failures
 * travel the other way: they are posted to the engine loop, where the torrent is told. Posted
 * tasks hold the torrent weakly, so a report does not keep it alive. Disposal raises its flag
 * first, then empties the queues, waits for active work and only then disposes the writers.
 */
#include "engine/client/disk/DiskManager.h"

// The disk manager's set-up, its per-torrent entries, how storage failures and lost pieces reach
// the torrent, single transfers handed to the queues, statistics, the writer chain and disposal.
// The rest of it: DiskManagerImpl.h.

#include "engine/client/disk/DiskManagerImpl.h"

#include "platform/core/Cancellation.h"
#include "platform/crypto/Hash.h"

namespace Zelvano::Client {

using namespace DiskDetail;

namespace {

constexpr auto kTickInterval = std::chrono::seconds(1);

}  // namespace

EntryPtr DiskManager::Impl::EntryFor(const TorrentPtr& torrent) {
    if (!torrent) {
        return nullptr;
    }
    // Asked for before entriesLock is taken, so no torrent code runs under it. A torrent without
    // metadata still gets an entry; its files are added by a later call.
    std::shared_ptr<const IDiskTorrent::FileList> files = torrent->HasMetadata() ? torrent->Files() : nullptr;
    std::lock_guard lock(entriesLock);
    EntryPtr& slot = entries[torrent.get()];
    // The key is a raw address, and a new torrent can be allocated where a dead one was. The weak
    // pointer tells them apart, so the newcomer does not inherit old hashes or counts.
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

// Entries go first: fileOwners holds them only weakly, so owners whose entry dies in the first
// loop are found expired in the second. An entry still held elsewhere keeps its owners until a
// later call.
void DiskManager::Impl::Prune() {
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
void DiskManager::Impl::ChargeFlushFailure(const Common::TorrentFile* file,
                                           const std::exception_ptr& failure) {
    EntryPtr entry;
    {
        // Held for the lookup alone; logging and SetError run without it.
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
    // A cancelled flush is no storage fault and leaves the torrent out of the error state.
    if (!Rivulo::Platform::IsCancellation(failure)) {
        SetError(torrent, Reason::WriteFailure, failure);
    }
}

void DiskManager::Impl::InstallHandler(const WriterPtr& w) {
    if (auto* memory = dynamic_cast<MemoryWriter*>(w.get())) {
        // Impl owns the writer, so a strong capture here would form a cycle and neither would be
        // freed.
        std::weak_ptr<Impl> weak = weak_from_this();
        memory->SetFlushFailureHandler([weak](const PieceWriter::FilePtr& file, std::exception_ptr failure) {
            if (auto self = weak.lock()) {
                self->ChargeFlushFailure(file.get(), failure);
            }
        });
    }
}

void DiskManager::Impl::RemoveHandler(const WriterPtr& w) {
    if (auto* memory = dynamic_cast<MemoryWriter*>(w.get())) {
        memory->SetFlushFailureHandler(nullptr);
    }
}

void DiskManager::Impl::SetError(const TorrentPtr& torrent, Reason reason, std::exception_ptr failure) {
    std::weak_ptr<IDiskTorrent> weak = torrent;
    bool queued = engineLoop.Post([weak, reason, failure]() mutable {
        TorrentPtr manager = weak.lock();
        // The first error wins: a torrent already in error mode keeps the one it has.
        if (!manager || manager->InErrorMode()) {
            return;
        }
        // The cause may be nested inside other exceptions. A full disk is looked for first and
        // replaces the outer failure.
        if (std::exception_ptr full = FindInChain<DiskFullException>(failure)) {
            failure = full;
        } else if (std::exception_ptr tooLong = FindInChain<PathTooLongException>(failure)) {
            // An exception_ptr can be read only by rethrowing it; the caught one is wrapped in a
            // new one that carries the torrent's name.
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

void DiskManager::Impl::ReportLost(const EntryPtr& entry, const TorrentPtr& torrent,
                                   std::vector<int32_t> pieces) {
    if (pieces.empty()) {
        return;
    }
    // Counted before posting, since the task may run, and count down, before Post returns.
    entry->reportsPending.fetch_add(1);
    std::weak_ptr<IDiskTorrent> weak = torrent;
    bool queued = engineLoop.Post([entry, weak, pieces = std::move(pieces)] {
        if (TorrentPtr manager = weak.lock()) {
            manager->PiecesLost(pieces);
        }
        // Runs even when the torrent has gone, or the count would never return to zero.
        entry->reportsPending.fetch_sub(1);
    });
    if (!queued) {
        // A refused task never runs its own decrement, so the count is taken back here.
        entry->reportsPending.fetch_sub(1);
        log.Write("lost pieces were not reported: the engine loop has stopped");
    }
}

// Sets the event once the torrent's reports of lost pieces have reached it.
void DiskManager::Impl::Signal(const EntryPtr& entry,
                               const std::shared_ptr<Common::ManualResetEvent>& event) {
    // Posted behind the pending reports, so a waiter wakes after PiecesLost has run. With none
    // pending, or a stopped loop, the event is set directly, so the waiter is not left hanging.
    if (entry && entry->reportsPending.load() > 0 && engineLoop.Post([event] { event->Set(); })) {
        return;
    }
    event->Set();
}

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
    // Must follow make_shared: weak_from_this gives an empty pointer until a shared_ptr owns Impl.
    impl_->InstallHandler(impl_->writer);
    std::weak_ptr<Impl> weak = impl_;
    try {
        ioLoop.QueueTimeout(kTickInterval, [weak] {
            auto self = weak.lock();
            // Returning false ends the timer, on the first tick after disposal or after Impl has
            // gone.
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
    // An exception leaving a destructor would terminate the process.
    try {
        Dispose();
    } catch (...) {
        log.Write("disposing the disk manager failed");
    }
}

void DiskManager::QueueWrite(const TorrentPtr& manager, int64_t offset, std::span<const uint8_t> buffer,
                             int32_t count, DiskIOCallback callback) {
    // Comes first because the manager is dereferenced below; bad arguments throw to the caller
    // before anything is queued.
    CheckTransferArguments(manager, offset, buffer.size(), count);
    auto io = std::make_shared<BufferedIO>();
    io->Initialise(manager, buffer, offset, count, manager->PieceLength(), manager->Files());
    QueueWrite(std::move(io), std::move(callback));
}

void DiskManager::QueueRead(const TorrentPtr& manager, int64_t offset, std::span<uint8_t> buffer, int32_t count,
                            DiskIOCallback callback) {
    CheckTransferArguments(manager, offset, buffer.size(), count);
    auto io = std::make_shared<BufferedIO>();
    // The mutable span selects the overload that also sets ReadBuffer.
    io->Initialise(manager, buffer, offset, count, manager->PieceLength(), manager->Files());
    QueueRead(std::move(io), std::move(callback));
}

void DiskManager::QueueWrite(std::shared_ptr<BufferedIO> io, DiskIOCallback callback) {
    if (!io) {
        throw ArgumentNullException("io");
    }
    io->SetCallback(std::move(callback));
    // Looked up before io is moved into the record, while its manager can still be read.
    EntryPtr entry = impl_->EntryFor(io->Manager());
    impl_->Queue(Record{std::move(io), std::move(entry)}, true);
}

void DiskManager::QueueRead(std::shared_ptr<BufferedIO> io, DiskIOCallback callback) {
    if (!io) {
        throw ArgumentNullException("io");
    }
    io->SetCallback(std::move(callback));
    EntryPtr entry = impl_->EntryFor(io->Manager());
    impl_->Queue(Record{std::move(io), std::move(entry)}, false);
}

int64_t DiskManager::QueuedWrites() const {
    return impl_->bufferedWriteCount.load() + impl_->waitingWrites.load();
}

int32_t DiskManager::Overload() const {
    const int64_t max = impl_->maxQueuedWrites.load();
    // With a maximum of 512, 128 writes give 25 and 600 are capped to give 100. The maximum is
    // read once, so cap and divisor agree even if it is changed meanwhile.
    return static_cast<int32_t>(std::min(QueuedWrites(), max) * 100 / max);
}

int32_t DiskManager::MaxQueuedWrites() const noexcept {
    return impl_->maxQueuedWrites.load();
}

void DiskManager::SetMaxQueuedWrites(int32_t value) {
    // Keeps the divisor in Overload above zero.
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
    return impl_->HasDiskSpace();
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
    // Setting the writer already in use keeps its handler and the hashes taken so far.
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
    // Lets one caller through, so an explicit Dispose followed by the destructor does the work
    // once.
    if (impl_->disposed.exchange(true)) {
        return;
    }
    std::vector<Record> removed;
    {
        // Records are moved out under the lock but completed after it is released, so callbacks do
        // not run while it is held.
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
    // Held writes may be waiting for the next tick, which disposal has ended, so they are started
    // here.
    impl_->StartHeldLanes();
    StartPendingHandoff();
    {
        std::unique_lock lock(impl_->activeLock);
        // Work in progress may still be using the writer chain, so it has to end before the chain
        // is disposed.
        impl_->activeDone.wait(lock, [this] { return impl_->active == 0; });
    }
    WriterPtr writer = impl_->Writer();
    auto dispose = [writer] {
        // Caught inside, so that a writer's failure does not reach the handler below and dispose
        // it a second time.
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
    // Comes after the disposal, so a flush failure raised during it can still be charged to its
    // torrent.
    Impl::RemoveHandler(writer);
}

bool DiskManager::Disposed() const noexcept {
    return impl_->disposed.load();
}

}  // namespace Zelvano::Client
