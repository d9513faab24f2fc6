/*
 * Talks to one tracker over UDP: announces and scrapes are queued onto a loop, run one at a time,
 * and each ends in a completion event. A request first makes sure of a connection id, resolving
 * the host and asking the tracker for a new id when the last is too old, and then sends its own
 * message. Both steps use the same exchange, which resends on a timer and matches answers by
 * transaction id. Callbacks hold the tracker weakly, so work still under way when it is destroyed
 * ends without an event.
 */
#include "engine/tracker/UdpTracker.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine/core/peers/Peer.h"
#include "engine/core/peers/Uri.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/tracker/messages/UdpTrackerMessages.h"
#include "platform/core/Log.h"
#include "platform/crypto/Random.h"
#include "platform/net/HostResolver.h"
#include "platform/net/UdpSocket.h"

namespace Zelvano::Client::Tracker {

namespace Udp = Messages::UdpTracker;
using Common::TrackerState;
using Rivulo::Platform::Net::UdpDatagram;
using Rivulo::Platform::Net::UdpSocket;

namespace {

constexpr Rivulo::Platform::Logger log{"UdpTracker"};

std::atomic<MainLoop*> defaultLoop{nullptr};

// The installed loop wins; the fallback is created on the first call that finds none installed,
// and later such calls share it.
MainLoop& DefaultLoop() {
    if (auto* loop = defaultLoop.load()) {
        return *loop;
    }
    // Trackers made before any engine: a loop of their own, never destroyed.
    static auto* own = new MainLoop();
    return *own;
}

// Big enough for any answer a tracker sends to one announce (200 peers are 1220 bytes).
constexpr size_t ReceiveBufferBytes = 16 * 1024;

// The random bits are kept as they are and only read as signed, so 0xFFFFFFFF becomes -1.
int32_t NewTransactionId() {
    return static_cast<int32_t>(Rivulo::Platform::RandomUInt32());
}

// What a failed step passes up to the announce or scrape that needed it, which then decides how
// much of it the tracker records.
struct Failure {
    std::string message;
    TrackerState status = TrackerState::Offline;
    // The tracker's own error text: a scrape records only these.
    bool fromTracker = false;
};

}  // namespace

// Everything below runs on `loop`, except the socket's completions, which only queue onto it.
struct UdpTracker::State {
    using AnswerHandler = std::function<void(const Udp::UdpTrackerMessage& answer)>;
    using FailureHandler = std::function<void(const Failure& failure)>;
    using Continue = std::function<void(std::optional<Failure> failure)>;

    // One datagram sent and its awaited answer. The transaction id ties an incoming datagram to
    // it, while the serial ties timer ticks and send errors to it, so those left over from an
    // earlier exchange are recognised and ignored.
    struct Exchange {
        uint64_t serial = 0;
        int32_t transactionId = 0;
        std::shared_ptr<const std::vector<uint8_t>> bytes;
        int sent = 0;
        std::string shortAnswerText;  // the failure text of an answer too short for its kind
        AnswerHandler onAnswer;
        FailureHandler onFailure;
    };

    State(MainLoop& mainLoop, const Rivulo::Platform::IClock& time)
        : loop(mainLoop), clock(time), socket(UdpSocket::Create()) {}

    MainLoop& loop;
    const Rivulo::Platform::IClock& clock;
    std::once_flag ownerOnce;
    std::weak_ptr<UdpTracker> owner;  // set once, before the first request reaches the loop
    // The receive callback shares ownership, so the socket can outlive this state until that
    // callback has run.
    const std::shared_ptr<UdpSocket> socket;
    // Written on the loop but also read by ToString, which does not go through the loop, hence
    // atomic.
    std::atomic<int64_t> connectionId{0};

    // On the loop.
    std::deque<std::function<void()>> queue;
    // True from the start of a job until its Done, so it covers the connect step as well as the
    // request itself.
    bool busy = false;
    bool bound = false;
    bool receiving = false;
    bool hasConnected = false;
    Rivulo::Platform::IClock::TimePoint connectedAt{};
    // The address resolved for the latest connect; requests go to it and datagrams from other
    // senders are dropped.
    std::string address;
    uint64_t serials = 0;
    // At most one exchange is open, because jobs do not overlap and a job's connect step is over
    // before its own message starts.
    std::optional<Exchange> pending;

    void Enqueue(std::function<void()> job) {
        queue.push_back(std::move(job));
        Pump();
    }

