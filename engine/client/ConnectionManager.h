#pragma once

// The life of every peer connection once its transport exists: which known peers to dial on each
// engine tick (within the global, per-torrent and half-open limits), the outgoing sequence
// (connect, encryption check, handshake out, handshake in, steady receiving), the end of the
// acceptance of incoming connections the listen manager matched to a torrent, each peer's send
// queue, and tearing connections down.
//
// Everything here runs on the engine loop; completions from socket and disk threads only post
// their work there.
//
// Uploads never block the loop. A piece message taken from a peer's send queue moves into the
// peer's ReadsInFlight and its block is read from disk (the blocks taken in one pass as one batch,
// whose results come back in one loop task); up to MaxReadsInFlight reads per peer run ahead of
// the wire, and up to MaxSendsInFlight writes are handed to the connection, which sends them one
// after the other. Messages go out strictly in the order they left the queue: a read that is
// done waits for the ones before it, and blocks that are ready together go out as one bundle. When
// a read completes, its block is sent only if it is still in ReadsInFlight (a cancel takes it out),
// the peer is still connected, and the peer is unchoked or the piece is in its allowed-fast set;
// a failed or refused read gives a fast peer a reject and is dropped otherwise. Each block buffer
// goes back to the pool once: after it was encoded into the send buffer, or when it is dropped.
//
// Incoming connections that have not finished their handshake are counted here (the listen
// manager takes a slot and gives it back). More than MaxPendingIncomingPerAddress from one remote
// address are refused at once, so that a flood from one address never takes every slot; a new
// connection that finds all MaxPendingIncoming slots taken closes the pending handshake that has
// waited longest, counted from its acceptance (accepted connections reach this manager on worker
// threads, not always in the order they came): a good handshake completes in milliseconds, so slow
// or silent ones from many addresses cannot lock it out.

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/client/ConnectionEventArgs.h"
#include "engine/core/Event.h"
#include "engine/peer/connections/IConnection.h"

namespace Zelvano::Common {
class IAsyncResult;
}

namespace Zelvano::Client {

class ClientEngine;
class Peer;
class PeerId;
class TorrentManager;

namespace Messages {
class PeerMessage;
}

class ConnectionManager {
public:
    using PeerIdPtr = std::shared_ptr<PeerId>;

    // Block reads a peer may have running ahead of its sends.
    static constexpr int32_t MaxReadsInFlight = 32;
    // Received messages of one peer the loop handles in one task: past this many, that peer's
    // next read waits for a later task, so that other work has the loop meanwhile.
    static constexpr int32_t MaxReceivedWaiting = 64;
    // Blocks sent together in one write at most.
    static constexpr int32_t MaxBundledPieces = 16;
    // Writes of one peer handed to its connection at once: the next goes out from the end of the
    // one before, without waiting for the loop.
    static constexpr int32_t MaxSendsInFlight = 2;
    static constexpr int32_t DefaultMaxPendingIncoming = 64;
    // Handshakes one remote address may have pending at once.
    static constexpr int32_t MaxPendingIncomingPerAddress = 8;
    // After this many failed connects in a row a peer is set aside in BusyPeers.
    static constexpr int32_t MaxFailedConnectionAttempts = 6;
    static constexpr int32_t MaxCleanedUpCount = 5;

    struct AsyncConnectState {
        AsyncConnectState(std::shared_ptr<TorrentManager> manager, std::shared_ptr<Client::Peer> peer,
                          std::shared_ptr<Connections::IConnection> connection)
            : Connection(std::move(connection)), Manager(std::move(manager)), Peer(std::move(peer)) {}

        std::shared_ptr<Connections::IConnection> Connection;
        std::shared_ptr<TorrentManager> Manager;
        std::shared_ptr<Client::Peer> Peer;
    };

    explicit ConnectionManager(ClientEngine& engine);
    ~ConnectionManager();

    // Ends the manager's loop work before its engine's other parts go: queued work that has not
    // begun is skipped, work under way has finished when this returns. The engine calls it first
    // thing in its destructor (its members are destroyed before this manager).
    void Shutdown();

    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // Raised synchronously before a peer is dialled or accepted; a handler may ban it.
    Common::Event<ConnectionManager, AttemptConnectionEventArgs> BanPeer;
    // Raised on a pool thread for every message sent or received (sender: its torrent).
    Common::Event<TorrentManager, PeerMessageEventArgs> PeerMessageTransferred;

    ClientEngine& Engine() const noexcept { return engine_; }

