#include "engine/dht/NodeId.h"

#include "engine/metainfo/Exceptions.h"
#include "platform/crypto/Random.h"

namespace Zelvano::Dht {

NodeId::NodeId(std::vector<uint8_t> bytes)
    : value_(std::span<const uint8_t>(bytes)),
      bytes_(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {}

NodeId NodeId::Create() {
    // The system's random source, not a clock-seeded generator: ids must not be guessable, and it
    // is safe to call from any thread.
    return NodeId(Rivulo::Platform::RandomBytes(Length));
}

bool NodeId::Equals(const NodeId& other) const {
    return BigInteger::Compare(value_, other.value_) == BigInteger::Sign::Zero;
}

int NodeId::CompareTo(const NodeId& other) const {
    return static_cast<int>(BigInteger::Compare(value_, other.value_));
}

BEncoding::BEncodedString NodeId::BencodedString() const {
    std::vector<uint8_t> bytes = value_.GetBytes();
    if (bytes.size() < Length) {
        bytes.insert(bytes.begin(), Length - bytes.size(), 0);
    }
    return BEncoding::BEncodedString(std::move(bytes));
}

NodeId& NodeId::Pow(int32_t p) {
    if (p < 0) {
        // A negative power would run as a power of about four billion.
        throw ArgumentOutOfRangeException("p");
    }
    value_ = BigInteger::Pow(value_, static_cast<uint32_t>(p));
    return *this;
}

void NodeId::CheckArguments(const NodeId* first) {
    if (first == nullptr) {
        throw ArgumentNullException("first");
    }
}

void NodeId::CheckArguments(const NodeId* first, const NodeId* second) {
    CheckArguments(first);
    if (second == nullptr) {
        throw ArgumentNullException("second");
    }
}

}  // namespace Zelvano::Dht
