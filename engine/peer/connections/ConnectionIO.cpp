/*
 * Tracks one peer connection's sends and its two timeouts. A sender either gets the wire from
 * BeginOrQueueSend or waits in a queue, and the end of a send goes through NextSend, which hands
 * the wire on or frees it. The send order and the timers have a mutex each, while the send
 * counters are atomic, so a send takes no timer lock while the stall watch is armed. Timer
 * callbacks hold the connection weakly and close it without holding the timer lock.
 */
#include "engine/peer/connections/ConnectionIO.h"

#include <algorithm>
#include <utility>

#include "platform/core/Log.h"

namespace Zelvano::Client::Connections::Detail {

namespace {
constexpr Rivulo::Platform::Logger log{"PeerIO"};
}

ConnectionIO::ConnectionIO() : created_(NetworkIO::Clock().Now()) {}

ConnectionIO::~ConnectionIO() {
    // Only a connection that never finished a send gets here with sends waiting.
    for (PeerIO::SendMessageState* record : waitingSends_) {
        record->Initialise();
        sendMessage_.Release(record);
    }
}

bool ConnectionIO::BeginOrQueueSend(PeerIO::SendMessageState* record) {
    std::lock_guard lock(sendOrderMutex_);
    if (!sendOnWire_) {
        sendOnWire_ = true;
        return true;
    }
    waitingSends_.push_back(record);
    return false;
}

// sendOnWire_ stays true when a record is handed over, so a send that arrives in between queues up
// instead of overtaking it. After a failure the waiting records move to the caller, who then has
// to finish and release them.
PeerIO::SendMessageState* ConnectionIO::NextSend(bool succeeded, std::vector<PeerIO::SendMessageState*>& failed) {
    std::lock_guard lock(sendOrderMutex_);
    if (!succeeded) {
        failed.insert(failed.end(), waitingSends_.begin(), waitingSends_.end());
        waitingSends_.clear();
    }
    if (waitingSends_.empty()) {
        sendOnWire_ = false;
        return nullptr;
    }
    PeerIO::SendMessageState* next = waitingSends_.front();
    waitingSends_.pop_front();
    return next;
}

void ConnectionIO::ReleaseTransfer(NetworkIO::AsyncIOState* record) noexcept {
    record->Initialise();
    (record->IsSend ? sendTransfer_ : receiveTransfer_).Release(record);
}

void ConnectionIO::ReleaseReceiveMessage(PeerIO::ReceiveMessageState* record) noexcept {
    record->Initialise();
    receiveMessage_.Release(record);
}

void ConnectionIO::ReleaseSendMessage(PeerIO::SendMessageState* record) noexcept {
    record->Initialise();
    sendMessage_.Release(record);
}

ConnectionIO::Timer ConnectionIO::Schedule(Clock::Duration delay, std::function<void()> fire) {
    Timer timer;
    timer.source = std::make_unique<Rivulo::Platform::CancellationTokenSource>();
    // The callback is registered before the countdown starts. A deadline already past gives a
    // delay of zero or less, which max raises to one clock tick.
    timer.registration = timer.source->Token().Register(std::move(fire));
    timer.source->CancelAfter(std::max(delay, Clock::Duration(1)), NetworkIO::Clock());
    return timer;
}

void ConnectionIO::StartHandshakeDeadline(const std::shared_ptr<IConnection>& connection,
                                          Clock::TimePoint deadline) {
    std::weak_ptr<IConnection> weak = connection;
    std::lock_guard lock(timerMutex_);
    // HandshakeArrived sets its flag before it takes this lock. So either the flag is seen here
    // and no timer starts, or the timer is stored first and HandshakeArrived removes it.
    if (handshakeArmed_ || HandshakeReceived()) {
        return;
    }
    handshakeArmed_ = true;
    handshakeTimer_ = Schedule(deadline - NetworkIO::Clock().Now(), [weak] {
        auto target = weak.lock();
        if (target && !target->IO().HandshakeReceived()) {
            log.Write("no handshake from {} in time: closing", target->EndPoint().ToString());
            target->Dispose();
        }
    });
}

void ConnectionIO::HandshakeArrived() {
    if (handshakeArrived_.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    Timer dropped;  // disposed outside the lock: it may wait for a firing callback
    {
        std::lock_guard lock(timerMutex_);
        dropped = std::move(handshakeTimer_);
    }
}

void ConnectionIO::SendStarted(const std::shared_ptr<IConnection>& connection) {
    // Sequentially consistent with CheckStall: either it sees this send, or this sees it disarmed.
    sends_.fetch_add(1);
    SendProgress();
    if (stallArmed_.load()) {
        return;  // the usual case: the watch already runs, no lock per send
    }
    std::lock_guard lock(timerMutex_);
    if (!stallArmed_.load()) {
        ArmStallLocked(connection, NetworkIO::SendStallTimeout);
    }
}

void ConnectionIO::SendProgress() noexcept {
    lastSendProgress_.store(NetworkIO::Clock().Now().time_since_epoch().count(), std::memory_order_release);
}

void ConnectionIO::SendEnded() noexcept {
    sends_.fetch_sub(1);
}

void ConnectionIO::ArmStallLocked(const std::weak_ptr<IConnection>& connection, Clock::Duration delay) {
    stallArmed_.store(true);
    // Replacing the running timer from its own callback is allowed: the registration may be
    // disposed there and the source's state outlives the firing.
    stallTimer_ = Schedule(delay, [connection] {
        if (auto target = connection.lock()) {
            target->IO().CheckStall(connection);
        }
    });
}

void ConnectionIO::CheckStall(const std::weak_ptr<IConnection>& connection) {
    bool stalled = false;
    {
        std::lock_guard lock(timerMutex_);
        // Disarmed before the count is read. In the other order a send could start after the count
        // was seen as 0, find the watch still armed and be left unwatched.
        stallArmed_.store(false);
        if (sends_.load() == 0) {
            return;
        }
        const auto last =
            Clock::TimePoint(Clock::Duration(lastSendProgress_.load(std::memory_order_acquire)));
        const auto idle = NetworkIO::Clock().Now() - last;
        if (idle >= NetworkIO::SendStallTimeout) {
            stalled = true;
        } else {
            // Waits only for the rest: with a timeout of, say, 60 s and the last progress 20 s
            // ago, the next check comes in 40 s.
            ArmStallLocked(connection, NetworkIO::SendStallTimeout - idle);
        }
    }
    // Closed after the lock is released, so that work set off by Dispose can take timerMutex_
    // again.
    if (stalled) {
        if (auto target = connection.lock()) {
            log.Write("a send to {} made no progress: closing", target->EndPoint().ToString());
            target->Dispose();
        }
    }
}

}  // namespace Zelvano::Client::Connections::Detail
