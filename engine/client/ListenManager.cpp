/*
 * Takes delivered connections through a chain of callbacks, from the first checks over the
 * encryption check to the handshake and the client's answer. Two things travel along the chain:
 * the pending slot, so that the step that ends it can release it, and a weak reference to the
 * guard, because callbacks can outlive the manager. Each callback enters the manager through
 * WhileAlive, and Shutdown waits on the same guard. A connection that fails after getting its slot
 * is normally ended by Drop.
 */
#include "engine/client/ListenManager.h"

#include <algorithm>
#include <mutex>

#include "engine/client/ClientEngine.h"
#include "engine/core/EngineSettings.h"
#include "engine/client/TorrentManager.h"
#include "engine/client/modes/Mode.h"
#include "engine/peer/PeerId.h"
#include "engine/metainfo/Software.h"
#include "engine/metainfo/TorrentException.h"
#include "engine/metainfo/VersionInfo.h"
#include "engine/peer/connections/PeerIO.h"
#include "engine/peer/connections/TCPConnection.h"
#include "engine/peer/encryption/EncryptorFactory.h"
#include "engine/peer/encryption/PrefixedDecryption.h"
#include "engine/peer/encryption/PlainTextEncryption.h"
#include "engine/peer/messages/HandshakeMessage.h"
#include "engine/peer/messages/MessageException.h"
#include "engine/peer/messages/PeerMessage.h"
#include "platform/core/Log.h"

namespace Zelvano::Client {

using Messages::Standard::HandshakeMessage;

namespace {

constexpr Rivulo::Platform::Logger log{"ListenManager"};

// Gives null when the peer has no connection or holds one of another kind.
std::shared_ptr<Connections::IConnection> ConnectionOf(const PeerId& id) {
    return std::dynamic_pointer_cast<Connections::IConnection>(id.Connection());
}

}  // namespace

// Work holds the mutex shared, so several deliveries can run at once, while Shutdown takes it
// exclusively and so waits for them all. The strong reference in held is declared before the lock,
// which keeps the mutex in existence until the lock has let go of it.
template <typename Work>
bool ListenManager::WhileAlive(const std::weak_ptr<Guard>& guard, Work&& work) {
    auto held = guard.lock();
    if (!held) {
        return false;
    }
    std::shared_lock lock(held->mutex);
    if (!held->alive) {
        return false;
    }
    work();
    return true;
}

ListenManager::ListenManager(ClientEngine& engine) : engine_(engine), guard_(std::make_shared<Guard>()) {}

ListenManager::~ListenManager() { Shutdown(); }

// The list is swapped out under its lock and the handlers are removed after that lock is released.
// A second call, such as the destructor's after an explicit Shutdown, finds no registrations left
// from the first.
void ListenManager::Shutdown() {
    std::vector<Registration> registrations;
    {
        std::lock_guard lock(listenersLock_);
        registrations.swap(listeners_);
    }
    for (const auto& registration : registrations) {
        registration.listener->ConnectionReceived.Remove(registration.token);
    }
    // Waits for the work running now; what starts later sees the manager gone.
    std::unique_lock lock(guard_->mutex);
    guard_->alive = false;
}

// A null listener is ignored. The handler must touch this only inside WhileAlive, since a delivery
// already under way can reach it after the manager is gone.
void ListenManager::Register(std::shared_ptr<PeerListener> listener) {
    if (!listener) {
        return;
    }
    std::weak_ptr<Guard> guard = guard_;
    const auto token = listener->ConnectionReceived.Add(
        [this, guard](PeerListener& sender, const NewConnectionEventArgs& args) {
            // A false result means that nobody took the connection, so the handler has to close it
            // itself.
            if (!WhileAlive(guard, [&] { ConnectionReceived(sender, args); }) && args.Connection()) {
                args.Connection()->Dispose();
            }
        });
    // The listener is moved into the list only after the handler was added through it; the token
    // kept beside it is what removes that handler later.
    std::lock_guard lock(listenersLock_);
    listeners_.push_back({std::move(listener), token});
}

// Removes the first matching registration only; a listener registered twice needs two calls.
void ListenManager::Unregister(const std::shared_ptr<PeerListener>& listener) {
    std::lock_guard lock(listenersLock_);
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
        if (it->listener == listener) {
            it->listener->ConnectionReceived.Remove(it->token);
            listeners_.erase(it);
            return;
        }
    }
}

std::vector<std::shared_ptr<PeerListener>> ListenManager::Listeners() const {
    std::lock_guard lock(listenersLock_);
    std::vector<std::shared_ptr<PeerListener>> result;
    for (const auto& registration : listeners_) {
        result.push_back(registration.listener);
    }
    return result;
}