    // Connects of this engine in progress (any thread).
    int32_t HalfOpenConnections() const noexcept { return halfOpen_.load(); }
    int32_t MaxHalfOpenConnections() const;
    int32_t MaxOpenConnections() const;
    bool UnlimtedMaxOpenConnections() const;
    // The connected peers of every registered torrent (off the loop it asks the loop).
    int32_t OpenConnections() const;
    bool IsNetworkAvailable() const;

    // On the loop.
    int32_t TryConnectIndex() const noexcept { return tryConnectIndex_; }
    void SetTryConnectIndex(int32_t value) noexcept { tryConnectIndex_ = value; }
    size_t PendingConnects() const noexcept { return pendingConnects_.size(); }

    // Once per engine tick: starts new outgoing connections.
    void TryConnect();
    // The same pass in a loop task of its own, for peers that become worth dialling between ticks
    // (found, or their torrent opened to connections): they are dialled at once, within the same
    // limits, instead of up to a tick later. Asks made before the task runs share it; nothing while
    // the engine is not running.
    void TryConnectSoon();
    // Sends what the peer has queued (started by PeerId::Enqueue and when a handshake is through).
    void ProcessQueue(PeerId& id);
    // Posts the teardown of the peer's connection to the loop.
    void CleanupSocket(PeerId& id, const std::string& message);
    // Closes the connects in progress of the torrent; their completions then fail.
    void CancelPendingConnects(TorrentManager& manager);
    bool ShouldBanPeer(const std::shared_ptr<Client::Peer>& peer);
    // Starts the encryption check of an open connection (outgoing, or announced by a listener).
    void ProcessFreshConnection(const PeerIdPtr& id);
    // The state of the handshake send the listen manager starts on an incoming connection: the
    // peer and its torrent, which stays alive until the completion has run.
    struct IncomingState {
        PeerIdPtr Id;
        std::shared_ptr<TorrentManager> Manager;
    };
    // The completion of that send (state: IncomingState).
    const Connections::AsyncIOCallback& IncomingConnectionAcceptedCallback() const noexcept {
        return incomingConnectionAcceptedCallback_;
    }

    // Incoming connections between acceptance and the end of their handshake (any thread): a slot
    // is taken per connection and given back once, by Release or when the slot goes.
    class IncomingSlot;
    struct IncomingCounts {
        std::atomic<int32_t> total{0};
        std::mutex mutex;
        std::unordered_map<std::string, int32_t> byAddress;  // under mutex
        std::list<IncomingSlot*> pending;                     // under mutex, in order of arrival
    };
    class IncomingSlot {
    public:
        // Made under the counts' lock (TryBeginIncoming). `arrival` orders the slots by age.
        IncomingSlot(std::shared_ptr<IncomingCounts> counts, std::string address, uint64_t arrival,
                     std::weak_ptr<Connections::IConnection> connection);
        ~IncomingSlot() { Release(); }
        IncomingSlot(const IncomingSlot&) = delete;
        IncomingSlot& operator=(const IncomingSlot&) = delete;
        void Release() noexcept;

    private:
        friend class ConnectionManager;
        void ReleaseLocked() noexcept;

        std::shared_ptr<IncomingCounts> counts_;
        std::string address_;
        uint64_t arrival_;
        std::weak_ptr<Connections::IConnection> connection_;
        std::list<IncomingSlot*>::iterator at_;
        bool released_ = false;  // under the counts' lock
    };
    // Null when MaxPendingIncomingPerAddress slots are taken by the same address (its bytes,
    // without the port). When all MaxPendingIncoming are taken, the pending handshake that has
    // waited longest (the connection's Serial) gives its slot up and its connection is closed.
    std::shared_ptr<IncomingSlot> TryBeginIncoming(const std::vector<uint8_t>& address = {},
                                                   std::shared_ptr<Connections::IConnection> connection = nullptr);
    int32_t PendingIncoming() const noexcept { return pendingIncoming_->total.load(); }
    int32_t MaxPendingIncoming() const noexcept { return maxPendingIncoming_.load(); }
    void SetMaxPendingIncoming(int32_t value) noexcept { maxPendingIncoming_.store(value); }

    // The teardown itself, on the loop.
    void AsyncCleanupSocket(const PeerIdPtr& id, const std::string& message);
    // Receives a connected peer's messages until its connection fails (then it is cleaned up).
    // On the loop.
    void StartReceiving(const PeerIdPtr& id, const std::shared_ptr<TorrentManager>& manager);

private:
    struct ReadJob;
    struct Outgoing;
    struct SendState;
    struct Inbox;

