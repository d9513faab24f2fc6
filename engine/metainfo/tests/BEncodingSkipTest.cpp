// Decoding with one value skipped: the rest is built as without the skip, the skipped value's
// bytes are found, and hostile bytes inside it fail exactly as they fail when it is built.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "engine/metainfo/BEncoding.h"

namespace Zelvano::BEncoding {
namespace {

constexpr std::array<std::string_view, 2> kPath{"info", "files"};

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The failure's kind and message, or "" when the bytes decode.
std::string Failure(const std::vector<uint8_t>& data, bool skip) {
    try {
        if (skip) {
            BEncodedValue::DecodeDocument(data, {}, kPath);
        } else {
            BEncodedValue::DecodeDocument(data);
        }
    } catch (const std::exception& e) {
        return std::string(typeid(e).name()) + ": " + e.what();
    }
    return "";
}

}  // namespace

TEST(BEncodingSkip, TheSkippedValueIsLeftOutAndFound) {
    const std::string files = "l d4:pathl1:aee i3e 3:xyz e";
    std::string compact;
    for (char c : files) {
        if (c != ' ') {
            compact += c;
        }
    }
    const std::string text = "d4:infod5:files" + compact + "4:name1:n6:pieces2:ppe5:otheri1ee";
    auto data = Bytes(text);
    auto result = BEncodedValue::DecodeDocument(data, {.SpanDepth = 2}, kPath);
    ASSERT_TRUE(result.Skipped.has_value());
    EXPECT_EQ(text.substr(result.Skipped->Offset, result.Skipped->Length), compact);
    EXPECT_EQ(result.BytesRead, text.size());

    auto root = Cast<BEncodedDictionary>(result.Value);
    auto info = Cast<BEncodedDictionary>((*root)["info"]);
    EXPECT_FALSE(info->ContainsKey("files"));
    EXPECT_EQ(info->Count(), 2u);
    EXPECT_EQ(Cast<BEncodedString>((*info)["pieces"])->Text(), "pp");
    auto pieces = result.SpanOf(*(*info)["pieces"]);
    ASSERT_TRUE(pieces.has_value());
    EXPECT_EQ(text.substr(pieces->Offset, pieces->Length), "2:pp");

    // Without the skip the same bytes give the same value with the list in it.
    auto full = BEncodedValue::Decode<BEncodedDictionary>(data);
    Cast<BEncodedDictionary>((*full)["info"])->Remove("files");
    EXPECT_TRUE(full->Equals(*root));
}

TEST(BEncodingSkip, OnlyThatPathIsSkipped) {
    const std::vector<std::string> texts = {
        "d5:filesli1ee4:infod4:name1:xee",        // "files" at the top, not under "info"
        "d4:infold5:filesli1eeeee",                // "info" a list
        "d4:infod5:otherd5:filesli1eeeee",          // "files" one level too deep
        "d4:infod4:filei1e6:filesxi2eee",           // keys that only begin alike
        "li1ee",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto data = Bytes(text);
        auto skipped = BEncodedValue::DecodeDocument(data, {}, kPath);
        EXPECT_FALSE(skipped.Skipped.has_value());
        EXPECT_TRUE(skipped.Value->Equals(*BEncodedValue::Decode(data)));
    }
    // A skipped string or number is found too.
    auto data = Bytes("d4:infod5:filesi7eee");
    auto result = BEncodedValue::DecodeDocument(data, {}, kPath);
    ASSERT_TRUE(result.Skipped.has_value());
    EXPECT_EQ(result.Skipped->Length, 3u);
}

TEST(BEncodingSkip, HostileBytesInsideFailAsWhenBuilt) {
    const auto inside = [](const std::string& files) { return "d4:infod5:files" + files + "4:name1:nee"; };
    // The top value and "info" are two levels: the list fills the rest.
    const std::string deep = std::string(BEncodedValue::MaxDepth - 1, 'l') + std::string(BEncodedValue::MaxDepth - 1, 'e');
    const std::string deepest = std::string(BEncodedValue::MaxDepth - 2, 'l') + std::string(BEncodedValue::MaxDepth - 2, 'e');
    const std::vector<std::string> cases = {
        inside(deep),                                       // one level too deep
        inside(deepest),                                    // as deep as allowed: decodes
        inside("ld4:pathl1:ae4:pathl1:beee"),               // a repeated key
        inside("ld4:pathl1:ae1:ai1eee"),                    // a key out of order, then fine
        inside("ld4:pathl1:ae1:ai1e4:pathi2eee"),           // a key out of order, then a repeat
        inside("ldi1ei2eee"),                               // a key that is not a string
        inside("ldli1eei2eee"),                             // a list where a key is due
        inside("ldd1:ai1eei2eee"),                          // a dictionary where a key is due
        inside("l5x:abcdee"),                               // a bad length
        inside("l2 :abe"),                                  // white space after a length: fine
        inside("li12x4ee"),                                 // a bad number
        inside("li99999999999999999999ee"),                 // a number past 64 bits
        inside("l99:abe"),                                  // a string past the end
        inside("lz"),                                       // a byte that starts nothing
        "d4:infod5:filesl",                                 // cut short inside
        "d4:infod5:filesle5:filesleee",                     // the skipped key twice
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        auto data = Bytes(text);
        EXPECT_EQ(Failure(data, true), Failure(data, false));
    }
    EXPECT_NE(Failure(Bytes(inside(deep)), true), "");
    EXPECT_EQ(Failure(Bytes(inside(deepest)), true), "");
}

}  // namespace Zelvano::BEncoding
