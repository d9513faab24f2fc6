#pragma once

// The shared half of both Message Stream Encryption roles: the Diffie-Hellman key pair, the framing
// of handshake messages over a connection, and the search for a known pattern behind the peer's
// random padding. PeerAEncryption (initiator) and PeerBEncryption (receiver) add their steps.
//
// Steps run on the threads that complete the connection's transfers, one completion at a time:
// each step issues the next receive only at its end. Every pending transfer holds the object, so
// it lives until its last completion. Any failure completes the handshake's result with it, once.
//
// Pads of more than 512 bytes fail ("Invalid padding length"), and the pattern search never reads
// past 96 + 512 + the pattern's length bytes of the stream, so a peer cannot make it read without
// end and the bytes behind the handshake stay in the connection.

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/AsyncResult.h"
#include "engine/metainfo/EncryptionTypes.h"
#include "engine/metainfo/InfoHash.h"
#include "engine/peer/encryption/IEncryptor.h"
#include "engine/peer/encryption/ModuloCalculator.h"
#include "platform/crypto/Hash.h"

namespace Zelvano::Client::Encryption {

class RC4;

class EncryptedSocket : public IEncryptor, public std::enable_shared_from_this<EncryptedSocket> {
public:
    static constexpr int32_t KeyLength = 96;
    static constexpr int32_t MaxPadLength = 512;

    ~EncryptedSocket() override;

    void AddPayload(std::span<const uint8_t> buffer) override;
    void AddPayload(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;
    const std::vector<uint8_t>& InitialData() const override { return RemoteInitialPayload; }

    std::shared_ptr<Common::IAsyncResult> BeginHandshake(std::shared_ptr<Connections::IConnection> socket,
                                                         Common::AsyncCallback callback, std::any state) override;
    std::shared_ptr<Common::IAsyncResult> BeginHandshake(std::shared_ptr<Connections::IConnection> socket,
                                                         std::span<const uint8_t> initialBuffer, int32_t offset,
                                                         int32_t count, Common::AsyncCallback callback,
                                                         std::any state) override;
    void EndHandshake(const std::shared_ptr<Common::IAsyncResult>& result) override;

    std::shared_ptr<IEncryption> Encryptor() const override { return streamEncryptor; }
    std::shared_ptr<IEncryption> Decryptor() const override { return streamDecryptor; }

    // In place through the stream's transformers.
    void Encrypt(std::span<uint8_t> data, int32_t offset, int32_t length);
    void Decrypt(std::span<uint8_t> data, int32_t offset, int32_t length);

    // Replaces the random private key (and so the public one) before the handshake begins: runs
    // that must be repeatable, and tests that need keys of a known shape.
    void UsePrivateKey(std::span<const uint8_t> x);
    const ModuloCalculator::Key& PublicKey() const noexcept { return Y; }

    // The crypto methods offered (initiator) or accepted (receiver).
    EncryptionTypes AllowedEncryption() const noexcept { return allowedEncryption; }

protected:
    using Step = void (EncryptedSocket::*)();

    explicit EncryptedSocket(EncryptionTypes allowedEncryption);

    virtual void doneReceiveY() = 0;
    virtual void doneSynchronize() = 0;

    // Completes the handshake: null is success.
    void Complete(std::exception_ptr failure);
    bool Finished() const;

    // Receives exactly `length` bytes into buffer (the unread initial bytes first), then runs next.
    void ReceiveMessage(std::span<uint8_t> buffer, int32_t length, std::function<void()> next,
                        const char* failure = "Could not receive");
    void SendMessage(std::vector<uint8_t> bytes);
    // Completes with success once every send of the handshake has completed, so that the stream's
    // first bytes never overtake the handshake's last ones.
    void CompleteWhenSent();
    // Reads until the last `pattern.size()` bytes equal the pattern, then runs doneSynchronize.
    void Synchronize(std::vector<uint8_t> pattern, int32_t stopPoint);

    std::vector<uint8_t> GeneratePad();
    std::array<uint8_t, 20> Hash(std::initializer_list<std::span<const uint8_t>> parts);
    static std::span<const uint8_t> Text(std::string_view text) {
        return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
    }
    void CreateCryptors(std::string_view encryptionSalt, std::string_view decryptionSalt);
    std::vector<uint8_t> DoEncrypt(std::span<const uint8_t> data);
    std::vector<uint8_t> DoDecrypt(std::span<const uint8_t> data);
    // In place.
    void DoEncrypt(std::span<uint8_t> data, int32_t offset, int32_t length);
    void DoDecrypt(std::span<uint8_t> data, int32_t offset, int32_t length);
    // The method both sides use: RC4 when offered and allowed, else the plain stream after the
    // handshake. Throws "No valid encryption method detected". With replace, the stream's
    // transformers switch to it.
    int SelectCrypto(std::span<const uint8_t> remote, bool replace);
    // A two-byte length of at most 512 (pads). Throws "Invalid padding length".
    static int32_t PadLength(std::span<const uint8_t> twoBytes);
    static int32_t DeLen(std::span<const uint8_t> twoBytes) { return twoBytes[0] << 8 | twoBytes[1]; }
    static std::array<uint8_t, 2> Len(size_t length) {
        return {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    }
    // Runs a step, turning its failure into the handshake's.
    void Run(const std::function<void()>& step);

    std::shared_ptr<Common::AsyncResult> asyncResult;
    Rivulo::Platform::Sha1 hasher;
    std::shared_ptr<RC4> encryptor;
    std::shared_ptr<RC4> decryptor;
    std::shared_ptr<IEncryption> streamEncryptor;
    std::shared_ptr<IEncryption> streamDecryptor;
    EncryptionTypes allowedEncryption;

    std::array<uint8_t, 20> X{};
    ModuloCalculator::Key Y{};
    ModuloCalculator::Key OtherY{};

    std::shared_ptr<Connections::IConnection> socket;
    std::vector<uint8_t> initialBuffer;
    int32_t initialBufferOffset = 0;
    int32_t initialBufferCount = 0;
    // Every byte of the peer's stream this handshake has consumed, initial bytes included.
    int32_t bytesReceived = 0;

    ModuloCalculator::Key S{};
    InfoHash SKEY{InfoHash::Bytes{}};
    std::vector<uint8_t> PadC;
    std::vector<uint8_t> PadD;
    const std::array<uint8_t, 8> VerificationConstant{};
    std::array<uint8_t, 4> CryptoProvide{0, 0, 0, 3};
    std::vector<uint8_t> InitialPayload;
    std::vector<uint8_t> RemoteInitialPayload;
    std::array<uint8_t, 4> CryptoSelect{};

private:
    void SendY();
    void ReceiveY();
    void FillSynchronizeBytes(int32_t valid);
    void SynchronizeReceived();
    void SetMinCryptoAllowed(EncryptionTypes allowed);

    std::mutex sendLock_;
    int pendingSends_ = 0;
    bool readyToComplete_ = false;

    std::vector<uint8_t> synchronizeData;
    std::vector<uint8_t> synchronizeWindow;
    int32_t syncStopPoint = 0;
};

}  // namespace Zelvano::Client::Encryption
