#include <gtest/gtest.h>

#include <string>

#include "engine/metainfo/Utf8.h"

namespace Zelvano {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, ReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},        // valid three-byte
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // valid four-byte
        {R, R},                                   // a real U+FFFD stays
        {"\xFF", R},
        {"a\x80" "b", "a" + R + "b"},             // a lone continuation byte
        {"\xC0\xAF", R + R},                      // overlong: no valid lead
        {"\xE0\x80\x80", R + R + R},              // overlong three-byte
        {"\xED\xA0\x80", R + R + R},              // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},      // past U+10FFFF
        {"\xF0\x9F\x98", R},                      // truncated: one replacement
        {"\xF0\x9F\x98x", R + "x"},
        {"\xE2\x82", R},
        {"\xC3", R},
        // Long ASCII runs around the bad or multi-byte sequence, at each place in an eight-byte word.
        {"abcdefg\x80" "hijklmno", "abcdefg" + R + "hijklmno"},
        {"abcdefgh\xFF", "abcdefgh" + R},
        {"abcdefghi\xE2\x82" "jklmnopqrstu", "abcdefghi" + R + "jklmnopqrstu"},
        {"abcdefghijklmnop\xE2\x82\xAC" "qrstuvwx", "abcdefghijklmnop\xE2\x82\xAC" "qrstuvwx"},
        {"abcdefghijklmno\xC3", "abcdefghijklmno" + R},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8::Sanitize(c.in), c.out) << c.in;
        EXPECT_EQ(Utf8::IsValid(std::span(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size())), c.in == c.out)
            << c.in;
    }
}

TEST(Utf8, CodePoints) {
    EXPECT_EQ(Utf8::Decode("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF"),
              (std::u32string{U'a', U'\u00E9', U'\u20AC', U'\U0001F600', U'\uFFFD'}));
    std::string out;
    for (char32_t cp : {U'\u0041', U'\u00E9', U'\u20AC', U'\U0001F600'}) {
        Utf8::Append(out, cp);
    }
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    out.clear();
    Utf8::Append(out, 0xD800);
    Utf8::Append(out, 0x110000);
    EXPECT_EQ(out, R + R);
    EXPECT_EQ(Utf8::FromLatin1("a\xE9\xFF"), "a\xC3\xA9\xC3\xBF");
}

}  // namespace
}  // namespace Zelvano
