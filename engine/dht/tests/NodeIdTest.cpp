/*
 * Checks NodeId as a number and as the 20 bytes it came from. An id made from bytes, a string or
 * an info hash reads them as one big-endian number and also keeps the array, while a computed id
 * has only its number. Comparison, hashing and arithmetic work on the number, so the same value
 * made in two ways is equal. The bencoded form turns the number back into bytes and pads it to the
 * full length.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/dht/NodeId.h"
#include "engine/metainfo/BEncodedString.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InfoHash.h"
#include "engine/peer/encryption/NumericErrors.h"

using Zelvano::InfoHash;
using Zelvano::BEncoding::BEncodedString;
using Zelvano::Dht::BigInteger;
using Zelvano::Dht::NodeId;
using Bytes = std::vector<uint8_t>;

namespace {

// 20 bytes, all zero but the last `tail` bytes (written last-first).
Bytes Id(std::initializer_list<uint8_t> tail, uint8_t first = 0) {
    // The tail fills the end of the array: {0x01, 0x02} lands in bytes 18 and 19, which makes the
    // number 258.
    Bytes out(20, 0);
    std::copy(tail.begin(), tail.end(), out.end() - static_cast<std::ptrdiff_t>(tail.size()));
    // Takes the larger value, so the default of 0 leaves a byte set by a full-length tail alone.
    out[0] = std::max(out[0], first);
    return out;
}

Bytes BytesOf(const BEncodedString& s) {
    return Bytes(s.Span().begin(), s.Span().end());
}

}  // namespace

namespace Zelvano::Dht {
// GoogleTest finds this through argument-dependent lookup, so it has to sit in the namespace of
// NodeId; failures then print the number.
void PrintTo(const NodeId& id, std::ostream* out) {
    *out << id.ToString();
}
}  // namespace Zelvano::Dht

TEST(NodeId, KeepsTheBytesItWasMadeFrom) {
    Bytes bytes(20);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The largest value is 19 * 13 + 1 = 248, so nothing wraps, and each byte differs from the
        // others and from zero.
        bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    const NodeId id(bytes);
    ASSERT_NE(id.Bytes(), nullptr);
    EXPECT_EQ(*id.Bytes(), bytes);
    const NodeId copy = id;
    EXPECT_EQ(copy.Bytes(), id.Bytes());  // copies share one array

    // Results of operations carry no array, even where the value equals that of an id that has
    // one. Callers must expect null from Bytes().
    EXPECT_EQ(id.Xor(copy).Bytes(), nullptr);
    EXPECT_EQ((id + NodeId(1)).Bytes(), nullptr);
    EXPECT_EQ(NodeId(BigInteger(5u)).Bytes(), nullptr);

    const NodeId fromString{BEncodedString(bytes)};
    EXPECT_EQ(*fromString.Bytes(), bytes);
    EXPECT_EQ(fromString, id);
    const NodeId fromHash{InfoHash(bytes)};
    EXPECT_EQ(*fromHash.Bytes(), bytes);
    EXPECT_EQ(fromHash, id);
}

TEST(NodeId, EqualityAndHash) {
    const Bytes bytes = Id({0x12, 0x34, 0x56}, 0x80);
    const NodeId a(bytes);
    const NodeId b(bytes);
    EXPECT_TRUE(a.Equals(b));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_EQ(a.GetHashCode(), b.GetHashCode());
    EXPECT_EQ(std::hash<NodeId>{}(a), std::hash<NodeId>{}(b));

    const NodeId other(Id({0x12, 0x34, 0x57}, 0x80));
    EXPECT_FALSE(a.Equals(other));
    EXPECT_TRUE(a != other);
    EXPECT_FALSE(a.Equals(static_cast<const NodeId*>(nullptr)));

    // The set needs hash and equality to agree: a and b collapse into one entry, which leaves two.
    std::unordered_set<NodeId> set = {a, b, other};
    EXPECT_EQ(set.size(), 2u);

    // Same value made differently.
    EXPECT_EQ(NodeId(Id({7})), NodeId(7));
    // A negative int is taken by its 32-bit pattern, so -1 becomes 4294967295 and not a negative
    // id.
    EXPECT_EQ(NodeId(-1), NodeId(BigInteger(0xFFFFFFFFu)));
}

TEST(NodeId, OrdersAsBigEndianNumbers) {
    const NodeId zero(Bytes(20, 0));
    const NodeId one(Id({1}));
    const NodeId two(Id({2}));
    // 80 00... and 7F FF... are neighbouring numbers on either side of the top bit. Reading the
    // bytes as signed would turn their order round.
    Bytes high(20, 0);
    high[0] = 0x80;
    Bytes below(20, 0xFF);
    below[0] = 0x7F;

    EXPECT_LT(one, two);
    EXPECT_GT(one, zero);
    EXPECT_GT(NodeId(high), NodeId(below));
    EXPECT_LE(one, one);
    EXPECT_GE(two, one);
    EXPECT_EQ(one.CompareTo(two), -1);
    EXPECT_EQ(two.CompareTo(one), 1);
    EXPECT_EQ(one.CompareTo(NodeId(1)), 0);
    // An absent id orders before any present one.
    EXPECT_EQ(one.CompareTo(nullptr), 1);

    std::vector<NodeId> ids = {NodeId(high), two, zero, NodeId(below), one};
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<NodeId>{zero, one, two, NodeId(below), NodeId(high)}));
}

TEST(NodeId, XorDistance) {
    const NodeId a(Id({0xF0, 0x0F}, 0xAA));
    const NodeId b(Id({0x0F, 0x0F}, 0x55));
    const NodeId self = a.Xor(a);
    EXPECT_EQ(self, NodeId(0));
    EXPECT_EQ(self.ToString(), "0");
    // Byte by byte: AA ^ 55 = FF at the front, then F0 ^ 0F = FF and 0F ^ 0F = 00 at the end.
    EXPECT_EQ(a.Xor(b), NodeId(Id({0xFF, 0x00}, 0xFF)));
    EXPECT_EQ(a.Xor(b), b.Xor(a));
    // The distance to the nearer of two ids is the smaller one.
    const NodeId target(Id({0xF0, 0x00}, 0xAA));
    // The distance to a is only 0F in the last byte, 15 in all, while b already differs in the
    // first byte.
    EXPECT_LT(target.Xor(a), target.Xor(b));
}

TEST(NodeId, BencodedFormIsPaddedToTwentyBytes) {
    const NodeId small(Id({0x01, 0x02}));
    const BEncodedString s = small.BencodedString();
    EXPECT_EQ(BytesOf(s), Id({0x01, 0x02}));
    const auto encoded = s.Encode();
    EXPECT_EQ(std::string(encoded.begin(), encoded.begin() + 3), "20:");
    // Three bytes of "20:" and twenty of content; leading zeros count, or the other side would see
    // a short id.
    EXPECT_EQ(encoded.size(), 23u);

    EXPECT_EQ(BytesOf(NodeId(0).BencodedString()), Bytes(20, 0));
    EXPECT_EQ(NodeId(NodeId(0).BencodedString()), NodeId(0));

    // A value past 160 bits keeps its own length.
    const NodeId max(Bytes(20, 0xFF));
    Bytes shifted(20, 0xFF);
    shifted.push_back(0);
    // Multiplying by 256 shifts the number up one byte, which gives 21 bytes: twenty FF and a
    // zero. Padding only lengthens, it never cuts.
    EXPECT_EQ(BytesOf((max * NodeId(256)).BencodedString()), shifted);
}

TEST(NodeId, Arithmetic) {
    const NodeId a(Id({0x01, 0x00, 0x00}));  // 65536
    const NodeId b(300);
    EXPECT_EQ(a + b, NodeId(65836));
    EXPECT_EQ(a - b, NodeId(65236));
    EXPECT_EQ(a * b, NodeId(19660800));
    // 218 * 300 = 65400, which leaves the remainder 136 checked next.
    EXPECT_EQ(a / b, NodeId(218));
    EXPECT_EQ(a % b, NodeId(136));
    // Negation leaves the value as it is, since an id is never negative.
    EXPECT_EQ(-a, a);
    EXPECT_EQ(a - a, NodeId(0));

    try {
        (void)(b - a);
        ADD_FAILURE() << "negative result";
    } catch (const Zelvano::ArithmeticException& e) {
        EXPECT_EQ(std::string(e.what()), "Operation would return a negative value");
    }
    EXPECT_THROW((void)(a / NodeId(0)), Zelvano::DivideByZeroException);
    EXPECT_THROW((void)(a % NodeId(0)), Zelvano::DivideByZeroException);

    // The midpoint of a bucket's range.
    const NodeId low(0);
    const NodeId high(Bytes(20, 0xFF));
    Bytes mid(20, 0xFF);
    mid[0] = 0x7F;
    // The range sums to 2^160 - 1, which is odd; halving rounds down to 7F FF... FF.
    EXPECT_EQ((low + high) / NodeId(2), NodeId(mid));
}

TEST(NodeId, PowReplacesTheValueInPlace) {
    const Bytes bytes = Id({3});
    NodeId id(bytes);
    NodeId& same = id.Pow(2);
    EXPECT_EQ(&same, &id);
    EXPECT_EQ(id, NodeId(27));  // 3 to the power 2 + 1
    // Pow changes the number only; Bytes() still shows the array the id was made from.
    EXPECT_EQ(*id.Bytes(), bytes);
    EXPECT_THROW(id.Pow(-1), Zelvano::ArgumentOutOfRangeException);
    // The exponent is refused before anything is changed, so the earlier result survives.
    EXPECT_EQ(id, NodeId(27));
}

TEST(NodeId, AbsentOperands) {
    const NodeId a(1);
    const NodeId b(2);
    EXPECT_NO_THROW(NodeId::CheckArguments(&a, &b));
    struct Case {
        const NodeId* first;
        const NodeId* second;
        const char* param;
    };
    // The first argument is checked first: with both missing, the exception names "first".
    const std::vector<Case> cases = {
        {nullptr, &b, "first"}, {&a, nullptr, "second"}, {nullptr, nullptr, "first"}};
    for (const auto& c : cases) {
        try {
            NodeId::CheckArguments(c.first, c.second);
            ADD_FAILURE() << c.param;
        } catch (const Zelvano::ArgumentNullException& e) {
            EXPECT_EQ(e.ParamName(), c.param);
        }
    }
    EXPECT_THROW(NodeId::CheckArguments(nullptr), Zelvano::ArgumentNullException);

    const std::optional<NodeId> none;
    const std::optional<NodeId> alsoNone;
    const std::optional<NodeId> some = a;
    // Two empty optionals are equal, and an empty one differs from any value, as std::optional
    // defines it.
    EXPECT_TRUE(none == alsoNone);
    EXPECT_FALSE(none != alsoNone);
    EXPECT_FALSE(none == some);
    EXPECT_TRUE(some != none);
}

TEST(NodeId, CreateDrawsRandomIds) {
    const NodeId a = NodeId::Create();
    const NodeId b = NodeId::Create();
    ASSERT_NE(a.Bytes(), nullptr);
    ASSERT_NE(b.Bytes(), nullptr);
    EXPECT_EQ(a.Bytes()->size(), 20u);
    EXPECT_EQ(b.Bytes()->size(), 20u);
    // Two draws of 160 random bits may be expected to differ; a match would point to a source that
    // repeats itself.
    EXPECT_NE(a, b);
    EXPECT_EQ(NodeId(*a.Bytes()), a);
}
