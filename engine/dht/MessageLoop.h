#pragma once

// Moves the DHT's datagrams. Outgoing messages wait in a queue and leave one per tick, at least
// SendInterval (less SendJitter) apart on the local clock; received datagrams are decoded on the socket's thread and
// handled on the DHT loop, up to MaxReceivePerTick per tick; a query that got no answer within the
// engine's TimeOut (UTC) completes as timed out. While the device is offline or on mobile data
// nothing is sent, handled or timed out, and datagrams that arrive are dropped.
//
// Every query queued with a completion completes exactly once: answered, with a received error, or
// timed out (also when it cannot be queued or registered). Completions and QuerySent run on the
// DHT loop.
//
// Bounds: MaxSendQueue messages wait to be sent (beyond that a reply is dropped and a query
// completes as timed out); MaxReceiveQueue decoded messages wait to be handled (excess datagrams
// are dropped). Each source address has a token bucket (RatePerSecond, burst RateBurst) that its
// datagrams draw on before they are decoded: over it they are dropped unanswered, so one address
// cannot crowd the queues of everyone else. At most MaxRateSources addresses are tracked; the one
// heard from least recently makes room.
//
// Thread use: EnqueueSend and EnqueueQuery on the DHT loop; MessageReceived on socket threads;
// Tick from the loop's timer.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/EndPoint.h"
#include "engine/core/Event.h"
#include "engine/dht/messages/Message.h"
#include "engine/dht/messages/MessageFactory.h"
#include "engine/dht/tasks/Task.h"
#include "platform/core/Clock.h"

namespace Zelvano::Dht {

class ITaskEngine;
class Node;

namespace Listeners {
class DhtListener;
}

class SendQueryEventArgs : public TaskCompleteEventArgs {
public:
    SendQueryEventArgs(Client::EndPoint endPoint, std::shared_ptr<Messages::QueryMessage> query,
                       std::shared_ptr<Messages::ResponseMessage> response,
                       std::shared_ptr<Messages::ErrorMessage> error = nullptr)
        : endPoint_(std::move(endPoint)),
          query_(std::move(query)),
          response_(std::move(response)),
          error_(std::move(error)) {}

    const Client::EndPoint& EndPoint() const noexcept { return endPoint_; }
    const std::shared_ptr<Messages::QueryMessage>& Query() const noexcept { return query_; }
    // Null unless the node answered.
    const std::shared_ptr<Messages::ResponseMessage>& Response() const noexcept { return response_; }
    // The error the node sent back instead of an answer, or null.
    const std::shared_ptr<Messages::ErrorMessage>& Error() const noexcept { return error_; }
    // Neither an answer nor an error came back in time.
    bool TimedOut() const noexcept { return !response_ && !error_; }

private:
    Client::EndPoint endPoint_;
    std::shared_ptr<Messages::QueryMessage> query_;
    std::shared_ptr<Messages::ResponseMessage> response_;
    std::shared_ptr<Messages::ErrorMessage> error_;
};

class MessageLoop {
public:
    using WallTime = Rivulo::Platform::IClock::WallTime;
    using TimePoint = Rivulo::Platform::IClock::TimePoint;
    using QueryCompletion = std::function<void(SendQueryEventArgs& e)>;
    using QuerySentEvent = Common::Event<MessageLoop, SendQueryEventArgs>;

    static constexpr std::chrono::milliseconds TickInterval{5};
    static constexpr std::chrono::milliseconds SendInterval{5};
    // How much sooner than SendInterval after the last send a tick may still send. Ticks keep a
    // fixed rate, so one that follows a late tick comes a little early; without this slack it
    // would skip its slot and the rate would fall far below one send per tick. Catch-up ticks of a
    // loop that was held up come closer together and still wait.
    static constexpr std::chrono::milliseconds SendJitter{1};
    static constexpr size_t MaxSendQueue = 2048;
    static constexpr size_t MaxReceiveQueue = 1024;
    static constexpr size_t MaxReceivePerTick = 64;
    static constexpr double RatePerSecond = 20;
    static constexpr double RateBurst = 100;
    static constexpr size_t MaxRateSources = 4096;

    // Pings of nodes learned from answers leave after every other queued message.
    enum class Priority { Normal, Ping };

    MessageLoop(ITaskEngine& engine, std::shared_ptr<Listeners::DhtListener> listener,
                Rivulo::Platform::IClock& clock);
    ~MessageLoop();

    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // Raised on the DHT loop for every query that completes, before its own completion.
    QuerySentEvent QuerySent;

