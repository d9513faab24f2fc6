#include "engine/dht/TokenManager.h"

#include <algorithm>

#include "engine/metainfo/Exceptions.h"
#include "platform/crypto/Random.h"

namespace Zelvano::Dht {

TokenManager::TokenManager(Rivulo::Platform::IClock& clock) : clock_(&clock), lastSecretGeneration_(clock.WallNow()) {
    Rivulo::Platform::RandomBytes(secret_);
    Rivulo::Platform::RandomBytes(previousSecret_);
}

void TokenManager::SetTimeout(Duration value) {
    if (value <= Duration::zero()) {
        throw ArgumentOutOfRangeException("value");
    }
    timeout_ = value;
}

void TokenManager::RotateIfDue() {
    const WallTime now = clock_->WallNow();
    if (now <= lastSecretGeneration_ + timeout_) {
        if (now < lastSecretGeneration_) {
            // The wall clock went back: start the period again rather than keep a secret for longer.
            lastSecretGeneration_ = now;
        }
        return;
    }
    // Periods that ended strictly before now; the period boundary itself still belongs to the old one.
    const auto periods = (now - lastSecretGeneration_ - Duration(1)) / timeout_;
    if (periods == 1) {
        previousSecret_ = secret_;
    } else {
        // Two or more periods passed: the old secret is older than any token may be.
        Rivulo::Platform::RandomBytes(previousSecret_);
    }
    Rivulo::Platform::RandomBytes(secret_);
    lastSecretGeneration_ += timeout_ * periods;
}

BEncoding::BEncodedString TokenManager::GetToken(const Node& node, const Secret& secret) {
    uint8_t compact[Node::CompactPortLength];
    node.CompactPort(compact, 0);
    sha1_.Append(std::span<const uint8_t>(compact));
    sha1_.Append(std::span<const uint8_t>(secret));
    const auto digest = sha1_.Finish();
    return BEncoding::BEncodedString(std::span<const uint8_t>(digest));
}

BEncoding::BEncodedString TokenManager::GenerateToken(const Node& node) {
    RotateIfDue();
    return GetToken(node, secret_);
}

bool TokenManager::VerifyToken(const Node& node, const BEncoding::BEncodedString& token) {
    RotateIfDue();
    if (token.Span().size() != Rivulo::Platform::Sha1::Digest().size()) {
        return false;
    }
    return GetToken(node, secret_) == token || GetToken(node, previousSecret_) == token;
}

}  // namespace Zelvano::Dht
