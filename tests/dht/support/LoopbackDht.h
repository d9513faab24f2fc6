#pragma once

// Swarms of real DHT nodes in one process for the DHT tests and the DHT bench: every node is a
// DhtEngine on a UDP listener of its own 127.x.y.z address, bootstrapped from a router setting that
// names only loopback nodes (or from saved nodes). The listeners count what they send, so a test
// can weigh the traffic of a lookup; the truth about who is closest to what is computed here from
// the nodes' raw identifiers, independently of the engine's own arithmetic.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/EndPoint.h"
#include "engine/dht/NodeId.h"
#include "engine/dht/listeners/DhtListener.h"
#include "engine/metainfo/InfoHash.h"

namespace Zelvano::Client {
class MainLoop;
}
namespace Zelvano::Dht {
class DhtEngine;
}
namespace Rivulo::Platform::Net {
class ManualNetworkState;
}

namespace Rivulo::DhtTesting {

using Id = std::array<uint8_t, 20>;

Id IdOf(const Zelvano::Dht::NodeId& id);
Id IdOf(const Zelvano::InfoHash& hash);
Id Distance(const Id& a, const Id& b);
// 20 bytes from a seeded generator (a test's random targets and hashes).
Id RandomId(uint64_t& state);
Zelvano::InfoHash HashOf(const Id& id);
Zelvano::Dht::NodeId NodeIdOf(const Id& id);

// Indices of the `count` ids nearest to the target by XOR, nearest first; `skip` is left out.
std::vector<size_t> Nearest(const std::vector<Id>& ids, const Id& target, size_t count,
                            std::optional<size_t> skip = std::nullopt);

// A DHT listener that counts its datagrams: all it sent, the queries among them, all it received.
class CountingListener final : public Zelvano::Dht::Listeners::DhtListener {
public:
    explicit CountingListener(Zelvano::Client::EndPoint endpoint) : DhtListener(std::move(endpoint)) {}

    void Send(std::span<const uint8_t> buffer, const Zelvano::Client::EndPoint& destination) override;

    uint64_t Sent() const noexcept { return sent_.load(); }
    uint64_t QueriesSent() const noexcept { return queries_.load(); }
    uint64_t Received() const noexcept { return received_.load(); }

protected:
    void OnMessageReceived(std::span<const uint8_t> buffer, const Zelvano::Client::EndPoint& source) override;

private:
    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> queries_{0};
    std::atomic<uint64_t> received_{0};
};

// The peers one PeersFound reported, as "host:port" texts.
struct Found {
    Zelvano::InfoHash hash;
    std::vector<std::string> peers;
};

class LoopbackSwarm;

// One node of the swarm. Its engine runs on one of the swarm's loops.
class SwarmMember {
public:
    const std::string& Host() const noexcept { return host_; }
    uint16_t Port() const;
    // "host:port" of its listener.
    std::string Address() const;
    const Id& LocalId() const noexcept { return id_; }
    Zelvano::Dht::DhtEngine& Engine() const { return *engine_; }
    const std::shared_ptr<Zelvano::Dht::DhtEngine>& EnginePtr() const noexcept { return engine_; }
    CountingListener& Listener() const { return *listener_; }
    Zelvano::Client::MainLoop& Loop() const { return *loop_; }

    // Raw identifiers of every node in its routing table (any state), read on its loop.
    std::vector<Id> TableIds() const;
    // The peers stored under the hash, as "host:port", read on its loop.
    std::vector<std::string> Stored(const Zelvano::InfoHash& hash) const;
    // Every PeersFound so far.
    std::vector<Found> FoundPeers() const;
    // The peers reported for one hash, each once, sorted.
    std::vector<std::string> FoundFor(const Zelvano::InfoHash& hash) const;

    // Runs a "find_node" for its own id from the closest nodes of its table (the lookup of a
    // bootstrap) and calls done on its loop when it completes.
    void FindSelf(std::function<void()> done);
    // Runs a "get_peers" lookup for the target and calls done on its loop with the identifiers of
    // the lookup's answered closest set, nearest first.
    void Lookup(const Id& target, std::function<void(std::vector<Id>)> done);

    // Queries of this node that got no answer in time, each try counted.
    uint64_t TimedOut() const noexcept { return timedOut_->load(); }
    // Nothing waits to be sent and no query waits for its answer (read on its loop).
    bool Idle() const;

    // Stops and disposes the engine (the listener's port is free afterwards).
    void Shutdown();

private:
    friend class LoopbackSwarm;
    SwarmMember() = default;

    std::string host_;
    Id id_{};
    Zelvano::Client::MainLoop* loop_ = nullptr;
    std::shared_ptr<CountingListener> listener_;
    std::shared_ptr<Zelvano::Dht::DhtEngine> engine_;
    uint64_t foundToken_ = 0;
    std::shared_ptr<std::atomic<uint64_t>> timedOut_ = std::make_shared<std::atomic<uint64_t>>(0);
    mutable std::mutex mutex_;
    std::vector<Found> found_;  // under mutex_
};

// Nodes, their loops and the network state the DHT reads (connected, not mobile). Several nodes
// share a loop, as every node of a process shares the one DHT loop.
class LoopbackSwarm {
public:
    explicit LoopbackSwarm(int loops = 1);
    ~LoopbackSwarm();
    LoopbackSwarm(const LoopbackSwarm&) = delete;
    LoopbackSwarm& operator=(const LoopbackSwarm&) = delete;

    // A node on host:port (0: any port), not yet started, whose routers are these "host:port" texts.
    SwarmMember& Add(const std::string& host, std::vector<std::string> routers, uint16_t port = 0);
    // Starts the node from saved node bytes (none: its routers).
    void Start(SwarmMember& member, const std::vector<uint8_t>& saved = {});

    size_t Size() const noexcept { return members_.size(); }
    SwarmMember& operator[](size_t index) { return *members_[index]; }
    std::vector<Id> Ids() const;
    // Stops the node at the index and makes a new one in its place on the same address and port,
    // without routers, not yet started.
    SwarmMember& Replace(size_t index);

    // Until every loop has run what was queued so far.
    void Drain();

private:
    std::unique_ptr<SwarmMember> Make(const std::string& host, std::vector<std::string> routers, uint16_t port,
                                      Zelvano::Client::MainLoop* loop);

    std::shared_ptr<Rivulo::Platform::Net::ManualNetworkState> network_;
    std::vector<std::unique_ptr<Zelvano::Client::MainLoop>> loops_;
    std::vector<std::unique_ptr<SwarmMember>> members_;
    std::vector<std::unique_ptr<SwarmMember>> retired_;
};

// Polls the condition every few milliseconds until it holds; false after the limit.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// The i-th address of a swarm: 127.0.0.(first + i) while it fits, else spread over 127.1.x.y.
std::string HostOf(size_t index, int first = 10);

}  // namespace Rivulo::DhtTesting
