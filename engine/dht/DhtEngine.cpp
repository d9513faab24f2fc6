/*
 * Runs a DHT node by moving work from the caller's threads onto one loop, where the table, the
 * peer store and the tasks are used without locks. Start opens the message loop, sets up two
 * repeating timers and queues the first bootstrap, which tries saved nodes, then routers, then
 * timed retries until some node answers. Name resolution leaves the loop and comes back through
 * Resolved. Queued work and timers hold the engine weakly and check the disposed flag, so they
 * lapse once it is gone or disposed. The public flags and counters are atomics, so they can be
 * read from other threads.
 */
#include "engine/dht/DhtEngine.h"

#include <algorithm>
#include <optional>

#include "engine/core/Errors.h"
#include "engine/dht/MessageLoop.h"
#include "engine/dht/Resolver.h"
#include "engine/dht/listeners/DhtListener.h"
#include "engine/dht/messages/Queries.h"
#include "engine/dht/tasks/AnnounceTask.h"
#include "engine/dht/tasks/GetPeersTask.h"
#include "engine/dht/tasks/InitialiseTask.h"
#include "engine/dht/tasks/RefreshBucketTask.h"
#include "engine/dht/tasks/SendQueryTask.h"
#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/Exceptions.h"
#include "platform/core/Log.h"

