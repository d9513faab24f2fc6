#pragma once

// Moving bytes over peer connections: connects with a time-out and a count of attempts in
// progress, and transfers of an exact number of bytes in chunks of at most ChunkLength, each
// admitted by a rate limiter and counted by traffic monitors. A send with no limit (or an
// unlimited one) is one chunk of the whole count.
//
//  - A chunk the limiter refuses is offered again at half the size until it passes or reaches 0;
//    a transfer with nothing admitted waits in a queue that the engine loop retries every 100 ms
//    (on a connection that has closed meanwhile, it fails there).
//  - A transfer continues on the thread that completed its previous chunk; nothing global is
//    locked per chunk (the records are the connection's own, see Detail::ConnectionIO).
//  - Every callback runs exactly once: (true, count) when all bytes moved, (false, 0) otherwise
//    (an error, a chunk of 0 bytes, a closed connection, a deadline). Partial data is never
//    delivered. A callback runs on a completion thread, the engine loop, or, for a transfer that
//    finishes at once (0 bytes, a closed connection, bytes already buffered), on the calling
//    thread. Callbacks never nest: one that comes due on a thread while another callback runs
//    there runs right after it returns. A callback that throws is logged and its connection
//    closed; it is not called again.
//  - Deadlines: a connect fails after ConnectTimeout; a connected or accepted connection is closed
//    when no handshake has arrived HandshakeTimeout after it was made (see PeerIO); a connection
//    whose send makes no progress for SendStallTimeout is closed.
//
// Limiters and monitors may be null (unlimited, not counted). They, the connection and the state
// stay referenced until the callback has run; the buffer must stay valid until then too. To count
// into a monitor that is a member of a larger object, pass an aliasing shared_ptr that owns that
// object.

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/BlockSize.h"
#include "engine/core/ConnectionMonitor.h"
#include "engine/core/RateLimiter.h"
#include "engine/peer/connections/IConnection.h"
#include "platform/core/Clock.h"
#include "platform/core/Task.h"

namespace Zelvano::Client {
class MainLoop;
}

namespace Zelvano::Client::Connections {

class NetworkIO {
public:
    // One 16 KiB block, its 13-byte piece header and 19 bytes to spare.
    static constexpr int32_t ChunkLength = 16416;
    static constexpr std::chrono::seconds ConnectTimeout{30};
    static constexpr std::chrono::seconds HandshakeTimeout{30};
    static constexpr std::chrono::seconds SendStallTimeout{60};
    static constexpr std::chrono::milliseconds QueueRetryInterval{100};

    // One transfer in progress.
    struct AsyncIOState {
        uint8_t* Buffer = nullptr;
        AsyncIOCallback Callback;
        std::shared_ptr<IConnection> Connection;
        int32_t Count = 0;   // bytes of the whole transfer
        int32_t Offset = 0;  // where the next chunk goes
        std::shared_ptr<ConnectionMonitor> ManagerMonitor;
        std::shared_ptr<ConnectionMonitor> PeerMonitor;
        std::shared_ptr<IRateLimiter> RateLimiter;
        int32_t Remaining = 0;
        std::any State;
        int32_t Transferred = 0;  // bytes moved by the last chunk
        int32_t Asked = 0;        // bytes the last chunk asked for
        bool IsSend = false;
        bool Partial = false;     // a receive that ends with its first chunk (EnqueueReceiveSome)
        // A gathered send: its bytes are these buffers in turn (Buffer is unused), and the
        // buffers of the chunk on the wire.
        std::vector<std::span<const uint8_t>> Gathered;
        std::vector<std::span<const uint8_t>> Chunk;

        // Piece bodies count as payload, everything smaller as protocol overhead.
        TransferType Type() const noexcept {
            return Count < kBlockSize ? TransferType::Protocol : TransferType::Data;
        }
        void Initialise() noexcept;
    };

    // Connects. The callback receives (true, 0) once connected, (false, 0) on failure or after
    // ConnectTimeout. ArgumentNullException ("connection", "callback").
    static void EnqueueConnect(std::shared_ptr<IConnection> connection, AsyncIOCallback callback,
                               std::any state = {});

    // Receives exactly `count` bytes into buffer[offset...]. ArgumentNullException ("connection",
    // "callback"); ArgumentOutOfRangeException ("offset", "count") for a range outside the buffer.
    // A count of 0 calls back (true, 0) at once.
    static void EnqueueReceive(std::shared_ptr<IConnection> connection, std::span<uint8_t> buffer,
                               int32_t offset, int32_t count, std::shared_ptr<IRateLimiter> rateLimiter,
                               std::shared_ptr<ConnectionMonitor> peerMonitor,
                               std::shared_ptr<ConnectionMonitor> managerMonitor, AsyncIOCallback callback,
                               std::any state = {});

