#pragma once

// Peer I/O's bookkeeping for one connection (IConnection::IO()):
//  - one reusable record per kind of operation (receive and send transfers, message receive and
//    send), so that steady traffic allocates no records and takes no shared lock; a second
//    operation of a kind while the first is running gets a record of its own;
//  - the order of message sends: one on the wire, the others waiting behind it;
//  - the handshake deadline and the watch on sends that make no progress. Their timers run on
//    NetworkIO's clock, hold the connection weakly and close it when they fire.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/peer/connections/NetworkIO.h"
#include "engine/peer/connections/PeerIO.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"

namespace Zelvano::Client::Connections::Detail {

template <class Record>
class RecordSlot {
public:
    Record* Acquire() {
        if (!busy_.exchange(true, std::memory_order_acquire)) {
            return &record_;
        }
        return new Record();
    }

    // The record must be back in its empty state (Initialise) or be one made by Acquire's new.
    void Release(Record* record) noexcept {
        if (record == &record_) {
            busy_.store(false, std::memory_order_release);
        } else {
            delete record;
        }
    }

private:
    Record record_;
    std::atomic<bool> busy_{false};
};

class ConnectionIO {
public:
    using Clock = Rivulo::Platform::IClock;

    ConnectionIO();
    ~ConnectionIO();

    ConnectionIO(const ConnectionIO&) = delete;
    ConnectionIO& operator=(const ConnectionIO&) = delete;

    NetworkIO::AsyncIOState* AcquireTransfer(bool send) {
        return send ? sendTransfer_.Acquire() : receiveTransfer_.Acquire();
    }
    // Empties the record and gives it back.
    void ReleaseTransfer(NetworkIO::AsyncIOState* record) noexcept;
    PeerIO::ReceiveMessageState* AcquireReceiveMessage() { return receiveMessage_.Acquire(); }
    void ReleaseReceiveMessage(PeerIO::ReceiveMessageState* record) noexcept;
    PeerIO::SendMessageState* AcquireSendMessage() { return sendMessage_.Acquire(); }
    void ReleaseSendMessage(PeerIO::SendMessageState* record) noexcept;
    // True: nothing is on the wire, the caller starts this send now. False: it waits its turn.
    bool BeginOrQueueSend(PeerIO::SendMessageState* record);
    // The send on the wire ended: the next one to start (null: none waits, or `succeeded` is
    // false, when every waiting send moves into `failed`).
    PeerIO::SendMessageState* NextSend(bool succeeded, std::vector<PeerIO::SendMessageState*>& failed);

    // When this record was made (for an accepted connection: when it was accepted).
    Clock::TimePoint Created() const noexcept { return created_; }

    // Closes the connection at `deadline` unless a handshake has arrived by then. The first call
    // counts; later ones, and calls after HandshakeArrived, do nothing.
    void StartHandshakeDeadline(const std::shared_ptr<IConnection>& connection, Clock::TimePoint deadline);
    void HandshakeArrived();
    bool HandshakeReceived() const noexcept { return handshakeArrived_.load(std::memory_order_acquire); }

    // A send began, moved bytes, or ended. While one is running, SendStallTimeout without progress
    // closes the connection.
    void SendStarted(const std::shared_ptr<IConnection>& connection);
    void SendProgress() noexcept;
    void SendEnded() noexcept;

private:
    struct Timer {
        std::unique_ptr<Rivulo::Platform::CancellationTokenSource> source;
        Rivulo::Platform::CancellationTokenRegistration registration;
    };

    static Timer Schedule(Clock::Duration delay, std::function<void()> fire);
    void CheckStall(const std::weak_ptr<IConnection>& connection);
    void ArmStallLocked(const std::weak_ptr<IConnection>& connection, Clock::Duration delay);

    RecordSlot<NetworkIO::AsyncIOState> receiveTransfer_;
    RecordSlot<NetworkIO::AsyncIOState> sendTransfer_;
    RecordSlot<PeerIO::ReceiveMessageState> receiveMessage_;
    RecordSlot<PeerIO::SendMessageState> sendMessage_;

    const Clock::TimePoint created_;

    std::mutex sendOrderMutex_;
    bool sendOnWire_ = false;                            // under sendOrderMutex_
    std::deque<PeerIO::SendMessageState*> waitingSends_;  // under sendOrderMutex_

    std::mutex timerMutex_;
    std::atomic<bool> handshakeArrived_{false};
    bool handshakeArmed_ = false;  // under timerMutex_
    Timer handshakeTimer_;         // under timerMutex_

    std::atomic<int32_t> sends_{0};
    std::atomic<Clock::Duration::rep> lastSendProgress_{0};
    std::atomic<bool> stallArmed_{false};  // changed under timerMutex_
    Timer stallTimer_;                     // under timerMutex_
};

}  // namespace Zelvano::Client::Connections::Detail
