// The outgoing sequence of a connection (connect done, encryption check, handshake out, handshake
// in), the end of an incoming connection's acceptance, and steady receiving: a peer's received
// messages reach the engine loop through its inbox, a batch a loop task, and the loop reads on
// what has arrived by the end of each batch.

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

// A peer's received messages on their way to the loop. The socket is read by one side at a time:
// a receive on a socket thread waits for bytes and decodes the frames of its read; the loop then
// has the socket, handles the batch and reads on itself what has arrived meanwhile, without
// waiting; only when nothing has does a socket thread wait for the next bytes.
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
    bool loopReads = false;  // no receive runs: the loop reads next; under mutex
    bool ended = false;      // a receive failed: no more; under mutex
};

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
        SendMessage(*id, std::move(handshake), [this](PeerId& peer, const auto&) { PeerHandshakeSent(peer); }, false);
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
        if (id->QueueLength() == 0 && state.outbox.empty() && state.sending == 0) {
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
        if (id->QueueLength() == 0 && state.outbox.empty() && state.sending == 0) {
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
            inbox->ended = true;
        } else {
            inbox->loopReads = true;
        }
        post = !std::exchange(inbox->scheduled, true);
    }
    if (post) {
        QueueDrain(inbox);
    }
}

bool ConnectionManager::WaitOnLoop(const std::shared_ptr<Inbox>& inbox) {
    // The loop itself wakes for the peer's next bytes and reads them where it woke: no socket
    // thread and no queued task in between.
    try {
        return inbox->receiver->WaitReadable(ClientEngine::MainLoop().Readiness(), [inbox] {
            {
                std::lock_guard lock(inbox->mutex);
                if (inbox->ended) {
                    return;
                }
                inbox->loopReads = true;
                if (std::exchange(inbox->scheduled, true)) {
                    return;  // a drain is queued already and reads on from there
                }
            }
            if (inbox->alive.lock()) {
                inbox->owner->DrainInbox(inbox);
            }
        });
    } catch (...) {
        return false;  // the socket thread's receive then finds what is wrong
    }
}

void ConnectionManager::QueueDrain(const std::shared_ptr<Inbox>& inbox) {
    ClientEngine::MainLoop().Queue([inbox] {
        if (inbox->alive.lock()) {
            inbox->owner->DrainInbox(inbox);
        }
    });
}

void ConnectionManager::DrainInbox(const std::shared_ptr<Inbox>& inbox) {
    const PeerIdPtr& id = inbox->id;
    int32_t handled = 0;
    for (;;) {
        std::deque<std::pair<bool, std::shared_ptr<PeerMessage>>> batch;
        bool reads = false;
        {
            std::lock_guard lock(inbox->mutex);
            batch.swap(inbox->messages);
            reads = std::exchange(inbox->loopReads, false);
            if (batch.empty() && !reads) {
                inbox->scheduled = false;
                return;
            }
        }
        // What the batch's messages queue (the requests of a run of blocks, the blocks of a run of
        // requests) goes out together at its end, not one message per write as each one comes.
        if (id->Connection()) {
            StateOf(*id).batching = true;
        }
        for (const auto& [succeeded, message] : batch) {
            MessageReceived(succeeded, message, id);
        }
        if (id->Connection()) {
            StateOf(*id).batching = false;
            ProcessQueue(*id);
        }
        handled += static_cast<int32_t>(batch.size());
        if (!reads || !id->Connection()) {
            continue;
        }
        if (handled >= MaxReceivedWaiting) {
            // Other work has the loop before this peer's next read.
            {
                std::lock_guard lock(inbox->mutex);
                inbox->loopReads = true;
            }
            QueueDrain(inbox);
            return;
        }
        std::vector<std::shared_ptr<PeerMessage>> more;
        auto parse = Connections::MessageReceiver::Parse::Failed;
        try {
            parse = inbox->receiver->TryReceive(more);
        } catch (...) {
            // Failed: the peer is closed as for any failed receive.
        }
        if (parse == Connections::MessageReceiver::Parse::NeedMore) {
            if (!WaitOnLoop(inbox)) {
                ReceiveNext(inbox);  // a socket thread waits for the next bytes
            }
            continue;
        }
        std::lock_guard lock(inbox->mutex);
        for (auto& message : more) {
            inbox->messages.emplace_back(true, std::move(message));
        }
        if (parse == Connections::MessageReceiver::Parse::Messages) {
            inbox->loopReads = true;
        } else {
            inbox->messages.emplace_back(false, nullptr);
            inbox->ended = true;
        }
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

}  // namespace Zelvano::Client