    bool TryConnect(const std::shared_ptr<TorrentManager>& manager);
    void ConnectToPeer(const std::shared_ptr<TorrentManager>& manager, const std::shared_ptr<Client::Peer>& peer);
    void EndCreateConnection(bool succeeded, const std::shared_ptr<AsyncConnectState>& state);
    void EndCheckEncryption(const std::shared_ptr<Common::IAsyncResult>& result);
    void PeerHandshakeSent(PeerId& id);
    void PeerHandshakeReceived(bool succeeded, const std::shared_ptr<Messages::PeerMessage>& message,
                               const PeerIdPtr& id);
    void IncomingConnectionAccepted(bool succeeded, const PeerIdPtr& id);
    void MessageReceived(bool succeeded, const std::shared_ptr<Messages::PeerMessage>& message, const PeerIdPtr& id);
    using SentCallback = std::function<void(PeerId&, const std::shared_ptr<Messages::PeerMessage>&)>;
    void EndSendMessage(bool succeeded, const PeerIdPtr& id, const std::shared_ptr<Messages::PeerMessage>& message,
                        const SentCallback& callback, int64_t bytes);
    void PeerMessageSent(PeerId& id, const std::shared_ptr<Messages::PeerMessage>& message);
    // limited: a run of blocks, metered by the torrent's upload limit and sent from their read
    // buffers, which go back once the send has ended.
    void SendMessage(PeerId& id, std::shared_ptr<Messages::PeerMessage> message, SentCallback callback, bool limited,
                     int64_t bytes = 0);
    static void ReceiveNext(const std::shared_ptr<Inbox>& inbox);
    static void Received(const std::shared_ptr<Inbox>& inbox, bool succeeded,
                         std::vector<std::shared_ptr<Messages::PeerMessage>> messages);
    static void QueueDrain(const std::shared_ptr<Inbox>& inbox);
    // False: the peer's reads are metered, or its connection cannot be watched by the loop.
    static bool WaitOnLoop(const std::shared_ptr<Inbox>& inbox);
    void DrainInbox(const std::shared_ptr<Inbox>& inbox);
    void RaisePeerMessageTransferred(const std::shared_ptr<TorrentManager>& manager,
                                     const std::shared_ptr<Messages::PeerMessage>& message, Common::Direction direction,
                                     const PeerIdPtr& id);

    // Upload pipeline.
    SendState& StateOf(PeerId& id);
    void Pump(PeerId& id);
    // Prepares the block's read into `reads`; SubmitReads hands them to the disk in one batch.
    void StartRead(PeerId& id, SendState& state, const std::shared_ptr<Messages::PeerMessage>& message,
                   std::vector<std::shared_ptr<ReadJob>>& reads);
    void SubmitPendingReads(const std::weak_ptr<PeerId>& peer);
    void SubmitReads(PeerId& id, std::vector<std::shared_ptr<ReadJob>> reads);
    void ReadsCompleted(const std::weak_ptr<PeerId>& peer, const std::vector<std::shared_ptr<ReadJob>>& jobs,
                        const std::vector<std::pair<size_t, bool>>& results);
    // Drops what waits to be sent; reads still running finish and give their buffers back then.
    void DropPipeline(PeerId& id);
    bool RemoveReadInFlight(PeerId& id, const Messages::PeerMessage& message);

    std::shared_ptr<TorrentManager> ManagerOf(const PeerId& id) const;
    static std::shared_ptr<Connections::IConnection> ConnectionOf(const PeerId& id);

    ClientEngine& engine_;
    // The life of the callbacks below: completions that come after the manager is gone do nothing.
    std::shared_ptr<bool> alive_;
    Connections::AsyncIOCallback incomingConnectionAcceptedCallback_;
    std::vector<std::shared_ptr<AsyncConnectState>> pendingConnects_;
    int32_t tryConnectIndex_ = 0;
    bool connectQueued_ = false;  // a TryConnectSoon pass waits to run
    std::atomic<int32_t> halfOpen_{0};
    std::shared_ptr<IncomingCounts> pendingIncoming_ = std::make_shared<IncomingCounts>();
    std::atomic<int32_t> maxPendingIncoming_{DefaultMaxPendingIncoming};
    std::unordered_map<const PeerId*, std::shared_ptr<SendState>> sendStates_;
};

}  // namespace Zelvano::Client