    void Pump() {
        if (busy || queue.empty()) {
            return;
        }
        // Set before the job runs, because a job can finish inside the call, for instance when
        // encoding fails, and its Done must be what clears the flag last. Set afterwards, it would
        // stay true and stall the queue.
        busy = true;
        auto job = std::move(queue.front());
        queue.pop_front();
        job();
    }

    // A request is over: the next one may start.
    void Done() {
        busy = false;
        // The next job starts from a fresh loop turn, so a run of requests that fail at once does
        // not nest ever deeper. If a new request is enqueued first and starts the front job, this
        // Pump finds busy set and does nothing.
        loop.Queue([weak = owner] {
            if (auto self = weak.lock()) {
                self->state_->Pump();
            }
        });
    }

    bool ConnectionUsable() const {
        // The limit is inclusive: an id exactly ConnectionIdLifetime old is still used. The
        // injected clock decides, so tests or callers can control the age.
        return hasConnected && clock.Now() - connectedAt <= ConnectionIdLifetime;
    }

    // Clears only the flag, which makes the next request connect again; the old number stays in
    // connectionId and ToString still shows it.
    void ForgetConnection() { hasConnected = false; }

    // Makes sure a fresh connection id is at hand, then continues.
    void EnsureConnected(Continue next) {
        // With a usable id the continuation runs inside this call; otherwise it runs later on the
        // loop. Callers must therefore have nothing left to do after calling.
        if (ConnectionUsable()) {
            next(std::nullopt);
            return;
        }
        auto self = owner.lock();
        if (!self) {
            return;
        }
        Rivulo::Platform::Net::ResolveIPv4(
            self->host_, [weak = owner, next = std::move(next)](std::error_code error,
                                                                std::vector<std::string> addresses) mutable {
                auto tracker = weak.lock();
                if (!tracker) {
                    return;
                }
                // The resolver's callback touches no state itself but hands the result to the
                // loop. If the tracker has gone by then, the continuation is dropped together with
                // the request that waited for it.
                tracker->state_->loop.Queue([weak, next = std::move(next), error, addresses = std::move(addresses)] {
                    if (auto self = weak.lock()) {
                        self->state_->Connect(error, addresses, next);
                    }
                });
            });
    }

    void Connect(std::error_code resolveError, const std::vector<std::string>& addresses, const Continue& next) {
        if (resolveError || addresses.empty()) {
            next(Failure{resolveError ? resolveError.message() : "No address", TrackerState::Offline});
            return;
        }
        address = addresses.front();
        // The socket is bound once, to a port the system picks, and kept for later connects. A
        // failed bind leaves the flag false, so the next connect tries again.
        if (!bound) {
            if (auto error = socket->Bind("0.0.0.0", 0)) {
                next(Failure{error.message(), TrackerState::Offline});
                return;
            }
            bound = true;
        }
        const int32_t transactionId = NewTransactionId();
        Udp::ConnectMessage request(transactionId);
        // The answer handler may use this directly: exchanges are ended from callbacks that hold a
        // strong pointer to the tracker, and so to this state, while the handler runs.
        Start(request.Encode(), transactionId, "bad transaction id",
              [this, next](const Udp::UdpTrackerMessage& answer) {
                  if (const auto* error = dynamic_cast<const Udp::ErrorMessage*>(&answer)) {
                      ForgetConnection();
                      next(Failure{error->Error(), TrackerState::Offline, true});
                  } else if (const auto* connected = dynamic_cast<const Udp::ConnectResponseMessage*>(&answer)) {
                      connectionId.store(connected->ConnectionId());
                      hasConnected = true;
                      // The lifetime counts from the arrival of the answer, and the id is stored
                      // before next runs, because next builds its message from connectionId.
                      connectedAt = clock.Now();
                      next(std::nullopt);
                  } else {
                      next(Failure{"bad transaction id", TrackerState::Offline});
                  }
              },
              [next](const Failure& failure) { next(failure); });
    }

