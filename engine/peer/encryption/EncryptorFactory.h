#pragma once

// Chooses the byte transformers of a new peer connection before its VazErozave handshake.
//
//  - Outgoing: plain text, or a Message Stream Encryption handshake as the initiator, as the
//    engine's allowed set, its preference and the peer record's flags decide.
//  - Incoming: the first bytesToReceive bytes (68, a handshake's length) are read. A plain
//    handshake completes the check with those bytes as the initial data; anything else is taken as
//    the start of an MSE initiator's key, and the receiving side of the handshake runs when the
//    engine's allowed set (handed over by the listen manager) and the peer record allow a method.
//
// The check completes exactly once, through its callback, on the thread that finished the last
// transfer (or at once, on the caller's thread, for the plain outgoing path). A connection that
// still has no transformers 10 seconds after the check began is closed by a watchdog on the
// engine loop.

#include <any>
#include <array>
#include <functional>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/AsyncResult.h"
#include "engine/metainfo/EncryptionTypes.h"
#include "engine/metainfo/InfoHash.h"
#include "engine/peer/encryption/EncryptionException.h"
#include "engine/peer/encryption/IEncryptor.h"

namespace Zelvano::Client {
class MainLoop;
class PeerId;
}

namespace Zelvano::Client::Encryption {

class IEncryption;

class EncryptorFactory {
public:
    static constexpr std::chrono::seconds WatchdogTimeout{10};

    class EncryptorAsyncResult final : public Common::AsyncResult {
    public:
        EncryptorAsyncResult(std::shared_ptr<PeerId> id, Common::AsyncCallback callback, std::any state);

        std::vector<InfoHash> SKeys;
        int32_t Available = 0;
        std::vector<uint8_t> Buffer;
        // Absent on the plain outgoing path.
        std::optional<std::vector<uint8_t>> InitialData;
        std::shared_ptr<PeerId> Id;
        std::shared_ptr<IEncryption> Decryptor;
        std::shared_ptr<IEncryption> Encryptor;
        // The handshake while it runs.
        std::shared_ptr<IEncryptor> EncSocket;
        // The engine's allowed set for an incoming connection.
        EncryptionTypes IncomingAllowed = EncryptionTypes::All;
    };

    // id must hold its connection. The engine settings are read from the peer's torrent (outgoing);
    // an incoming connection has no torrent yet, so its caller passes the engine's allowed set and
    // the info hashes of all its torrents. ArgumentNullException ("id") for an absent id or
    // connection.
    static std::shared_ptr<Common::IAsyncResult> BeginCheckEncryption(
        const std::shared_ptr<PeerId>& id, int32_t bytesToReceive, Common::AsyncCallback callback, std::any state,
        std::vector<InfoHash> sKeys = {}, EncryptionTypes incomingAllowed = EncryptionTypes::All);

    // Throws the check's failure; otherwise sets the peer's encryptor and decryptor and returns
    // the initial data (none on the plain outgoing path, the handshake's bytes on the plain
    // incoming path, the initiator's initial payload on the encrypted incoming path, empty on the
    // encrypted outgoing path). ArgumentException "Invalid async result" for a result of another
    // kind.
    static std::optional<std::vector<uint8_t>> EndCheckEncryption(const std::shared_ptr<Common::IAsyncResult>& result);

    // The loop the watchdogs run on: the engine's loop, or (tests) one on a manual clock; null
    // restores the engine's. The loop must outlive the watchdogs queued on it.
    static void SetWatchdogLoop(MainLoop* loop) noexcept;

    // Where the handshakes' private keys come from: random by default; tests that need keys of a
    // known shape give a source (null restores random keys).
    static void SetPrivateKeySource(std::function<std::array<uint8_t, 20>()> source);

    // The kinds the connection may use: the engine's allowed set (for an incoming connection the
    // one its caller passed), narrowed by the peer record's own flags.
    static EncryptionTypes CheckRC4(const PeerId& id, EncryptionTypes incomingAllowed = EncryptionTypes::All);

private:
    static void HandshakeReceived(const std::shared_ptr<EncryptorAsyncResult>& result, bool succeeded, int32_t count);
    static void CompletedEncryptedHandshake(const std::shared_ptr<EncryptorAsyncResult>& result,
                                            const std::shared_ptr<Common::IAsyncResult>& handshake);
    static void StartWatchdog(const std::shared_ptr<PeerId>& id);
};

}  // namespace Zelvano::Client::Encryption
