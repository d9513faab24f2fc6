#pragma once

// The tokens that guard announce_peer: SHA-1 over a node's compact address and port and a secret
// that rotates every Timeout. A token verifies against the current and the previous secret, so it
// lives between one and two periods (5 to 10 minutes by default). Used on the DHT loop only.

#include <array>
#include <chrono>
#include <cstdint>

#include "engine/dht/Node.h"
#include "engine/metainfo/BEncodedString.h"
#include "platform/core/Clock.h"
#include "platform/crypto/Hash.h"

namespace Zelvano::Dht {

class TokenManager {
public:
    using WallTime = Rivulo::Platform::IClock::WallTime;
    using Duration = std::chrono::system_clock::duration;
    using Secret = std::array<uint8_t, 10>;

    static constexpr std::chrono::minutes DefaultTimeout{5};

    explicit TokenManager(Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());

    Duration Timeout() const noexcept { return timeout_; }
    // A period of zero or less is ArgumentOutOfRangeException ("value").
    void SetTimeout(Duration value);
    WallTime LastSecretGeneration() const noexcept { return lastSecretGeneration_; }

    // The token for the node's address and port under the current secret.
    BEncoding::BEncodedString GenerateToken(const Node& node);
    // True when the token is one this manager issued to the node's address and port within the
    // current or the previous period.
    bool VerifyToken(const Node& node, const BEncoding::BEncodedString& token);

private:
    // One rotation per whole period elapsed since the last one (at most two are needed).
    void RotateIfDue();
    BEncoding::BEncodedString GetToken(const Node& node, const Secret& secret);

    Rivulo::Platform::IClock* clock_;
    Duration timeout_ = DefaultTimeout;
    WallTime lastSecretGeneration_;
    Secret secret_{};
    Secret previousSecret_{};
    Rivulo::Platform::Sha1 sha1_;
};

}  // namespace Zelvano::Dht