// Accepts a null id or slot, as a failure can come before either is known. Release can be reached
// twice for one slot: HandleHandshake gives it back before sending the answer, and an exception
// after that still ends here.
void ListenManager::Drop(const std::shared_ptr<PeerId>& id, const Slot& slot) {
    if (id) {
        if (const auto& connection = id->Connection()) {
            connection->Dispose();
        }
    }
    if (slot) {
        slot->Release();
    }
}

void ListenManager::ConnectionReceived(PeerListener&, const NewConnectionEventArgs& args) {
    const auto& connection = args.Connection();
    if (!connection) {
        return;
    }
    try {
        auto& connections = engine_.ConnectionManager();
        if (connections.ShouldBanPeer(args.Peer()) || !connections.IsNetworkAvailable()) {
            connection->Dispose();
            return;
        }
        // Null for an incoming connection that has no torrent yet; NewConnectionEventArgs refuses
        // an outgoing one without a manager.
        auto* manager = args.TorrentManager().get();
        auto id = std::make_shared<PeerId>(args.Peer(), manager, engine_.Clock());
        id->SetConnection(connection);

        // An outgoing connection already knows its torrent, so it takes no incoming slot and goes
        // to the connection manager on the engine loop.
        if (!connection->IsIncoming()) {
            std::weak_ptr<Guard> guard = guard_;
            ClientEngine::MainLoop().Queue([this, guard, id] {
                WhileAlive(guard, [&] { engine_.ConnectionManager().ProcessFreshConnection(id); });
            });
            return;
        }

        Slot slot = connections.TryBeginIncoming(connection->AddressBytes(), connection);
        if (!slot) {
            connection->Dispose();
            return;
        }
        // Nothing queued for the peer goes out before the client's handshake.
        id->SetProcessingQueue(true);
        // The peer has not named its torrent yet, so the info hashes of all the engine's torrents
        // go to the encryption check as candidates.
        std::vector<InfoHash> hashes;
        for (const auto& torrent : engine_.Torrents()) {
            hashes.push_back(torrent->InfoHash());
        }
        std::weak_ptr<Guard> guard = guard_;
        auto callback = ClientEngine::MainLoop().Wrap(
            Common::AsyncCallback([this, guard, slot](const std::shared_ptr<Common::IAsyncResult>& result) {
                if (!WhileAlive(guard, [&] { EndCheckEncryption(result, slot); })) {
                    slot->Release();
                }
            }));
        // The slot is unknown to the outer handler, so it is released here before the exception
        // goes on to be logged there. The id is also passed as the state, from which
        // EndCheckEncryption takes it back.
        try {
            // The connection has no torrent yet: the engine's own set decides what it may use.
            Encryption::EncryptorFactory::BeginCheckEncryption(id, HandshakeMessage::HandshakeLength,
                                                               std::move(callback), id, std::move(hashes),
                                                               engine_.Settings().AllowedEncryption());
        } catch (...) {
            Drop(id, slot);
            throw;
        }
    } catch (const std::exception& e) {
        log.Write("an incoming connection was dropped: {}", e.what());
        connection->Dispose();
    }
}

void ListenManager::EndCheckEncryption(const std::shared_ptr<Common::IAsyncResult>& result, const Slot& slot) {
    // Declared outside the try so that the handlers below can drop the peer; it is still null if
    // the cast of the state throws.
    std::shared_ptr<PeerId> id;
    try {
        id = std::any_cast<std::shared_ptr<PeerId>>(result->AsyncState());
        const auto initial = Encryption::EncryptorFactory::EndCheckEncryption(result);
        const bool plain = dynamic_cast<Encryption::PlainTextEncryption*>(id->Decryptor().get()) != nullptr;
        // A plain-text peer's whole handshake has already been read by the check, so it is decoded
        // here instead of waiting for more bytes.
        if (plain && initial && initial->size() == static_cast<size_t>(HandshakeMessage::HandshakeLength)) {
            HandshakeMessage handshake(EngineFeatures::SupportsFastPeer);
            handshake.Decode(*initial, 0, initial->size());
            HandleHandshake(id, handshake, slot);
            return;
        }
        if (initial && !initial->empty()) {
            // An encrypted initiator's initial payload is the head of its stream, already
            // decrypted: it goes back in front of the connection's bytes and passes the decryptor
            // unchanged, so the handshake (and whatever follows it) is read from it first.
            auto* tcp = dynamic_cast<Connections::TCPConnection*>(ConnectionOf(*id).get());
            if (tcp == nullptr) {
                throw TorrentException("The initial payload cannot be handed back to this connection");
            }
            // Both calls must cover the same number of bytes, or the decryptor gets out of step
            // with the stream. With a payload of 20 bytes, those 20 pass unchanged and the other
            // 48 of the 68-byte handshake go through the original decryptor.
            tcp->Unread(*initial);
            id->SetDecryptor(std::make_shared<Encryption::PrefixedDecryption>(
                id->Decryptor(), static_cast<int32_t>(initial->size())));
        }
        std::weak_ptr<Guard> guard = guard_;
        Connections::PeerIO::EnqueueReceiveHandshake(
            ConnectionOf(*id), id->Decryptor(),
            [this, guard, slot](bool succeeded, std::shared_ptr<Messages::PeerMessage> message, const std::any& state) {
                // The receive callback only unpacks its state and queues the rest, so the
                // handshake is handled on the engine loop.
                auto peer = std::any_cast<std::shared_ptr<PeerId>>(state);
                ClientEngine::MainLoop().Queue([this, guard, slot, succeeded, message = std::move(message), peer] {
                    // Drop is static and needs nothing from the manager, so it can still close the
                    // peer after Shutdown.
                    if (!WhileAlive(guard, [&] { OnPeerHandshakeReceived(succeeded, message, peer, slot); })) {
                        Drop(peer, slot);
                    }
                });
            },
            id);
    } catch (const std::exception& e) {
        log.Write("an incoming connection failed its encryption check: {}", e.what());
        Drop(id, slot);
    } catch (...) {
        Drop(id, slot);
    }
}