    // Receives what the connection has, at least 1 and at most `count` bytes, in one chunk (of
    // the whole count when unlimited, else of at most ChunkLength, admitted as any chunk): the
    // callback receives (true, bytes received). For bulk reception; arguments as EnqueueReceive.
    static void EnqueueReceiveSome(std::shared_ptr<IConnection> connection, std::span<uint8_t> buffer,
                                   int32_t offset, int32_t count, std::shared_ptr<IRateLimiter> rateLimiter,
                                   std::shared_ptr<ConnectionMonitor> peerMonitor,
                                   std::shared_ptr<ConnectionMonitor> managerMonitor, AsyncIOCallback callback,
                                   std::any state = {});

    // Sends exactly `count` bytes of buffer[offset...]; as EnqueueReceive.
    static void EnqueueSend(std::shared_ptr<IConnection> connection, std::span<const uint8_t> buffer,
                            int32_t offset, int32_t count, std::shared_ptr<IRateLimiter> rateLimiter,
                            std::shared_ptr<ConnectionMonitor> peerMonitor,
                            std::shared_ptr<ConnectionMonitor> managerMonitor, AsyncIOCallback callback,
                            std::any state = {});

    // Sends the buffers in turn as one transfer of their total, each chunk as one gathered write of
    // the buffers (or parts) it covers; otherwise as EnqueueSend. The buffers must stay valid until
    // the callback.
    static void EnqueueSendGathered(std::shared_ptr<IConnection> connection,
                                    std::vector<std::span<const uint8_t>> buffers,
                                    std::shared_ptr<IRateLimiter> rateLimiter,
                                    std::shared_ptr<ConnectionMonitor> peerMonitor,
                                    std::shared_ptr<ConnectionMonitor> managerMonitor,
                                    AsyncIOCallback callback, std::any state = {});

    // Connects in progress.
    static int32_t HalfOpens() noexcept;

    // The loop that retries transfers waiting for their limiter (the engine's loop, set at start-up;
    // it must outlive its use). Without one, peer I/O starts a loop of its own when first needed.
    static void SetMainLoop(MainLoop* loop);
    // The clock of the deadlines; null restores the system clock. The clock must outlive the
    // deadlines scheduled on it.
    static void SetClock(Rivulo::Platform::IClock* clock);
    static Rivulo::Platform::IClock& Clock() noexcept;

    // Transfers waiting for their limiter, in both queues (diagnostics and tests).
    static size_t QueuedTransfers();

private:
    static void Enqueue(bool send, std::shared_ptr<IConnection> connection, uint8_t* buffer, size_t size,
                        int32_t offset, int32_t count, std::shared_ptr<IRateLimiter> rateLimiter,
                        std::shared_ptr<ConnectionMonitor> peerMonitor,
                        std::shared_ptr<ConnectionMonitor> managerMonitor, AsyncIOCallback callback,
                        std::any state, bool partial = false);
    static void Start(AsyncIOState* record);
    static void Step(AsyncIOState* record);
    static bool ChunkCompleted(AsyncIOState* record, Rivulo::Platform::Task<uint32_t>& task);
    static void SliceGathered(AsyncIOState& record, int32_t count);
    static int32_t Admit(AsyncIOState& record);
    static void Park(AsyncIOState* record);
    static void ScheduleDrain();
    static void Drain();
    static void Finish(AsyncIOState* record, bool succeeded);
    static void CompleteAtOnce(std::shared_ptr<IConnection> connection, AsyncIOCallback callback,
                               std::any state);
};

namespace Detail {

// Runs the continuation on the thread that completes the task (at once when it already has).
// The continuation must not throw.
template <typename T, typename F>
void OnCompleted(const Rivulo::Platform::Task<T>& task, F continuation) {
    task.StatePtr()->AddCallback([held = Rivulo::Platform::Task<T>(task),
                                  continuation = std::move(continuation)]() mutable { continuation(held); });
}

// Runs a completion now, or right after the one already running on this thread (so that
// completions never nest).
void RunCompletion(std::function<void()> completion) noexcept;

// Calls a completion once, turning a failure of it into a log line and a closed connection.
void InvokeIOCallback(const AsyncIOCallback& callback, bool succeeded, int32_t transferred,
                      const std::any& state, IConnection* connection) noexcept;

}  // namespace Detail

}  // namespace Zelvano::Client::Connections