namespace Zelvano::Dht {

using Tasks::InitialiseTask;

namespace {

constexpr Rivulo::Platform::Logger log{"Dht"};
// Expired announces are dropped from the peer store this often.
constexpr auto ExpiryInterval = std::chrono::minutes(1);

// The text under which an endpoint is entered in pinging_ and later erased from it.
std::string Key(const Client::EndPoint& endpoint) { return endpoint.HostName() + ":" + endpoint.ServiceName(); }

}  // namespace

// Only the pointer is static, so no destructor runs at process exit while the loop may still have
// work.
Client::MainLoop& DhtEngine::DhtLoop() {
    static auto* loop = new Client::MainLoop();
    return *loop;
}

DhtEngine::DhtEngine(std::shared_ptr<Listeners::DhtListener> listener) : DhtEngine(std::move(listener), Options{}) {}

// The table, the peer store and the token manager take *clock_, so clock_ must stay declared
// before them in the class. The message loop is made in the body, after the listener check,
// because it receives both the engine and the listener.
DhtEngine::DhtEngine(std::shared_ptr<Listeners::DhtListener> listener, Options options)
    : listener_(std::move(listener)),
      loop_(options.Loop != nullptr ? options.Loop : &DhtLoop()),
      clock_(options.Clock != nullptr ? options.Clock : &Rivulo::Platform::SystemClock::Instance()),
      routers_(std::move(options.Routers)),
      table_(*clock_),
      torrents_(*clock_),
      tokenManager_(*clock_) {
    if (!listener_) {
        throw ArgumentNullException("listener");
    }
    messageLoop_ = std::make_unique<Dht::MessageLoop>(*this, listener_, *clock_);
    lastExpiry_ = clock_->WallNow();
}

// Defined here because the header only forward-declares MessageLoop, and unique_ptr needs the
// complete type to delete it.
DhtEngine::~DhtEngine() = default;

void DhtEngine::CheckDisposed() const {
    if (disposed_) {
        throw Client::ObjectDisposedException("DhtEngine");
    }
}

// The disposed flag is tested when the work runs, not when it is queued, so work still waiting at
// Dispose is dropped silently. The engine must be owned by a shared_ptr: otherwise weak_from_this
// gives an empty pointer and no work would ever run.
void DhtEngine::QueueOnLoop(std::function<void(DhtEngine&)> work) {
    std::weak_ptr<DhtEngine> weak = weak_from_this();
    loop_->Queue([weak, work = std::move(work)] {
        if (auto self = weak.lock(); self && !self->disposed_) {
            work(*self);
        }
    });
}

void DhtEngine::Start() { Start(std::vector<uint8_t>()); }

void DhtEngine::Start(const std::vector<uint8_t>& initialNodes) {
    CheckDisposed();
    messageLoop_->Start();
    EnsureTimers();
    // The exchange lets just one of several concurrent Starts bootstrap; SetBootstrap(true) arms
    // it again. Initialising is raised before the work is queued, since the loop could otherwise
    // reach Ready first and have it overwritten. A Start during a running bootstrap raises
    // nothing.
    if (bootstrap_.exchange(false)) {
        auto saved = InitialiseTask::ParseSavedNodes(initialNodes, *clock_);
        RaiseStateChanged(DhtState::Initialising);
        QueueOnLoop([saved = std::move(saved)](DhtEngine& self) { self.BootstrapFromSaved(saved); });
    } else if (state_ == DhtState::Ready) {
        RaiseStateChanged(DhtState::Ready);
    }
}

// The state, the table and the timers are left as they are, so a later Start resumes with them.
void DhtEngine::Stop() { messageLoop_->Stop(); }

void DhtEngine::Dispose() {
    // The flag is set before the loop is asked to clear, so queued work and timer callbacks that
    // run from here on do nothing. Later calls return at once.
    if (disposed_.exchange(true)) {
        return;
    }
    loop_->QueueWait([this] { messageLoop_->Clear(); });
}

// A Start after a Stop comes through here again; the exchange keeps it from adding a second pair
// of timers. A callback that returns false ends its timer, which happens once the engine is
// destroyed or disposed.
void DhtEngine::EnsureTimers() {
    if (timersStarted_.exchange(true)) {
        return;
    }
    std::weak_ptr<DhtEngine> weak = weak_from_this();
    loop_->QueueTimeout(Dht::MessageLoop::TickInterval, [weak] {
        auto self = weak.lock();
        if (!self || self->disposed_) {
            return false;
        }
        self->messageLoop_->Tick();
        return true;
    });
    loop_->QueueTimeout(MaintenanceInterval, [weak] {
        auto self = weak.lock();
        return self && self->Maintenance();
    });
}

bool DhtEngine::Maintenance() {
    if (disposed_) {
        return false;
    }
    const auto now = clock_->WallNow();
    for (const auto& bucket : table_.Buckets()) {
        // The stamp is renewed before the search starts; otherwise a bucket whose search changes
        // nothing would be searched again on every pass, one second apart. With the default 15
        // minutes, a bucket last changed at 12:00:00 is due on the first pass after 12:15:00.
        if (now - bucket->LastChanged() > BucketRefreshTimeout()) {
            bucket->SetLastChanged(now);
            std::make_shared<RefreshBucketTask>(*this, bucket)->Execute();
        }
    }
    int32_t count = 0;
    for (const auto& bucket : table_.Buckets()) {
        count += static_cast<int32_t>(std::count_if(bucket->Nodes().begin(), bucket->Nodes().end(),
                                                    [](const auto& node) { return node->State() != NodeState::Bad; }));
    }
    // Published as an atomic so that NodesCount can answer on another thread without touching the
    // table; it may lag by one pass.
    nodesCount_ = count;
    if (now - lastExpiry_ >= ExpiryInterval) {
        lastExpiry_ = now;
        torrents_.RemoveExpired();
    }
    return !disposed_;
}

void DhtEngine::RaiseStateChanged(DhtState newState) {
    // Stored before the event is raised, so a subscriber that reads State sees the new value.
    state_ = newState;
    try {
        stateChanged_.Raise(*this, DhtStateChangedEventArgs{});
    } catch (const std::exception& e) {
        // A subscriber's failure must not stop the bootstrap that raised it.
        log.Write("a DHT state subscriber failed: {}", e.what());
    }
}

void DhtEngine::RaisePeersFound(const NodeId& infoHash, Client::Peer::PeerList peers) {
    // Without subscribers the hash and the event arguments are not built at all.
    if (peersFound_.Empty()) {
        return;
    }
    const auto bytes = infoHash.BencodedString();
    try {
        peersFound_.Raise(*this, PeersFoundEventArgs(Zelvano::InfoHash(bytes.Span()), std::move(peers)));
    } catch (const std::exception& e) {
        log.Write("a DHT peers subscriber failed: {}", e.what());
    }
}

// Bootstrap, on the loop.

void DhtEngine::RunInitialise(Node::NodeList nodes, bool pingNodes, Completion done) {
    // The handler is added before Execute, so a task that finishes inside that call is still
    // reported. The cast holds because the handler is attached only to the InitialiseTask made
    // here.
    auto task = std::make_shared<InitialiseTask>(*this, std::move(nodes), pingNodes);
    task->Completed.Add([done = std::move(done)](Task& sender, const TaskCompleteEventArgs&) {
        done(static_cast<InitialiseTask&>(sender).Answers());
    });
    task->Execute();
}

void DhtEngine::BootstrapFromSaved(Node::NodeList saved) {
    // From here on, nodes that a torrent gives start their own bootstrap instead of being parked
    // in pendingNodes_. savedNodes_ is copied before the parked nodes are appended: with 3 saved
    // and 2 parked, this run asks 5 while Retry later reuses only the 3.
    bootstrapStarted_ = true;
    savedNodes_ = saved;
    saved.insert(saved.end(), pendingNodes_.begin(), pendingNodes_.end());
    pendingNodes_.clear();
    if (saved.empty()) {
        BootstrapFromRouters();
        return;
    }
    RunInitialise(std::move(saved), true, [this](int32_t answers) {
        if (answers > 0) {
            BootstrapSucceeded();
        } else {
            BootstrapFromRouters();
        }
    });
}

void DhtEngine::BootstrapFromRouters() {
    ResolveRouters([this](Node::NodeList routers) {
        RunInitialise(std::move(routers), false, [this](int32_t answers) {
            if (answers > 0) {
                BootstrapSucceeded();
            } else {
                ScheduleRetry();
            }
        });
    });
}

void DhtEngine::ScheduleRetry() {
    // A bootstrap from a torrent's nodes may have made the engine Ready in the meantime.
    if (state_ == DhtState::Ready || disposed_) {
        return;
    }
    // The current delay is used and the next one doubled: 30, 60, 120, 240 and 480 s, then 600 s
    // each time, because 960 is over the cap. BootstrapSucceeded sets it back to 30.
    const auto delay = retryDelay_;
    retryDelay_ = std::min<Duration>(retryDelay_ * 2, MaxRetryDelay);
    log.Write("no DHT node answered; bootstrapping again in {} s",
              std::chrono::duration_cast<std::chrono::seconds>(delay).count());
    std::weak_ptr<DhtEngine> weak = weak_from_this();
    // Returning false makes this timer fire once; a further failure schedules a new one.
    loop_->QueueTimeout(std::chrono::duration_cast<Client::MainLoop::Duration>(delay), [weak] {
        if (auto self = weak.lock(); self && !self->disposed_) {
            self->Retry();
        }
        return false;
    });
}

void DhtEngine::Retry() {
    // Checked again because another bootstrap may have succeeded during the delay.
    if (state_ == DhtState::Ready) {
        return;
    }
    ResolveRouters([this](Node::NodeList routers) {
        Node::NodeList nodes = savedNodes_;
        for (const auto& bucket : table_.Buckets()) {
            nodes.insert(nodes.end(), bucket->Nodes().begin(), bucket->Nodes().end());
        }
        nodes.insert(nodes.end(), routers.begin(), routers.end());
        RunInitialise(std::move(nodes), false, [this](int32_t answers) {
            if (answers > 0) {
                BootstrapSucceeded();
            } else {
                ScheduleRetry();
            }
        });
    });
}

void DhtEngine::BootstrapSucceeded() {
    // The delay is reset even when the engine is already Ready, but the searches and the event
    // belong to the change alone, so a second success raises nothing.
    retryDelay_ = FirstRetryDelay;
    if (state_ != DhtState::Ready) {
        RefreshEmptyBuckets();
        RaiseStateChanged(DhtState::Ready);
    }
}

void DhtEngine::RefreshEmptyBuckets() {
    // Only ranges wider than every bucket that holds a node: the bootstrap's search for the local
    // identifier already reached the nearer ones, and filling those with early nodes would keep
    // out nearer nodes that join later. The widest go first.
    std::optional<NodeId> widestHeld;
    // Collected first, with shared ownership, so the searches started below do not depend on the
    // table keeping its buckets unchanged.
    std::vector<std::pair<NodeId, std::shared_ptr<Dht::Bucket>>> empty;
    for (const auto& bucket : table_.Buckets()) {
        NodeId width = bucket->Max() - bucket->Min();
        if (!bucket->Nodes().empty()) {
            if (!widestHeld || *widestHeld < width) {
                widestHeld = width;
            }
        } else {
            empty.emplace_back(std::move(width), bucket);
        }
    }
    if (!widestHeld) {
        return;
    }
    // If the held buckets have widths 4 and 16 and the empty ones 8, 16 and 32, only 32 stays: an
    // equal width is dropped too.
    std::erase_if(empty, [&](const auto& entry) { return !(*widestHeld < entry.first); });
    std::stable_sort(empty.begin(), empty.end(), [](const auto& a, const auto& b) { return b.first < a.first; });
    if (empty.size() > MaxEmptyBucketSearches) {
        empty.erase(empty.begin() + MaxEmptyBucketSearches, empty.end());
    }
    // For Min 40 and Max 80 in hex, the width is 40, the offset at most 3F and the target at most
    // 7F, so it stays below the exclusive Max.
    for (const auto& [width, bucket] : empty) {
        // Min + a random offset below the range's width, as 20 bytes.
        const NodeId target((bucket->Min() + NodeId::Create() % width).BencodedString());
        std::make_shared<InitialiseTask>(*this, table_.GetClosest(target), false, target)->Execute();
    }
}

void DhtEngine::ResolveRouters(std::function<void(Node::NodeList)> done) {
    std::vector<Client::EndPoint> endpoints;
    for (const auto& text : routers_) {
        // A malformed entry is logged and skipped, and the others are still used.
        if (auto endpoint = ParseHostPort(text)) {
            endpoints.push_back(std::move(*endpoint));
        } else {
            log.Write("a DHT router is no host:port: {}", text);
        }
    }
    // With no usable router, done runs immediately with an empty list. The callers are already on
    // the loop, so it runs there in both cases.
    if (endpoints.empty()) {
        done({});
        return;
    }
    // Held weakly so that a slow name lookup does not keep the engine alive; its result is then
    // dropped.
    std::weak_ptr<DhtEngine> weak = weak_from_this();
    ResolveIPv4(std::move(endpoints), [weak, done = std::move(done)](std::vector<Client::EndPoint> resolved) mutable {
        if (auto self = weak.lock()) {
            self->Resolved(std::move(resolved), std::move(done));
        }
    });
}

void DhtEngine::Resolved(std::vector<Client::EndPoint> endpoints, std::function<void(Node::NodeList)> done) {
    // The resolver's callback may arrive on another thread, so the nodes are made and done is
    // called on the loop. An endpoint alone does not tell the node's identifier, so each gets a
    // made-up one.
    QueueOnLoop([endpoints = std::move(endpoints), done = std::move(done)](DhtEngine& self) {
        Node::NodeList nodes;
        for (const auto& endpoint : endpoints) {
            nodes.push_back(std::make_shared<Node>(NodeId::Create(), endpoint, *self.clock_));
        }
        done(std::move(nodes));
    });
}

// Torrents and lookups.

void DhtEngine::Add(const BEncoding::BEncodedList& nodes) {
    CheckDisposed();
    // Only the endpoints of the parsed nodes are kept; Resolved builds new nodes from the resolved
    // addresses.
    std::vector<Client::EndPoint> endpoints;
    for (const auto& node : Node::FromCompactNode(nodes, *clock_)) {
        endpoints.push_back(node->EndPoint());
    }
    if (endpoints.empty()) {
        return;
    }
    std::weak_ptr<DhtEngine> weak = weak_from_this();
    ResolveIPv4(std::move(endpoints), [weak](std::vector<Client::EndPoint> resolved) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->Resolved(std::move(resolved), [self = self.get()](Node::NodeList nodes) {
            // Both this flag and pendingNodes_ are touched only on the loop, so a node is either
            // parked before BootstrapFromSaved collects the list or bootstrapped from directly.
            if (!self->bootstrapStarted_) {
                self->pendingNodes_.insert(self->pendingNodes_.end(), nodes.begin(), nodes.end());
                return;
            }
            self->RunInitialise(std::move(nodes), true, [self](int32_t answers) {
                // No answer schedules no retry here; the main bootstrap has its own retry chain.
                if (answers > 0) {
                    self->BootstrapSucceeded();
                }
            });
        });
    });
}

