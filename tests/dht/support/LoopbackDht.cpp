/*
 * Runs several DHT engines in one process on a few shared loops and lets a test's own thread
 * question them. Reads of engine state are posted to the member's loop and waited for, while
 * lookups are queued there and answer through a callback on that loop. What the engines report by
 * event goes into a mutex-guarded list and atomic counters, which can be read without a trip to
 * the loop. A swarm installs its network state before it makes an engine and withdraws it after
 * its members are destroyed. A member is made first, started separately, and shut down while its
 * loop still runs.
 */
#include "tests/dht/support/LoopbackDht.h"

#include <algorithm>
#include <string_view>
#include <thread>

#include "engine/core/MainLoop.h"
#include "engine/core/NetworkFlags.h"
#include "engine/core/peers/Peer.h"
#include "engine/dht/DhtEngine.h"
#include "engine/dht/MessageLoop.h"
#include "engine/dht/RoutingTable.h"
#include "engine/dht/tasks/GetPeersTask.h"
#include "engine/dht/tasks/InitialiseTask.h"
#include "platform/net/NetworkState.h"

namespace Rivulo::DhtTesting {

using Zelvano::Client::EndPoint;
using Zelvano::Dht::DhtEngine;
using Zelvano::Dht::NodeId;

Id IdOf(const NodeId& id) {
    Id out{};
    const auto bytes = id.BencodedString();
    const auto span = bytes.Span();
    // A shorter identifier leaves zeros at the end, and a longer one is cut at 20 bytes.
    std::copy_n(span.begin(), std::min(span.size(), out.size()), out.begin());
    return out;
}

Id IdOf(const Zelvano::InfoHash& hash) {
    Id out{};
    // There is no length check here, so the hash must hold at least 20 bytes.
    std::copy_n(hash.Hash().begin(), out.size(), out.begin());
    return out;
}

Id Distance(const Id& a, const Id& b) {
    Id out{};
    for (size_t i = 0; i < out.size(); ++i) {
        // Byte 0 weighs most: arrays compare from the front, so comparing two results with <
        // orders them as big-endian numbers. For example 0x0F ^ 0x05 gives 0x0A.
        out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
    }
    return out;
}

// The caller's state advances with each 8-byte block, three times per id, so one seed reproduces a
// whole series of ids and successive calls differ.
Id RandomId(uint64_t& state) {
    Id out{};
    for (size_t i = 0; i < out.size(); i += 8) {
        // splitmix64
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        // Blocks start at 0, 8 and 16; the second bound stops the last one after 4 bytes, since 20
        // is not a multiple of 8.
        for (size_t j = 0; j < 8 && i + j < out.size(); ++j) {
            out[i + j] = static_cast<uint8_t>(z >> (8 * j));
        }
    }
    return out;
}

Zelvano::InfoHash HashOf(const Id& id) { return Zelvano::InfoHash(std::span<const uint8_t>(id)); }
NodeId NodeIdOf(const Id& id) { return NodeId(std::span<const uint8_t>(id)); }

std::vector<size_t> Nearest(const std::vector<Id>& ids, const Id& target, size_t count, std::optional<size_t> skip) {
    std::vector<size_t> order;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (!skip || *skip != i) {
            order.push_back(i);
        }
    }
    // Positions are sorted instead of ids, so a result can index the caller's other per-node data.
    // Equal ids tie, and their relative order is unspecified.
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return Distance(ids[a], target) < Distance(ids[b], target); });
    order.resize(std::min(order.size(), count));
    return order;
}

namespace {

// Every KRPC query carries "y" = "q"; bencoded dictionaries spell it this way.
bool IsQuery(std::span<const uint8_t> buffer) {
    constexpr std::string_view marker = "1:y1:q";
    const std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    return text.find(marker) != std::string_view::npos;
}

std::string Text(const Zelvano::Client::Uri& uri) { return uri.Host() + ":" + std::to_string(uri.Port()); }

}  // namespace

void CountingListener::Send(std::span<const uint8_t> buffer, const EndPoint& destination) {
    // Counting comes before the base class sends, so the total already includes a datagram when
    // its answer arrives. Relaxed order is enough because no other data is published through these
    // counters.
    sent_.fetch_add(1, std::memory_order_relaxed);
    if (IsQuery(buffer)) {
        queries_.fetch_add(1, std::memory_order_relaxed);
    }
    DhtListener::Send(buffer, destination);
}

void CountingListener::OnMessageReceived(std::span<const uint8_t> buffer, const EndPoint& source) {
    received_.fetch_add(1, std::memory_order_relaxed);
    DhtListener::OnMessageReceived(buffer, source);
}

