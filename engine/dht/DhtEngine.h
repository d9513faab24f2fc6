#pragma once

// The system's node in the DHT. It answers other nodes, keeps its routing table and the peers
// announced to it, bootstraps, and runs lookups and announces for the torrents.
//
// Threads: every operation may be called from any thread; the work that touches the table, the
// peer store and the tasks runs on the DHT loop (the process-wide one unless Options gives
// another). StateChanged is raised on the caller's thread by Start and on the DHT loop by the
// bootstrap; PeersFound on the DHT loop.
//
// State: NotReady until the first Start, which raises Initialising before its bootstrap runs. The
// bootstrap asks the saved nodes (and any a torrent gave before the start), then the routers;
// Ready comes once some node answered. When none did, it runs again over the saved nodes, the
// routers and the table after FirstRetryDelay, the delay doubling up to MaxRetryDelay. A later
// Start raises Ready again when the engine is Ready (and sends no bootstrap query). StateChanged
// is raised on a change of State and by those later Starts, never by a bootstrap that ends while
// Ready. On becoming Ready each bucket that holds no node and is wider than every bucket that
// holds one (the widest MaxEmptyBucketSearches) is searched for a random identifier of its range:
// the bootstrap only looks near the local identifier, and a node that met nobody far from it
// could otherwise neither look up nor announce there.
//
// Routers are "host:port" texts, none by default; names are resolved on the I/O pool to IPv4.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/EndPoint.h"
#include "engine/core/MainLoop.h"
#include "engine/core/peers/Peer.h"
#include "engine/dht/IDhtEngine.h"
#include "engine/dht/IMessageEngine.h"
#include "engine/dht/ITaskEngine.h"
#include "engine/dht/Node.h"
#include "engine/dht/NodeId.h"
#include "engine/dht/PeerStore.h"
#include "engine/dht/RoutingTable.h"
#include "engine/dht/TokenManager.h"
#include "platform/core/Clock.h"

namespace Zelvano::Dht {

class MessageLoop;

namespace Listeners {
class DhtListener;
}

class DhtEngine final : public IDhtEngine, public ITaskEngine, public std::enable_shared_from_this<DhtEngine> {
public:
    using Duration = std::chrono::system_clock::duration;
    using WallTime = Rivulo::Platform::IClock::WallTime;

    struct Options {
        // "host:port" texts.
        std::vector<std::string> Routers;
        // The loop that runs the engine; the process-wide DHT loop when null.
        Client::MainLoop* Loop = nullptr;
        // Times and pacing; the system clock when null.
        Rivulo::Platform::IClock* Clock = nullptr;
    };

    static constexpr std::chrono::seconds DefaultTimeOut{15};
    static constexpr std::chrono::minutes DefaultBucketRefreshTimeout{15};
    static constexpr std::chrono::seconds FirstRetryDelay{30};
    static constexpr std::chrono::minutes MaxRetryDelay{10};
    static constexpr std::chrono::seconds MaintenanceInterval{1};
    // Searches of empty buckets on becoming Ready, widest bucket first.
    static constexpr size_t MaxEmptyBucketSearches = 8;

    // ArgumentNullException ("listener") without a listener.
    explicit DhtEngine(std::shared_ptr<Listeners::DhtListener> listener);
    DhtEngine(std::shared_ptr<Listeners::DhtListener> listener, Options options);
    ~DhtEngine() override;

    DhtEngine(const DhtEngine&) = delete;
    DhtEngine& operator=(const DhtEngine&) = delete;

    // The process-wide DHT loop: made on first use, never destroyed.
    static Client::MainLoop& DhtLoop();

    // IDhtEngine.
    StateChangedEvent& StateChanged() override { return stateChanged_; }
    PeersFoundEvent& PeersFound() override { return peersFound_; }
    DhtState State() const override { return state_.load(); }
    bool Disposed() const override { return disposed_.load(); }
    int32_t NodesCount() const override { return nodesCount_.load(); }
    // A torrent's "nodes" ([host, port] pairs): resolved, then bootstrapped from (with the first
    // start's bootstrap when they come before it).
    void Add(const BEncoding::BEncodedList& nodes) override;
    // ObjectDisposedException after Dispose.
    void Announce(const Zelvano::InfoHash& infoHash, int32_t port) override;
    void GetPeers(const Zelvano::InfoHash& infoHash) override;
    // The saved node list of the table: a dictionary whose "nodes" holds the records of every node
    // that is not Bad. Waits for the DHT loop.
    std::vector<uint8_t> SaveNodes() override;
    void Start() override;
    // ObjectDisposedException after Dispose.
    void Start(const std::vector<uint8_t>& initialNodes) override;
    void Stop() override;
    void Dispose() override;

