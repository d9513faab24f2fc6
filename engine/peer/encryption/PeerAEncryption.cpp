/*
 * Runs the dialling side's steps once the receiver's public key is in. The base class calls
 * doneReceiveY, which derives the secret and sends the request, and later doneSynchronize, when
 * the verification constant has been found. From there each receive names the next step as its
 * callback. RC4 position is shared state, so bytes must be decrypted exactly once and in arrival
 * order.
 */
#include "engine/peer/encryption/PeerAEncryption.h"

#include <algorithm>

#include "engine/peer/encryption/RC4.h"

namespace Zelvano::Client::Encryption {

PeerAEncryption::PeerAEncryption(const InfoHash& infoHash, EncryptionTypes allowedEncryption)
    : EncryptedSocket(allowedEncryption) {
    SKEY = infoHash;
}

void PeerAEncryption::doneReceiveY() {
    S = ModuloCalculator::Calculate(std::span<const uint8_t>(OtherY), std::span<const uint8_t>(X));
    StepThree();
}

void PeerAEncryption::StepThree() {
    // Needs S and SKEY in place. PeerBEncryption passes the two names the other way round, so one
    // side's encryptor matches the other's decryptor.
    CreateCryptors("keyA", "keyB");
    const auto req1 = Hash({Text("req1"), S});
    auto req2 = Hash({Text("req2"), SKEY.Hash()});
    const auto req3 = Hash({Text("req3"), S});
    // The XOR hides the torrent's hash behind one made from S; MatchSKEY on the receiver repeats
    // it for its candidates.
    for (size_t i = 0; i < req2.size(); ++i) {
        req2[i] ^= req3[i];
    }
    PadC = GeneratePad();

    std::vector<uint8_t> message;
    message.reserve(40 + 8 + 4 + 2 + PadC.size() + 2 + InitialPayload.size());
    message.insert(message.end(), req1.begin(), req1.end());
    message.insert(message.end(), req2.begin(), req2.end());
    // The two 20-byte hashes stay outside RC4, so encryption starts at 40. With a 100-byte pad and
    // a 68-byte payload the message is 224 bytes, of which 184 are encrypted.
    const size_t encrypted = message.size();
    message.insert(message.end(), VerificationConstant.begin(), VerificationConstant.end());
    message.insert(message.end(), CryptoProvide.begin(), CryptoProvide.end());
    const auto padLength = Len(PadC.size());
    message.insert(message.end(), padLength.begin(), padLength.end());
    message.insert(message.end(), PadC.begin(), PadC.end());
    const auto payloadLength = Len(InitialPayload.size());
    message.insert(message.end(), payloadLength.begin(), payloadLength.end());
    message.insert(message.end(), InitialPayload.begin(), InitialPayload.end());
    DoEncrypt(message, static_cast<int32_t>(encrypted), static_cast<int32_t>(message.size() - encrypted));
    SendMessage(std::move(message));
    InitialPayload.clear();

    // The receiver's VC as it will arrive: computing it takes the first 8 bytes of the keystream,
    // as reading that VC would.
    Synchronize(DoDecrypt(std::span<const uint8_t>(VerificationConstant)), SyncStopPoint);
}

void PeerAEncryption::doneSynchronize() {
    ReceiveMessage(VerifyBytes, static_cast<int32_t>(VerifyBytes.size()), [this] { gotVerification(); });
}

void PeerAEncryption::gotVerification() {
    DoDecrypt(VerifyBytes, 0, static_cast<int32_t>(VerifyBytes.size()));
    // Bytes 0 to 3 are the receiver's choice, bytes 4 and 5 the length of PadD.
    std::copy(VerifyBytes.begin(), VerifyBytes.begin() + 4, b.begin());
    PadD.assign(static_cast<size_t>(PadLength(std::span<const uint8_t>(VerifyBytes).subspan(4, 2))), 0);
    ReceiveMessage(PadD, static_cast<int32_t>(PadD.size()), [this] { gotPadD(); });
}

void PeerAEncryption::gotPadD() {
    // The pad's content is not used, but decrypting it moves the keystream to where the next bytes
    // begin.
    DoDecrypt(PadD, 0, static_cast<int32_t>(PadD.size()));
    SelectCrypto(b, true);
    CompleteWhenSent();
}

}  // namespace Zelvano::Client::Encryption