    // Sends the request and waits for its answer, sending it again every RetryDelay.
    void Start(std::vector<uint8_t> bytes, int32_t transactionId, std::string shortAnswerText, AnswerHandler onAnswer,
               FailureHandler onFailure) {
        Exchange exchange;
        // Each exchange gets a new serial, so the connect and the announce that follows it differ
        // even though they belong to one job.
        exchange.serial = ++serials;
        exchange.transactionId = transactionId;
        exchange.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        exchange.sent = 1;
        exchange.shortAnswerText = std::move(shortAnswerText);
        exchange.onAnswer = std::move(onAnswer);
        exchange.onFailure = std::move(onFailure);
        const uint64_t serial = exchange.serial;
        const auto sending = exchange.bytes;
        // Must be in place before anything is armed or sent: Fail, Retransmit and OnDatagram all
        // do nothing when they find no matching pending exchange.
        pending = std::move(exchange);
        StartReceiving();
        try {
            // Armed before the first send, so that the schedule counts from it.
            loop.QueueTimeout(RetryDelay, [weak = owner, serial] {
                auto self = weak.lock();
                return self && self->state_->Retransmit(serial);
            });
        } catch (const std::exception& e) {
            // Without a timer the exchange could wait for ever, so it fails here before anything
            // is sent, and the queue moves on.
            Fail(serial, Failure{e.what(), TrackerState::Offline});
            return;
        }
        Send(serial, sending);
    }

    // One tick of the retransmission schedule; false ends it.
    bool Retransmit(uint64_t serial) {
        // The exchange was answered, failed or replaced since the timer was armed, so returning
        // false ends its schedule.
        if (!pending || pending->serial != serial) {
            return false;
        }
        // The count began at 1 for the first send, so Transmissions is the total number of sends.
        // Were it 3, ticks one and two would resend and tick three would fail the exchange, one
        // RetryDelay after the last send.
        if (pending->sent < Transmissions) {
            ++pending->sent;
            // A receive that failed meanwhile is started again for the resend's answer.
            StartReceiving();
            Send(serial, pending->bytes);
            return true;
        }
        Fail(serial, Failure{"Tracker did not respond to the connect requests", TrackerState::Offline});
        return false;
    }

    void Send(uint64_t serial, const std::shared_ptr<const std::vector<uint8_t>>& bytes) {
        auto self = owner.lock();
        if (!self) {
            return;
        }
        // The callback captures the shared bytes to keep the buffer alive until the send
        // completes, even if the exchange has ended by then. A send error ends the exchange at
        // once, without waiting for the remaining resends.
        socket->AsyncSendTo(std::span<const uint8_t>(*bytes), address, self->port_,
                            [weak = owner, bytes, serial](std::error_code error, size_t) {
                                if (!error) {
                                    return;
                                }
                                if (auto tracker = weak.lock()) {
                                    tracker->state_->loop.Queue([weak, serial, error] {
                                        if (auto self = weak.lock()) {
                                            self->state_->Fail(serial, Failure{error.message(), TrackerState::Offline});
                                        }
                                    });
                                }
                            });
    }

    void Fail(uint64_t serial, const Failure& failure) {
        if (!pending || pending->serial != serial) {
            return;
        }
        // Moved out and cleared before the handler is called, so the handler finds no open
        // exchange and a second failure with the same serial has no effect.
        auto exchange = std::move(*pending);
        pending.reset();
        exchange.onFailure(failure);
    }

    // One receive is kept outstanding for the life of the socket; each datagram is handed to the
    // loop and matched against the pending request there.
    void StartReceiving() {
        if (receiving) {
            return;
        }
        receiving = true;
        ReceiveNext(owner, socket, std::make_shared<std::vector<uint8_t>>(ReceiveBufferBytes), &loop);
    }

    // Static, and given everything it needs, so that the callback can run after the state is gone.
    // Each successful receive starts the next one, and the chain ends on an error or once the
    // tracker has expired.
    static void ReceiveNext(std::weak_ptr<UdpTracker> weak, std::shared_ptr<UdpSocket> socket,
                            std::shared_ptr<std::vector<uint8_t>> buffer, MainLoop* loop) {
        socket->AsyncReceiveFrom(*buffer, [weak, socket, buffer, loop](std::error_code error,
                                                                       const UdpDatagram& datagram) {
            if (weak.expired()) {
                return;
            }
            if (error) {
                if (!UdpSocket::IsAborted(error)) {
                    log.Write("receiving from the tracker failed: {}", error.message());
                }
                // The flag belongs to the loop, so it is cleared there; the next Start or
                // Retransmit then begins a new chain.
                loop->Queue([weak] {
                    if (auto self = weak.lock()) {
                        self->state_->receiving = false;
                    }
                });
                return;
            }
            // Copied because the same buffer is handed to the next receive, which may overwrite it
            // before the loop gets to this datagram.
            std::vector<uint8_t> bytes(buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(datagram.size));
            loop->Queue([weak, bytes = std::move(bytes), sender = datagram.senderAddress, port = datagram.senderPort] {
                if (auto self = weak.lock()) {
                    self->state_->OnDatagram(bytes, sender, port);
                }
            });
            ReceiveNext(weak, socket, buffer, loop);
        });
    }

