/*
 * Carries messages between the DHT loop and the socket threads. An outgoing message goes through
 * one of two queues to the listener; a query is registered with the factory first and, once sent,
 * stays in a waiting list until a response, an error or the timeout completes it. An incoming
 * datagram passes its source's rate limit, is decoded on the socket thread and waits in the
 * Receiver's queue for the next tick. locker_ guards the send queues and Receiver::Lock the
 * receive side; the waiting and failed lists have no lock and belong to the loop.
 */
#include "engine/dht/MessageLoop.h"

#include <algorithm>

#include "engine/core/NetworkFlags.h"
#include "engine/dht/ITaskEngine.h"
#include "engine/dht/Node.h"
#include "engine/dht/TransactionId.h"
#include "engine/dht/listeners/DhtListener.h"
#include "engine/dht/messages/ReceivedMessage.h"
#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodedValue.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "platform/core/Log.h"

namespace Zelvano::Dht {

using Messages::ErrorMessage;
using Messages::Message;
using Messages::QueryMessage;
using Messages::ResponseMessage;

namespace {
constexpr Rivulo::Platform::Logger log{"Dht"};
}  // namespace

// Refills the source's bucket by the time passed, then takes one token. After 100 datagrams at
// once the bucket is empty, and 50 ms later 0.05 * 20 gives one more token. The caller must hold
// Lock.
bool MessageLoop::Receiver::Admit(const Client::EndPoint& source, TimePoint now) {
    // The key is the host without the port, so changing ports does not earn a source another
    // bucket.
    const auto host = source.HostName();
    auto found = Rates.find(host);
    if (found == Rates.end()) {
        if (Rates.size() >= MaxRateSources) {
            // The map entry goes first, because its key is read from the list element that
            // pop_back destroys.
            Rates.erase(RecentSources.back());
            RecentSources.pop_back();
        }
        RecentSources.push_front(host);
        found = Rates.emplace(host, RateBucket{RateBurst, now, RecentSources.begin()}).first;
    } else {
        // splice relinks the element without copying it, so the iterator kept in the bucket stays
        // valid.
        RecentSources.splice(RecentSources.begin(), RecentSources, found->second.Recent);
    }
    auto& bucket = found->second;
    const std::chrono::duration<double> elapsed = now - bucket.Filled;
    bucket.Tokens = std::min(RateBurst, bucket.Tokens + elapsed.count() * RatePerSecond);
    // Set on refusal too, as the elapsed time has already been credited; otherwise the next call
    // would credit it twice.
    bucket.Filled = now;
    if (bucket.Tokens < 1) {
        return false;
    }
    bucket.Tokens -= 1;
    return true;
}

MessageLoop::MessageLoop(ITaskEngine& engine, std::shared_ptr<Listeners::DhtListener> listener,
                         Rivulo::Platform::IClock& clock)
    : engine_(engine), listener_(std::move(listener)), clock_(clock), receiver_(std::make_shared<Receiver>(clock)) {
    // Start, Stop and the destructor use listener_ without a check, so null is refused here.
    if (!listener_) {
        throw ArgumentNullException("listener");
    }
    // The handler captures no pointer to the loop. A raise still running on a socket thread during
    // destruction either holds the Receiver alive through lock() or finds it gone.
    std::weak_ptr<Receiver> weak = receiver_;
    listenerToken_ = listener_->MessageReceived.Add(
        [weak](Listeners::DhtListener&, const Listeners::MessageReceivedEventArgs& e) {
            if (auto receiver = weak.lock()) {
                // The loop is gone once the receiver is; until then it only reads the queue.
                MessageLoop::Receive(*receiver, e.Buffer, e.Source);
            }
        });
}

// Only detaches the handler; the listener is shared and is not stopped here.
MessageLoop::~MessageLoop() { listener_->MessageReceived.Remove(listenerToken_); }

bool MessageLoop::Paused() {
    return !Common::Toolbox::IsNetworkConnected() || Common::Toolbox::IsWwanNetworkConnected();
}

void MessageLoop::Start() {
    if (listener_->Status() != Common::ListenerStatus::Listening) {
        listener_->Start();
    }
}

void MessageLoop::Stop() {
    if (listener_->Status() != Common::ListenerStatus::NotListening) {
        listener_->Stop();
    }
}

void MessageLoop::EnqueueSend(std::shared_ptr<Message> message, const Node& node) {
    EnqueueSend(std::move(message), node.EndPoint());
}

void MessageLoop::EnqueueSend(std::shared_ptr<Message> message, const Client::EndPoint& destination) {
    if (!message) {
        throw ArgumentNullException("message");
    }
    // Queries take the other path even without a completion, since they must be registered for
    // their answer to be matched.
    if (auto query = std::dynamic_pointer_cast<QueryMessage>(message)) {
        EnqueueQuery(std::move(query), destination, nullptr);
        return;
    }
    if (!message->TransactionId()) {
        // A response has to carry the id of the query it answers, so a new one would be useless to
        // the receiver.
        if (dynamic_cast<ResponseMessage*>(message.get()) != nullptr) {
            throw InvalidOperationException("Message must have a transaction id");
        }
        message->SetTransactionId(TransactionId::NextId());
    }
    std::lock_guard lock(locker_);
    // Both queues count towards one limit: 2000 replies and 48 pings already fill it.
    if (sendQueue_.size() + pingQueue_.size() >= MaxSendQueue) {
        return;
    }
    sendQueue_.push_back(SendDetails{destination, std::move(message), WallTime::min(), nullptr});
}

// Registers the query before queueing it, so it is known by the time an answer can arrive. On
// failure the query goes to failed_ and is completed by the next Tick, so the completion never
// runs inside the caller's own call.
void MessageLoop::EnqueueQuery(std::shared_ptr<QueryMessage> query, const Client::EndPoint& destination,
                               QueryCompletion completion, Priority priority) {
    if (!query) {
        throw ArgumentNullException("query");
    }
    SendDetails details{destination, query, WallTime::min(), std::move(completion)};
    try {
        receiver_->Factory.RegisterSend(query, destination);
    } catch (const std::exception& e) {
        // Every transaction id is taken: the try ends as timed out.
        log.Write("a query could not be registered: {}", e.what());
        failed_.push_back(std::move(details));
        return;
    }
    {
        std::lock_guard lock(locker_);
        if (sendQueue_.size() + pingQueue_.size() < MaxSendQueue) {
            (priority == Priority::Ping ? pingQueue_ : sendQueue_).push_back(std::move(details));
            return;
        }
    }
    // The query will not be sent, so its registration is taken back; this runs after locker_ is
    // released.
    receiver_->Factory.UnregisterSend(*query);
    failed_.push_back(std::move(details));
}

void MessageLoop::Tick() {
    // The destructor counts the tick on each way out, including the early return while paused.
    struct Counted {
        std::atomic<uint64_t>& ticks;
        ~Counted() { ticks.fetch_add(1); }
    } counted{ticks_};
    if (!failed_.empty()) {
        // Moved to a local first: a completion may queue another query that fails and lands in
        // failed_, which must not grow while it is being walked. Such a query waits for the next
        // tick.
        auto failed = std::move(failed_);
        failed_.clear();
        for (auto& details : failed) {
            Complete(std::move(details), nullptr, nullptr);
        }
    }
    if (Paused()) {
        return;
    }
    // Each step has its own try block, so a failed send does not keep this tick from receiving or
    // timing out.
    try {
        SendMessage();
    } catch (const std::exception& e) {
        log.Write("sending a DHT message failed: {}", e.what());
    }
    try {
        ReceiveMessage();
    } catch (const std::exception& e) {
        log.Write("handling DHT messages failed: {}", e.what());
    }
    try {
        TimeoutMessage();
    } catch (const std::exception& e) {
        log.Write("timing out DHT queries failed: {}", e.what());
    }
}

void MessageLoop::SendMessage() {
    SendDetails details;
    const auto now = clock_.Now();
    {
        std::lock_guard lock(locker_);
        if (sendQueue_.empty() && pingQueue_.empty()) {
            return;
        }
        // With 5 ms and 1 ms of jitter, a tick 4 ms after the last send may send and one after 3
        // ms may not. The message stays queued.
        if (sentOnce_ && now - lastSent_ < SendInterval - SendJitter) {
            return;
        }
        // A ping leaves only when no normal message is waiting.
        auto& queue = sendQueue_.empty() ? pingQueue_ : sendQueue_;
        details = std::move(queue.front());
        queue.pop_front();
    }
    // Taken before encoding, so a message that fails to encode still uses up its slot.
    lastSent_ = now;
    sentOnce_ = true;
    const auto bytes = details.Message->Encode();
    // The timeout counts from here, so time spent in the queue is not held against the node.
    details.SentAt = clock_.WallNow();
    // Copied because details may be moved into waiting_ before the send.
    const auto destination = details.Destination;
    if (auto query = std::dynamic_pointer_cast<QueryMessage>(details.Message)) {
        // The index is keyed by the query object's address, so an object can have only one waiting
        // entry.
        if (auto found = waitingIndex_.find(query.get()); found != waitingIndex_.end()) {
            waiting_.erase(found->second);
            waitingIndex_.erase(found);
        }
        // Entered before the send, so the query can time out even if Send throws. Appending keeps
        // the oldest query at the front, which TimeoutMessage relies on.
        waiting_.push_back(std::move(details));
        waitingIndex_[query.get()] = std::prev(waiting_.end());
    }
    // A failed send is lost; its query times out.
    listener_->Send(bytes, destination);
}

void MessageLoop::ReceiveMessage() {
    for (size_t handled = 0; handled < MaxReceivePerTick; ++handled) {
        std::pair<Client::EndPoint, std::shared_ptr<Message>> next{Client::EndPoint(""), nullptr};
        {
            // Held only to take one message, so socket threads can go on queueing while it is
            // handled.
            std::lock_guard lock(receiver_->Lock);
            if (receiver_->Queue.empty()) {
                return;
            }
            next = std::move(receiver_->Queue.front());
            receiver_->Queue.pop_front();
        }
        const auto& [source, message] = next;
        if (auto error = std::dynamic_pointer_cast<ErrorMessage>(message)) {
            // An error ends its query at once; nothing else changes.
            if (auto query = error->Query()) {
                receiver_->Factory.UnregisterSend(*query);
                CompleteWaiting(query, source, nullptr, error);
            }
            continue;
        }
        // The message's own handling comes before the completion, so a completion sees the engine
        // state it left behind.
        Messages::HandleReceived(engine_, message, source);
        if (auto response = std::dynamic_pointer_cast<ResponseMessage>(message)) {
            CompleteWaiting(response->Query(), source, response, nullptr);
        }
    }
}

// Looks only at the front of waiting_, the oldest send, and stops at the first query not yet due.
// With a timeout of 10 s, a query sent at second 100 ends from second 110 on.
void MessageLoop::TimeoutMessage() {
    const auto now = clock_.WallNow();
    const auto timeout = engine_.TimeOut();
    while (!waiting_.empty() && now - waiting_.front().SentAt >= timeout) {
        SendDetails details = std::move(waiting_.front());
        waiting_.pop_front();
        auto query = std::static_pointer_cast<QueryMessage>(details.Message);
        waitingIndex_.erase(query.get());
        // Index entry and registration are gone before Complete runs, so the completion may queue
        // the same query object again.
        receiver_->Factory.UnregisterSend(*query);
        Complete(std::move(details), nullptr, nullptr);
    }
}

bool MessageLoop::CompleteWaiting(const std::shared_ptr<QueryMessage>& query, const Client::EndPoint& source,
                                  std::shared_ptr<ResponseMessage> response, std::shared_ptr<ErrorMessage> error) {
    if (!query) {
        return false;
    }
    auto found = waitingIndex_.find(query.get());
    if (found == waitingIndex_.end()) {
        return false;  // already timed out
    }
    SendDetails details = std::move(*found->second);
    waiting_.erase(found->second);
    waitingIndex_.erase(found);
    // The completion is told the address that replied, which may differ from the one the query was
    // sent to.
    details.Destination = source;
    Complete(std::move(details), std::move(response), std::move(error));
    return true;
}

// Reports one outcome to QuerySent and then to the query's own completion; null for both response
// and error means timed out. Exceptions end here, so one failing completion does not stop the
// callers' loops over the remaining queries.
void MessageLoop::Complete(SendDetails details, std::shared_ptr<ResponseMessage> response,
                           std::shared_ptr<ErrorMessage> error) {
    SendQueryEventArgs e(details.Destination, std::static_pointer_cast<QueryMessage>(details.Message),
                         std::move(response), std::move(error));
    try {
        QuerySent.Raise(*this, e);
        if (details.Completion) {
            details.Completion(e);
        }
    } catch (const std::exception& failure) {
        log.Write("a DHT query's completion failed: {}", failure.what());
    }
}

void MessageLoop::MessageReceived(std::span<const uint8_t> buffer, const Client::EndPoint& source) {
    Receive(*receiver_, buffer, source);
}

// Static, because the listener's handler holds only the Receiver. The lock is released while
// decoding, so a slow datagram blocks neither the loop nor other socket threads.
void MessageLoop::Receive(Receiver& receiver, std::span<const uint8_t> buffer, const Client::EndPoint& source) {
    {
        std::lock_guard lock(receiver.Lock);
        // Admit comes first, so a datagram costs its source a token even when the queue is full.
        if (!receiver.Admit(source, receiver.Clock->Now()) || receiver.Queue.size() >= MaxReceiveQueue) {
            return;
        }
    }
    if (Paused()) {
        return;
    }
    std::shared_ptr<Message> message;
    try {
        auto value = BEncoding::BEncodedValue::Decode(buffer, false);
        auto dictionary = BEncoding::TryCast<BEncoding::BEncodedDictionary>(value);
        std::string error;
        if (!dictionary || !receiver.Factory.TryDecodeMessage(dictionary, source, message, error)) {
            return;
        }
    } catch (const std::exception&) {
        return;  // no bencoding
    }
    std::lock_guard lock(receiver.Lock);
    // Checked again because other threads may have filled the queue during decoding.
    if (receiver.Queue.size() < MaxReceiveQueue) {
        receiver.Queue.emplace_back(source, std::move(message));
    }
}

// Must run on the loop, as the last three containers have no lock. The two locks are taken in
// turn, never nested. Rate buckets stay, so a source gets no new burst.
void MessageLoop::Clear() {
    {
        std::lock_guard lock(locker_);
        sendQueue_.clear();
        pingQueue_.clear();
    }
    {
        std::lock_guard lock(receiver_->Lock);
        receiver_->Queue.clear();
    }
    waiting_.clear();
    waitingIndex_.clear();
    failed_.clear();
}

// Leaves out queries already sent, which WaitingResponses counts.
size_t MessageLoop::PendingSends() const {
    std::lock_guard lock(locker_);
    return sendQueue_.size() + pingQueue_.size();
}

size_t MessageLoop::RateSources() const {
    std::lock_guard lock(receiver_->Lock);
    return receiver_->Rates.size();
}

size_t MessageLoop::PendingReceives() const {
    std::lock_guard lock(receiver_->Lock);
    return receiver_->Queue.size();
}

}  // namespace Zelvano::Dht
