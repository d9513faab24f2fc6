// Decoded strings that borrow their bytes (from the document's blocks or from a shared input)
// behave like owned ones: copies and moves own their bytes, writes never reach the input, and
// the input lives as long as a value of the document does.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/metainfo/BEncoding.h"

namespace Zelvano::BEncoding {
namespace {

const std::string kLong(40, 'q');

std::shared_ptr<std::vector<uint8_t>> Bytes(const std::string& text) {
    return std::make_shared<std::vector<uint8_t>>(text.begin(), text.end());
}

TEST(BEncodingShared, LongStringsPointIntoASharedInputThatTheyKeepAlive) {
    const std::string text = "d4:listl40:" + kLong + "e4:long40:" + kLong + "5:shorti7ee";
    auto input = Bytes(text);
    std::weak_ptr<std::vector<uint8_t>> watch = input;
    std::shared_ptr<BEncodedString> kept;
    {
        auto result = BEncodedValue::DecodeDocument(*input, {.SharedInput = input});
        auto dict = Cast<BEncodedDictionary>(result.Value);
        kept = Cast<BEncodedString>((*dict)["long"]);
        EXPECT_TRUE(kept->TextBytes().IsBorrowed());
        EXPECT_EQ(kept->Span().data(), input->data() + text.find("4:long40:") + 9);  // no copy
        EXPECT_EQ(kept->Text(), kLong);
        // Re-encoding gives the input back.
        EXPECT_EQ(dict->Encode(), *input);
    }
    input.reset();
    ASSERT_FALSE(watch.expired());  // the string still holds the document, and so the input
    EXPECT_EQ(kept->Text(), kLong);
    kept.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(BEncodingShared, CopiesMovesAndWritesOwnTheirBytes) {
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared);
        auto input = Bytes("l40:" + kLong + "e");
        DecodeOptions options;
        if (shared) {
            options.SharedInput = input;
        }
        auto list = Cast<BEncodedList>(BEncodedValue::DecodeDocument(*input, options).Value);
        auto string = Cast<BEncodedString>((*list)[0]);
        ASSERT_TRUE(string->TextBytes().IsBorrowed());

        BEncodedString copy = *string;
        BEncodedString moved = std::move(*Cast<BEncodedString>(BEncodedValue::Clone(*string)));
        EXPECT_FALSE(copy.TextBytes().IsBorrowed());
        EXPECT_FALSE(moved.TextBytes().IsBorrowed());
        EXPECT_EQ(copy, *string);
        EXPECT_EQ(moved, *string);

        string->TextBytes()[0] = 'Z';  // a write owns the bytes first
        EXPECT_FALSE(string->TextBytes().IsBorrowed());
        EXPECT_EQ(string->Text(), "Z" + kLong.substr(1));
        EXPECT_EQ((*input)[4], 'q');  // the input is untouched
        EXPECT_EQ(copy.Text(), kLong);

        list.reset();
        string.reset();  // the document is gone: the copies still hold their bytes
        input.reset();
        EXPECT_EQ(copy.Text(), kLong);
        EXPECT_EQ(moved.Text(), kLong);
    }
}

// Containers whose arrays came from the document grow, shrink, move out and copy like any other.
TEST(BEncodingShared, DecodedContainersChangeAndOutliveTheirDocument) {
    auto input = Bytes("d1:ali1ei2ee1:bd1:x40:" + kLong + "ee");
    BEncodedList list;
    BEncodedDictionary inner;
    {
        auto dict = BEncodedValue::DecodeDocument(*input, {.SharedInput = input}).Value;
        auto decodedList = Cast<BEncodedList>((*Cast<BEncodedDictionary>(dict))["a"]);
        for (int i = 3; i < 200; ++i) {
            decodedList->Add(std::make_shared<BEncodedNumber>(i));  // grows past its decoded array
        }
        decodedList->RemoveAt(0);
        list = std::move(*decodedList);
        inner = *Cast<BEncodedDictionary>((*Cast<BEncodedDictionary>(dict))["b"]);
        BEncodedDictionary movedInner = std::move(*Cast<BEncodedDictionary>((*Cast<BEncodedDictionary>(dict))["b"]));
        movedInner.Add("y", std::make_shared<BEncodedNumber>(1));
        EXPECT_EQ(movedInner.Count(), 2u);
    }
    input.reset();
    ASSERT_EQ(list.Count(), 198u);
    EXPECT_EQ(Cast<BEncodedNumber>(list[0])->Number(), 2);
    list.Add(std::make_shared<BEncodedNumber>(1000));
    EXPECT_EQ(Cast<BEncodedNumber>(list[198])->Number(), 1000);
    EXPECT_EQ(Cast<BEncodedString>(inner["x"])->Text(), kLong);
    inner.Add("c", std::make_shared<BEncodedString>("d"));
    EXPECT_EQ(inner.Encode().size(), std::string("d1:c1:d1:x40:" + kLong + "e").size());
}

}  // namespace
}  // namespace Zelvano::BEncoding