    void OnDatagram(const std::vector<uint8_t>& bytes, const std::string& sender, uint16_t senderPort) {
        auto self = owner.lock();
        if (!self || !pending) {
            return;
        }
        // Eight bytes hold the two integers read next, the action at offset 0 and the transaction
        // id at offset 4. Shorter datagrams and those from another address or port are dropped,
        // and the exchange goes on waiting.
        if (sender != address || senderPort != self->port_ || bytes.size() < 8) {
            return;
        }
        const auto action = Messages::Message::ReadInt(bytes, 0);
        if (Messages::Message::ReadInt(bytes, 4) != pending->transactionId) {
            return;
        }
        // A truncated answer with the right transaction id ends the exchange instead of waiting
        // for a resend. A connect answer needs 16 bytes, so one of 12 fails here with
        // InvalidResponse.
        if ((action == Udp::UdpTrackerMessage::ConnectAction && bytes.size() < 16) ||
            (action == Udp::UdpTrackerMessage::AnnounceAction && bytes.size() < Udp::AnnounceResponseMessage::HeaderLength)) {
            Fail(pending->serial, Failure{pending->shortAnswerText, TrackerState::InvalidResponse});
            return;
        }
        std::unique_ptr<Udp::UdpTrackerMessage> answer;
        try {
            answer = Udp::UdpTrackerMessage::DecodeMessage(bytes, 0, bytes.size(), Udp::MessageType::Response);
        } catch (const std::exception& e) {
            log.Write("dropped a datagram from the tracker: {}", e.what());
            // The exchange stays open, so a readable answer can still arrive or the timer resend
            // the request.
            return;
        }
        // Cleared before the handler runs, because the answer to a connect leads straight into
        // Start for the announce or scrape. Clearing afterwards would wipe out that new exchange.
        auto exchange = std::move(*pending);
        pending.reset();
        exchange.onAnswer(*answer);
    }

    // The end of a request: status and message as its kind records them.
    void FailAnnounce(UdpTracker& tracker, const std::shared_ptr<TrackerConnectionID>& id, const Failure& failure) {
        // An announce records the text of every failure, local ones such as a resolver error
        // included. The event is raised last so that its handlers find message and status already
        // set.
        tracker.SetFailureMessage(failure.message);
        Settle(tracker, failure.status);
        tracker.RaiseAnnounceComplete(AnnounceResponseEventArgs(tracker.Self(), id, false));
    }

    void FailScrape(UdpTracker& tracker, const std::shared_ptr<TrackerConnectionID>& id, const Failure& failure) {
        // A local cause, such as a timeout, leaves the earlier failure message untouched.
        if (failure.fromTracker) {
            tracker.SetFailureMessage(failure.message);
        }
        Settle(tracker, failure.status);
        tracker.RaiseScrapeComplete(ScrapeResponseEventArgs(tracker.Self(), id, false));
    }

    // InvalidResponse is recorded whatever the status; other failures only replace Updating. If an
    // announce and a scrape are both waiting and the announce succeeds, the status is Ok, and a
    // scrape that then times out leaves it at Ok.
    static void Settle(UdpTracker& tracker, TrackerState status) {
        if (status == TrackerState::InvalidResponse) {
            tracker.SetStatus(status);
        } else if (tracker.Status() == TrackerState::Updating) {
            tracker.SetStatus(status);
        }
    }

