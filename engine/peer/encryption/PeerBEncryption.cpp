/*
 * Runs the answering side's steps once the initiator's public key is in. It derives the secret,
 * searches the stream for the req1 hash, identifies the torrent, and then reads offer, pad and
 * payload through a chain of receive callbacks ending in StepFour. The ciphers depend on the
 * torrent found, so nothing can be decrypted before MatchSKEY succeeds.
 */
#include "engine/peer/encryption/PeerBEncryption.h"

#include <algorithm>
#include <utility>

#include "engine/peer/encryption/EncryptionException.h"
#include "engine/peer/encryption/RC4.h"

namespace Zelvano::Client::Encryption {

PeerBEncryption::PeerBEncryption(std::vector<InfoHash> keys, EncryptionTypes allowedEncryption)
    : EncryptedSocket(allowedEncryption), possibleSKEYs(std::move(keys)) {}

void PeerBEncryption::doneReceiveY() {
    S = ModuloCalculator::Calculate(std::span<const uint8_t>(OtherY), std::span<const uint8_t>(X));
    const auto req1 = Hash({Text("req1"), S});
    // The pad after the initiator's key has no announced length, so the hash, which both sides can
    // compute from S, marks where it ends.
    Synchronize(std::vector<uint8_t>(req1.begin(), req1.end()), SyncStopPoint);
}

void PeerBEncryption::doneSynchronize() {
    ReceiveMessage(VerifyBytes, static_cast<int32_t>(VerifyBytes.size()), [this] { gotVerification(); });
}

// Rebuilds the initiator's XORed hash for the candidates in turn and stores the first match in
// SKEY. An empty list or no match returns false and leaves SKEY alone. torrentHash must hold at
// least 20 bytes.
bool PeerBEncryption::MatchSKEY(std::span<const uint8_t> torrentHash) {
    const auto req3 = Hash({Text("req3"), S});
    for (const InfoHash& candidate : possibleSKEYs) {
        auto req2 = Hash({Text("req2"), candidate.Hash()});
        for (size_t i = 0; i < req2.size(); ++i) {
            req2[i] ^= req3[i];
        }
        if (std::equal(req2.begin(), req2.end(), torrentHash.begin())) {
            SKEY = candidate;
            return true;
        }
    }
    return false;
}

void PeerBEncryption::gotVerification() {
    const std::span<uint8_t> bytes(VerifyBytes);
    if (!MatchSKEY(bytes.first(20))) {
        throw EncryptionException("No valid SKey found");
    }
    CreateCryptors("keyB", "keyA");
    // The first 20 bytes were sent unencrypted and must not use up keystream. The other 14 are the
    // constant (8), the offer (4) and the pad length (2).
    DoDecrypt(bytes, 20, 14);
    // A mismatch means that the keys differ or the stream is out of step, so later lengths would
    // be meaningless.
    if (!std::equal(VerificationConstant.begin(), VerificationConstant.end(), bytes.begin() + 20)) {
        throw EncryptionException("Verification constant was invalid");
    }
    std::copy(bytes.begin() + 28, bytes.begin() + 32, b.begin());
    // PadC, then the two length bytes of the initial payload.
    PadC.assign(static_cast<size_t>(PadLength(bytes.subspan(32, 2))) + 2, 0);
    ReceiveMessage(PadC, static_cast<int32_t>(PadC.size()), [this] { gotPadC(); });
}

void PeerBEncryption::gotPadC() {
    DoDecrypt(PadC, 0, static_cast<int32_t>(PadC.size()));
    // PadC was sized two bytes over the pad, so last(2) exists even for an empty pad. A 16-byte
    // pad gives 18 bytes, with the payload length at 16 and 17.
    RemoteInitialPayload.assign(static_cast<size_t>(DeLen(std::span<const uint8_t>(PadC).last(2))), 0);
    ReceiveMessage(RemoteInitialPayload, static_cast<int32_t>(RemoteInitialPayload.size()),
                   [this] { gotInitialPayload(); });
}

void PeerBEncryption::gotInitialPayload() {
    DoDecrypt(RemoteInitialPayload, 0, static_cast<int32_t>(RemoteInitialPayload.size()));
    StepFour();
}

void PeerBEncryption::StepFour() {
    PadD = GeneratePad();
    // Comes before CryptoSelect is copied into the reply. The second call, with true, waits until
    // the reply has been encrypted with the handshake cipher.
    SelectCrypto(b, false);
    std::vector<uint8_t> message;
    message.reserve(8 + 4 + 2 + PadD.size());
    message.insert(message.end(), VerificationConstant.begin(), VerificationConstant.end());
    message.insert(message.end(), CryptoSelect.begin(), CryptoSelect.end());
    const auto padLength = Len(PadD.size());
    message.insert(message.end(), padLength.begin(), padLength.end());
    message.insert(message.end(), PadD.begin(), PadD.end());
    // Unlike the initiator's request, the whole reply is encrypted: a 100-byte pad makes 114 bytes
    // from offset 0.
    DoEncrypt(message, 0, static_cast<int32_t>(message.size()));
    SendMessage(std::move(message));
    SelectCrypto(b, true);
    CompleteWhenSent();
}

}  // namespace Zelvano::Client::Encryption
