#pragma once

// The receiver's side of Message Stream Encryption (the peer dialled us): sends Yb and a pad, reads
// Ya (the first bytes usually already read while looking for a plain handshake), finds the
// initiator's req1 hash, learns which torrent it wants, reads its offer, pad and initial payload,
// and answers with its choice. Make it with std::make_shared.

#include <array>
#include <vector>

#include "engine/peer/encryption/EncryptedSocket.h"

namespace Zelvano::Client::Encryption {

class PeerBEncryption final : public EncryptedSocket {
public:
    // Stop point of the search for req1: Ya, the longest pad, the 20-byte hash.
    static constexpr int32_t SyncStopPoint = 96 + 512 + 20;

    PeerBEncryption(std::vector<InfoHash> possibleSKEYs, EncryptionTypes allowedEncryption);

    // The torrent the initiator asked for, once the handshake has got that far.
    const InfoHash& ChosenSKey() const noexcept { return SKEY; }

protected:
    void doneReceiveY() override;
    void doneSynchronize() override;

private:
    void gotVerification();
    void gotPadC();
    void gotInitialPayload();
    void StepFour();
    bool MatchSKEY(std::span<const uint8_t> torrentHash);

    std::vector<InfoHash> possibleSKEYs;
    std::array<uint8_t, 34> VerifyBytes{};
    std::array<uint8_t, 4> b{};
};

}  // namespace Zelvano::Client::Encryption
