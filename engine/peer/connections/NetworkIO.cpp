/*
 * Drives each transfer as one record that goes from Enqueue or EnqueueSendGathered through Start
 * into Step, which admits a chunk, submits it and accounts for it until Finish ends the transfer.
 * A chunk that completes later resumes Step from its continuation; a record whose limiter admits
 * nothing is parked in one of two process-wide queues, and Drain steps it again from a timed run
 * on the engine loop. The record is handed from one of these stages to the next and its fields are
 * not locked, so code that has passed it on must not touch it again. Finish gives the record back
 * to its connection before the callback runs, and a thread-local queue keeps callbacks from
 * nesting. Connects use no record and share only that completion path.
 */
#include "engine/peer/connections/NetworkIO.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/core/MainLoop.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/peer/connections/ConnectionIO.h"
#include "platform/core/ExceptionText.h"
#include "platform/core/Log.h"

namespace Zelvano::Client::Connections {

using Rivulo::Platform::CancellationTokenSource;
using Rivulo::Platform::IClock;
using Rivulo::Platform::Task;

namespace {

constexpr Rivulo::Platform::Logger log{"NetworkIO"};

// Raised before an attempt starts and lowered in its continuation, which failed and timed-out
// attempts reach too, so the count stays balanced.
std::atomic<int32_t> halfOpens{0};
// Not owned; null stands for the system clock.
std::atomic<IClock*> deadlineClock{nullptr};

// Transfers their limiter refused. Never destroyed: records may still wait here at exit.
struct WaitQueue {
    // Held only while the list is changed or counted. Stepping a record under it would deadlock,
    // since a refused record is parked in the same queue again.
    std::mutex mutex;
    // Plain pointers: a waiting record holds a reference to its connection, and the connection
    // owns the record.
    std::deque<NetworkIO::AsyncIOState*> records;
};

WaitQueue& SendQueue() {
    static auto* queue = new WaitQueue();
    return *queue;
}

WaitQueue& ReceiveQueue() {
    static auto* queue = new WaitQueue();
    return *queue;
}

// Which loop retries the queues. A new loop (or a new schedule after a failure) gets a new
// generation; the timeouts of older generations end at their next run.
struct DrainSchedule {
    std::mutex mutex;
    // The loop given to SetMainLoop, or null for the fallback loop.
    MainLoop* loop = nullptr;
    // The loop that carries the live retry timeout; null when a new one has to be queued.
    MainLoop* scheduledOn = nullptr;
    uint64_t generation = 0;
};

DrainSchedule& Schedule() {
    static auto* schedule = new DrainSchedule();
    return *schedule;
}

// Built the first time a transfer is parked with no loop set. It stays in existence when a loop is
// set later; only its drain timeout ends, through the generation.
MainLoop& FallbackLoop() {
    static auto* loop = new MainLoop();
    return *loop;
}

// The lock is released before the caller goes on to Drain, which can reach ScheduleDrain and take
// the same mutex.
bool IsCurrentGeneration(uint64_t generation) {
    DrainSchedule& schedule = Schedule();
    std::lock_guard lock(schedule.mutex);
    return schedule.generation == generation;
}

// The offset is checked first so that size - offset cannot wrap around. With a size of 100 and an
// offset of 40, a count of 60 passes and 61 throws; an offset of 100 is allowed, but only with a
// count of 0.
void CheckRange(size_t size, int32_t offset, int32_t count) {
    if (offset < 0 || static_cast<size_t>(offset) > size) {
        throw ArgumentOutOfRangeException("offset");
    }
    if (count < 0 || static_cast<size_t>(count) > size - static_cast<size_t>(offset)) {
        throw ArgumentOutOfRangeException("count");
    }
}

std::string Describe(const std::exception_ptr& error) {
    return Rivulo::Platform::ExceptionMessage(error, "unknown failure");
}

}  // namespace

namespace Detail {

// The connection pointer is not owned here: callers hold a shared_ptr across the call. Nothing may
// escape, because an exception leaving a noexcept function ends the process; that is why a failing
// Dispose is swallowed as well.
void InvokeIOCallback(const AsyncIOCallback& callback, bool succeeded, int32_t transferred,
                      const std::any& state, IConnection* connection) noexcept {
    try {
        callback(succeeded, transferred, state);
    } catch (...) {
        // The caller's state is unknown now: close, so that it hears of it through its next transfer.
        log.Write("a transfer callback failed: {}", Describe(std::current_exception()));
        if (connection != nullptr) {
            try {
                connection->Dispose();
            } catch (...) {
            }
        }
    }
}

}  // namespace Detail

// Leaves IsSend alone, as both enqueue paths set it. The other fields matter to a reused record:
// EnqueueSendGathered sets neither Buffer nor Partial, and Enqueue does not touch Gathered, which
// Step would take for a gathered send if it were not empty.
void NetworkIO::AsyncIOState::Initialise() noexcept {
    Buffer = nullptr;
    Callback = nullptr;
    Connection.reset();
    Count = 0;
    Offset = 0;
    ManagerMonitor.reset();
    PeerMonitor.reset();
    RateLimiter.reset();
    Remaining = 0;
    State.reset();
    Transferred = 0;
    Asked = 0;
    Partial = false;
    Gathered.clear();
    Chunk.clear();
}

int32_t NetworkIO::HalfOpens() noexcept {
    return halfOpens.load(std::memory_order_acquire);
}

void NetworkIO::SetMainLoop(MainLoop* loop) {
    DrainSchedule& schedule = Schedule();
    {
        std::lock_guard lock(schedule.mutex);
        schedule.loop = loop;
        // Forgetting the old loop lets ScheduleDrain queue a timeout again, and the new generation
        // makes the old loop's timeout end at its next run.
        schedule.scheduledOn = nullptr;
        ++schedule.generation;
    }
    // Transfers already parked have just lost their retry, so a new timeout is needed now; with
    // empty queues the next Park sees to it. This stays outside the lock because ScheduleDrain
    // takes the same mutex.
    if (QueuedTransfers() > 0) {
        ScheduleDrain();
    }
}

void NetworkIO::SetClock(IClock* clock) {
    deadlineClock.store(clock, std::memory_order_release);
}

IClock& NetworkIO::Clock() noexcept {
    IClock* clock = deadlineClock.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : Rivulo::Platform::SystemClock::Instance();
}

// Locks one queue after the other, so the sum is not a snapshot of both, and records that a
// running Drain has taken out are not in it.
size_t NetworkIO::QueuedTransfers() {
    size_t count = 0;
    for (WaitQueue* queue : {&SendQueue(), &ReceiveQueue()}) {
        std::lock_guard lock(queue->mutex);
        count += queue->records.size();
    }
    return count;
}

void NetworkIO::EnqueueConnect(std::shared_ptr<IConnection> connection, AsyncIOCallback callback,
                               std::any state) {
    if (!connection) {
        throw ArgumentNullException("connection");
    }
    if (!callback) {
        throw ArgumentNullException("callback");
    }
    // Shared with the continuation below, which keeps the source alive until the attempt has
    // ended.
    auto timeout = std::make_shared<CancellationTokenSource>();
    timeout->CancelAfter(ConnectTimeout, Clock());
    // Counted before the attempt starts, since it may complete at once and its continuation
    // subtracts again.
    halfOpens.fetch_add(1, std::memory_order_acq_rel);
    Task<void> attempt;
    try {
        attempt = connection->ConnectAsync(timeout->Token());
    } catch (...) {
        // A connect that throws instead of returning a task becomes a failed task, so that one
        // continuation handles the count, the log line and the callback for both kinds of failure.
        attempt = Rivulo::Platform::FromException(std::current_exception());
    }
    Detail::OnCompleted(attempt, [connection = std::move(connection), callback = std::move(callback),
                                  state = std::move(state), timeout](Task<void>& done) mutable {
        // Lowered before the callback runs, so a callback that looks at HalfOpens no longer finds
        // its own attempt in it.
        halfOpens.fetch_sub(1, std::memory_order_acq_rel);
        bool connected = false;
        try {
            done.Get();
            connected = true;
        } catch (...) {
            log.Write("connecting to {} failed: {}", connection->EndPoint().ToString(),
                      Describe(std::current_exception()));
        }
        timeout.reset();  // ends the time-out
        // Set before the callback, which may already start the handshake. For an outgoing
        // connection the time runs from the moment it connected, not from the start of the
        // attempt.
        if (connected) {
            connection->IO().StartHandshakeDeadline(connection, Clock().Now() + HandshakeTimeout);
        }
        Detail::RunCompletion(
            [connection = std::move(connection), callback = std::move(callback), state = std::move(state),
             connected] { Detail::InvokeIOCallback(callback, connected, 0, state, connection.get()); });
    });
}

// Needs no record and counts nothing, but still goes through RunCompletion, so an empty transfer
// started inside a callback waits its turn like any other.
void NetworkIO::CompleteAtOnce(std::shared_ptr<IConnection> connection, AsyncIOCallback callback,
                               std::any state) {
    Detail::RunCompletion(
        [connection = std::move(connection), callback = std::move(callback), state = std::move(state)] {
            Detail::InvokeIOCallback(callback, true, 0, state, connection.get());
        });
}

void NetworkIO::EnqueueReceive(std::shared_ptr<IConnection> connection, std::span<uint8_t> buffer,
                               int32_t offset, int32_t count, std::shared_ptr<IRateLimiter> rateLimiter,
                               std::shared_ptr<ConnectionMonitor> peerMonitor,
                               std::shared_ptr<ConnectionMonitor> managerMonitor, AsyncIOCallback callback,
                               std::any state) {
    Enqueue(false, std::move(connection), buffer.data(), buffer.size(), offset, count, std::move(rateLimiter),
            std::move(peerMonitor), std::move(managerMonitor), std::move(callback), std::move(state));
}

void NetworkIO::EnqueueReceiveSome(std::shared_ptr<IConnection> connection, std::span<uint8_t> buffer,
                                   int32_t offset, int32_t count, std::shared_ptr<IRateLimiter> rateLimiter,
                                   std::shared_ptr<ConnectionMonitor> peerMonitor,
                                   std::shared_ptr<ConnectionMonitor> managerMonitor, AsyncIOCallback callback,
                                   std::any state) {
    Enqueue(false, std::move(connection), buffer.data(), buffer.size(), offset, count, std::move(rateLimiter),
            std::move(peerMonitor), std::move(managerMonitor), std::move(callback), std::move(state), true);
}

void NetworkIO::EnqueueSend(std::shared_ptr<IConnection> connection, std::span<const uint8_t> buffer,
                            int32_t offset, int32_t count, std::shared_ptr<IRateLimiter> rateLimiter,
                            std::shared_ptr<ConnectionMonitor> peerMonitor,
                            std::shared_ptr<ConnectionMonitor> managerMonitor, AsyncIOCallback callback,
                            std::any state) {
    // Never written through: sends only read from it.
    Enqueue(true, std::move(connection), const_cast<uint8_t*>(buffer.data()), buffer.size(), offset, count,
            std::move(rateLimiter), std::move(peerMonitor), std::move(managerMonitor), std::move(callback),
            std::move(state));
}

void NetworkIO::EnqueueSendGathered(std::shared_ptr<IConnection> connection,
                                    std::vector<std::span<const uint8_t>> buffers,
                                    std::shared_ptr<IRateLimiter> rateLimiter,
                                    std::shared_ptr<ConnectionMonitor> peerMonitor,
                                    std::shared_ptr<ConnectionMonitor> managerMonitor,
                                    AsyncIOCallback callback, std::any state) {
    if (!connection) {
        throw ArgumentNullException("connection");
    }
    if (!callback) {
        throw ArgumentNullException("callback");
    }
    size_t total = 0;
    for (const auto& buffer : buffers) {
        total += buffer.size();
    }
    // Count, Offset and Remaining are int32_t, so a larger total could not be tracked.
    if (total > static_cast<size_t>(INT32_MAX)) {
        throw ArgumentOutOfRangeException("buffers");
    }
    // Also reached with a list of only empty buffers. Step relies on Remaining being above 0, as
    // an admitted amount of 0 means that the limiter refused.
    if (total == 0) {
        CompleteAtOnce(std::move(connection), std::move(callback), std::move(state));
        return;
    }
    AsyncIOState* record = connection->IO().AcquireTransfer(true);
    record->IsSend = true;
    // Only the spans are kept, not the bytes they point to.
    record->Gathered = std::move(buffers);
    record->Callback = std::move(callback);
    record->Connection = std::move(connection);
    record->Count = static_cast<int32_t>(total);
    record->Offset = 0;
    record->ManagerMonitor = std::move(managerMonitor);
    record->PeerMonitor = std::move(peerMonitor);
    record->RateLimiter = std::move(rateLimiter);
    record->Remaining = record->Count;
    record->State = std::move(state);
    // Must come before Start, which may finish the transfer at once and so call SendEnded. It goes
    // through the record because the parameter has been moved from.
    record->Connection->IO().SendStarted(record->Connection);
    Start(record);
}

void NetworkIO::Enqueue(bool send, std::shared_ptr<IConnection> connection, uint8_t* buffer, size_t size,
                        int32_t offset, int32_t count, std::shared_ptr<IRateLimiter> rateLimiter,
                        std::shared_ptr<ConnectionMonitor> peerMonitor,
                        std::shared_ptr<ConnectionMonitor> managerMonitor, AsyncIOCallback callback,
                        std::any state, bool partial) {
    // All arguments are checked before a record is taken, so a throw leaves no transfer behind and
    // no callback due.
    if (!connection) {
        throw ArgumentNullException("connection");
    }
    if (!callback) {
        throw ArgumentNullException("callback");
    }
    CheckRange(size, offset, count);
    if (count == 0) {
        // Nothing to wait for, not even the limiter: an empty send must not hold up a peer's queue.
        CompleteAtOnce(std::move(connection), std::move(callback), std::move(state));
        return;
    }
    AsyncIOState* record = connection->IO().AcquireTransfer(send);
    record->IsSend = send;
    record->Partial = partial;
    record->Buffer = buffer;
    record->Callback = std::move(callback);
    record->Connection = std::move(connection);
    record->Count = count;
    record->Offset = offset;
    record->ManagerMonitor = std::move(managerMonitor);
    record->PeerMonitor = std::move(peerMonitor);
    record->RateLimiter = std::move(rateLimiter);
    record->Remaining = count;
    record->State = std::move(state);
    if (send) {
        record->Connection->IO().SendStarted(record->Connection);
    }
    Start(record);
}

void NetworkIO::Start(AsyncIOState* record) {
    IConnection& connection = *record->Connection;
    // An accepted connection's handshake deadline runs from when it was accepted; its first
    // transfer (the encryption check's) is the first time peer I/O sees it.
    if (connection.IsIncoming() && !connection.IO().HandshakeReceived()) {
        // Counted from the accept, so time spent before the first transfer is used up: with the
        // first transfer 5 seconds after the accept, 25 of the 30 seconds remain.
        connection.IO().StartHandshakeDeadline(record->Connection,
                                               connection.IO().Created() + HandshakeTimeout);
    }
    Step(record);
}

// Returns how many bytes the next chunk may ask for, 0 when the limiter lets nothing through. An
// exact receive is cut into chunks even without a limit: 40000 bytes are asked for as 16416, 16416
// and 7168 if each chunk is filled.
int32_t NetworkIO::Admit(AsyncIOState& record) {
    // A send without a limit goes out in one write (the socket layer moves it on until it is
    // through); only a limit, which meters every chunk, needs the small steps.
    const bool unlimited = !record.RateLimiter || record.RateLimiter->Unlimited();
    int32_t amount = (record.IsSend || record.Partial) && unlimited ? record.Remaining
                                                                    : std::min(ChunkLength, record.Remaining);
    if (!record.RateLimiter) {
        return amount;
    }
    // A refused 16416 is offered as 8208, 4104, 2052, 1026, 513, 256 and so on down to 1; if that
    // is refused too, the integer division gives 0 and the transfer is parked.
    while (amount > 0 && !record.RateLimiter->TryProcess(amount)) {
        amount /= 2;
    }
    return amount;
}

void NetworkIO::Step(AsyncIOState* record) {
    // Chunks that complete at once are handled in this loop rather than by recursion.
    for (;;) {
        int32_t admitted = 0;
        try {
            admitted = Admit(*record);
        } catch (...) {
            log.Write("a rate limiter failed: {}", Describe(std::current_exception()));
            Finish(record, false);
            return;
        }
        if (admitted == 0) {
            // Once parked, the record may be taken up by the loop's thread at any moment, so it is
            // not touched after this.
            Park(record);
            return;
        }
        // Kept for ChunkCompleted, which checks the result against it.
        record->Asked = admitted;
        Task<uint32_t> chunk;
        try {
            IConnection& connection = *record->Connection;
            // Tested before IsSend, because a gathered send has that set as well but has no
            // Buffer.
            if (!record->Gathered.empty()) {
                SliceGathered(*record, admitted);
                chunk = connection.SendGatheredAsync(record->Chunk);
            } else if (record->IsSend) {
                chunk =
                    connection.SendAsync(std::span<const uint8_t>(record->Buffer, record->Offset + admitted),
                                         record->Offset, admitted);
            } else {
                chunk = connection.ReceiveAsync(std::span<uint8_t>(record->Buffer, record->Offset + admitted),
                                                record->Offset, admitted);
            }
        } catch (...) {
            log.Write("a transfer could not start: {}", Describe(std::current_exception()));
            Finish(record, false);
            return;
        }
        // From here the continuation owns the record. It may run on another thread and finish the
        // transfer before this function has returned, so the loop ends without looking at the
        // record again.
        if (!chunk.IsCompleted()) {
            Detail::OnCompleted(chunk, [record](Task<uint32_t>& done) {
                if (ChunkCompleted(record, done)) {
                    Step(record);
                }
            });
            return;
        }
        // False means that Finish has the record, which may already serve another transfer.
        if (!ChunkCompleted(record, chunk)) {
            return;
        }
    }
}

// With buffers of 10, 20 and 30 bytes, Offset 15 and a count of 20, the first buffer is skipped,
// leaving 5 to skip; the second gives its last 15 bytes and the third its first 5. Empty buffers
// are passed over. The result is kept in the record, so the list outlasts this call while the
// chunk is being sent.
void NetworkIO::SliceGathered(AsyncIOState& record, int32_t count) {
    // The buffers covering [Offset, Offset + count) of the whole.
    record.Chunk.clear();
    size_t skip = static_cast<size_t>(record.Offset);
    size_t left = static_cast<size_t>(count);
    for (const auto& buffer : record.Gathered) {
        if (left == 0) {
            break;
        }
        if (skip >= buffer.size()) {
            skip -= buffer.size();
            continue;
        }
        const size_t take = std::min(left, buffer.size() - skip);
        record.Chunk.push_back(buffer.subspan(skip, take));
        skip = 0;
        left -= take;
    }
}

// Accounts for one chunk. Returns true only when bytes remain and the caller should step again; on
// false the record has been passed to Finish.
bool NetworkIO::ChunkCompleted(AsyncIOState* record, Task<uint32_t>& task) {
    uint32_t transferred = 0;
    try {
        transferred = task.Get();
    } catch (...) {
        log.Write("a transfer failed: {}", Describe(std::current_exception()));
        Finish(record, false);
        return false;
    }
    // 0: closed or no longer connected. More than was asked for would be a broken connection.
    if (transferred == 0 || transferred > static_cast<uint32_t>(record->Asked)) {
        Finish(record, false);
        return false;
    }
    record->Transferred = static_cast<int32_t>(transferred);
    // Goes by the size of the whole transfer, so a short last chunk of a block is still counted as
    // data. It is read before Count is overwritten for a partial receive below.
    const TransferType type = record->Type();
    if (record->IsSend) {
        // Reported for each chunk that moved bytes, even one shorter than asked for.
        record->Connection->IO().SendProgress();
        if (record->PeerMonitor) {
            record->PeerMonitor->BytesSent(transferred, type);
        }
        if (record->ManagerMonitor) {
            record->ManagerMonitor->BytesSent(transferred, type);
        }
    } else {
        if (record->PeerMonitor) {
            record->PeerMonitor->BytesReceived(transferred, type);
        }
        if (record->ManagerMonitor) {
            record->ManagerMonitor->BytesReceived(transferred, type);
        }
    }
    // A chunk may move less than was asked: of 100 bytes, a first chunk of 60 leaves Offset 60
    // further on and Remaining at 40, and the next step asks for the rest.
    record->Offset += record->Transferred;
    record->Remaining -= record->Transferred;
    // One chunk ends a partial receive, whatever is left in Remaining. CompleteTransfer reports
    // Count, so that has to become the number of bytes received.
    if (record->Partial) {
        record->Count = record->Transferred;  // what the callback is told
        Finish(record, true);
        return false;
    }
    if (record->Remaining == 0) {
        Finish(record, true);
        return false;
    }
    return true;
}

// The record is queued before the drain is scheduled, so the first run can find it. New records go
// to the back, and Drain works from the front.
void NetworkIO::Park(AsyncIOState* record) {
    WaitQueue& queue = record->IsSend ? SendQueue() : ReceiveQueue();
    {
        std::lock_guard lock(queue.mutex);
        queue.records.push_back(record);
    }
    ScheduleDrain();
}

void NetworkIO::ScheduleDrain() {
    DrainSchedule& schedule = Schedule();
    MainLoop* loop = nullptr;
    uint64_t generation = 0;
    {
        std::lock_guard lock(schedule.mutex);
        loop = schedule.loop != nullptr ? schedule.loop : &FallbackLoop();
        // A timeout is already live on this loop. It repeats, even over empty queues, so one is
        // enough for all parked records.
        if (schedule.scheduledOn == loop) {
            return;
        }
        // Claimed under the lock, so that of two threads parking at the same time only one queues
        // a timeout.
        schedule.scheduledOn = loop;
        generation = ++schedule.generation;
    }
    // Outside the lock: the loop's dispatcher may be running an older drain that takes it.
    try {
        loop->QueueTimeout(QueueRetryInterval, [generation] {
            // Returning false ends this timeout and returning true keeps it repeating. Without the
            // check, changing loops would leave two of them draining.
            if (!IsCurrentGeneration(generation)) {
                return false;
            }
            Drain();
            return true;
        });
    } catch (...) {
        log.Write("the transfer queue could not be scheduled: {}", Describe(std::current_exception()));
        std::lock_guard lock(schedule.mutex);
        // Cleared only if no newer schedule has taken over meanwhile; otherwise its claim would be
        // wiped out. After that, the next Park tries again.
        if (schedule.generation == generation) {
            schedule.scheduledOn = nullptr;
        }
    }
}

void NetworkIO::Drain() {
    // Sends first, then receives; each record once per run (one refused again waits for the next).
    for (WaitQueue* queue : {&SendQueue(), &ReceiveQueue()}) {
        std::vector<AsyncIOState*> batch;
        {
            std::lock_guard lock(queue->mutex);
            // The queue is emptied into a local list first. Records refused again go into the
            // emptied queue, so this run ends; taking them from the live queue would offer them
            // over and over.
            batch.assign(queue->records.begin(), queue->records.end());
            queue->records.clear();
        }
        for (AsyncIOState* record : batch) {
            bool connected = false;
            try {
                connected = record->Connection->Connected();
            } catch (...) {
            }
            // A Connected() that throws counts as closed. Failing the record here gives its
            // callback an answer without waiting for the limiter to admit a chunk.
            if (connected) {
                Step(record);
            } else {
                Finish(record, false);
            }
        }
    }
}

namespace {

// Completions waiting on this thread behind the one that runs (see Finish).
struct Completions {
    // Either a finished transfer, with its record and result, or, when record is null, a function
    // handed to RunCompletion.
    struct Entry {
        NetworkIO::AsyncIOState* record = nullptr;
        bool succeeded = false;
        std::function<void()> other;
    };
    // True while a completion runs on this thread; whatever comes due meanwhile is added to the
    // waiting list.
    bool running = false;
    std::deque<Entry> waiting;
};

// One per thread, so it needs no lock, and callbacks on different threads do not wait for each
// other.
thread_local Completions completions;

void CompleteTransfer(NetworkIO::AsyncIOState* record, bool succeeded) noexcept {
    // Everything needed later is taken out first, because the record may be in use again once it
    // is released. The local reference also keeps the connection alive through the release and the
    // callback.
    std::shared_ptr<IConnection> connection = std::move(record->Connection);
    AsyncIOCallback callback = std::move(record->Callback);
    std::any state = std::move(record->State);
    const int32_t count = record->Count;
    const bool send = record->IsSend;
    // The record is free before the callback runs, so that the callback may start the next transfer.
    connection->IO().ReleaseTransfer(record);
    // Reported before the callback, so that a send started from inside it is not mistaken for the
    // one that ends here.
    if (send) {
        connection->IO().SendEnded();
    }
    Detail::InvokeIOCallback(callback, succeeded, succeeded ? count : 0, state, connection.get());
}

// A completion that runs here may add more to the list, so the loop goes on until the list is
// empty. Each entry is removed before it runs.
void RunWaiting() noexcept {
    while (!completions.waiting.empty()) {
        Completions::Entry next = std::move(completions.waiting.front());
        completions.waiting.pop_front();
        if (next.record != nullptr) {
            CompleteTransfer(next.record, next.succeeded);
        } else {
            try {
                next.other();
            } catch (...) {
                log.Write("a completion failed: {}", Describe(std::current_exception()));
            }
        }
    }
    // Cleared only once nothing waits; earlier, a transfer finishing inside one of these callbacks
    // would run its own callback nested.
    completions.running = false;
}

}  // namespace

// When another completion is running, this returns before the record's callback has run, so
// callers cannot count on its effects.
void NetworkIO::Finish(AsyncIOState* record, bool succeeded) {
    // A callback that starts another transfer which finishes at once would nest that transfer's
    // callback inside itself, and so on for every message already buffered. Completions that come
    // due while one runs on this thread wait behind it instead, in order.
    if (completions.running) {
        completions.waiting.push_back({record, succeeded, {}});
        return;
    }
    completions.running = true;
    CompleteTransfer(record, succeeded);
    RunWaiting();
}

// The counterpart of Finish for completions without a record: connects and empty transfers. Both
// use the same list, so the two kinds keep their order on a thread.
void Detail::RunCompletion(std::function<void()> completion) noexcept {
    if (completions.running) {
        try {
            completions.waiting.push_back({nullptr, false, std::move(completion)});
        } catch (...) {
            log.Write("a completion was lost: out of memory");
        }
        return;
    }
    completions.running = true;
    try {
        // Caught here so that RunWaiting is still reached; otherwise the waiting completions would
        // be stranded and running would stay set.
        completion();
    } catch (...) {
        log.Write("a completion failed: {}", Describe(std::current_exception()));
    }
    RunWaiting();
}

}  // namespace Zelvano::Client::Connections
