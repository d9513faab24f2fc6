#include "engine/client/ConnectionManager.h"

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

namespace {
constexpr Rivulo::Platform::Logger log{"ConnectionManager"};

std::string MessageOf(const std::exception_ptr& failure) {
    return Rivulo::Platform::ExceptionMessage(failure, "Unknown failure");
}

template <typename List>
int FindEqual(const List& list, const Peer& peer) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] && list[i]->Equals(peer)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

template <typename List>
bool RemoveEqual(List& list, const Peer& peer) {
    const int index = FindEqual(list, peer);
    if (index < 0) {
        return false;
    }
    list.RemoveAt(static_cast<size_t>(index));
    return true;
}

bool SameId(const std::vector<uint8_t>& bytes, const std::string& text) {
    return bytes.size() == text.size() && std::equal(bytes.begin(), bytes.end(), text.begin(),
                                                     [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

}  // namespace

// One block read for one peer.
struct ConnectionManager::ReadJob {
    std::weak_ptr<PeerId> id;
    std::shared_ptr<TorrentManager> manager;  // alive until the read has come back
    std::shared_ptr<PieceMessage> message;  // holds the block buffer while the disk writes into it
    int64_t offset = 0;  // in the torrent
    int32_t count = 0;
    bool done = false;
    bool ok = false;
    bool dropped = false;  // its peer's pipeline was dropped: give the buffer back once done
};

// One message on its way out, in send-queue order; a piece carries its read.
struct ConnectionManager::Outgoing {
    std::shared_ptr<PeerMessage> message;
    std::shared_ptr<ReadJob> job;
};

// A peer's received messages on their way to the loop. A read decodes every frame it completes
// on the socket's thread; the next read starts as soon as that batch is in, so reading the socket
// overlaps the loop's handling; one loop task takes every message waiting.
struct ConnectionManager::Inbox {
    ConnectionManager* owner = nullptr;  // touched on the loop only, while alive holds
    std::weak_ptr<bool> alive;
    PeerIdPtr id;
    std::shared_ptr<IConnection> connection;
    std::shared_ptr<Encryption::IEncryption> decryptor;
    std::shared_ptr<IRateLimiter> limiter;
    std::shared_ptr<ConnectionMonitor> peerMonitor;
    std::shared_ptr<IPeerTorrent> manager;
    std::shared_ptr<ConnectionMonitor> managerMonitor;
    std::shared_ptr<Connections::MessageReceiver> receiver;

    std::mutex mutex;
    std::deque<std::pair<bool, std::shared_ptr<PeerMessage>>> messages;  // under mutex
    bool scheduled = false;  // a loop task will take the messages; under mutex
    bool paused = false;     // no receive runs because too many wait; under mutex
    bool ended = false;      // a receive failed: no more; under mutex
};

struct ConnectionManager::SendState {
    std::weak_ptr<PeerId> owner;
    std::deque<Outgoing> outbox;
    int32_t pieces = 0;    // entries of outbox with a read
    int64_t outboxBytes = 0;   // of the messages in outbox
    int64_t sendingBytes = 0;  // of the write on the wire
    bool sending = false;  // a write is on the wire
    bool held = false;     // the handshake exchange is not over
    std::vector<std::shared_ptr<ReadJob>> pendingReads;  // taken in this loop task, read after it
    bool readsScheduled = false;                         // a loop task will submit pendingReads
};

ConnectionManager::ConnectionManager(ClientEngine& engine) : engine_(engine), alive_(std::make_shared<bool>(true)) {
    std::weak_ptr<bool> alive = alive_;
    incomingConnectionAcceptedCallback_ = [this, alive](bool succeeded, int32_t, const std::any& state) {
        auto incoming = std::any_cast<IncomingState>(state);
        ClientEngine::MainLoop().Queue([this, alive, succeeded, incoming] {
            if (alive.lock()) {
                IncomingConnectionAccepted(succeeded, incoming.Id);
            }
        });
    };
}

ConnectionManager::~ConnectionManager() {
    alive_.reset();
    // Loop work that saw the manager alive has finished once the loop has run this.
    if (!ClientEngine::MainLoop().IsInLoopContext()) {
        try {
            ClientEngine::MainLoop().QueueWait([] {});
        } catch (...) {
        }
    }
    for (auto& state : pendingConnects_) {
        if (state->Connection) {
            state->Connection->Dispose();
        }
    }
}

// ---- Properties -----------------------------------------------------------------------------------

int32_t ConnectionManager::MaxHalfOpenConnections() const { return engine_.Settings().GlobalMaxHalfOpenConnections(); }

int32_t ConnectionManager::MaxOpenConnections() const { return engine_.Settings().GlobalMaxConnections(); }

bool ConnectionManager::UnlimtedMaxOpenConnections() const { return MaxOpenConnections() == 0; }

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

bool ConnectionManager::IsNetworkAvailable() const {
    const auto flags = Common::Toolbox::NetworkFlags();
    if (engine_.Settings().DontUseWwan()) {
        return flags.Connected && !flags.Mobile;
    }
    return flags.Connected;
}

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

bool ConnectionManager::ShouldBanPeer(const std::shared_ptr<Client::Peer>& peer) {
    if (BanPeer.Empty()) {
        return false;
    }
    AttemptConnectionEventArgs args(peer);
    BanPeer.Raise(*this, args);
    return args.BanPeer();
}

void ConnectionManager::IncomingSlot::Release() noexcept {
    if (released_.exchange(true)) {
        return;
    }
    {
        std::lock_guard lock(counts_->mutex);
        const auto found = counts_->byAddress.find(address_);
        if (found != counts_->byAddress.end() && --found->second <= 0) {
            counts_->byAddress.erase(found);
        }
    }
    counts_->total.fetch_sub(1);
}

std::shared_ptr<ConnectionManager::IncomingSlot> ConnectionManager::TryBeginIncoming(
    const std::vector<uint8_t>& address) {
    std::string key(address.begin(), address.end());
    std::lock_guard lock(pendingIncoming_->mutex);
    const int32_t max = maxPendingIncoming_.load();
    if (max > 0 && pendingIncoming_->total.load() >= max) {
        return nullptr;
    }
    int32_t& fromAddress = pendingIncoming_->byAddress[key];
    if (fromAddress >= MaxPendingIncomingPerAddress) {
        return nullptr;
    }
    ++fromAddress;
    pendingIncoming_->total.fetch_add(1);
    return std::make_shared<IncomingSlot>(pendingIncoming_, std::move(key));
}

// ---- Dialling ---------------------------------------------------------------------------------------

void ConnectionManager::TryConnect() {
    const auto torrents = engine_.Torrents();
    const int32_t start = tryConnectIndex_;
    const int32_t count = static_cast<int32_t>(torrents.size());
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
        if (found < 0) {
            tryConnectIndex_ = 0;
            return;
        }
        tryConnectIndex_ = (found + 1) % count;
        if (tryConnectIndex_ == start) {
            tryConnectIndex_ = 0;
            return;
        }
    }
}

bool ConnectionManager::TryConnect(const std::shared_ptr<TorrentManager>& manager) {
    auto& peers = manager->Peers();
    if (!IsNetworkAvailable()) {
        if (!peers.BusyPeers.empty()) {
            peers.AvailablePeers.insert(peers.AvailablePeers.begin(), peers.BusyPeers.begin(), peers.BusyPeers.end());
            peers.BusyPeers.clear();
        }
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
    pendingConnects_.push_back(state);
    halfOpen_.store(static_cast<int32_t>(pendingConnects_.size()));
    manager->Peers().ConnectingToPeers.Add(peer);
    std::weak_ptr<bool> alive = alive_;
    try {
        Connections::NetworkIO::EnqueueConnect(connection, [this, alive, state](bool succeeded, int32_t, const std::any&) {
            ClientEngine::MainLoop().Queue([this, alive, state, succeeded] {
                if (alive.lock()) {
                    EndCreateConnection(succeeded, state);
                }
            });
        });
    } catch (...) {
        log.Write("a connect to {} could not start: {}", peer->ToString(), MessageOf(std::current_exception()));
        EndCreateConnection(false, state);
    }
}

void ConnectionManager::EndCreateConnection(bool succeeded, const std::shared_ptr<AsyncConnectState>& state) {
    std::erase(pendingConnects_, state);
    halfOpen_.store(static_cast<int32_t>(pendingConnects_.size()));
    const auto& manager = state->Manager;
    RemoveEqual(manager->Peers().ConnectingToPeers, *state->Peer);

    const auto mode = manager->Mode();
    if (!manager->Engine() || !mode || !mode->CanAcceptConnections()) {
        state->Connection->Dispose();
        return;
    }
    try {
        if (succeeded) {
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
            if (!IsNetworkAvailable() || state->Peer->FailedConnectionAttempts() < MaxFailedConnectionAttempts) {
                manager->Peers().AvailablePeers.Add(state->Peer);
            } else {
                manager->Peers().BusyPeers.Add(state->Peer);
            }
        }
    } catch (...) {
        log.Write("a finished connect to {} failed: {}", state->Peer->ToString(), MessageOf(std::current_exception()));
    }
    TryConnect();
}

void ConnectionManager::CancelPendingConnects(TorrentManager& manager) {
    for (const auto& state : pendingConnects_) {
        if (state->Manager.get() == &manager && state->Connection) {
            state->Connection->Dispose();
        }
    }
}

// ---- The outgoing sequence ----------------------------------------------------------------------------

void ConnectionManager::ProcessFreshConnection(const PeerIdPtr& id) {
    const auto manager = ManagerOf(*id);
    const int32_t maxOpen = MaxOpenConnections();
    if (maxOpen != 0 && OpenConnections() > maxOpen) {
        CleanupSocket(*id, "Too many connections");
        return;
    }
    id->SetProcessingQueue(true);
    StateOf(*id).held = true;
    try {
        std::weak_ptr<bool> alive = alive_;
        auto callback = ClientEngine::MainLoop().Wrap(
            Common::AsyncCallback([this, alive, manager](const std::shared_ptr<Common::IAsyncResult>& result) {
                if (alive.lock()) {
                    EndCheckEncryption(result);
                }
            }));
        Encryption::EncryptorFactory::BeginCheckEncryption(id, 0, std::move(callback), id);
        if (!manager) {
            throw InvalidOperationException("The peer has no torrent");
        }
        manager->Peers().ConnectedPeers.Add(id);
        const auto now = engine_.Clock().Now();
        id->SetWhenConnected(now);
        id->SetLastBlockReceived(now);
    } catch (...) {
        if (manager) {
            manager->RaiseConnectionAttemptFailed(PeerConnectionFailedEventArgs(
                manager, id->Peer(), Common::Direction::Outgoing, "ProcessFreshConnection: failed to encrypt"));
        }
        if (const auto& connection = id->Connection()) {
            connection->Dispose();
        }
        id->SetConnection(nullptr);
        sendStates_.erase(id.get());
    }
}

void ConnectionManager::EndCheckEncryption(const std::shared_ptr<Common::IAsyncResult>& result) {
    PeerIdPtr id;
    try {
        id = std::any_cast<PeerIdPtr>(result->AsyncState());
    } catch (...) {
        return;
    }
    if (!id || !id->Connection()) {
        return;  // torn down meanwhile
    }
    try {
        const auto initial = Encryption::EncryptorFactory::EndCheckEncryption(result);
        if (initial && !initial->empty()) {
            throw Encryption::EncryptionException("unhandled initial data");
        }
        const EncryptionTypes allowed = engine_.Settings().AllowedEncryption();
        const bool plain = dynamic_cast<Encryption::PlainTextEncryption*>(id->Encryptor().get()) != nullptr;
        if (plain && (allowed & EncryptionTypes::PlainText) != EncryptionTypes::PlainText) {
            CleanupSocket(*id, "PlainTextEncryption encryption is not enabled");
            return;
        }
        const auto manager = ManagerOf(*id);
        if (!manager) {
            throw InvalidOperationException("The peer has no torrent");
        }
        const auto& own = engine_.PeerId();
        auto handshake = std::make_shared<Messages::Standard::HandshakeMessage>(
            manager->InfoHash(), std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(own.data()), own.size()),
            VersionInfo::ProtocolStringV100);
        SendMessage(*id, std::move(handshake), [this](PeerId& peer) { PeerHandshakeSent(peer); }, false);
    } catch (...) {
        id->Peer()->SetEncryption(id->Peer()->Encryption() & ~(EncryptionTypes::RC4Full | EncryptionTypes::RC4Header));
        CleanupSocket(*id, "Failed encryptor check");
    }
}

void ConnectionManager::PeerHandshakeSent(PeerId& id) {
    auto self = id.shared_from_this();
    std::weak_ptr<bool> alive = alive_;
    // The peer's torrent stays alive until the completion has run on the loop.
    Connections::PeerIO::EnqueueReceiveHandshake(
        ConnectionOf(id), id.Decryptor(),
        [this, alive, manager = ManagerOf(id)](bool succeeded, std::shared_ptr<PeerMessage> message,
                                              const std::any& state) {
            auto peer = std::any_cast<PeerIdPtr>(state);
            ClientEngine::MainLoop().Queue([this, alive, manager, succeeded, message = std::move(message), peer] {
                if (alive.lock()) {
                    PeerHandshakeReceived(succeeded, message, peer);
                }
            });
        },
        self);
}

void ConnectionManager::PeerHandshakeReceived(bool succeeded, const std::shared_ptr<PeerMessage>& message,
                                              const PeerIdPtr& id) {
    if (!id->Connection()) {
        return;
    }
    if (!succeeded || !message) {
        CleanupSocket(*id, "Handshaking failed");
        return;
    }
    try {
        const auto manager = ManagerOf(*id);
        if (!manager) {
            throw InvalidOperationException("The peer has no torrent");
        }
        manager->HandleMessage(*id, *message);
        SendState& state = StateOf(*id);
        state.held = false;
        if (id->QueueLength() == 0 && state.outbox.empty() && !state.sending) {
            id->SetProcessingQueue(false);
        } else {
            ProcessQueue(*id);
        }
        StartReceiving(id, manager);
        manager->HandlePeerConnected(id, Common::Direction::Outgoing);
    } catch (...) {
        CleanupSocket(*id, MessageOf(std::current_exception()));
    }
}

// ---- Incoming acceptance ------------------------------------------------------------------------------

void ConnectionManager::IncomingConnectionAccepted(bool succeeded, const PeerIdPtr& id) {
    if (!id->Connection()) {
        return;
    }
    try {
        const auto manager = ManagerOf(*id);
        if (!manager) {
            throw InvalidOperationException("The peer has no torrent");
        }
        if (!succeeded) {
            manager->RaiseConnectionAttemptFailed(PeerConnectionFailedEventArgs(
                manager, id->Peer(), Common::Direction::Incoming, "Incoming connection coult not be accepted"));
        }
        int32_t max = MaxOpenConnections();
        const int32_t torrentMax = manager->Settings().MaxConnections();
        if (max != 0 && torrentMax != 0) {
            max = std::min(max, torrentMax);
        }
        if (!succeeded || SameId(id->Peer()->PeerId(), engine_.PeerId()) || (max != 0 && OpenConnections() >= max)) {
            CleanupSocket(*id, "Connection was not accepted");
            return;
        }
        auto& peers = manager->Peers();
        if (FindEqual(peers.ActivePeers, *id->Peer()) >= 0) {
            // A second connection to a peer we have: closed without a trace.
            id->Connection()->Dispose();
            id->SetConnection(nullptr);
            DropPipeline(*id);
            sendStates_.erase(id.get());
            return;
        }
        RemoveEqual(peers.AvailablePeers, *id->Peer());
        peers.ActivePeers.Add(id->Peer());
        peers.ConnectedPeers.Add(id);
        const auto now = engine_.Clock().Now();
        id->SetWhenConnected(now);
        id->SetLastBlockReceived(now);

        manager->HandlePeerConnected(id, Common::Direction::Incoming);
        SendState& state = StateOf(*id);
        state.held = false;
        if (id->QueueLength() == 0 && state.outbox.empty() && !state.sending) {
            id->SetProcessingQueue(false);
        } else {
            ProcessQueue(*id);
        }
        if (id->Connection()) {
            StartReceiving(id, manager);
        }
    } catch (...) {
        CleanupSocket(*id, MessageOf(std::current_exception()));
    }
}

// ---- Receiving ----------------------------------------------------------------------------------------

void ConnectionManager::StartReceiving(const PeerIdPtr& id, const std::shared_ptr<TorrentManager>& manager) {
    auto inbox = std::make_shared<Inbox>();
    inbox->owner = this;
    inbox->alive = alive_;
    inbox->id = id;
    inbox->connection = ConnectionOf(*id);
    inbox->decryptor = id->Decryptor();
    inbox->limiter = std::shared_ptr<IRateLimiter>(manager, &manager->DownloadLimiter());
    inbox->peerMonitor = std::shared_ptr<ConnectionMonitor>(id, &id->Monitor());
    inbox->manager = std::static_pointer_cast<IPeerTorrent>(manager);
    inbox->managerMonitor = std::shared_ptr<ConnectionMonitor>(manager, &manager->Monitor());
    try {
        inbox->receiver = std::make_shared<Connections::MessageReceiver>(
            inbox->connection, inbox->decryptor, inbox->limiter, inbox->peerMonitor, inbox->manager,
            inbox->managerMonitor);
    } catch (...) {
        Received(inbox, false, {});
        return;
    }
    ReceiveNext(inbox);
}

void ConnectionManager::ReceiveNext(const std::shared_ptr<Inbox>& inbox) {
    // Runs on socket threads too: nothing here touches the manager itself.
    try {
        inbox->receiver->ReceiveBatch([inbox](bool succeeded, std::vector<std::shared_ptr<PeerMessage>> messages) {
            Received(inbox, succeeded, std::move(messages));
        });
    } catch (...) {
        Received(inbox, false, {});
    }
}

void ConnectionManager::Received(const std::shared_ptr<Inbox>& inbox, bool succeeded,
                                 std::vector<std::shared_ptr<PeerMessage>> messages) {
    bool post = false;
    bool next = false;
    {
        std::lock_guard lock(inbox->mutex);
        if (inbox->ended) {
            return;
        }
        succeeded = succeeded && !messages.empty();
        for (auto& message : messages) {
            if (message) {
                inbox->messages.emplace_back(true, std::move(message));
            }
        }
        if (!succeeded) {
            inbox->messages.emplace_back(false, nullptr);
        }
        post = !std::exchange(inbox->scheduled, true);
        if (!succeeded) {
            inbox->ended = true;
        } else if (static_cast<int32_t>(inbox->messages.size()) < MaxReceivedWaiting) {
            next = true;
        } else {
            inbox->paused = true;
        }
    }
    if (post) {
        ClientEngine::MainLoop().Queue([inbox] {
            if (inbox->alive.lock()) {
                inbox->owner->DrainInbox(inbox);
            }
        });
    }
    if (next) {
        ReceiveNext(inbox);
    }
}

void ConnectionManager::DrainInbox(const std::shared_ptr<Inbox>& inbox) {
    for (;;) {
        std::pair<bool, std::shared_ptr<PeerMessage>> item;
        bool resume = false;
        {
            std::lock_guard lock(inbox->mutex);
            if (inbox->messages.empty()) {
                inbox->scheduled = false;
                return;
            }
            item = std::move(inbox->messages.front());
            inbox->messages.pop_front();
            if (inbox->paused && static_cast<int32_t>(inbox->messages.size()) <= MaxReceivedWaiting / 2) {
                inbox->paused = false;
                resume = true;
            }
        }
        if (resume && inbox->id->Connection()) {
            ReceiveNext(inbox);
        }
        MessageReceived(item.first, item.second, inbox->id);
    }
}

void ConnectionManager::MessageReceived(bool succeeded, const std::shared_ptr<PeerMessage>& message,
                                        const PeerIdPtr& id) {
    if (!id->Connection()) {
        return;  // torn down already
    }
    if (!succeeded || !message) {
        CleanupSocket(*id, "Could not receive a message");
        return;
    }
    try {
        const auto manager = ManagerOf(*id);
        if (!manager) {
            throw InvalidOperationException("The peer has no torrent");
        }
        RaisePeerMessageTransferred(manager, message, Common::Direction::Incoming, id);
        manager->HandleMessage(*id, *message);
        id->SetLastMessageReceived(engine_.Clock().Now());
    } catch (...) {
        CleanupSocket(*id, MessageOf(std::current_exception()));
    }
}

// ---- Sending ------------------------------------------------------------------------------------------

ConnectionManager::SendState& ConnectionManager::StateOf(PeerId& id) {
    auto& slot = sendStates_[&id];
    if (!slot || slot->owner.lock().get() != &id) {
        slot = std::make_shared<SendState>();
        slot->owner = id.weak_from_this();
    }
    return *slot;
}

void ConnectionManager::ProcessQueue(PeerId& id) {
    if (!id.Connection()) {
        DropPipeline(id);
        id.SetProcessingQueue(false);
        return;
    }
    Pump(id);
}

bool ConnectionManager::RemoveReadInFlight(PeerId& id, const PeerMessage& message) {
    auto& reads = id.ReadsInFlight;
    const auto found = std::find_if(reads.begin(), reads.end(), [&](const auto& m) { return m.get() == &message; });
    if (found == reads.end()) {
        return false;
    }
    reads.erase(found);
    id.SetIsRequestingPiecesCount(std::max(0, id.IsRequestingPiecesCount() - 1));
    return true;
}

void ConnectionManager::StartRead(PeerId& id, SendState& state, const std::shared_ptr<PeerMessage>& message,
                                  std::vector<std::shared_ptr<ReadJob>>& reads) {
    auto piece = std::static_pointer_cast<PieceMessage>(message);
    auto job = std::make_shared<ReadJob>();
    job->id = id.weak_from_this();
    job->message = piece;
    id.ReadsInFlight.push_back(piece);
    state.outbox.push_back({message, job});
    state.outboxBytes += message->ByteLength();
    ++state.pieces;

    try {
        const auto manager = ManagerOf(id);
        job->manager = manager;
        const auto torrent = manager ? manager->Torrent() : nullptr;
        if (!torrent) {
            throw InvalidOperationException("The peer has no torrent");
        }
        const int64_t offset = int64_t{torrent->PieceLength()} * piece->PieceIndex() + piece->StartOffset();
        const int32_t count = piece->RequestLength();
        if (piece->PieceIndex() < 0 || piece->StartOffset() < 0 || count <= 0 ||
            count > Connections::PeerIO::MaxBlockLength || offset + count > torrent->Size()) {
            throw ArgumentOutOfRangeException("message");
        }
        BufferManager::Shared().FreeBuffer(piece->Data());
        BufferManager::Shared().GetBuffer(piece->Data(), count);
        job->offset = offset;
        job->count = count;
        reads.push_back(job);
    } catch (...) {
        log.Write("a block for {} cannot be read: {}", id.ToString(), MessageOf(std::current_exception()));
        job->done = true;
        job->ok = false;
    }
}

void ConnectionManager::SubmitPendingReads(const std::weak_ptr<PeerId>& peer) {
    const auto id = peer.lock();
    if (!id) {
        return;  // its jobs went with it (their buffers with their messages)
    }
    SendState& state = StateOf(*id);
    state.readsScheduled = false;
    std::vector<std::shared_ptr<ReadJob>> reads;
    for (auto& job : std::exchange(state.pendingReads, {})) {
        if (job->dropped) {
            job->done = true;
            BufferManager::Shared().FreeBuffer(job->message->Data());
        } else {
            reads.push_back(std::move(job));
        }
    }
    SubmitReads(*id, std::move(reads));
}

void ConnectionManager::SubmitReads(PeerId& id, std::vector<std::shared_ptr<ReadJob>> reads) {
    if (reads.empty()) {
        return;
    }
    std::vector<IDiskManager::BlockRead> requests;
    requests.reserve(reads.size());
    for (const auto& job : reads) {
        requests.push_back({job->offset, job->message->Data().Span().first(static_cast<size_t>(job->count))});
    }
    std::weak_ptr<bool> alive = alive_;
    auto peer = id.weak_from_this();
    auto jobs = std::make_shared<std::vector<std::shared_ptr<ReadJob>>>(std::move(reads));
    try {
        // One disk task for the blocks of one pass, one loop task for their results.
        engine_.DiskManager().QueueReads(jobs->front()->manager, std::move(requests),
                                         [this, alive, peer, jobs](std::vector<std::pair<size_t, bool>> results) {
                                             if (!alive.lock()) {
                                                 for (const auto& [index, ok] : results) {
                                                     BufferManager::Shared().FreeBuffer((*jobs)[index]->message->Data());
                                                 }
                                                 return;
                                             }
                                             ReadsCompleted(peer, *jobs, results);
                                         });
    } catch (...) {
        log.Write("blocks for {} cannot be read: {}", id.ToString(), MessageOf(std::current_exception()));
        for (const auto& job : *jobs) {
            job->done = true;
            job->ok = false;
        }
    }
}

void ConnectionManager::ReadsCompleted(const std::weak_ptr<PeerId>& peer,
                                       const std::vector<std::shared_ptr<ReadJob>>& jobs,
                                       const std::vector<std::pair<size_t, bool>>& results) {
    for (const auto& [index, ok] : results) {
        if (index >= jobs.size()) {
            continue;
        }
        const auto& job = jobs[index];
        job->done = true;
        job->ok = ok;
        if (job->dropped || job->id.expired()) {
            BufferManager::Shared().FreeBuffer(job->message->Data());
        }
    }
    if (const auto id = peer.lock()) {
        ProcessQueue(*id);
    }
}

void ConnectionManager::DropPipeline(PeerId& id) {
    const auto found = sendStates_.find(&id);
    if (found != sendStates_.end() && found->second->owner.lock().get() == &id) {
        for (auto& entry : found->second->outbox) {
            if (!entry.job) {
                continue;
            }
            if (entry.job->done) {
                BufferManager::Shared().FreeBuffer(entry.job->message->Data());
            } else {
                entry.job->dropped = true;
            }
        }
        found->second->outbox.clear();
        found->second->pieces = 0;
        found->second->outboxBytes = 0;
        found->second->sendingBytes = 0;
    }
    id.SetPipelineBytes(0);
    if (!id.ReadsInFlight.empty()) {
        id.SetIsRequestingPiecesCount(
            std::max(0, id.IsRequestingPiecesCount() - static_cast<int32_t>(id.ReadsInFlight.size())));
        id.ReadsInFlight.clear();
    }
}

void ConnectionManager::Pump(PeerId& id) {
    SendState& state = StateOf(id);
    if (state.held) {
        id.SetProcessingQueue(true);
        return;
    }
    // The queue is taken in as it fills: every Enqueue comes here, so reads start at once even
    // while a write is on the wire.
    id.SetProcessingQueue(false);
    // Take what is queued, starting the reads of pieces, as far as the read-ahead allows.
    std::vector<std::shared_ptr<ReadJob>> reads;
    while (id.QueueLength() > 0 && state.pieces < MaxReadsInFlight) {
        auto message = id.Dequeue();
        if (dynamic_cast<PieceMessage*>(message.get()) != nullptr) {
            StartRead(id, state, message, reads);
        } else {
            state.outboxBytes += message->ByteLength();
            state.outbox.push_back({std::move(message), nullptr});
        }
    }
    if (!reads.empty()) {
        // Requests handled in one loop task (a peer's received batch) are read in one batch.
        state.pendingReads.insert(state.pendingReads.end(), std::make_move_iterator(reads.begin()),
                                  std::make_move_iterator(reads.end()));
        if (!std::exchange(state.readsScheduled, true)) {
            std::weak_ptr<bool> alive = alive_;
            ClientEngine::MainLoop().Queue([this, alive, peer = id.weak_from_this()] {
                if (alive.lock()) {
                    SubmitPendingReads(peer);
                }
            });
        }
    }
    if (state.sending) {
        id.SetPipelineBytes(state.outboxBytes + state.sendingBytes);
        return;
    }

    // The head of the outbox, as one run of blocks or one run of other messages.
    std::vector<std::shared_ptr<PeerMessage>> batch;
    int64_t batchBytes = 0;
    bool pieces = false;
    while (!state.outbox.empty()) {
        Outgoing& head = state.outbox.front();
        if (head.job) {
            if (!head.job->done || (!batch.empty() && !pieces)) {
                break;
            }
            auto job = head.job;
            state.outbox.pop_front();
            --state.pieces;
            const auto& piece = job->message;
            state.outboxBytes -= piece->ByteLength();
            if (!RemoveReadInFlight(id, *piece)) {
                BufferManager::Shared().FreeBuffer(piece->Data());  // cancelled meanwhile
                continue;
            }
            const auto& fast = id.AmAllowedFastPieces();
            const bool allowed =
                !id.AmChoking() || std::find(fast.begin(), fast.end(), piece->PieceIndex()) != fast.end();
            if (!job->ok || !allowed) {
                BufferManager::Shared().FreeBuffer(piece->Data());
                if (id.SupportsFastPeer()) {
                    auto reject = std::make_shared<Messages::FastPeer::RejectRequestMessage>(*piece);
                    state.outboxBytes += reject->ByteLength();
                    state.outbox.push_front({std::move(reject), nullptr});
                }
                continue;
            }
            batchBytes += piece->ByteLength();
            batch.push_back(piece);
            pieces = true;
            if (static_cast<int32_t>(batch.size()) >= MaxBundledPieces) {
                break;
            }
        } else {
            if (!batch.empty() && pieces) {
                break;
            }
            const int64_t bytes = head.message->ByteLength();
            state.outboxBytes -= bytes;
            batchBytes += bytes;
            batch.push_back(std::move(head.message));
            state.outbox.pop_front();
        }
    }
    if (batch.empty()) {
        id.SetPipelineBytes(state.outboxBytes + state.sendingBytes);
        return;
    }
    state.sendingBytes = batchBytes;
    id.SetPipelineBytes(state.outboxBytes + state.sendingBytes);

    std::shared_ptr<PeerMessage> message;
    if (batch.size() == 1) {
        message = batch.front();
    } else {
        auto bundle = std::make_shared<Messages::MessageBundle>();
        bundle->Messages() = batch;
        message = std::move(bundle);
    }
    if (pieces) {
        id.SetPiecesSent(id.PiecesSent() + static_cast<int32_t>(batch.size()));
    }
    SendMessage(id, std::move(message), [this](PeerId& peer) { PeerMessageSent(peer); }, pieces);
    if (pieces) {
        // Encoded into the send buffer (or not sent at all): the blocks go back now.
        for (const auto& piece : batch) {
            BufferManager::Shared().FreeBuffer(static_cast<PieceMessage&>(*piece).Data());
        }
    }
}

void ConnectionManager::SendMessage(PeerId& id, std::shared_ptr<PeerMessage> message,
                                    std::function<void(PeerId&)> callback, bool limited) {
    try {
        auto self = id.shared_from_this();
        const auto manager = ManagerOf(id);
        if (!manager) {
            throw InvalidOperationException("The peer has no torrent");
        }
        id.SetMessageSentCallback(std::move(callback));
        id.SetCurrentlySendingMessage(message);
        SendState& state = StateOf(id);
        state.sending = true;
        std::weak_ptr<bool> alive = alive_;
        try {
            Connections::PeerIO::EnqueueSendMessage(
                ConnectionOf(id), id.Encryptor(), *message,
                limited ? std::shared_ptr<IRateLimiter>(manager, &manager->UploadLimiter()) : nullptr,
                std::shared_ptr<ConnectionMonitor>(self, &self->Monitor()),
                std::shared_ptr<ConnectionMonitor>(manager, &manager->Monitor()),
                [this, alive, manager](bool succeeded, int32_t, const std::any& state) {
                    auto peer = std::any_cast<PeerIdPtr>(state);
                    ClientEngine::MainLoop().Queue([this, alive, manager, succeeded, peer] {
                        if (alive.lock()) {
                            EndSendMessage(succeeded, peer);
                        }
                    });
                },
                self);
        } catch (...) {
            state.sending = false;
            state.sendingBytes = 0;
            id.SetPipelineBytes(state.outboxBytes);
            throw;
        }
    } catch (...) {
        CleanupSocket(id, MessageOf(std::current_exception()));
    }
}

void ConnectionManager::EndSendMessage(bool succeeded, const PeerIdPtr& id) {
    if (!id->Connection()) {
        return;
    }
    {
        SendState& state = StateOf(*id);
        state.sending = false;
        state.sendingBytes = 0;
        id->SetPipelineBytes(state.outboxBytes);
    }
    if (!succeeded) {
        CleanupSocket(*id, "Could not send message");
        return;
    }
    try {
        if (const auto callback = id->MessageSentCallback()) {
            callback(*id);
        }
    } catch (...) {
        CleanupSocket(*id, "MessageSentCallback failed");
    }
}

void ConnectionManager::PeerMessageSent(PeerId& id) {
    auto self = id.shared_from_this();
    RaisePeerMessageTransferred(ManagerOf(id), id.CurrentlySendingMessage(), Common::Direction::Outgoing, self);
    id.SetLastMessageSent(engine_.Clock().Now());
    ProcessQueue(id);
}

void ConnectionManager::RaisePeerMessageTransferred(const std::shared_ptr<TorrentManager>& manager,
                                                    const std::shared_ptr<PeerMessage>& message,
                                                    Common::Direction direction, const PeerIdPtr& id) {
    if (!manager || !message) {
        return;
    }
    auto handlers = PeerMessageTransferred.Handlers();
    if (handlers->empty()) {
        return;
    }
    std::vector<PeerMessageEventArgs> records;
    if (auto* bundle = dynamic_cast<Messages::MessageBundle*>(message.get())) {
        for (const auto& inner : bundle->Messages()) {
            records.emplace_back(manager, inner, direction, id);
        }
    } else {
        records.emplace_back(manager, message, direction, id);
    }
    Common::Toolbox::Detail::PostEventWork([handlers = std::move(handlers), records = std::move(records), manager] {
        for (const auto& record : records) {
            for (const auto& entry : *handlers) {
                try {
                    entry.second(*manager, record);
                } catch (...) {
                    Common::Toolbox::Detail::LogHandlerFailure(std::current_exception());
                }
            }
        }
    });
}

// ---- Tearing down -------------------------------------------------------------------------------------

void ConnectionManager::CleanupSocket(PeerId& id, const std::string& message) {
    PeerIdPtr self;
    try {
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
    struct RaiseOnExit {
        const std::shared_ptr<TorrentManager>& manager;
        const PeerIdPtr& id;
        const std::string& message;
        ~RaiseOnExit() {
            if (!manager) {
                return;
            }
            try {
                manager->RaisePeerDisconnected(PeerConnectionEventArgs(manager, id, Common::Direction::None, message));
            } catch (...) {
                log.Write("PeerDisconnected could not be raised: {}", MessageOf(std::current_exception()));
            }
        }
    } raise{manager, id, message};

    if (!id->Connection()) {
        return;
    }
    try {
        const auto connection = ConnectionOf(*id);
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
        if (IsNetworkAvailable()) {
            id->Peer()->SetCleanedUpCount(id->Peer()->CleanedUpCount() + 1);
        }
        if (const auto& exchange = id->PeerExchangeManager()) {
            exchange->Dispose();
        }
        id->SetPeerExchangeManager(nullptr);
        if (!id->AmChoking() && manager) {
            manager->SetUploadingTo(manager->UploadingTo() - 1);
        }
        id->Connection()->Dispose();
        id->SetConnection(nullptr);
        DropPipeline(*id);
        sendStates_.erase(id.get());
        if (manager) {
            auto& peers = manager->Peers();
            peers.ConnectedPeers.Remove(id);
            RemoveEqual(peers.ActivePeers, *id->Peer());
            if (reusable && !SameId(id->Peer()->PeerId(), engine_.PeerId()) &&
                FindEqual(peers.AvailablePeers, *id->Peer()) < 0 && id->Peer()->CleanedUpCount() < MaxCleanedUpCount) {
                id->Peer()->SetPeerId({});
                peers.AvailablePeers.Insert(0, id->Peer());
            }
        }
    } catch (...) {
        log.Write("cleaning up {} failed: {}", id->ToString(), MessageOf(std::current_exception()));
    }
}

}  // namespace Zelvano::Client