// Members.

uint16_t SwarmMember::Port() const { return static_cast<uint16_t>(listener_->Endpoint().Port()); }

std::string SwarmMember::Address() const { return host_ + ":" + std::to_string(Port()); }

std::vector<Id> SwarmMember::TableIds() const {
    // The caller blocks until the loop has run this, which keeps the captured pointer valid and
    // the table unshared while it is walked.
    return loop_->QueueWait([this] {
        std::vector<Id> ids;
        for (const auto& bucket : engine_->RoutingTable().Buckets()) {
            for (const auto& node : bucket->Nodes()) {
                ids.push_back(IdOf(node->Id()));
            }
        }
        return ids;
    });
}

std::vector<std::string> SwarmMember::Stored(const Zelvano::InfoHash& hash) const {
    const auto peers = loop_->QueueWait([&] { return engine_->Torrents().GetPeers(NodeId(hash)); });
    std::vector<std::string> out;
    for (const auto& peer : peers) {
        out.push_back(std::to_string(peer[0]) + "." + std::to_string(peer[1]) + "." + std::to_string(peer[2]) + "." +
                      std::to_string(peer[3]) + ":" + std::to_string((peer[4] << 8) | peer[5]));
    }
    return out;
}

std::vector<Found> SwarmMember::FoundPeers() const {
    // The copy is made before the lock is released, so the caller can walk it while the loop
    // appends more.
    std::lock_guard lock(mutex_);
    return found_;
}

std::vector<std::string> SwarmMember::FoundFor(const Zelvano::InfoHash& hash) const {
    std::vector<std::string> out;
    for (const auto& found : FoundPeers()) {
        if (found.hash == hash) {
            out.insert(out.end(), found.peers.begin(), found.peers.end());
        }
    }
    // unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void SwarmMember::FindSelf(std::function<void()> done) {
    // The queued work may run after the engine is gone, so it holds only a weak reference. In that
    // case done is not called, and whoever waits for it needs a time limit.
    std::weak_ptr<DhtEngine> weak = engine_;
    loop_->Queue([weak, done = std::move(done)] {
        auto engine = weak.lock();
        if (!engine || engine->Disposed()) {
            return;
        }
        auto nodes = engine->RoutingTable().GetClosest(engine->LocalId());
        auto task = std::make_shared<Zelvano::Dht::Tasks::InitialiseTask>(*engine, std::move(nodes), false);
        // The handler is attached before Execute, so a task that completes at once still reports.
        task->Completed.Add([done](Zelvano::Dht::Task&, const Zelvano::Dht::TaskCompleteEventArgs&) { done(); });
        task->Execute();
    });
}

void SwarmMember::Lookup(const Id& target, std::function<void(std::vector<Id>)> done) {
    std::weak_ptr<DhtEngine> weak = engine_;
    loop_->Queue([weak, target, done = std::move(done)] {
        auto engine = weak.lock();
        if (!engine || engine->Disposed()) {
            return;
        }
        auto task = std::make_shared<Zelvano::Dht::Tasks::GetPeersTask>(*engine, NodeIdOf(target));
        // The task is reached through the sender, not captured: a handler owning the task that
        // stores it would keep both alive.
        task->Completed.Add([done](Zelvano::Dht::Task& sender, const Zelvano::Dht::TaskCompleteEventArgs&) {
            std::vector<Id> ids;
            for (const auto& [distance, node] : static_cast<Zelvano::Dht::Tasks::GetPeersTask&>(sender).ClosestActiveNodes()) {
                ids.push_back(IdOf(node->Id()));
            }
            done(std::move(ids));
        });
        task->Execute();
    });
}

bool SwarmMember::Idle() const {
    return loop_->QueueWait([this] {
        auto& messages = engine_->MessageLoop();
        // All three counts are read in one turn of the loop, so they describe the same moment.
        // They cover this node alone; its neighbours may still be busy.
        return messages.PendingSends() == 0 && messages.WaitingResponses() == 0 && messages.PendingReceives() == 0;
    });
}

void SwarmMember::Shutdown() {
    // Makes a second call harmless, such as the swarm's destructor following a test that already
    // shut the member down.
    if (!engine_ || engine_->Disposed()) {
        return;
    }
    // The handler holds a raw pointer to this member, so it is removed before anything else is
    // torn down.
    engine_->PeersFound().Remove(foundToken_);
    engine_->Stop();
    engine_->Dispose();
}

// The swarm.