    // Starts the listener unless it is Listening; stops it unless it is NotListening.
    void Start();
    void Stop();

    // A reply, an error or a query whose outcome nobody waits for. A message without a transaction
    // id fails with "Message must have a transaction id" unless it is a query (which gets one).
    // Dropped when the send queue is full.
    void EnqueueSend(std::shared_ptr<Messages::Message> message, const Client::EndPoint& destination);
    void EnqueueSend(std::shared_ptr<Messages::Message> message, const Node& node);
    // A query with its completion; the same query object may be queued again after it completed
    // (a retry keeps its transaction id while that is free).
    void EnqueueQuery(std::shared_ptr<Messages::QueryMessage> query, const Client::EndPoint& destination,
                      QueryCompletion completion, Priority priority = Priority::Normal);

    // One round: completions of queries that could not be queued, then (unless paused) one send,
    // up to MaxReceivePerTick received messages and every due timeout.
    void Tick();
    void SendMessage();
    void ReceiveMessage();
    void TimeoutMessage();

    // The listener's handler, on a socket thread.
    void MessageReceived(std::span<const uint8_t> buffer, const Client::EndPoint& source);

    // Drops everything queued and waiting, completing nothing (the engine is going).
    void Clear();

    // Offline or on mobile data.
    static bool Paused();

    // Ticks run so far.
    uint64_t Ticks() const noexcept { return ticks_.load(); }
    size_t PendingSends() const;
    size_t PendingReceives() const;
    size_t RateSources() const;
    size_t WaitingResponses() const noexcept { return waiting_.size(); }
    bool IsWaiting(const Messages::QueryMessage& query) const { return waitingIndex_.count(&query) != 0; }
    Messages::MessageFactory& MessageFactory() noexcept { return receiver_->Factory; }
    const std::shared_ptr<Listeners::DhtListener>& Listener() const noexcept { return listener_; }

private:
    struct SendDetails {
        Client::EndPoint Destination{""};
        std::shared_ptr<Messages::Message> Message;
        WallTime SentAt = WallTime::min();
        QueryCompletion Completion;
    };

    // What the socket threads share with the loop; the listener's handler holds it weakly.
    struct Receiver {
        explicit Receiver(Rivulo::Platform::IClock& clock) : Clock(&clock) {}
        struct RateBucket {
            double Tokens = RateBurst;
            TimePoint Filled{};
            std::list<std::string>::iterator Recent;
        };
        Rivulo::Platform::IClock* Clock;
        Messages::MessageFactory Factory;
        std::mutex Lock;  // the fields below
        std::deque<std::pair<Client::EndPoint, std::shared_ptr<Messages::Message>>> Queue;
        std::unordered_map<std::string, RateBucket> Rates;
        std::list<std::string> RecentSources;  // most recently heard first

        // False when the datagram is over its source address's rate.
        bool Admit(const Client::EndPoint& source, TimePoint now);
    };

    static void Receive(Receiver& receiver, std::span<const uint8_t> buffer, const Client::EndPoint& source);
    void Complete(SendDetails details, std::shared_ptr<Messages::ResponseMessage> response,
                  std::shared_ptr<Messages::ErrorMessage> error);
    // Ends a waiting query with this outcome; false when it is not waiting.
    bool CompleteWaiting(const std::shared_ptr<Messages::QueryMessage>& query, const Client::EndPoint& source,
                         std::shared_ptr<Messages::ResponseMessage> response,
                         std::shared_ptr<Messages::ErrorMessage> error);

    ITaskEngine& engine_;
    std::shared_ptr<Listeners::DhtListener> listener_;
    Rivulo::Platform::IClock& clock_;
    std::shared_ptr<Receiver> receiver_;
    uint64_t listenerToken_ = 0;

    mutable std::mutex locker_;  // the send queues
    std::deque<SendDetails> sendQueue_;
    std::deque<SendDetails> pingQueue_;

    // Loop only.
    std::list<SendDetails> waiting_;  // in send order
    std::unordered_map<const Messages::QueryMessage*, std::list<SendDetails>::iterator> waitingIndex_;
    std::vector<SendDetails> failed_;  // queries that could not be queued, completed next tick
    TimePoint lastSent_{};
    std::atomic<uint64_t> ticks_{0};
    bool sentOnce_ = false;
};

}  // namespace Zelvano::Dht
