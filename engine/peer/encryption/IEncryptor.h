#pragma once

// One Message Stream Encryption handshake over a connection: when it completes, the transformers
// the stream uses from then on, and the initiator's initial payload (on the receiving side).

#include <any>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/AsyncResult.h"

namespace Zelvano::Client::Connections {
class IConnection;
}

namespace Zelvano::Client::Encryption {

class IEncryption;

class IEncryptor {
public:
    virtual ~IEncryptor() = default;

    // Bytes the initiator sends as its initial payload (IA), behind the handshake.
    virtual void AddPayload(std::span<const uint8_t> buffer) = 0;
    virtual void AddPayload(std::span<const uint8_t> buffer, int32_t offset, int32_t count) = 0;
    // The IA the initiator sent (receiving side; empty otherwise).
    virtual const std::vector<uint8_t>& InitialData() const = 0;

    virtual std::shared_ptr<Common::IAsyncResult> BeginHandshake(std::shared_ptr<Connections::IConnection> socket,
                                                                 Common::AsyncCallback callback, std::any state) = 0;
    // initialBuffer[offset, offset + count) are the first bytes of the peer's stream, already read.
    virtual std::shared_ptr<Common::IAsyncResult> BeginHandshake(std::shared_ptr<Connections::IConnection> socket,
                                                                 std::span<const uint8_t> initialBuffer,
                                                                 int32_t offset, int32_t count,
                                                                 Common::AsyncCallback callback, std::any state) = 0;
    // Throws the handshake's failure.
    virtual void EndHandshake(const std::shared_ptr<Common::IAsyncResult>& result) = 0;

    virtual std::shared_ptr<IEncryption> Encryptor() const = 0;
    virtual std::shared_ptr<IEncryption> Decryptor() const = 0;
};

}  // namespace Zelvano::Client::Encryption
