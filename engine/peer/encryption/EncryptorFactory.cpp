/*
 * Decides whether a new peer connection talks in plain text or runs an encryption handshake, and
 * hands the resulting transformers to the peer. BeginCheckEncryption creates an
 * EncryptorAsyncResult that carries buffers, keys and transformers through the callbacks. Outgoing
 * connections settle on plain text or start PeerAEncryption at once; incoming ones go through
 * HandshakeReceived, which may start PeerBEncryption. Both handshakes end in
 * CompletedEncryptedHandshake. The caller must finish with EndCheckEncryption, since that call is
 * what stores the transformers on the peer. The watchdog loop and the private key source are
 * shared by the whole process.
 */
#include "engine/peer/encryption/EncryptorFactory.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "engine/core/MainLoop.h"
#include "engine/core/EngineSettings.h"
#include "engine/peer/IPeerTorrent.h"
#include "engine/peer/PeerId.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/VersionInfo.h"
#include "engine/peer/connections/IConnection.h"
#include "engine/peer/connections/NetworkIO.h"
#include "engine/peer/encryption/PeerAEncryption.h"
#include "engine/peer/encryption/PeerBEncryption.h"
#include "engine/peer/encryption/PlainTextEncryption.h"
#include "engine/peer/messages/HandshakeMessage.h"
#include "engine/peer/messages/PeerMessage.h"

