// The value model: key order, equality, hash codes, text forms, and the list and dictionary
// operations.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/metainfo/BEncoding.h"

namespace Zelvano::BEncoding {
namespace {

// The length comes from the string_view, so a literal ends at its first zero byte. Each char
// becomes a uint8_t, so "\xFF" arrives as 255 and not as -1.
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::shared_ptr<BEncodedString> Str(std::string_view text) { return std::make_shared<BEncodedString>(text); }
std::shared_ptr<BEncodedNumber> Num(int64_t value) { return std::make_shared<BEncodedNumber>(value); }

// Expected values are exact results, not just signs: 'B' against 'a' must give 66 - 97 = -31. The
// 0x80 row must give 128 - 122 = 6; signed bytes would turn that into -250 and reverse the order.
// When one key is a prefix of the other, the result is -1 or 1.
TEST(BEncodedString, KeysCompareByUnsignedBytes) {
    struct Case {
        std::vector<uint8_t> a, b;
        int expected;
    } cases[] = {
        {Bytes("a"), Bytes("aa"), -1},   // a prefix sorts first
        {Bytes("aa"), Bytes("a"), 1},
        {Bytes("aa"), Bytes("b"), 'a' - 'b'},
        {Bytes("B"), Bytes("a"), 'B' - 'a'},  // no case folding: Z and B sort before a
        {Bytes("a"), Bytes("c"), -2},    // the difference of the first differing bytes
        {{0x80}, Bytes("z"), 0x80 - 'z'},  // bytes are unsigned
        {Bytes(""), Bytes(""), 0},
        {Bytes(""), Bytes("a"), -1},
        {Bytes("same"), Bytes("same"), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BEncodedString(c.a).CompareTo(BEncodedString(c.b)), c.expected);
    }
    // The keys go in unsorted, so the expected order has to come from the dictionary. The comma
    // after each key keeps "a" followed by "aa" distinct from "aa" followed by "a".
    BEncodedDictionary dict;
    for (const char* key : {"b", "aa", "a", "B", "Z"}) {
        dict.Add(key, Num(1));
    }
    std::string order;
    for (const auto& key : dict.Keys()) {
        order += key.Text() + ",";
    }
    EXPECT_EQ(order, "B,Z,a,aa,b,");
}

TEST(BEncodedString, HoldsBytesAndShowsThemAsTextAndHex) {
    std::vector<uint8_t> large(100, 0x41);
    // The address must be read before the move, because afterwards the vector no longer owns this
    // storage.
    const uint8_t* storage = large.data();
    BEncodedString adopted(std::move(large));
    EXPECT_EQ(adopted.TextBytes().data(), storage);  // a long array is adopted without a copy
    // Replaces the long adopted array with two bytes. 0x0A is a valid newline, while 0xFF can't
    // occur in UTF-8, so the text form below has one newline and one replacement character.
    adopted = BEncodedString(std::vector<uint8_t>{0x0A, 0xFF});
    EXPECT_EQ(adopted.Hex(), "0A-FF");
    EXPECT_EQ(BEncodedString().Hex(), "");
    // Invalid UTF-8 becomes U+FFFD; valid text comes back as it went in.
    EXPECT_EQ(adopted.Text(), "\n\xEF\xBF\xBD");
    BEncodedString text("Grüße €");
    // The size counts bytes, not characters: in UTF-8 these seven characters take 11 bytes, two
    // each for ü and ß and three for €.
    EXPECT_EQ(text.TextBytes().size(), std::string("Grüße €").size());
    EXPECT_EQ(text.Text(), "Grüße €");
    EXPECT_EQ(text.ToString(), "Grüße €");
    text.SetText("new");
    EXPECT_EQ(text.Encode(), Bytes("3:new"));
    // A truncated sequence is one replacement, then decoding resumes.
    EXPECT_EQ(BEncodedString(std::vector<uint8_t>{0xE2, 0x82, 'x'}).Text(), "\xEF\xBF\xBDx");
}

TEST(BEncodedValue, EqualityAndHashCodes) {
    BEncodedString s("ab");
    EXPECT_TRUE(s == "ab");
    EXPECT_TRUE(s == std::string("ab"));
    EXPECT_FALSE(s == "abc");
    // The hash is the sum of the bytes, here 97 + 98 = 195. The 0xFF case below shows that they
    // are added as unsigned values: 765, not -3.
    EXPECT_EQ(s.GetHashCode(), 'a' + 'b');
    EXPECT_EQ(BEncodedString().GetHashCode(), 0);
    EXPECT_EQ(BEncodedString(std::vector<uint8_t>(3, 0xFF)).GetHashCode(), 3 * 255);

    BEncodedNumber n(0x1234567800000001LL);
    // The upper and lower 32 bits are combined with XOR, giving 0x12345679 here. For -1 both
    // halves are all ones and cancel to 0.
    EXPECT_EQ(n.GetHashCode(), static_cast<int32_t>(0x12345678u ^ 1u));
    EXPECT_EQ(BEncodedNumber(-1).GetHashCode(), 0);
    // Numbers compare to -1, 0 or 1 and not to their difference: 5 against 7 gives -1, where a
    // subtraction would give -2.
    EXPECT_EQ(BEncodedNumber(5).CompareTo(7), -1);
    EXPECT_EQ(BEncodedNumber(7).CompareTo(BEncodedNumber(7)), 0);
    EXPECT_EQ(BEncodedNumber(9).CompareTo(BEncodedNumber(7)), 1);
    // A number equals only a number.
    EXPECT_FALSE(BEncodedNumber(1).Equals(BEncodedString("1")));
    EXPECT_FALSE(BEncodedString("1").Equals(BEncodedNumber(1)));

    BEncodedList two;
    two.Add(Str("a"));
    two.Add(Num(1));
    BEncodedList one;
    one.Add(Str("a"));
    // The shorter list is a prefix of the longer one, so comparing just the shared positions would
    // call them equal. Both directions are checked because either side may be the shorter.
    EXPECT_FALSE(two.Equals(one));
    EXPECT_FALSE(one.Equals(two));
    one.Add(Num(1));
    EXPECT_TRUE(one.Equals(two));
    // Item hashes are combined with XOR: 97 ^ 1 = 96. The order of the items therefore doesn't
    // affect the hash, although it does matter for the encoding.
    EXPECT_EQ(two.GetHashCode(), Str("a")->GetHashCode() ^ Num(1)->GetHashCode());
    EXPECT_EQ(BEncodedList().GetHashCode(), 0);

    // Dictionaries: same count and every key present with an equal value, whatever the order built.
    BEncodedDictionary x, y;
    x.Add("k", Num(1));
    x.Add("j", Str("v"));
    y.Add("j", Str("v"));
    y.Add("k", Num(1));
    EXPECT_TRUE(x.Equals(y));
    // Each entry contributes its key hash XOR its value hash, and the entries are XORed together,
    // so insertion order can't matter. Here (107 ^ 1) ^ (106 ^ 118) = 106 ^ 28 = 118.
    EXPECT_EQ(x.GetHashCode(), (Str("k")->GetHashCode() ^ 1) ^ (Str("j")->GetHashCode() ^ Str("v")->GetHashCode()));
    y.Set("k", Num(2));
    EXPECT_FALSE(x.Equals(y));
    // Restores the matching value first, so that the extra key is the sole difference. Both keys
    // of x are then found in y with equal values, and the count has to decide.
    y.Set("k", Num(1));
    y.Add("extra", Num(0));
    EXPECT_FALSE(x.Equals(y));
    EXPECT_FALSE(x.Equals(BEncodedList()));
}

TEST(BEncodedValue, TextForms) {
    EXPECT_EQ(BEncodedNumber(-12).ToString(), "-12");
    auto list = BEncodedValue::Decode(Bytes("l1:ai1ee"));
    EXPECT_EQ(list->ToString(), "l1:ai1ee");
    // The literal is split because a hex escape takes every hex digit that follows, and 'e' is
    // one. The text form keeps the length 1 although the replacement character fills three bytes,
    // so it is for display and can't be decoded back.
    auto dict = BEncodedValue::Decode(Bytes("d1:b1:\xFF" "e"));
    EXPECT_EQ(dict->ToString(), "d1:b1:\xEF\xBF\xBD" "e");
}

TEST(BEncodedList, SequenceOperations) {
    BEncodedList list(4);
    EXPECT_EQ(list.Count(), 0u);
    list.Add(Num(1));
    list.Add(Str("x"));
    list.Insert(0, Str("first"));
    // An index equal to the count is valid for Insert and appends.
    list.Insert(3, Num(1));  // duplicates allowed, at the end
    EXPECT_EQ(list.Encode(), Bytes("l5:firsti1e1:xi1ee"));
    EXPECT_EQ(list.IndexOf(BEncodedNumber(1)), 1);
    EXPECT_TRUE(list.Contains(BEncodedString("x")));
    EXPECT_EQ(list.IndexOf(BEncodedString("nope")), -1);
    EXPECT_TRUE(list.Remove(BEncodedNumber(1)));  // the first equal item
    EXPECT_EQ(list.Encode(), Bytes("l5:first1:xi1ee"));
    EXPECT_FALSE(list.Remove(BEncodedNumber(99)));
    list.RemoveAt(0);
    list.Set(0, Num(7));
    // Removing "first" left x and 1; position 0 was then overwritten, giving 7 and 1.
    EXPECT_EQ(list.Encode(), Bytes("li7ei1ee"));
    EXPECT_EQ(Cast<BEncodedNumber>(list[1])->Number(), 1);

    // One item object may sit in several containers: they share it.
    auto shared = Str("shared");
    BEncodedList other({shared});
    list.Add(shared);
    shared->SetText("changed");
    EXPECT_EQ(other.Encode(), Bytes("l7:changede"));
    EXPECT_EQ(Cast<BEncodedString>(list[2])->Text(), "changed");

    std::vector<std::shared_ptr<BEncodedValue>> more{Num(8), Num(9)};
    list.AddRange(more);
    EXPECT_EQ(list.Count(), 5u);

    // The list holds five items, so 5 is the first index past the end. Insert below accepts 5 as
    // an append, which makes 6 its first bad index.
    for (size_t bad : {size_t{5}, size_t{100}}) {
        EXPECT_THROW(list[bad], ArgumentOutOfRangeException);
        EXPECT_THROW(list.RemoveAt(bad), ArgumentOutOfRangeException);
        EXPECT_THROW(list.Set(bad, Num(0)), ArgumentOutOfRangeException);
    }
    EXPECT_THROW(list.Insert(6, Num(0)), ArgumentOutOfRangeException);
    EXPECT_THROW(list.Add(nullptr), ArgumentNullException);
    EXPECT_THROW(list.Set(0, nullptr), ArgumentNullException);
    EXPECT_THROW(BEncodedList(std::vector<std::shared_ptr<BEncodedValue>>{nullptr}), ArgumentNullException);
    list.Clear();
    EXPECT_EQ(list.Encode(), Bytes("le"));
}

TEST(BEncodedDictionary, MapOperations) {
    BEncodedDictionary dict;
    dict.Add("b", Num(2));
    dict.Add(std::pair<BEncodedString, std::shared_ptr<BEncodedValue>>("a", Num(1)));
    try {
        dict.Add("a", Num(3));
        ADD_FAILURE();
    } catch (const ArgumentException& e) {
        EXPECT_STREQ(e.what(), "An item with the same key has already been added.");
    }
    EXPECT_EQ(dict.Encode(), Bytes("d1:ai1e1:bi2ee"));  // the failed add changed nothing
    dict.Set("a", Str("one"));                       // replaces
    dict.Set(BEncodedString(std::vector<uint8_t>{0xFF}), Num(0));  // inserts
    EXPECT_EQ(dict.Count(), 3u);
    EXPECT_TRUE(dict.ContainsKey("a"));
    EXPECT_TRUE(dict.ContainsKey(BEncodedString("b")));
    EXPECT_FALSE(dict.ContainsKey("c"));
    EXPECT_TRUE(dict.Contains("b", BEncodedNumber(2)));
    EXPECT_FALSE(dict.Contains("b", BEncodedNumber(3)));
    EXPECT_EQ(Cast<BEncodedString>(dict["a"])->Text(), "one");
    // Unlike std::map, indexing with an absent key throws and doesn't create an entry.
    EXPECT_THROW(dict["missing"], KeyNotFoundException);

    std::shared_ptr<BEncodedValue> found;
    EXPECT_TRUE(dict.TryGetValue("b", found));
    EXPECT_TRUE(found->Equals(BEncodedNumber(2)));
    // The variable still holds the value found for "b"; a failed lookup must reset it to null, so
    // callers can't pick up a stale result.
    EXPECT_FALSE(dict.TryGetValue("zz", found));
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(dict.TryGetValue("zz"), nullptr);

    std::vector<std::string> values;
    for (const auto& value : dict.Values()) {
        values.push_back(value->ToString());
    }
    EXPECT_EQ(values, (std::vector<std::string>{"one", "2", "0"}));  // in key order; 0xFF sorts last

    EXPECT_TRUE(dict.Remove("a"));  // by key alone
    EXPECT_FALSE(dict.Remove("a"));
    EXPECT_THROW(dict.Add("n", nullptr), ArgumentNullException);
    EXPECT_THROW(dict.Set("n", nullptr), ArgumentNullException);
    // The null check has to come before the key is stored, or a failed Add or Set would leave an
    // entry without a value.
    EXPECT_FALSE(dict.ContainsKey("n"));
    dict.Clear();
    EXPECT_EQ(dict.Encode(), Bytes("de"));
}

TEST(BEncodedValue, CastChecksTheKind) {
    // The static type is the base class, so the casts below must look at the object's actual kind.
    // Cast throws on a mismatch and on null, while TryCast answers a mismatch with null.
    std::shared_ptr<BEncodedValue> value = Num(3);
    EXPECT_EQ(Cast<BEncodedNumber>(value)->Number(), 3);
    try {
        Cast<BEncodedString>(value);
        ADD_FAILURE();
    } catch (const InvalidCastException& e) {
        EXPECT_STREQ(e.what(), "Unable to cast object of type 'BEncodedNumber' to type 'BEncodedString'.");
    }
    EXPECT_EQ(TryCast<BEncodedList>(value), nullptr);
    EXPECT_NE(TryCast<BEncodedNumber>(value), nullptr);
    EXPECT_THROW(Cast<BEncodedNumber>(nullptr), ArgumentNullException);
}

}  // namespace
}  // namespace Zelvano::BEncoding