void DhtEngine::GetPeers(const Zelvano::InfoHash& infoHash) {
    // Throws on the caller's thread; a Dispose that comes after this check drops the queued lookup
    // without an error.
    CheckDisposed();
    QueueOnLoop([infoHash](DhtEngine& self) { std::make_shared<Tasks::GetPeersTask>(self, infoHash)->Execute(); });
}

void DhtEngine::Announce(const Zelvano::InfoHash& infoHash, int32_t port) {
    CheckDisposed();
    QueueOnLoop([infoHash, port](DhtEngine& self) {
        std::make_shared<Tasks::AnnounceTask>(self, infoHash, port)->Execute();
    });
}

std::vector<uint8_t> DhtEngine::SaveNodes() {
    // The records are gathered on the loop because the table belongs to it; the encoding needs
    // only the result and runs on the caller's thread.
    auto records = loop_->QueueWait([this] {
        Node::NodeList nodes;
        for (const auto& bucket : table_.Buckets()) {
            for (const auto& node : bucket->Nodes()) {
                if (node->State() != NodeState::Bad) {
                    nodes.push_back(node);
                }
            }
        }
        return Node::CompactNode(nodes);
    });
    BEncoding::BEncodedDictionary saved;
    saved.Add("nodes", std::make_shared<BEncoding::BEncodedString>(std::move(records)));
    return saved.Encode();
}

