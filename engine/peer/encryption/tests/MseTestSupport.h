#pragma once

// A hand-written peer side of Message Stream Encryption for tests: the test chooses every byte it
// sends, and checks what our side sends against the protocol.

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/client/tests/ConnectionTestSupport.h"
#include "engine/metainfo/InfoHash.h"
#include "engine/peer/encryption/ModuloCalculator.h"
#include "engine/peer/encryption/RC4.h"
#include "platform/crypto/Hash.h"
#include "platform/crypto/Random.h"

namespace MseTest {

using ConnectionTest::Bytes;
using ConnectionTest::RawPeer;
using Zelvano::InfoHash;
using Zelvano::Client::Encryption::ModuloCalculator;
using Zelvano::Client::Encryption::RC4;

inline InfoHash Hash(uint8_t fill) { return InfoHash{std::span<const uint8_t>(std::vector<uint8_t>(20, fill))}; }

inline Bytes Sha1(std::initializer_list<std::span<const uint8_t>> parts) {
    Rivulo::Platform::Sha1 sha;
    for (const auto& part : parts) {
        sha.Append(part);
    }
    const auto digest = sha.Finish();
    return Bytes(digest.begin(), digest.end());
}

inline std::span<const uint8_t> Text(const char* text) {
    return {reinterpret_cast<const uint8_t*>(text), std::strlen(text)};
}

inline void Append(Bytes& to, std::span<const uint8_t> bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// The initiator's side written out by hand, so that the test chooses every byte it sends.
struct ScriptedInitiator {
    RawPeer raw;
    std::array<uint8_t, 20> x{};
    ModuloCalculator::Key ya{};
    ModuloCalculator::Key s{};
    std::unique_ptr<RC4> encryptor;
    std::unique_ptr<RC4> decryptor;

    explicit ScriptedInitiator(RawPeer peer) : raw(std::move(peer)) {
        Rivulo::Platform::RandomBytes(x);
        ya = ModuloCalculator::Calculate(ModuloCalculator::Two(), std::span<const uint8_t>(x));
    }

    // Ya and PadA; then reads Yb and works out the keys.
    bool SendKey(const Bytes& padA) {
        Bytes message(ya.begin(), ya.end());
        Append(message, padA);
        if (!raw.Send(message)) {
            return false;
        }
        const auto yb = raw.Receive(96);
        if (!yb) {
            return false;
        }
        s = ModuloCalculator::Calculate(*yb, std::span<const uint8_t>(x));
        return true;
    }

    // req1, the obfuscated hash and the encrypted offer with its pad and initial payload.
    Bytes Request(const InfoHash& skey, uint8_t provide, const Bytes& padC, const Bytes& ia, bool badVc = false) {
        encryptor = std::make_unique<RC4>(Sha1({Text("keyA"), s, skey.Hash()}));
        decryptor = std::make_unique<RC4>(Sha1({Text("keyB"), s, skey.Hash()}));
        Bytes message = Sha1({Text("req1"), s});
        Bytes req2 = Sha1({Text("req2"), skey.Hash()});
        const Bytes req3 = Sha1({Text("req3"), s});
        for (size_t i = 0; i < 20; ++i) {
            req2[i] ^= req3[i];
        }
        Append(message, req2);
        Bytes tail(8, badVc ? 1 : 0);
        Append(tail, Bytes{0, 0, 0, provide, static_cast<uint8_t>(padC.size() >> 8), static_cast<uint8_t>(padC.size())});
        Append(tail, padC);
        Append(tail, Bytes{static_cast<uint8_t>(ia.size() >> 8), static_cast<uint8_t>(ia.size())});
        Append(tail, ia);
        encryptor->Encrypt(tail);
        Append(message, tail);
        return message;
    }

    // Finds the receiver's VC behind PadB; returns its crypto_select.
    std::optional<uint8_t> ReadAnswer() {
        Bytes vc(8, 0);
        decryptor->Encrypt(vc);
        Bytes window;
        for (int i = 0; i < 512 + 8; ++i) {
            auto byte = raw.Receive(1);
            if (!byte) {
                return std::nullopt;
            }
            window.push_back((*byte)[0]);
            if (window.size() >= 8 && std::equal(vc.begin(), vc.end(), window.end() - 8)) {
                auto rest = raw.Receive(6);
                if (!rest) {
                    return std::nullopt;
                }
                decryptor->Decrypt(*rest);
                const size_t padD = static_cast<size_t>((*rest)[4] << 8 | (*rest)[5]);
                auto pad = raw.Receive(padD);
                if (!pad) {
                    return std::nullopt;
                }
                decryptor->Decrypt(*pad);
                return (*rest)[3];
            }
        }
        return std::nullopt;
    }
};


// What an initiator offered, read by hand on the receiving side: sends Yb, finds req1 behind PadA
// and decrypts the offer. Returns crypto_provide's last byte.
inline std::optional<uint8_t> ReadOffer(RawPeer& raw, const InfoHash& skey) {
    std::array<uint8_t, 20> xb{};
    Rivulo::Platform::RandomBytes(xb);
    const auto yb = ModuloCalculator::Calculate(ModuloCalculator::Two(), std::span<const uint8_t>(xb));
    const auto ya = raw.Receive(96);
    if (!ya || !raw.Send(Bytes(yb.begin(), yb.end()))) {
        return std::nullopt;
    }
    const auto s = ModuloCalculator::Calculate(*ya, std::span<const uint8_t>(xb));
    const Bytes req1 = Sha1({Text("req1"), s});
    Bytes window;
    for (int i = 0; i < 512 + 20; ++i) {
        auto byte = raw.Receive(1);
        if (!byte) {
            return std::nullopt;
        }
        window.push_back((*byte)[0]);
        if (window.size() >= 20 && std::equal(req1.begin(), req1.end(), window.end() - 20)) {
            auto rest = raw.Receive(20 + 14);
            if (!rest) {
                return std::nullopt;
            }
            RC4 decryptor(Sha1({Text("keyA"), s, skey.Hash()}));
            Bytes offer(rest->begin() + 20, rest->end());
            decryptor.Decrypt(offer);
            return offer[11];
        }
    }
    return std::nullopt;
}

}  // namespace MseTest