namespace Zelvano::BEncoding {
namespace {

// The sizes sit on both sides of the inline limit, plus empty and large, so each operation runs
// with either kind of storage.
TEST(BEncodedBytes, InlineAndHeapStorageBehaveAlike) {
    for (size_t n : {size_t{0}, size_t{1}, BEncodedBytes::InlineCapacity, BEncodedBytes::InlineCapacity + 1, size_t{23},
                     size_t{24}, size_t{1000}}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> source(n);
        for (size_t i = 0; i < n; ++i) {
            // Neighbouring bytes differ (1, 8, 15, ...), so a copy that is shifted or starts at
            // the wrong offset doesn't compare equal.
            source[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        BEncodedBytes bytes{std::span<const uint8_t>(source)};
        EXPECT_EQ(std::vector<uint8_t>(bytes), source);
        EXPECT_EQ(bytes.size(), n);

        BEncodedBytes copy(bytes);
        EXPECT_TRUE(copy == bytes);
        if (n > 0) {
            copy[0] ^= 0xFF;  // a copy is its own
            EXPECT_FALSE(copy == bytes);
        }
        // Snapshot taken before the move empties the copy. For n > 0 it differs from the source in
        // its first byte, which tells moved content apart from the original.
        std::vector<uint8_t> changed(copy);
        BEncodedBytes moved(std::move(copy));
        EXPECT_EQ(std::vector<uint8_t>(moved), changed);
        EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from value is empty

        // Every transition between the two storages.
        for (size_t m : {size_t{3}, size_t{500}, size_t{0}}) {
            BEncodedBytes target = bytes;
            std::vector<uint8_t> next(m, 0x5A);
            target.assign(std::span<const uint8_t>(next));
            EXPECT_EQ(std::vector<uint8_t>(target), next);
            target = bytes;
            EXPECT_TRUE(target == bytes);
            target.assign(std::vector<uint8_t>(next));
            EXPECT_EQ(std::vector<uint8_t>(target), next);
            target = std::move(moved);
            EXPECT_EQ(std::vector<uint8_t>(target), changed);
            // The move two lines up emptied this value; copying it back gives the next pass of the
            // loop the same content to move.
            moved = target;
        }
        // Assigning a part of itself.
        BEncodedBytes self = bytes;
        // The source lies inside the destination, so the bytes must survive until they are copied:
        // for n = 1000, bytes 500 to 999 become the whole value. Releasing or overwriting the old
        // storage first would corrupt them.
        self.assign(self.Span().subspan(n / 2));
        EXPECT_EQ(std::vector<uint8_t>(self), std::vector<uint8_t>(source.begin() + static_cast<std::ptrdiff_t>(n / 2), source.end()));
        self = bytes;
        self.assign(self.Span());
        EXPECT_TRUE(self == bytes);
        self.clear();
        EXPECT_TRUE(self.empty());
    }
}

TEST(BEncodingDecode, KeysInAnyOrderAtScale) {
    // Many keys in reverse order: accepted, sorted, and repeats still found (this would take
    // minutes if each out-of-order key cost a shift of the others).
    constexpr int kKeys = 100000;
    // The closing "e" is left off so that the same text can be finished as a valid dictionary or
    // extended with a repeated key. For i = 12 the loop appends "2:12i12e".
    std::string input = "d";
    for (int i = kKeys; i > 0; --i) {
        std::string key = std::to_string(i);
        input += std::to_string(key.size()) + ":" + key + "i" + key + "e";
    }
    auto dict = BEncodedValue::Decode<BEncodedDictionary>(Bytes(input + "e"));
    EXPECT_EQ(dict->Count(), static_cast<size_t>(kKeys));
    std::string previous;
    for (const auto& [key, value] : *dict) {
        // Keys are ordered as text, not as numbers: "10" comes before "2". The empty starting
        // string is less than the first key, so the check holds from the first pass, and the
        // strict comparison also rules out repeats.
        EXPECT_LT(previous, key.Text());
        previous = key.Text();
        EXPECT_EQ(Cast<BEncodedNumber>(value)->Number(), std::stoll(key.Text()));
    }
    EXPECT_TRUE(dict->ContainsKey("54321"));
    // A repeat far from its first appearance, once keys came out of order.
    EXPECT_THROW(BEncodedValue::Decode(Bytes(input + "5:54321i0ee")), ArgumentException);
    EXPECT_THROW(BEncodedValue::Decode(Bytes("d1:b0:1:a0:1:c0:1:b0:e")), ArgumentException);
    EXPECT_THROW(BEncodedValue::Decode(Bytes("d1:a0:1:b0:1:a0:e")), ArgumentException);  // still in order before it
    EXPECT_THROW(BEncodedValue::Decode(Bytes("d1:b0:1:a0:1:a0:e")), ArgumentException);
    // Out-of-order input is accepted but encodes in sorted order, so the output bytes differ from
    // the input. Each "0:" is an empty string value.
    EXPECT_EQ(BEncodedValue::Decode(Bytes("d1:c0:1:a0:1:b0:e"))->Encode(), Bytes("d1:a0:1:b0:1:c0:e"));
}

}  // namespace
}  // namespace Zelvano::BEncoding