LoopbackSwarm::LoopbackSwarm(int loops)
    : network_(std::make_shared<Rivulo::Platform::Net::ManualNetworkState>(
          Rivulo::Platform::Net::NetworkStatus{true, false, false})) {
    Zelvano::Common::Toolbox::SetNetworkStateProvider(network_);
    // At least one loop is made even for 0 or a negative number, because Add divides by the loop
    // count to pick one.
    for (int i = 0; i < std::max(loops, 1); ++i) {
        loops_.push_back(std::make_unique<Zelvano::Client::MainLoop>());
    }
}

LoopbackSwarm::~LoopbackSwarm() {
    // Engines stop while their loops still run; only then are the loops disposed.
    for (auto& member : members_) {
        member->Shutdown();
    }
    for (auto& loop : loops_) {
        loop->Dispose();
    }
    // The engines go before their loops' threads are joined: a loop may hold the last reference.
    members_.clear();
    retired_.clear();
    loops_.clear();
    Zelvano::Common::Toolbox::SetNetworkStateProvider(nullptr);
}

SwarmMember& LoopbackSwarm::Add(const std::string& host, std::vector<std::string> routers, uint16_t port) {
    // Members take the loops in turn: with two loops, members 0 and 2 share the first and member 1
    // gets the second. The returned reference survives later calls, since the vector moves
    // pointers and not members.
    members_.push_back(Make(host, std::move(routers), port, loops_[members_.size() % loops_.size()].get()));
    return *members_.back();
}

std::unique_ptr<SwarmMember> LoopbackSwarm::Make(const std::string& host, std::vector<std::string> routers,
                                                 uint16_t port, Zelvano::Client::MainLoop* loop) {
    // make_unique cannot reach the private constructor; this friend class can.
    auto member = std::unique_ptr<SwarmMember>(new SwarmMember());
    member->host_ = host;
    member->loop_ = loop;
    member->listener_ = std::make_shared<CountingListener>(EndPoint(host, port));
    DhtEngine::Options options;
    options.Routers = std::move(routers);
    options.Loop = member->loop_;
    member->engine_ = std::make_shared<DhtEngine>(member->listener_, std::move(options));
    member->id_ = IdOf(member->engine_->LocalId());
    auto* raw = member.get();
    // The handler shares ownership of the counter and does not touch the member, so it needs no
    // token for removal.
    member->engine_->MessageLoop().QuerySent.Add(
        [counter = member->timedOut_](Zelvano::Dht::MessageLoop&, const Zelvano::Dht::SendQueryEventArgs& e) {
            if (e.TimedOut()) {
                counter->fetch_add(1);
            }
        });
    // This handler writes into the member itself, hence the token that Shutdown uses. The member's
    // address stays the same when Replace swaps the owning pointers.
    member->foundToken_ = member->engine_->PeersFound().Add([raw](Zelvano::IDhtEngine&, const Zelvano::PeersFoundEventArgs& e) {
        Found found{e.InfoHash(), {}};
        for (const auto& peer : e.Peers()) {
            found.peers.push_back(Text(peer->ConnectionUri()));
        }
        std::lock_guard lock(raw->mutex_);
        raw->found_.push_back(std::move(found));
    });
    return member;
}

void LoopbackSwarm::Start(SwarmMember& member, const std::vector<uint8_t>& saved) { member.engine_->Start(saved); }

// The order matches the swarm's own indexing, so a position returned by Nearest also names the
// member.
std::vector<Id> LoopbackSwarm::Ids() const {
    std::vector<Id> ids;
    for (const auto& member : members_) {
        ids.push_back(member->id_);
    }
    return ids;
}

SwarmMember& LoopbackSwarm::Replace(size_t index) {
    auto& old = *members_[index];
    // Host and port are copied while the old listener is still up, and the old engine is shut down
    // before its successor is made for the same port.
    const auto host = old.host_;
    const auto port = old.Port();
    old.Shutdown();
    auto fresh = Make(host, {}, port, old.loop_);
    std::swap(fresh, members_[index]);
    // The old member is kept until the swarm ends, so references a test still holds to it stay
    // valid.
    retired_.push_back(std::move(fresh));
    return *members_[index];
}

// The loops are drained one after another, so work that a later loop posts to an earlier one is
// not waited for.
void LoopbackSwarm::Drain() {
    for (auto& loop : loops_) {
        loop->Drain();
    }
}

// The condition is checked before the deadline, so it runs at least once even with a zero limit.
// Time spent inside the condition is not cut short.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string HostOf(size_t index, int first) {
    const size_t last = 254;
    if (first + index <= last) {
        return "127.0.0." + std::to_string(first + index);
    }
    const size_t spread = index;
    return "127.1." + std::to_string(spread / 250) + "." + std::to_string(spread % 250 + 1);
}

}  // namespace Rivulo::DhtTesting
