/*
 * Dials known peers for the engine's torrents, admits incoming connections within two limits and
 * takes finished connections apart. A dial goes from TryConnect() through TryConnect(manager) and
 * ConnectToPeer to EndCreateConnection, which files the peer as active, available or busy and then
 * starts the next round. Network results are queued to the main loop before they touch peer lists
 * or pendingConnects_, while the slots of incoming connections are guarded by a mutex of their
 * own. Queued work carries a weak copy of alive_ and does nothing once Shutdown has reset it.
 */
#include "engine/client/ConnectionManager.h"

// The connection manager's set-up, its limits and look-ups, the slots of incoming connections
// that have not finished their handshake, dialling known peers on each tick, and tearing
// connections down. The rest of it: ConnectionManagerState.h.

#include "engine/client/ConnectionManagerState.h"

#include <algorithm>
#include <mutex>
#include <exception>
#include <utility>

#include "engine/core/BufferManager.h"
#include "engine/client/ClientEngine.h"
#include "engine/core/EngineSettings.h"
#include "engine/core/ExceptionText.h"
#include "engine/client/IDiskManager.h"
#include "engine/client/Listener.h"
#include "engine/core/NetworkFlags.h"
#include "engine/client/TorrentManager.h"
#include "engine/client/choking/InactivePeerManager.h"
#include "engine/client/modes/Mode.h"
#include "engine/peer/PeerId.h"
#include "engine/client/pickers/PieceManager.h"
#include "engine/client/pickers/PiecePicker.h"
#include "engine/metainfo/VersionInfo.h"
#include "engine/peer/PeerExchangeManager.h"
#include "engine/peer/connections/ConnectionFactory.h"
#include "engine/peer/connections/MessageReceiver.h"
#include "engine/peer/connections/NetworkIO.h"
#include "engine/peer/connections/PeerIO.h"
#include "engine/peer/encryption/EncryptorFactory.h"
#include "engine/peer/encryption/PlainTextEncryption.h"
#include "engine/peer/messages/FastPeerMessages.h"
#include "engine/peer/messages/HandshakeMessage.h"
#include "engine/peer/messages/PeerMessage.h"
#include "engine/peer/messages/StandardMessages.h"
#include "platform/core/ExceptionText.h"
#include "platform/core/Log.h"

