#pragma once

// A 160-bit identifier of the DHT's key space: a node's id, a search target or an info hash. The
// value orders identifiers as big-endian numbers and combines them by XOR into distances; the bytes
// an identifier was made from are kept so that it can be written back into messages unchanged.
//
// An absent identifier is a null pointer (or an empty optional): the members that define what an
// absent operand means take pointers.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/metainfo/BEncodedString.h"
#include "engine/metainfo/InfoHash.h"
#include "engine/peer/encryption/BigInteger.h"

namespace Zelvano::Dht {

class NodeId {
public:
    static constexpr size_t Length = 20;

    // The value read big-endian from the bytes, which are kept (copies of this id share them).
    explicit NodeId(std::vector<uint8_t> bytes);
    explicit NodeId(std::span<const uint8_t> bytes)
        : NodeId(std::vector<uint8_t>(bytes.begin(), bytes.end())) {}
    // The "id", "target" and "info_hash" values of messages.
    explicit NodeId(const BEncoding::BEncodedString& value) : NodeId(value.Span()) {}
    explicit NodeId(const InfoHash& infoHash) : NodeId(std::span<const uint8_t>(infoHash.Hash())) {}
    // A value only: no bytes.
    explicit NodeId(BigInteger value) : value_(std::move(value)) {}
    // The integer's bits taken as one unsigned word; no bytes.
    NodeId(int32_t value) : value_(static_cast<uint32_t>(value)) {}  // NOLINT(google-explicit-constructor)

    // 20 bytes from the system's random source.
    static NodeId Create();

    // The bytes this id was made from, or null for one made from a number.
    const std::vector<uint8_t>* Bytes() const noexcept { return bytes_.get(); }

    bool Equals(const NodeId& other) const;
    // False for an absent id.
    bool Equals(const NodeId* other) const { return other != nullptr && Equals(*other); }
    int32_t GetHashCode() const { return value_.GetHashCode(); }
    // The value in decimal.
    std::string ToString() const { return value_.ToString(); }

    // -1, 0 or 1 as this value is smaller than, equal to or larger than the other's.
    int CompareTo(const NodeId& other) const;
    // 1 for an absent id.
    int CompareTo(const NodeId* other) const { return other == nullptr ? 1 : CompareTo(*other); }

    // The distance between two ids (over the smaller of the two values' word arrays); no bytes.
    NodeId Xor(const NodeId& right) const { return NodeId(BigInteger::Xor(value_, right.value_)); }
    // The value's big-endian bytes, left-padded with zeros to 20 bytes (a longer value keeps its
    // minimal length).
    BEncoding::BEncodedString BencodedString() const;

    // Replaces the value by value^(p + 1) and returns this id; the bytes stay as they were. A negative p
    // throws ArgumentOutOfRangeException.
    NodeId& Pow(int32_t p);

    // ArgumentNullException naming "first" (then "second") for an absent operand.
    static void CheckArguments(const NodeId* first);
    static void CheckArguments(const NodeId* first, const NodeId* second);

    friend NodeId operator+(const NodeId& a, const NodeId& b) { return NodeId(a.value_ + b.value_); }
    friend NodeId operator-(const NodeId& a, const NodeId& b) { return NodeId(a.value_ - b.value_); }
    friend NodeId operator*(const NodeId& a, const NodeId& b) { return NodeId(a.value_ * b.value_); }
    friend NodeId operator/(const NodeId& a, const NodeId& b) { return NodeId(a.value_ / b.value_); }
    friend NodeId operator%(const NodeId& a, const NodeId& b) { return NodeId(a.value_ % b.value_); }
    // Ids have no sign: the same value.
    friend NodeId operator-(const NodeId& a) { return NodeId(a.value_); }

    friend bool operator==(const NodeId& a, const NodeId& b) { return &a == &b || a.Equals(b); }
    friend std::strong_ordering operator<=>(const NodeId& a, const NodeId& b) {
        return a.value_ <=> b.value_;
    }

private:
    BigInteger value_;
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

}  // namespace Zelvano::Dht

template <>
struct std::hash<Zelvano::Dht::NodeId> {
    size_t operator()(const Zelvano::Dht::NodeId& id) const noexcept {
        return static_cast<uint32_t>(id.GetHashCode());
    }
};
