// The flat layout of decoded values: the arrays the decoder fills in a document's blocks change
// (grow, insert, erase) exactly as arrays built by hand do; blocks that a gone document leaves for
// later ones never show through in values still alive; a string adopts a long vector's storage.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/metainfo/BEncoding.h"

namespace Zelvano::BEncoding {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
std::shared_ptr<BEncodedNumber> Num(int64_t n) { return std::make_shared<BEncodedNumber>(n); }

TEST(BEncodingLayout, DecodedArraysChangeAsBuiltOnesDo) {
    const std::string dictText = "d1:ai1e1:ci3e1:ei5ee";
    const std::string listText = "li1ei2ei3ee";
    struct Case {
        const char* name;
        std::function<void(BEncodedDictionary&, BEncodedList&)> change;
        std::string dict;
        std::string list;
    };
    const Case cases[] = {
        {"insert in the middle and at both ends",
         [](BEncodedDictionary& d, BEncodedList& l) {
             d.Set("b", Num(2));
             d.Set("0", Num(0));
             d.Add("f", Num(6));
             l.Insert(1, Num(9));
             l.Insert(0, Num(8));
             l.Add(Num(7));
         },
         "d1:0i0e1:ai1e1:bi2e1:ci3e1:ei5e1:fi6ee", "li8ei1ei9ei2ei3ei7ee"},
        {"erase from the middle and the ends",
         [](BEncodedDictionary& d, BEncodedList& l) {
             EXPECT_TRUE(d.Remove("c"));
             EXPECT_TRUE(d.Remove("a"));
             l.RemoveAt(1);
             l.RemoveAt(0);
         },
         "d1:ei5ee", "li3ee"},
        {"replace in place",
         [](BEncodedDictionary& d, BEncodedList& l) {
             d.Set("c", std::make_shared<BEncodedString>("x"));
             l.Set(2, Num(30));
         },
         "d1:ai1e1:c1:x1:ei5ee", "li1ei2ei30ee"},
        {"grow far past the decoded size, then clear and refill",
         [](BEncodedDictionary& d, BEncodedList& l) {
             for (int i = 0; i < 100; ++i) {
                 d.Set("k" + std::to_string(100 + i), Num(i));
                 l.Add(Num(i));
             }
             d.Clear();
             l.Clear();
             d.Add("z", Num(1));
             l.Add(Num(1));
         },
         "d1:zi1ee", "li1ee"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Decoded (arrays in the document's blocks) and copied out of a document (arrays on the heap).
        auto decodedDict = BEncodedValue::Decode<BEncodedDictionary>(Bytes(dictText));
        auto decodedList = BEncodedValue::Decode<BEncodedList>(Bytes(listText));
        BEncodedDictionary builtDict = *BEncodedValue::Decode<BEncodedDictionary>(Bytes(dictText));
        BEncodedList builtList = *BEncodedValue::Decode<BEncodedList>(Bytes(listText));
        c.change(*decodedDict, *decodedList);
        c.change(builtDict, builtList);
        EXPECT_EQ(Text(decodedDict->Encode()), c.dict);
        EXPECT_EQ(Text(decodedList->Encode()), c.list);
        EXPECT_EQ(Text(builtDict.Encode()), c.dict);
        EXPECT_EQ(Text(builtList.Encode()), c.list);
    }
}

// A list of `count` strings and numbers, large enough that its document takes full-size blocks.
std::vector<uint8_t> LargeDocument(int count, char tag) {
    std::string text = "l";
    for (int i = 0; i < count; ++i) {
        const std::string s = std::string(1, tag) + std::to_string(i);
        text += std::to_string(s.size()) + ":" + s + "i" + std::to_string(i) + "e";
    }
    return Bytes(text + "e");
}

TEST(BEncodingLayout, BlocksOfAGoneDocumentNeverShowInALiveOne) {
    constexpr int kCount = 120000;  // several MB of values: the arena reaches its full-size blocks
    const auto a = LargeDocument(kCount, 'a');
    const auto b = LargeDocument(kCount, 'b');
    const auto c = LargeDocument(kCount, 'c');
    auto first = BEncodedValue::Decode(a);
    auto kept = BEncodedValue::Decode(b);
    auto keptItem = (*Cast<BEncodedList>(kept))[kCount];  // a value of b's document, held alone
    kept.reset();
    first.reset();  // its blocks wait for the next document
    auto next = BEncodedValue::Decode(c);
    auto again = BEncodedValue::Decode(a);
    EXPECT_EQ(next->Encode(), c);
    EXPECT_EQ(again->Encode(), a);
    EXPECT_EQ(Cast<BEncodedString>(keptItem)->Text(), "b" + std::to_string(kCount / 2));
}

TEST(BEncodingLayout, AStringAdoptsALongVectorAndCopiesAShortOne) {
    std::vector<uint8_t> longBytes(100, 'x');
    const uint8_t* storage = longBytes.data();
    BEncodedString adopted(std::move(longBytes));
    EXPECT_EQ(adopted.Span().data(), storage);  // no copy
    EXPECT_EQ(adopted.Text(), std::string(100, 'x'));
    BEncodedString moved(std::move(adopted));
    EXPECT_EQ(moved.Span().data(), storage);  // a move takes the storage along
    EXPECT_TRUE(adopted.Span().empty());  // NOLINT: a moved-from string is empty

    BEncodedString shortOne(std::vector<uint8_t>(BEncodedBytes::InlineCapacity, 'y'));
    EXPECT_EQ(shortOne.Text(), std::string(BEncodedBytes::InlineCapacity, 'y'));
    EXPECT_FALSE(shortOne.TextBytes().IsBorrowed());
    static_assert(sizeof(BEncodedBytes) == 16);
    static_assert(sizeof(BEncodedString) == 24);
    static_assert(sizeof(BEncodedNumber) == 16);
    static_assert(sizeof(BEncodedList) == 24);
    static_assert(sizeof(BEncodedDictionary) == 24);
}

}  // namespace
}  // namespace Zelvano::BEncoding