void ListenManager::OnPeerHandshakeReceived(bool succeeded, const std::shared_ptr<Messages::PeerMessage>& message,
                                            const std::shared_ptr<PeerId>& id, const Slot& slot) {
    // The cast gives null for a missing message as well as for one of another kind, so a single
    // test covers both.
    auto* handshake = dynamic_cast<HandshakeMessage*>(message.get());
    if (!succeeded || handshake == nullptr) {
        Drop(id, slot);
        return;
    }
    try {
        HandleHandshake(id, *handshake, slot);
    } catch (...) {
        Drop(id, slot);
    }
}

// Reached directly for a plain handshake that the check has read, and through
// OnPeerHandshakeReceived otherwise. Standard exceptions are logged and end in Drop here; anything
// else is left to the callers' own handlers.
void ListenManager::HandleHandshake(const std::shared_ptr<PeerId>& id, HandshakeMessage& handshake, const Slot& slot) {
    try {
        if (handshake.ProtocolString() != VersionInfo::ProtocolStringV100) {
            throw ProtocolException("Invalid protocol string in handshake");
        }
        std::shared_ptr<TorrentManager> manager;
        for (const auto& torrent : engine_.Torrents()) {
            if (torrent->InfoHash() == handshake.InfoHash()) {
                manager = torrent;
                break;
            }
        }
        if (!manager) {
            Drop(id, slot);
            return;
        }
        // One copy of the mode serves all three tests, so they judge the same mode. A torrent
        // without a mode counts as not accepting.
        const auto mode = manager->Mode();
        if (!mode || mode->State() == Common::TorrentState::Stopped || !mode->CanAcceptConnections()) {
            Drop(id, slot);
            return;
        }
        // The peer gets its id and torrent before HandleMessage, so whatever handles the handshake
        // finds them set.
        id->Peer()->SetPeerId(handshake.PeerId());
        id->SetTorrentManager(manager.get());

        const bool plain = dynamic_cast<Encryption::PlainTextEncryption*>(id->Encryptor().get()) != nullptr;
        // Plain text is refused only when the settings leave it out and the engine supports
        // encryption; without that support the setting does not block it.
        if (plain && (engine_.Settings().AllowedEncryption() & EncryptionTypes::PlainText) != EncryptionTypes::PlainText &&
            ClientEngine::SupportsEncryption) {
            Drop(id, slot);
            return;
        }
        // An exception from here drops the peer before any answer is sent.
        manager->HandleMessage(*id, handshake);
        id->SetClientApp(Common::Software(std::span<const uint8_t>(handshake.PeerId())));

        const auto& own = engine_.PeerId();
        const HandshakeMessage answer(manager->InfoHash(),
                                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(own.data()), own.size()),
                                      VersionInfo::ProtocolStringV100);
        // The peer's handshake is through: the connection leaves the pending count.
        slot->Release();
        // The monitor pointers share ownership of the peer and the torrent manager, so both
        // outlive the pending send. The state hands the same pair to the connection manager's
        // callback.
        Connections::PeerIO::EnqueueSendMessage(ConnectionOf(*id), id->Encryptor(), answer, nullptr,
                                                std::shared_ptr<ConnectionMonitor>(id, &id->Monitor()),
                                                std::shared_ptr<ConnectionMonitor>(manager, &manager->Monitor()),
                                                engine_.ConnectionManager().IncomingConnectionAcceptedCallback(),
                                                ConnectionManager::IncomingState{id, manager});
    } catch (const std::exception& e) {
        log.Write("an incoming handshake was refused: {}", e.what());
        Drop(id, slot);
    }
}

}  // namespace Zelvano::Client