    void RunAnnounce(const AnnounceParameters& parameters, const std::shared_ptr<TrackerConnectionID>& id) {
        EnsureConnected([this, parameters, id](std::optional<Failure> failure) {
            auto self = owner.lock();
            // Without the tracker there is no one to notify and no queue to move on, so Done is
            // not needed.
            if (!self) {
                return;
            }
            if (failure) {
                FailAnnounce(*self, id, *failure);
                Done();
                return;
            }
            Udp::AnnounceMessage::Fields fields;
            fields.ConnectionId = connectionId.load();
            fields.InfoHash = parameters.InfoHash;
            fields.PeerId = parameters.PeerId;
            fields.Downloaded = parameters.BytesDownloaded;
            fields.Left = parameters.BytesLeft;
            fields.Uploaded = parameters.BytesUploaded;
            fields.TorrentEvent = parameters.ClientEvent;
            fields.Key = Rivulo::Platform::RandomUInt32();
            fields.Port = static_cast<uint16_t>(parameters.Port);
            const int32_t transactionId = NewTransactionId();
            std::vector<uint8_t> bytes;
            try {
                // Encoding can throw, and the error must end the request like any other failure:
                // escaping from here, it would skip Done and leave the queue busy.
                bytes = Udp::AnnounceMessage(transactionId, std::move(fields)).Encode();
            } catch (const std::exception& e) {
                FailAnnounce(*self, id, Failure{e.what(), TrackerState::Offline});
                Done();
                return;
            }
            Start(std::move(bytes), transactionId, "invalid announce response",
                  [this, id](const Udp::UdpTrackerMessage& answer) {
                      auto tracker = owner.lock();
                      if (!tracker) {
                          return;
                      }
                      if (const auto* announced = dynamic_cast<const Udp::AnnounceResponseMessage*>(&answer)) {
                          // The answer's interval is the regular one; the counts are kept as
                          // an HTTP answer's are.
                          tracker->SetUpdateInterval(announced->Interval());
                          tracker->SetComplete(announced->Seeders());
                          tracker->SetIncomplete(announced->Leechers());
                          // Only a status still at Updating becomes Ok; one that was changed
                          // meanwhile is kept.
                          if (tracker->Status() == TrackerState::Updating) {
                              tracker->SetStatus(TrackerState::Ok);
                          }
                          auto peers = announced->Peers();
                          // min makes this a cut only, so a short list is not padded with empty
                          // peers.
                          peers.resize(std::min(peers.size(), MaxPeersPerReply));
                          tracker->RaiseAnnounceComplete(AnnounceResponseEventArgs(tracker, id, true, std::move(peers)));
                      } else if (const auto* error = dynamic_cast<const Udp::ErrorMessage*>(&answer)) {
                          // The error may mean that the tracker no longer accepts the id, so the
                          // next request asks for a new one instead of reusing it.
                          ForgetConnection();
                          FailAnnounce(*tracker, id, Failure{error->Error(), TrackerState::Offline, true});
                      } else {
                          FailAnnounce(*tracker, id, Failure{"invalid announce response", TrackerState::Offline});
                      }
                      // Done comes after the completion event, so the handlers of this request
                      // have run before the next one starts.
                      Done();
                  },
                  [this, id](const Failure& failure) {
                      if (auto tracker = owner.lock()) {
                          FailAnnounce(*tracker, id, failure);
                      }
                      Done();
                  });
        });
    }