    // IMessageEngine.
    const NodeId& LocalId() const override { return table_.LocalNode()->Id(); }
    Dht::RoutingTable& RoutingTable() override { return table_; }
    PeerStore& Torrents() override { return torrents_; }
    Dht::TokenManager& TokenManager() override { return tokenManager_; }
    void EnqueueSend(std::shared_ptr<Messages::Message> message, const Client::EndPoint& destination) override;
    // Pings the node unless it is in the table or being pinged already; a node that answers
    // joins the table. ArgumentNullException ("node") without one.
    void Add(std::shared_ptr<Node> node) override;
    void Add(const Node::NodeList& nodes);

    Dht::MessageLoop& MessageLoop() override { return *messageLoop_; }
    Client::MainLoop& Loop() noexcept { return *loop_; }
    Rivulo::Platform::IClock& Clock() override { return *clock_; }
    const std::shared_ptr<Listeners::DhtListener>& Listener() const noexcept { return listener_; }
    const std::vector<std::string>& Routers() const noexcept { return routers_; }

    bool Bootstrap() const noexcept { return bootstrap_.load(); }
    void SetBootstrap(bool value) noexcept { bootstrap_ = value; }
    Duration TimeOut() const override { return timeOut_.load(); }
    void SetTimeOut(Duration value) noexcept { timeOut_ = value; }
    Duration BucketRefreshTimeout() const noexcept { return bucketRefreshTimeout_.load(); }
    void SetBucketRefreshTimeout(Duration value) noexcept { bucketRefreshTimeout_ = value; }

    // Sets State and raises StateChanged.
    void RaiseStateChanged(DhtState newState);
    void RaisePeersFound(const NodeId& infoHash, Client::Peer::PeerList peers) override;

private:
    using Completion = std::function<void(int32_t answers)>;

    void CheckDisposed() const;
    void EnsureTimers();
    bool Maintenance();
    // Loop only, from here on.
    void RunInitialise(Node::NodeList nodes, bool pingNodes, Completion done);
    void BootstrapFromSaved(Node::NodeList saved);
    void BootstrapFromRouters();
    void ScheduleRetry();
    void Retry();
    void BootstrapSucceeded();
    // A "find_node" search for a random identifier in each bucket that holds no node.
    void RefreshEmptyBuckets();
    // Resolves the routers and calls done on the loop.
    void ResolveRouters(std::function<void(Node::NodeList)> done);
    void Resolved(std::vector<Client::EndPoint> endpoints, std::function<void(Node::NodeList)> done);
    void QueueOnLoop(std::function<void(DhtEngine&)> work);

    std::shared_ptr<Listeners::DhtListener> listener_;
    Client::MainLoop* loop_;
    Rivulo::Platform::IClock* clock_;
    std::vector<std::string> routers_;

    StateChangedEvent stateChanged_;
    PeersFoundEvent peersFound_;
    std::atomic<DhtState> state_{DhtState::NotReady};
    std::atomic<bool> disposed_{false};
    std::atomic<bool> bootstrap_{true};
    std::atomic<bool> timersStarted_{false};
    std::atomic<int32_t> nodesCount_{0};
    std::atomic<Duration> timeOut_{DefaultTimeOut};
    std::atomic<Duration> bucketRefreshTimeout_{DefaultBucketRefreshTimeout};

    // Loop only.
    Dht::RoutingTable table_;
    PeerStore torrents_;
    Dht::TokenManager tokenManager_;
    std::unique_ptr<Dht::MessageLoop> messageLoop_;
    std::unordered_set<std::string> pinging_;  // endpoints with a ping in flight
    Node::NodeList savedNodes_;
    Node::NodeList pendingNodes_;  // a torrent's nodes that came before the first bootstrap
    bool bootstrapStarted_ = false;
    Duration retryDelay_ = FirstRetryDelay;
    WallTime lastExpiry_{};

};

}  // namespace Zelvano::Dht