namespace Zelvano::Client::Encryption {

namespace {

// True when all bits of flag are present, so a partial overlap does not count.
bool Has(EncryptionTypes set, EncryptionTypes flag) { return (set & flag) == flag; }

// Null both when the peer has no connection and when its connection is not an IConnection; callers
// test for it.
std::shared_ptr<Connections::IConnection> ConnectionOf(const PeerId& id) {
    return std::dynamic_pointer_cast<Connections::IConnection>(id.Connection());
}

// A null failure marks success; EndCheckEncryption rethrows a non-null one.
void Complete(const std::shared_ptr<EncryptorFactory::EncryptorAsyncResult>& result, std::exception_ptr failure) {
    result->Complete(std::move(failure));
}

// Not owned. Null selects EngineLoop(). Atomic because it can be set while another thread starts a
// watchdog.
std::atomic<MainLoop*> watchdogLoop{nullptr};

std::mutex keySourceLock;
std::function<std::array<uint8_t, 20>()> keySource;  // under keySourceLock

// Must run before BeginHandshake, so that the handshake works with the supplied key. Without a
// source the socket is left as constructed.
void ApplyKeySource(EncryptedSocket& socket) {
    std::function<std::array<uint8_t, 20>()> source;
    {
        // The source is copied under the lock but called after its release, so a slow source does
        // not block others and one that calls SetPrivateKeySource does not deadlock.
        std::lock_guard lock(keySourceLock);
        source = keySource;
    }
    if (source) {
        const auto key = source();
        socket.UsePrivateKey(key);
    }
}

}  // namespace

void EncryptorFactory::SetWatchdogLoop(MainLoop* loop) noexcept { watchdogLoop = loop; }

void EncryptorFactory::SetPrivateKeySource(std::function<std::array<uint8_t, 20>()> source) {
    std::lock_guard lock(keySourceLock);
    keySource = std::move(source);
}

// Both directions start as plain text, so a path that ends without encryption has nothing more to
// set. CompletedEncryptedHandshake replaces them after a successful handshake.
EncryptorFactory::EncryptorAsyncResult::EncryptorAsyncResult(std::shared_ptr<PeerId> id, Common::AsyncCallback callback,
                                                             std::any state)
    : AsyncResult(std::move(callback), std::move(state)),
      Id(std::move(id)),
      Decryptor(std::make_shared<PlainTextEncryption>()),
      Encryptor(std::make_shared<PlainTextEncryption>()) {}

// incomingAllowed counts only for an incoming connection. A missing connection is treated like an
// outgoing one, and without a torrent manager the starting set is All.
EncryptionTypes EncryptorFactory::CheckRC4(const PeerId& id, EncryptionTypes incomingAllowed) {
    const auto connection = ConnectionOf(id);
    EncryptionTypes allowed = incomingAllowed;
    if (!connection || !connection->IsIncoming()) {
        allowed = id.TorrentManager() != nullptr ? id.TorrentManager()->EngineSettings().AllowedEncryption()
                                                 : EncryptionTypes::All;
    }
    // The intersection keeps what both sides permit: PlainText and RC4Full from the engine with
    // RC4Full and RC4Header from the peer leaves RC4Full.
    return allowed & id.Peer()->Encryption();
}

void EncryptorFactory::StartWatchdog(const std::shared_ptr<PeerId>& id) {
    // The queued timeout holds a weak reference, so it does not keep a dropped peer alive for the
    // full ten seconds.
    std::weak_ptr<PeerId> weak = id;
    try {
        MainLoop* loop = watchdogLoop.load();
        (loop != nullptr ? *loop : EngineLoop()).QueueTimeout(WatchdogTimeout, [weak] {
            // Tests the peer's own transformers, which EndCheckEncryption sets. A check that has
            // completed but was not ended by then still counts as unfinished, and its connection
            // is closed.
            if (auto peer = weak.lock(); peer && (!peer->Encryptor() || !peer->Decryptor())) {
                if (auto connection = peer->Connection()) {
                    connection->Dispose();
                }
            }
            return false;
        });
    } catch (...) {
        // The loop is shutting down: nothing is left to watch.
    }
}

// A missing id or connection is thrown straight to the caller. Failures from the receive or the
// handshake setup are stored in the returned result and surface in EndCheckEncryption.
std::shared_ptr<Common::IAsyncResult> EncryptorFactory::BeginCheckEncryption(const std::shared_ptr<PeerId>& id,
                                                                            int32_t bytesToReceive,
                                                                            Common::AsyncCallback callback,
                                                                            std::any state,
                                                                            std::vector<InfoHash> sKeys,
                                                                            EncryptionTypes incomingAllowed) {
    if (!id) {
        throw ArgumentNullException("id");
    }
    const auto connection = ConnectionOf(*id);
    if (!connection) {
        throw ArgumentNullException("connection");
    }
    auto result = std::make_shared<EncryptorAsyncResult>(id, std::move(callback), std::move(state));
    result->SKeys = std::move(sKeys);
    result->IncomingAllowed = incomingAllowed;
    StartWatchdog(id);

    if (connection->IsIncoming()) {
        // Caught before the resize below, where a negative count cast to size_t would become a
        // huge length.
        if (bytesToReceive <= 0) {
            Complete(result, std::make_exception_ptr(EncryptionException("Couldn't receive the handshake")));
            return result;
        }
        result->Buffer.resize(static_cast<size_t>(bytesToReceive));
        try {
            // The lambda owns a reference to result and so keeps Buffer alive while the transfer
            // writes into it. Buffer must not be resized until HandshakeReceived runs.
            Connections::NetworkIO::EnqueueReceive(
                connection, result->Buffer, 0, bytesToReceive, nullptr, nullptr, nullptr,
                [result](bool succeeded, int32_t count, const std::any&) { HandshakeReceived(result, succeeded, count); });
        } catch (...) {
            Complete(result, std::current_exception());
        }
        return result;
    }

    try {
        const EncryptionTypes allowed = CheckRC4(*id);
        const bool canEncrypt = Has(allowed, EncryptionTypes::RC4Full) || Has(allowed, EncryptionTypes::RC4Header);
        const bool prefer = id->TorrentManager() != nullptr && id->TorrentManager()->EngineSettings().PreferEncryption();
        // With the preference set, plain text is taken when neither RC4 kind is allowed; without
        // it, whenever plain text is allowed. For PlainText plus RC4Full, the preference leads to
        // a handshake and its absence to plain text.
        if (prefer ? !canEncrypt : Has(allowed, EncryptionTypes::PlainText)) {
            Complete(result, nullptr);
            return result;
        }
        const auto infoHash = id->TorrentManager() != nullptr ? id->TorrentManager()->TorrentInfoHash() : std::nullopt;
        // The initiator's hashes are built from the info hash, so the handshake cannot start
        // without one.
        if (!infoHash) {
            throw EncryptionException("The torrent has no info hash to encrypt with");
        }
        auto encryptor = std::make_shared<PeerAEncryption>(*infoHash, allowed);
        ApplyKeySource(*encryptor);
        // Stored before BeginHandshake, because the completion callback takes the socket from here
        // and would find null if it ran first.
        result->EncSocket = encryptor;
        encryptor->BeginHandshake(connection, [result](const std::shared_ptr<Common::IAsyncResult>& handshake) {
            CompletedEncryptedHandshake(result, handshake);
        }, {});
    } catch (...) {
        Complete(result, std::current_exception());
    }
    return result;
}

void EncryptorFactory::CompletedEncryptedHandshake(const std::shared_ptr<EncryptorAsyncResult>& result,
                                                   const std::shared_ptr<Common::IAsyncResult>& handshake) {
    // The handshake holds this result through its callback: letting go of it here ends that cycle.
    const auto socket = std::move(result->EncSocket);
    std::exception_ptr failure;
    try {
        // Rethrows a handshake failure before the transformers are read. The result then keeps its
        // plain ones, but EndCheckEncryption throws before using them.
        socket->EndHandshake(handshake);
        result->Decryptor = socket->Decryptor();
        result->Encryptor = socket->Encryptor();
        result->InitialData = socket->InitialData();
    } catch (...) {
        failure = std::current_exception();
    }
    Complete(result, failure);
}

// Sorts the first bytes of an incoming connection into a plain handshake or the start of an
// encrypted one. Exceptions thrown on the way become the result's failure.
void EncryptorFactory::HandshakeReceived(const std::shared_ptr<EncryptorAsyncResult>& result, bool succeeded,
                                         int32_t count) {
    try {
        if (!succeeded) {
            throw EncryptionException("Couldn't receive the handshake");
        }
        result->Available += count;
        Messages::Standard::HandshakeMessage handshake(EngineFeatures::SupportsFastPeer);
        handshake.Decode(result->Buffer, 0, result->Buffer.size());
        if (handshake.ProtocolString() == VersionInfo::ProtocolStringV100) {
            // These bytes are already off the connection, so the caller gets them back as initial
            // data; otherwise the peer's handshake would be lost.
            result->InitialData = result->Buffer;
            Complete(result, nullptr);
            return;
        }
        // Reached when the protocol string did not match, so one of the RC4 kinds has to be
        // allowed for the connection to go on.
        const EncryptionTypes allowed = CheckRC4(*result->Id, result->IncomingAllowed);
        if (!Has(allowed, EncryptionTypes::RC4Header) && !Has(allowed, EncryptionTypes::RC4Full)) {
            throw EncryptionException("Invalid handshake received and no decryption works");
        }
        // The bytes read are the start of an initiator's key.
        auto encryptor = std::make_shared<PeerBEncryption>(result->SKeys, allowed);
        ApplyKeySource(*encryptor);
        result->EncSocket = encryptor;
        // Looked up again because the peer may have lost its connection while the receive was
        // pending.
        const auto connection = ConnectionOf(*result->Id);
        if (!connection) {
            throw EncryptionException("Couldn't receive the handshake");
        }
        // Passes on the bytes already read; without them the peer's key would be missing its
        // beginning.
        encryptor->BeginHandshake(connection, result->Buffer, 0, static_cast<int32_t>(result->Buffer.size()),
                                  [result](const std::shared_ptr<Common::IAsyncResult>& handshake) {
                                      CompletedEncryptedHandshake(result, handshake);
                                  },
                                  {});
    } catch (...) {
        Complete(result, std::current_exception());
    }
}

// Blocks if the check is still running. On failure it throws before touching the peer, so the
// peer's transformers stay as they were.
std::optional<std::vector<uint8_t>> EncryptorFactory::EndCheckEncryption(
    const std::shared_ptr<Common::IAsyncResult>& result) {
    auto mine = std::dynamic_pointer_cast<EncryptorAsyncResult>(result);
    if (!mine) {
        throw ArgumentException("Invalid async result", "result");
    }
    if (!mine->IsCompleted()) {
        mine->AsyncWaitHandle()->WaitOne();
    }
    if (auto failure = mine->SavedException()) {
        std::rethrow_exception(failure);
    }
    mine->Id->SetDecryptor(mine->Decryptor);
    mine->Id->SetEncryptor(mine->Encryptor);
    return mine->InitialData;
}

}  // namespace Zelvano::Client::Encryption