void DhtEngine::EnqueueSend(std::shared_ptr<Messages::Message> message, const Client::EndPoint& destination) {
    messageLoop_->EnqueueSend(std::move(message), destination);
}

void DhtEngine::Add(const Node::NodeList& nodes) {
    for (const auto& node : nodes) {
        Add(node);
    }
}

void DhtEngine::Add(std::shared_ptr<Node> node) {
    // Checked before the hop to the loop, so the caller gets the exception.
    if (!node) {
        throw ArgumentNullException("node");
    }
    // Calls from other threads queue themselves and return, because the table and pinging_ are
    // used only on the loop.
    if (!loop_->IsInLoopContext()) {
        QueueOnLoop([node = std::move(node)](DhtEngine& self) { self.Add(node); });
        return;
    }
    auto key = Key(node->EndPoint());
    // The node is dropped, not kept for later, if its identifier is known, its endpoint has a ping
    // in flight or the send queue is full. Pings are tracked by endpoint, so two identifiers given
    // for one address cause a single ping.
    if (table_.FindNode(node->Id()) || pinging_.count(key) != 0 ||
        messageLoop_->PendingSends() >= Dht::MessageLoop::MaxSendQueue) {
        return;
    }
    pinging_.insert(key);
    auto task = std::make_shared<Tasks::SendQueryTask>(*this, std::make_shared<Messages::Ping>(LocalId()), node,
                                                       Tasks::SendQueryTask::DefaultRetries,
                                                       Dht::MessageLoop::Priority::Ping);
    // Completion frees the endpoint, so a node that did not join the table can be pinged again
    // when it is next offered.
    task->Completed.Add([this, key](Task&, const TaskCompleteEventArgs&) { pinging_.erase(key); });
    task->Execute();
}

}  // namespace Zelvano::Dht
