/*
 * Checks a fixed-length bit field against slow, plain models. RandomBits makes a
 * std::vector<bool>, a field is built from it, the same operation is applied to both, and
 * ExpectMatches compares length, count, single bits and packed bytes; ReferenceFind is the model
 * for searches. The last test builds on the earlier ones: it takes whole-field operations as its
 * reference for the windowed and one-pass forms, so when both fail, start with the whole-field
 * test. Random data comes from fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/metainfo/BitField.h"
#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Common {
namespace {

// Lengths on and off the 8- and 32-bit boundaries.
const int kLengths[] = {0, 1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 100, 1000};

// percentSet is compared with a draw from 0 to 99, so 0 gives no set bits and 100 gives nothing
// but set bits. The standard fixes the output of mt19937 for a seed, so the same bits come back on
// each platform.
std::vector<bool> RandomBits(int length, uint32_t seed, int percentSet = 50) {
    std::mt19937 rng(seed);
    std::vector<bool> bits(static_cast<size_t>(length));
    // vector<bool> hands out temporary proxies, which a plain auto& would not bind to.
    for (auto&& bit : bits) {
        bit = static_cast<int>(rng() % 100) < percentSet;
    }
    return bits;
}

int Count(const std::vector<bool>& bits) {
    int n = 0;
    for (bool b : bits) {
        n += b ? 1 : 0;
    }
    return n;
}

// The field's bits, its count and its packed bytes all agree with the model.
void ExpectMatches(const BitField& field, const std::vector<bool>& model) {
    // An ASSERT here leaves this helper but not the test that called it. Stopping is needed
    // because the loops below index the field by the model's size.
    ASSERT_EQ(field.Length(), static_cast<int>(model.size()));
    EXPECT_EQ(field.TrueCount(), Count(model));
    for (size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(field.Get(static_cast<int>(i)), model[i]) << "bit " << i;
    }
    auto bytes = field.ToByteArray();
    ASSERT_EQ(bytes.size(), (model.size() + 7) / 8);
    // Runs over whole bytes, past the last real bit: 33 bits pack into 5 bytes, and positions 33
    // to 39 must read as zero. The size test comes first in the comparison so that the model is
    // not indexed there.
    for (size_t i = 0; i < bytes.size() * 8; ++i) {
        // Bit 0 is the top bit of its byte. For i = 9 this takes byte 1 and shifts by 6, picking
        // out 0x40.
        bool packed = (bytes[i / 8] >> (7 - i % 8)) & 1;
        EXPECT_EQ(packed, i < model.size() && model[i]) << "packed bit " << i;  // spare bits clear
    }
}

TEST(BitField, WholeFieldOperationsMatchABitByBitModel) {
    for (int length : kLengths) {
        SCOPED_TRACE(length);
        auto a = RandomBits(length, 1), b = RandomBits(length, 2);
        std::vector<bool> result(a.size());

        // Fills "result" in place, so each call must come before the ExpectMatches that reads it.
        auto apply = [&](auto op) {
            for (size_t i = 0; i < a.size(); ++i) {
                result[i] = op(a[i], b[i]);
            }
        };
        apply([](bool x, bool y) { return x && y; });
        // The operations change the field they are called on and return it, so each check starts
        // from a fresh BitField(a).
        ExpectMatches(BitField(a).And(BitField(b)), result);
        apply([](bool x, bool y) { return x || y; });
        ExpectMatches(BitField(a).Or(BitField(b)), result);
        apply([](bool x, bool y) { return x != y; });
        ExpectMatches(BitField(a).Xor(BitField(b)), result);
        // NAnd here means a and not b, not the usual "not (a and b)": two clear bits give a clear
        // bit, where the usual operation would give a set one.
        apply([](bool x, bool y) { return x && !y; });
        ExpectMatches(BitField(a).NAnd(BitField(b)), result);
        apply([](bool x, bool) { return !x; });
        ExpectMatches(BitField(a).Not(), result);

        BitField field(length);
        ExpectMatches(field.SetAll(true), std::vector<bool>(a.size(), true));
        EXPECT_TRUE(field.AllTrue());
        ExpectMatches(field.SetAll(false), std::vector<bool>(a.size(), false));
        EXPECT_TRUE(field.AllFalse());
        // The field is all false at this point, so the bits found afterwards can only have come
        // from b.
        ExpectMatches(field.From(BitField(b)), b);
        ExpectMatches(field.Clone(), b);
        // Not of all-true stays clear in the spare bits, and back again.
        ExpectMatches(BitField(length).Not(), std::vector<bool>(a.size(), true));
        // With itself.
        BitField self(a);
        // And and Or with itself leave the field equal to a, so the next check can go on using it.
        ExpectMatches(self.And(self), a);
        ExpectMatches(self.Or(self), a);
        ExpectMatches(self.Xor(self), std::vector<bool>(a.size(), false));
        // Xor has just cleared the field. Without loading a again, NAnd would start from zeros and
        // pass whatever it did.
        self = BitField(a);
        ExpectMatches(self.NAnd(self), std::vector<bool>(a.size(), false));
    }
}

TEST(BitField, PacksAndLoadsMostSignificantBitFirst) {
    for (int length : kLengths) {
        SCOPED_TRACE(length);
        auto bits = RandomBits(length, 7);
        BitField field(bits);
        auto bytes = field.ToByteArray();
        ExpectMatches(BitField(bytes, length), bits);

        // At an offset, in a bigger buffer.
        std::vector<uint8_t> buffer(bytes.size() + 5, 0xEE);
        // The packed bytes go to indices 3 up to 2 + bytes.size(). The 0xEE bytes just before and
        // just after them must survive.
        field.ToByteArray(buffer, 3);
        EXPECT_EQ(buffer[2], 0xEE);
        EXPECT_EQ(buffer[3 + bytes.size()], 0xEE);
        BitField loaded(length);
        loaded.FromArray(buffer, 3);
        EXPECT_TRUE(loaded.Equals(field));
    }
    // Bit 0 is the top bit of byte 0; bit 32 the top bit of the fifth byte.
    BitField b33(33);
    // The 33rd bit opens a second 32-bit word, yet only one byte of that word appears in the
    // packed form.
    b33.Set(32, true);
    EXPECT_EQ(b33.ToByteArray(), (std::vector<uint8_t>{0, 0, 0, 0, 0x80}));
    BitField b10(10);
    // Bit 9 is the second bit of byte 1, hence 0x40.
    b10.Set(0, true).Set(9, true);
    EXPECT_EQ(b10.ToByteArray(), (std::vector<uint8_t>{0x80, 0x40}));
}

TEST(BitField, SpareBitsSetByAPeerAreCleared) {
    std::vector<uint8_t> all{0xFF, 0xFF};
    BitField field(all, 10);
    // Ten bits in two bytes leave six spare. Counting those as well would give 16, and AllTrue
    // could no longer hold for a full field.
    EXPECT_EQ(field.TrueCount(), 10);
    EXPECT_TRUE(field.AllTrue());
    // 0xC0 keeps bits 8 and 9 and drops the other six.
    EXPECT_EQ(field.ToByteArray(), (std::vector<uint8_t>{0xFF, 0xC0}));
    // Extra bytes past LengthInBytes are not read.
    std::vector<uint8_t> longer{0x01, 0xFF, 0xFF};
    EXPECT_EQ(BitField(longer, 8).TrueCount(), 1);
    // 33 bits from five bytes of ones: only bit 32 of the last byte counts.
    std::vector<uint8_t> five(5, 0xFF);
    EXPECT_EQ(BitField(five, 33).TrueCount(), 33);
}

// The smallest index in [start, min(end, length - 1)] holding `value`, or -1.
int ReferenceFind(const std::vector<bool>& bits, int start, int end, bool value) {
    // An end past the last bit is pulled back to it. A start beyond the end leaves the loop
    // without a turn and gives -1, also for an empty field.
    int last = std::min(end, static_cast<int>(bits.size()) - 1);
    for (int i = start; i <= last; ++i) {
        if (bits[static_cast<size_t>(i)] == value) {
            return i;
        }
    }
    return -1;
}

TEST(BitField, WindowedSearchesMatchALinearScan) {
    for (int length : kLengths) {
        for (int percent : {0, 3, 50, 97, 100}) {
            auto bits = RandomBits(length, static_cast<uint32_t>(length * 100 + percent), percent);
            BitField field(bits);
            EXPECT_EQ(field.FirstTrue(), ReferenceFind(bits, 0, length, true));
            EXPECT_EQ(field.FirstFalse(), ReferenceFind(bits, 0, length, false));
            // The points lie on and beside the word edges at 32 and 64, and around the end of the
            // field, where a mask or a word index is easily off by one.
            std::vector<int> points{0, 1, 5, 30, 31, 32, 33, 63, 64, 65, length - 2, length - 1, length, length + 3};
            for (int start : points) {
                // Short lengths make length - 2 or length - 1 negative. A negative start throws,
                // which is checked below, so it is left out here. A negative end stays in: it is
                // merely an empty window and must give -1.
                if (start < 0) {
                    continue;
                }
                for (int end : points) {
                    ASSERT_EQ(field.FirstTrue(start, end), ReferenceFind(bits, start, end, true))
                        << length << " " << percent << " [" << start << "," << end << "]";
                    ASSERT_EQ(field.FirstFalse(start, end), ReferenceFind(bits, start, end, false))
                        << length << " " << percent << " [" << start << "," << end << "]";
                }
            }
        }
    }
    BitField field(40);
    field.Set(5, true);
    EXPECT_EQ(field.FirstTrue(5, 5), 5);  // the end is inclusive
    EXPECT_EQ(field.FirstTrue(6, 39), -1);
    EXPECT_EQ(field.FirstTrue(0, 40), field.FirstTrue(0, 39));
    EXPECT_EQ(field.FirstTrue(6, 2), -1);  // an empty window
    // Only a start below zero is refused; an end past the field is clamped, as the calls above
    // with 40 show.
    EXPECT_THROW(field.FirstTrue(-1, 5), ArgumentOutOfRangeException);
    EXPECT_THROW(field.FirstFalse(-1, 5), ArgumentOutOfRangeException);
}

TEST(BitField, SingleBitsKeepTheCount) {
    BitField field(10);
    field.Set(3, true).Set(3, true);
    EXPECT_EQ(field.TrueCount(), 1);  // set twice, counted once
    field.Set(4, false);
    EXPECT_EQ(field.TrueCount(), 1);  // clearing a clear bit changes nothing
    std::vector<int> on{0, 9, 3};
    field.SetTrue(on);
    // Bit 3 was on already, so three indices raise the count from 1 to 3 and not to 4.
    EXPECT_EQ(field.TrueCount(), 3);
    std::vector<int> off{9, 3};
    field.SetFalse(off);
    EXPECT_EQ(field.TrueCount(), 1);
    EXPECT_TRUE(field[0]);
    EXPECT_EQ(field.PercentComplete(), 10.0);

    // 10 is the first index past the end. Single-bit access does not clamp as the searches do.
    for (int bad : {-1, 10, 11}) {
        EXPECT_THROW(field.Get(bad), ArgumentOutOfRangeException);
        EXPECT_THROW(field.Set(bad, true), ArgumentOutOfRangeException);
    }
    // A bad index fails after the earlier ones were applied.
    std::vector<int> partly{1, 2, 99, 4};
    // A caller that catches this is left with a half-changed field: 1 and 2 are set, 99 throws,
    // and 4 is never reached.
    EXPECT_THROW(field.SetTrue(partly), ArgumentOutOfRangeException);
    EXPECT_TRUE(field.Get(2));
    EXPECT_FALSE(field.Get(4));
    try {
        BitField bad(-1);
        ADD_FAILURE();
    } catch (const ArgumentOutOfRangeException& e) {
        EXPECT_EQ(e.ParamName(), "length");
    }
}

TEST(BitField, Failures) {
    BitField ten(10), eleven(11);
    ten.Set(1, true);
    // These operations check the lengths before touching a word, so the field printed after the
    // loop still has just bit 1 set.
    for (auto op : {&BitField::And, &BitField::Or, &BitField::Xor, &BitField::NAnd, &BitField::From}) {
        try {
            (ten.*op)(eleven);
            ADD_FAILURE();
        } catch (const ArgumentException& e) {
            EXPECT_STREQ(e.what(), "BitFields are of different lengths");
            EXPECT_EQ(e.ParamName(), "value");
        }
    }
    EXPECT_EQ(ten.ToString(), "F T F F F F F F F F");  // unchanged

    std::vector<uint8_t> one{0xFF};
    // Ten bits need two bytes and there is one.
    EXPECT_THROW(ten.FromArray(one, 0), IndexOutOfRangeException);
    std::vector<uint8_t> two{0xFF, 0xFF};
    EXPECT_THROW(ten.FromArray(two, 1), IndexOutOfRangeException);
    // The offset lies past the two bytes, so size minus offset would wrap round in unsigned
    // arithmetic instead of looking too small.
    EXPECT_THROW(ten.FromArray(two, 3), IndexOutOfRangeException);
    // FromArray checks its range before it writes, so a failed load leaves the old bits and count.
    EXPECT_EQ(ten.TrueCount(), 1);  // nothing loaded
    EXPECT_THROW(ten.ToByteArray(one, 0), IndexOutOfRangeException);
    EXPECT_THROW(BitField(one, 10), IndexOutOfRangeException);
}

TEST(BitField, CopiesAndMovesKeepTheirOwnBits) {
    // Short fields hold their words inline, longer ones on the heap: copies and moves in every
    // direction between the two.
    for (int from : kLengths) {
        for (int to : {0, 1, 64, 65, 1000}) {
            SCOPED_TRACE(std::to_string(from) + " over " + std::to_string(to));
            const auto model = RandomBits(from, static_cast<uint32_t>(from + 1));
            const BitField original(model);
            BitField copy(original);
            copy.Not();  // the original's words are its own
            ExpectMatches(original, model);
            // Inverting the copy turns each clear bit into a set one, so its count is the length
            // less the model's count.
            EXPECT_EQ(copy.TrueCount(), from - Count(model));

            // The target's own length differs from the source's in most pairs, so assignment has
            // to replace both length and storage.
            BitField assigned(to);
            assigned = original;
            ExpectMatches(assigned, model);
            assigned.SetAll(true);
            ExpectMatches(original, model);

            BitField source(original);
            BitField moved(std::move(source));
            ExpectMatches(moved, model);
            EXPECT_EQ(source.Length(), 0);  // NOLINT(bugprone-use-after-move): left empty

            BitField target(to);
            // Filled with ones first, so old words or an old count that outlive the move show up
            // in the comparison.
            target.SetAll(true);
            BitField other(original);
            target = std::move(other);
            ExpectMatches(target, model);
            EXPECT_EQ(other.Length(), 0);  // NOLINT(bugprone-use-after-move)
            other = target;  // a moved-from field takes a new value
            ExpectMatches(other, model);

            BitField self(original);
            BitField& alias = self;
            // Self-assignment: dropping the old words before copying the new ones would destroy
            // the source.
            self = alias;
            ExpectMatches(self, model);
        }
    }
}

TEST(BitField, ZeroLength) {
    BitField empty(0);
    // With no bits, "all true" and "all false" both hold, so code must not take one as ruling out
    // the other.
    EXPECT_TRUE(empty.AllTrue());
    EXPECT_TRUE(empty.AllFalse());
    EXPECT_EQ(empty.FirstTrue(), -1);
    EXPECT_EQ(empty.FirstFalse(), -1);
    EXPECT_TRUE(empty.ToByteArray().empty());
    // Zero of zero bits is NaN. It needs isnan because NaN does not compare equal even to itself.
    EXPECT_TRUE(std::isnan(empty.PercentComplete()));
    EXPECT_EQ(empty.ToString(), "");
    EXPECT_EQ(empty.begin(), empty.end());
    EXPECT_TRUE(empty.Not().AllTrue());
}

TEST(BitField, EqualityHashAndText) {
    // Lengths that share a word count compare by bits; others never.
    EXPECT_TRUE(BitField(10).Equals(BitField(20)));
    // 33 bits need a second word, so the two differ although neither has a set bit. Ten and twenty
    // bits fit one word each and compare equal, yet And would still refuse that pair for their
    // lengths.
    EXPECT_FALSE(BitField(32).Equals(BitField(33)));
    BitField a(40), b(40);
    a.Set(39, true);
    EXPECT_FALSE(a == b);
    b.Set(39, true);
    EXPECT_TRUE(a == b);
    // The sum of the words as signed 32-bit values: 0x80000000 + 0xFFFFFFFF wraps to 0x7FFFFFFF.
    BitField h(64);
    // Bit 0 is the top bit of the first word, which gives that word its 0x80000000.
    h.Set(0, true);
    for (int i = 32; i < 64; ++i) {
        h.Set(i, true);
    }
    EXPECT_EQ(h.GetHashCode(), 0x7FFFFFFF);
    BitField three(3);
    three.Set(1, true);
    EXPECT_EQ(three.ToString(), "F T F");
    std::vector<bool> seen(three.begin(), three.end());
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
    // Not on 10 bits with 3 set gives 7, spare bits clear.
    BitField ten(10);
    // The packed bits are 10001000 01; inverted they are 01110111 10, hence 0x77 and 0x80.
    ten.Set(0, true).Set(4, true).Set(9, true);
    ten.Not();
    EXPECT_EQ(ten.TrueCount(), 7);
    EXPECT_EQ(ten.ToByteArray(), (std::vector<uint8_t>{0x77, 0x80}));
}

}  // namespace
}  // namespace Zelvano::Common

namespace Zelvano::Common {
namespace {

// The windowed operations, the one-pass forms and the scans, against the whole-field operations
// on random fields and windows; lengths reach past the vector path's threshold.
TEST(BitField, WindowedOperationsMatchTheWholeFieldOnes) {
    // One generator feeds the whole test, so adding or removing a draw changes the data of the
    // rounds after it.
    std::mt19937 rng(77);
    for (int length : {0, 1, 31, 32, 33, 100, 1000, 1025, 4099, 40000}) {
        SCOPED_TRACE(length);
        for (int round = 0; round < 12; ++round) {
            // The modulus is 101 so that completely full fields can turn up as well as empty ones.
            const int percent = static_cast<int>(rng() % 101);
            BitField a(RandomBits(length, rng(), percent));
            BitField b(RandomBits(length, rng(), 50));
            const BitField start(RandomBits(length, rng(), 30));

            // One pass equals copy-then-op, also when the target is one of the operands.
            EXPECT_EQ(BitField(length).SetAnd(a, b), a.Clone().And(b));
            EXPECT_EQ(BitField(length).SetNAnd(a, b), a.Clone().NAnd(b));
            BitField alias = a;
            // The target is the first operand here and the second one in the next check. An
            // implementation that cleared the target before reading would fail on both.
            EXPECT_EQ(alias.SetNAnd(alias, b), a.Clone().NAnd(b));
            alias = b;
            EXPECT_EQ(alias.SetAnd(a, alias), a.Clone().And(b));
            // Intersects asks whether the two share a set bit, and IntersectsNot whether a has one
            // that b lacks. Both are false for length 0.
            EXPECT_EQ(a.Intersects(b), !a.Clone().And(b).AllFalse());
            EXPECT_EQ(a.IntersectsNot(b), !a.Clone().NAnd(b).AllFalse());

            std::vector<int> seen;
            a.ForEachTrue([&](int i) { seen.push_back(i); });
            std::vector<int> expected;
            for (int i = 0; i < length; ++i) {
                if (a.Get(i)) {
                    expected.push_back(i);
                }
            }
            // Comparing the vectors also fixes the order: indices must arrive ascending and once
            // each.
            EXPECT_EQ(seen, expected);

            for (int w = 0; w < 6; ++w) {
                // The start can equal the length, one past the last bit, which must act as an
                // empty window and not throw.
                int s = length == 0 ? 0 : static_cast<int>(rng() % static_cast<uint32_t>(length + 1));
                int e = s + static_cast<int>(rng() % 200) - 20;  // sometimes empty, sometimes past the end
                SCOPED_TRACE(testing::Message() << "[" << s << "," << e << "]");
                // The model: the words holding bits s..e come from the whole-field result, the
                // others stay.
                auto windowed = [&](const BitField& whole) {
                    BitField model = start;
                    const int last = std::min(e, length - 1);
                    // An empty window leaves the field exactly as it was.
                    if (s <= last) {
                        // The window widens to whole 32-bit words. With s = 40, e = 70 and length
                        // 100, bits 32 to 95 change, because 70 / 32 + 1 is 3 words. Callers must
                        // expect bits beside the window to change too.
                        for (int i = s / 32 * 32; i < std::min(length, (last / 32 + 1) * 32); ++i) {
                            model.Set(i, whole.Get(i));
                        }
                    }
                    return model;
                };
                auto check = [&](const BitField& got, const BitField& model) {
                    ASSERT_EQ(got, model);
                    // Equal bits say nothing about the count the field keeps, so that is compared
                    // with the count of a validated copy.
                    ASSERT_EQ(got.TrueCount(), BitField(got).Validate().TrueCount());
                };
                // The target starts as a copy of "start", which is unrelated to a and b, so a word
                // written outside the window is likely to show.
                check(BitField(start).SetAnd(a, b, s, e), windowed(a.Clone().And(b)));
                check(BitField(start).SetNAnd(a, b, s, e), windowed(a.Clone().NAnd(b)));
                check(BitField(start).From(a, s, e), windowed(a));
                // The two-operand forms read the field itself, so the reference starts from
                // "start" and not from a.
                check(BitField(start).And(b, s, e), windowed(start.Clone().And(b)));
                check(BitField(start).NAnd(b, s, e), windowed(start.Clone().NAnd(b)));
                check(BitField(start).ClearWords(s, e), windowed(BitField(length)));
                // CountWords covers the same whole words that ClearWords clears, so it must equal
                // the number of bits that clearing would remove. For s = e = 40 in a long field
                // that is the set bits from 32 to 63.
                ASSERT_EQ(start.CountWords(s, e), start.TrueCount() - windowed(BitField(length)).TrueCount());
            }
        }
    }
    BitField field(10);
    // The first operand matches the target; the second one alone is enough to be refused.
    EXPECT_THROW(field.SetAnd(BitField(10), BitField(11)), ArgumentException);
    EXPECT_THROW(field.NAnd(BitField(10), -1, 5), ArgumentOutOfRangeException);
}

}  // namespace
}  // namespace Zelvano::Common
