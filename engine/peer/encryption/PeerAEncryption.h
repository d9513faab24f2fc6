#pragma once

// The initiator's side of Message Stream Encryption (it dialled the peer): sends Ya and a pad,
// reads Yb, sends the obfuscated torrent hash and its offer, then finds the receiver's encrypted
// verification constant and reads its choice and pad. Make it with std::make_shared.

#include <array>
#include <vector>

#include "engine/peer/encryption/EncryptedSocket.h"

namespace Zelvano::Client::Encryption {

class PeerAEncryption final : public EncryptedSocket {
public:
    // Stop point of the search for the receiver's verification constant: Yb, the longest pad, VC.
    static constexpr int32_t SyncStopPoint = 96 + 512 + 8;

    PeerAEncryption(const InfoHash& infoHash, EncryptionTypes allowedEncryption);

protected:
    void doneReceiveY() override;
    void doneSynchronize() override;

private:
    void StepThree();
    void gotVerification();
    void gotPadD();

    std::array<uint8_t, 6> VerifyBytes{};
    std::array<uint8_t, 4> b{};
};

}  // namespace Zelvano::Client::Encryption