    void RunScrape(const ScrapeParameters& parameters, const std::shared_ptr<TrackerConnectionID>& id) {
        EnsureConnected([this, parameters, id](std::optional<Failure> failure) {
            auto self = owner.lock();
            if (!self) {
                return;
            }
            if (failure) {
                FailScrape(*self, id, *failure);
                Done();
                return;
            }
            const int32_t transactionId = NewTransactionId();
            Udp::ScrapeMessage request(transactionId, connectionId.load(), {parameters.InfoHash});
            // No text is needed for a short answer, since FailScrape records only messages that
            // came from the tracker.
            Start(request.Encode(), transactionId, {},
                  [this, id](const Udp::UdpTrackerMessage& answer) {
                      auto tracker = owner.lock();
                      if (!tracker) {
                          return;
                      }
                      if (const auto* scraped = dynamic_cast<const Udp::ScrapeResponseMessage*>(&answer)) {
                          // One info hash was asked for, so only the first entry is read. An
                          // answer with no entries still counts as a success and leaves the
                          // earlier counts.
                          if (!scraped->Scrapes().empty()) {
                              const auto& counts = scraped->Scrapes().front();
                              tracker->SetComplete(counts.Seeds);
                              // The names cross over: the answer's Complete goes to the tracker's
                              // Downloaded, while its Seeds fill the tracker's Complete.
                              tracker->SetDownloaded(counts.Complete);
                              tracker->SetIncomplete(counts.Leeches);
                          }
                          if (tracker->Status() == TrackerState::Updating) {
                              tracker->SetStatus(TrackerState::Ok);
                          }
                          tracker->RaiseScrapeComplete(ScrapeResponseEventArgs(tracker, id, true));
                      } else if (const auto* error = dynamic_cast<const Udp::ErrorMessage*>(&answer)) {
                          ForgetConnection();
                          FailScrape(*tracker, id, Failure{error->Error(), TrackerState::Offline, true});
                      } else {
                          FailScrape(*tracker, id, Failure{{}, TrackerState::Offline});
                      }
                      Done();
                  },
                  [this, id](const Failure& failure) {
                      if (auto tracker = owner.lock()) {
                          FailScrape(*tracker, id, failure);
                      }
                      Done();
                  });
        });
    }
};

UdpTracker::UdpTracker(std::string uri) : UdpTracker(std::move(uri), DefaultLoop(), Rivulo::Platform::SystemClock::Instance()) {}

UdpTracker::UdpTracker(std::string uri, MainLoop& loop, const Rivulo::Platform::IClock& clock)
    : Tracker(uri), state_(std::make_shared<State>(loop, clock)) {
    // The base class and the state are built before this body, so the text can be moved from here.
    const Client::Uri parsed(std::move(uri));
    if (parsed.Host().empty()) {
        throw ArgumentException("The tracker address names no host", "uri");
    }
    host_ = parsed.Host();
    if (parsed.Port() >= 0) {
        // Checked before the narrowing cast, which would turn 70000 into 4464. A negative port
        // means the address gives none, and port_ keeps its initial value. When the tracker is
        // made through TrackerFactory, these exceptions become a null.
        if (parsed.Port() > 65535) {
            throw ArgumentException("The tracker address names no valid port", "uri");
        }
        port_ = static_cast<uint16_t>(parsed.Port());
    }
    SetCanAnnounce(true);
    SetCanScrape(true);
}

UdpTracker::~UdpTracker() { state_->socket->Close(); }

// Affects only trackers made afterwards; existing ones hold a reference to the loop they were
// built with, which must outlive them. Null brings back the fallback loop.
void UdpTracker::SetDefaultMainLoop(MainLoop* loop) noexcept { defaultLoop.store(loop); }

std::shared_ptr<UdpTracker> UdpTracker::Self() { return std::static_pointer_cast<UdpTracker>(shared_from_this()); }

void UdpTracker::Announce(const AnnounceParameters& parameters, std::shared_ptr<TrackerConnectionID> state) {
    if (!state) {
        throw ArgumentNullException("state");
    }
    // Set at once on the caller's side, so the tracker shows Updating while the request still
    // waits in the queue.
    SetStatus(TrackerState::Updating);
    // Self needs a shared pointer to exist already, which rules out the constructor, so the owner
    // is set by the first request. call_once keeps concurrent first calls from racing, and it
    // comes before Queue because the loop reads owner.
    std::call_once(state_->ownerOnce, [this] { state_->owner = Self(); });
    state_->loop.Queue([weak = std::weak_ptr<UdpTracker>(Self()), parameters, state = std::move(state)] {
        if (auto self = weak.lock()) {
            // The job holds the tracker weakly because the queue is part of the tracker's own
            // state; a strong pointer there would be a cycle that keeps the tracker alive.
            self->state_->Enqueue([weak, parameters, state] {
                if (auto tracker = weak.lock()) {
                    tracker->state_->RunAnnounce(parameters, state);
                }
            });
        }
    });
}

void UdpTracker::Scrape(const ScrapeParameters& parameters, std::shared_ptr<TrackerConnectionID> state) {
    if (!state) {
        throw ArgumentNullException("state");
    }
    SetStatus(TrackerState::Updating);
    // The same flag as in Announce, so whichever request comes first sets the owner.
    std::call_once(state_->ownerOnce, [this] { state_->owner = Self(); });
    state_->loop.Queue([weak = std::weak_ptr<UdpTracker>(Self()), parameters, state = std::move(state)] {
        if (auto self = weak.lock()) {
            // Shares the queue with announces, so a scrape waits for the requests asked for before
            // it and can reuse the connection id they obtained.
            self->state_->Enqueue([weak, parameters, state] {
                if (auto tracker = weak.lock()) {
                    tracker->state_->RunScrape(parameters, state);
                }
            });
        }
    });
}

std::string UdpTracker::ToString() const { return "udptracker:" + std::to_string(state_->connectionId.load()); }

}  // namespace Zelvano::Client::Tracker