namespace Zelvano::Client {

using Connections::IConnection;
using Messages::PeerMessage;
using Messages::Standard::PieceMessage;
using namespace ConnectionDetail;

// alive_ is a token without meaning in its value: the callbacks capture it weakly beside the raw
// this, and a failed lock() tells them that this must not be touched.
ConnectionManager::ConnectionManager(ClientEngine& engine) : engine_(engine), alive_(std::make_shared<bool>(true)) {
    std::weak_ptr<bool> alive = alive_;
    incomingConnectionAcceptedCallback_ = [this, alive](bool succeeded, int32_t, const std::any& state) {
        // The state must hold exactly an IncomingState, or any_cast throws std::bad_any_cast here,
        // before anything is queued.
        auto incoming = std::any_cast<IncomingState>(state);
        ClientEngine::MainLoop().Queue([this, alive, succeeded, incoming] {
            if (alive.lock()) {
                IncomingConnectionAccepted(succeeded, incoming.Id);
            }
        });
    };
}

// Resetting the token stops loop work that has not begun; waiting for the loop covers work that
// had already passed its check. Both are needed, because lock() in those checks keeps the token
// just for the test, not for the work after it. A second call is harmless, so the destructor can
// repeat it.
void ConnectionManager::Shutdown() {
    alive_.reset();
    // Loop work that saw the manager alive has finished once the loop has run this.
    if (!ClientEngine::MainLoop().IsInLoopContext()) {
        // The destructor comes through here, and an exception leaving it would end the process, so
        // a failed wait is swallowed. On the loop thread the wait is skipped, as the loop would be
        // waiting for itself.
        try {
            ClientEngine::MainLoop().QueueWait([] {});
        } catch (...) {
        }
    }
}

ConnectionManager::~ConnectionManager() {
    // Has to come first: afterwards no queued EndCreateConnection can erase from pendingConnects_
    // while the list is walked below.
    Shutdown();
    for (auto& state : pendingConnects_) {
        if (state->Connection) {
            state->Connection->Dispose();
        }
    }
}

// ---- Properties -----------------------------------------------------------------------------------

int32_t ConnectionManager::MaxHalfOpenConnections() const { return engine_.Settings().GlobalMaxHalfOpenConnections(); }

// 0 stands for no limit, here and for the half-open maximum; TryConnect() tests for it before
// comparing.
int32_t ConnectionManager::MaxOpenConnections() const { return engine_.Settings().GlobalMaxConnections(); }

bool ConnectionManager::UnlimtedMaxOpenConnections() const { return MaxOpenConnections() == 0; }

// Sums the connected peers of the torrents on the main loop. Called from another thread it blocks
// until the loop has answered, so the caller must not hold a lock that loop work may need.
int32_t ConnectionManager::OpenConnections() const {
    auto count = [this] {
        int32_t total = 0;
        for (const auto& manager : engine_.Torrents()) {
            total += manager->Peers().ConnectedPeers.Count();
        }
        return total;
    };
    if (ClientEngine::MainLoop().IsInLoopContext()) {
        return count();
    }
    return ClientEngine::MainLoop().QueueWait(count);
}

// With DontUseWwan set, a mobile connection counts as no network at all, and TryConnect(manager)
// then closes the torrent's open connections too.
bool ConnectionManager::IsNetworkAvailable() const {
    const auto flags = Common::Toolbox::NetworkFlags();
    if (engine_.Settings().DontUseWwan()) {
        return flags.Connected && !flags.Mobile;
    }
    return flags.Connected;
}

// Turns the raw pointer in the id into an owning one. The result is null when the id has no
// TorrentManager or when no shared_ptr owns the manager any more, so callers have to check it.
std::shared_ptr<TorrentManager> ConnectionManager::ManagerOf(const PeerId& id) const {
    auto* manager = dynamic_cast<TorrentManager*>(id.TorrentManager());
    if (manager == nullptr) {
        return nullptr;
    }
    try {
        return manager->shared_from_this();
    } catch (const std::bad_weak_ptr&) {
        return nullptr;
    }
}

std::shared_ptr<IConnection> ConnectionManager::ConnectionOf(const PeerId& id) {
    return std::dynamic_pointer_cast<IConnection>(id.Connection());
}

// Without handlers no peer is banned. The handlers share one args object, so a later one can
// overturn the verdict of an earlier one.
bool ConnectionManager::ShouldBanPeer(const std::shared_ptr<Client::Peer>& peer) {
    if (BanPeer.Empty()) {
        return false;
    }
    AttemptConnectionEventArgs args(peer);
    BanPeer.Raise(*this, args);
    return args.BanPeer();
}

// The caller must hold counts->mutex, as TryBeginIncoming does; the constructor does not lock. at_
// is kept for the erase in ReleaseLocked, so pending must be a container whose iterators survive
// other insertions and erasures.
ConnectionManager::IncomingSlot::IncomingSlot(std::shared_ptr<IncomingCounts> counts, std::string address,
                                              uint64_t arrival, std::weak_ptr<Connections::IConnection> connection)
    : counts_(std::move(counts)),
      address_(std::move(address)),
      arrival_(arrival),
      connection_(std::move(connection)) {
    ++counts_->byAddress[address_];
    counts_->total.fetch_add(1);
    at_ = counts_->pending.insert(counts_->pending.end(), this);
}

void ConnectionManager::IncomingSlot::Release() noexcept {
    std::lock_guard lock(counts_->mutex);
    ReleaseLocked();
}

// For callers that already hold the mutex. released_ makes a second release do nothing, which
// matters because a slot pushed out by TryBeginIncoming is released there and may be released
// again when its handshake ends.
void ConnectionManager::IncomingSlot::ReleaseLocked() noexcept {
    if (std::exchange(released_, true)) {
        return;
    }
    const auto found = counts_->byAddress.find(address_);
    // The entry goes with its last slot, so the map holds just addresses with something pending:
    // two slots count down 2, 1, and the second release erases the entry.
    if (found != counts_->byAddress.end() && --found->second <= 0) {
        counts_->byAddress.erase(found);
    }
    counts_->pending.erase(at_);
    counts_->total.fetch_sub(1);
}

// Returns the slot that counts this connection as pending, or null if it is refused. At the total
// limit an older slot makes room, whereas at the limit per address the newcomer is turned away.
std::shared_ptr<ConnectionManager::IncomingSlot> ConnectionManager::TryBeginIncoming(
    const std::vector<uint8_t>& address, std::shared_ptr<Connections::IConnection> connection) {
    // The raw address bytes serve as the map key; this is not printable text and may contain zero
    // bytes.
    std::string key(address.begin(), address.end());
    // A slot without a connection has nothing to close and is never the one to go.
    const uint64_t arrival = connection ? connection->Serial() : UINT64_MAX;
    // Declared outside the locked block so that Dispose runs after the mutex is free; the failing
    // handshake can end in Release, which takes the same mutex.
    std::shared_ptr<Connections::IConnection> closing;
    std::shared_ptr<IncomingSlot> slot;
    {
        std::lock_guard lock(pendingIncoming_->mutex);
        auto& counts = *pendingIncoming_;
        // Checked before the total, so an address already at its own limit cannot push out the
        // slots of others.
        if (const auto found = counts.byAddress.find(key);
            found != counts.byAddress.end() && found->second >= MaxPendingIncomingPerAddress) {
            return nullptr;
        }
        const int32_t max = maxPendingIncoming_.load();
        // Zero or less means no limit. With max 3 and pending arrivals 7, 5 and 9, the slot with 5
        // goes although 7 stands first in the list; the total drops to 2 and the new slot brings
        // it back to 3.
        if (max > 0 && counts.total.load() >= max) {
            // The one accepted first goes, not the one that first reached here.
            IncomingSlot* victim = nullptr;
            for (IncomingSlot* pending : counts.pending) {
                if (victim == nullptr || pending->arrival_ < victim->arrival_) {
                    victim = pending;
                }
            }
            if (victim == nullptr) {
                return nullptr;
            }
            // The slot holds its connection weakly, so this may give null. The slot is released
            // all the same, and there is just nothing to close.
            closing = victim->connection_.lock();
            victim->ReleaseLocked();
        }
        slot = std::make_shared<IncomingSlot>(pendingIncoming_, std::move(key), arrival, connection);
    }
    if (closing) {
        closing->Dispose();  // its handshake fails and lets its (released) slot go
    }
    return slot;
}

// ---- Dialling ---------------------------------------------------------------------------------------

void ConnectionManager::TryConnect() {
    const auto torrents = engine_.Torrents();
    const int32_t start = tryConnectIndex_;
    const int32_t count = static_cast<int32_t>(torrents.size());
    // Each pass hands over at most one peer and then checks both limits again, since the dial
    // before it may have used up the last free place.
    for (;;) {
        const int32_t maxOpen = MaxOpenConnections();
        if (maxOpen != 0 && OpenConnections() >= maxOpen) {
            return;
        }
        const int32_t maxHalfOpen = MaxHalfOpenConnections();
        if (maxHalfOpen != 0 && HalfOpenConnections() >= maxHalfOpen) {
            return;
        }
        int32_t found = -1;
        for (int32_t i = std::max(tryConnectIndex_, 0); i < count; ++i) {
            if (TryConnect(torrents[static_cast<size_t>(i)])) {
                found = i;
                break;
            }
        }
        // Also the way out for an empty torrent list, which keeps the modulo below from dividing
        // by zero, and for an index left beyond the end after torrents were removed.
        if (found < 0) {
            tryConnectIndex_ = 0;
            return;
        }
        // Moves on to the next torrent so that one with many peers does not take every dial. With
        // 3 torrents and start 1, successful dials at 1, 2 and 0 set the index to 2, 0 and 1; that
        // equals start, so the round ends.
        tryConnectIndex_ = (found + 1) % count;
        if (tryConnectIndex_ == start) {
            tryConnectIndex_ = 0;
            return;
        }
    }
}

void ConnectionManager::TryConnectSoon() {
    // connectQueued_ folds several requests into one queued run. The engine test stands first so
    // that a stopped engine does not leave the flag set with nothing queued to clear it.
    if (!engine_.IsRunning() || std::exchange(connectQueued_, true)) {
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    ClientEngine::MainLoop().Queue([this, alive] {
        if (!alive.lock()) {
            return;
        }
        // Cleared before the dialling, so a request made during TryConnect queues a new run
        // instead of being lost.
        connectQueued_ = false;
        if (engine_.IsRunning() && !engine_.Disposed()) {
            TryConnect();
        }
    });
}

// True means that a peer was taken from AvailablePeers and handed to ConnectToPeer, not that its
// connect will succeed. False sends the caller on to the next torrent.
bool ConnectionManager::TryConnect(const std::shared_ptr<TorrentManager>& manager) {
    auto& peers = manager->Peers();
    if (!IsNetworkAvailable()) {
        // Busy peers get another chance once the network returns, because their failures may have
        // been due to the network and not to them.
        if (!peers.BusyPeers.empty()) {
            peers.AvailablePeers.insert(peers.AvailablePeers.begin(), peers.BusyPeers.begin(), peers.BusyPeers.end());
            peers.BusyPeers.clear();
        }
        // A copy, so that the walk stays valid if closing a connection changes ConnectedPeers.
        const auto connected = peers.ConnectedPeers;
        for (const auto& id : connected) {
            if (id) {
                id->CloseConnection();
            }
        }
        return false;
    }
    const auto mode = manager->Mode();
    if (!mode || !mode->CanAcceptConnections()) {
        return false;
    }
    const int32_t max = manager->Settings().MaxConnections();
    if (max != 0 && peers.ConnectedPeers.Count() >= max) {
        return false;
    }
    std::shared_ptr<Client::Peer> peer;
    for (size_t i = 0; i < peers.AvailablePeers.size(); ++i) {
        if (peers.AvailablePeers[i] && mode->ShouldConnect(*peers.AvailablePeers[i])) {
            peer = peers.AvailablePeers[i];
            // The peer leaves the list before the ban check, so a banned one is not picked from it
            // again. The loop must end here, as the removal shifts the indexes.
            peers.AvailablePeers.RemoveAt(i);
            break;
        }
    }
    if (!peer) {
        return false;
    }
    if (ShouldBanPeer(peer)) {
        return false;
    }
    ConnectToPeer(manager, peer);
    return true;
}

void ConnectionManager::ConnectToPeer(const std::shared_ptr<TorrentManager>& manager,
                                      const std::shared_ptr<Client::Peer>& peer) {
    // Outgoing connects leave from the listener's address, so that engines on 127.0.0.2, .3, ...
    // are told apart by their peers.
    std::string localAddress;
    if (const auto& listener = engine_.Listener()) {
        localAddress = listener->Endpoint().HostName();
    }
    auto connection = Connections::ConnectionFactory::Create(peer->ConnectionUri(), localAddress);
    if (!connection) {
        return;
    }
    peer->SetIsSeeder(false);
    peer->SetLastConnectionAttempt(std::chrono::steady_clock::now());
    auto state = std::make_shared<AsyncConnectState>(manager, peer, connection);
    // Registered before the connect is enqueued, so that EndCreateConnection finds the entry
    // however soon the result arrives. halfOpen_ is set from the list's size each time and so
    // cannot drift from it.
    pendingConnects_.push_back(state);
    halfOpen_.store(static_cast<int32_t>(pendingConnects_.size()));
    manager->Peers().ConnectingToPeers.Add(peer);
    std::weak_ptr<bool> alive = alive_;
    try {
        // The callback owns state, which keeps the manager, the peer and the connection alive
        // until the result has been handled.
        Connections::NetworkIO::EnqueueConnect(connection, [this, alive, state](bool succeeded, int32_t, const std::any&) {
            ClientEngine::MainLoop().Queue([this, alive, state, succeeded] {
                if (alive.lock()) {
                    EndCreateConnection(succeeded, state);
                }
            });
        });
    } catch (...) {
        log.Write("a connect to {} could not start: {}", peer->ToString(), MessageOf(std::current_exception()));
        // Takes the same path as a failed connect, so the peer leaves ConnectingToPeers and its
        // half-open place is given back.
        EndCreateConnection(false, state);
    }
}

void ConnectionManager::EndCreateConnection(bool succeeded, const std::shared_ptr<AsyncConnectState>& state) {
    std::erase(pendingConnects_, state);
    halfOpen_.store(static_cast<int32_t>(pendingConnects_.size()));
    const auto& manager = state->Manager;
    RemoveEqual(manager->Peers().ConnectingToPeers, *state->Peer);

    const auto mode = manager->Mode();
    // The torrent may have lost its engine or changed mode while the connect was under way; the
    // connection is then closed even if it succeeded.
    if (!manager->Engine() || !mode || !mode->CanAcceptConnections()) {
        state->Connection->Dispose();
        return;
    }
    try {
        if (succeeded) {
            // A success starts the count afresh, so MaxFailedConnectionAttempts measures failures
            // in a row.
            state->Peer->SetFailedConnectionAttempts(0);
            auto id = std::make_shared<PeerId>(state->Peer, manager.get(), engine_.Clock());
            id->SetConnection(state->Connection);
            manager->Peers().ActivePeers.Add(state->Peer);
            ProcessFreshConnection(id);
        } else {
            manager->RaiseConnectionAttemptFailed(
                PeerConnectionFailedEventArgs(manager, state->Peer, Common::Direction::Outgoing, "EndCreateConnection"));
            state->Peer->SetFailedConnectionAttempts(state->Peer->FailedConnectionAttempts() + 1);
            state->Connection->Dispose();
            // If the limit were 3, failures 1 and 2 would return the peer to AvailablePeers and
            // the third would move it to BusyPeers. Without a network the peer stays available
            // whatever its count.
            if (!IsNetworkAvailable() || state->Peer->FailedConnectionAttempts() < MaxFailedConnectionAttempts) {
                manager->Peers().AvailablePeers.Add(state->Peer);
            } else {
                manager->Peers().BusyPeers.Add(state->Peer);
            }
        }
    } catch (...) {
        log.Write("a finished connect to {} failed: {}", state->Peer->ToString(), MessageOf(std::current_exception()));
    }
    // The finished connect has freed a half-open place, which another peer can use at once.
    TryConnect();
}

// Closes the connections but leaves the entries in pendingConnects_; EndCreateConnection removes
// each one when its result comes in.
void ConnectionManager::CancelPendingConnects(TorrentManager& manager) {
    for (const auto& state : pendingConnects_) {
        if (state->Manager.get() == &manager && state->Connection) {
            state->Connection->Dispose();
        }
    }
}

// ---- Tearing down -------------------------------------------------------------------------------------

void ConnectionManager::CleanupSocket(PeerId& id, const std::string& message) {
    PeerIdPtr self;
    try {
        // Throws when no shared_ptr owns the id, for instance while it is being destroyed; there
        // is then nothing that could be kept alive for the queued teardown.
        self = id.shared_from_this();
    } catch (const std::bad_weak_ptr&) {
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    // Called on the loop while the torrent lives: it stays alive until the teardown has run.
    ClientEngine::MainLoop().Queue([this, alive, self, message, manager = ManagerOf(id)] {
        if (alive.lock()) {
            AsyncCleanupSocket(self, message);
        }
    });
}

void ConnectionManager::AsyncCleanupSocket(const PeerIdPtr& id, const std::string& message) {
    if (!id) {
        return;
    }
    const auto manager = ManagerOf(*id);
    // Raises the event on every way out below, after the lists have been updated, so handlers see
    // the peer already gone. The members are references, so the object must not outlive this call.
    struct RaiseOnExit {
        const std::shared_ptr<TorrentManager>& manager;
        const PeerIdPtr& id;
        const std::string& message;
        ~RaiseOnExit() {
            if (!manager) {
                return;
            }
            // An exception leaving a destructor would end the process, so whatever a handler
            // throws is logged here.
            try {
                manager->RaisePeerDisconnected(PeerConnectionEventArgs(manager, id, Common::Direction::None, message));
            } catch (...) {
                log.Write("PeerDisconnected could not be raised: {}", MessageOf(std::current_exception()));
            }
        }
    } raise{manager, id, message};

    // No connection means that an earlier teardown has run. Stopping here keeps UploadingTo and
    // CleanedUpCount from being changed twice for one peer.
    if (!id->Connection()) {
        return;
    }
    try {
        const auto connection = ConnectionOf(*id);
        // Must be asked before the connection is disposed and cleared below. A peer on the
        // inactive list is not reused even if its connection allows it.
        bool reusable = connection && connection->CanReconnect();
        if (reusable && manager) {
            for (const auto& uri : manager->InactivePeerManager().InactivePeerList()) {
                if (uri == id->Uri()) {
                    reusable = false;
                    break;
                }
            }
        }
        if (manager) {
            if (const auto& picker = manager->PieceManager().Picker()) {
                picker->CancelRequests(*id);
            }
        }
        // Losing the network closes all of a torrent's peers at once, and that should not count
        // against them towards MaxCleanedUpCount.
        if (IsNetworkAvailable()) {
            id->Peer()->SetCleanedUpCount(id->Peer()->CleanedUpCount() + 1);
        }
        if (const auto& exchange = id->PeerExchangeManager()) {
            exchange->Dispose();
        }
        id->SetPeerExchangeManager(nullptr);
        // UploadingTo counts the peers we do not choke, so an unchoked peer that leaves has to be
        // taken off it.
        if (!id->AmChoking() && manager) {
            manager->SetUploadingTo(manager->UploadingTo() - 1);
        }
        id->Connection()->Dispose();
        id->SetConnection(nullptr);
        DropPipeline(*id);
        // The map is keyed by the raw address of the PeerId; a stale entry could be taken for that
        // of a later PeerId placed at the same address.
        sendStates_.erase(id.get());
        if (manager) {
            auto& peers = manager->Peers();
            peers.ConnectedPeers.Remove(id);
            RemoveEqual(peers.ActivePeers, *id->Peer());
            // Back in the list just if it can be dialled again, is not this engine itself, is not
            // listed already and has not been cleaned up too often.
            if (reusable && !SameId(id->Peer()->PeerId(), engine_.PeerId()) &&
                FindEqual(peers.AvailablePeers, *id->Peer()) < 0 && id->Peer()->CleanedUpCount() < MaxCleanedUpCount) {
                id->Peer()->SetPeerId({});
                // At the front, where TryConnect(manager) starts its search, so this peer is
                // considered before the others.
                peers.AvailablePeers.Insert(0, id->Peer());
            }
        }
    } catch (...) {
        log.Write("cleaning up {} failed: {}", id->ToString(), MessageOf(std::current_exception()));
    }
}

}  // namespace Zelvano::Client
