/*
 * Checks how a 20-byte hash is built from hex, base32, raw bytes, URL text and magnet links, and
 * how it is written back. The tests share one sample hash and a helper that turns a thrown error
 * into its message, so error texts and parameter names are compared like ordinary values. Hex and
 * URL forms are also checked as round trips: the text a hash gives is parsed again and must equal
 * the hash. The last tests cover URL escaping by itself, on byte strings of other lengths.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InfoHash.h"
#include "engine/metainfo/UriHelper.h"

namespace Zelvano {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The bytes are picked for their printed form: 0x00 and 0x0F show that leading zeros are kept,
// 0xFF and 0xA5 show the case of the letters, and 0xA5 at index 19 shows that the last byte is
// reached.
InfoHash Sample() {
    std::vector<uint8_t> bytes(20, 0);
    bytes[0] = 0x00;
    bytes[1] = 0x0F;
    bytes[2] = 0xFF;
    bytes[19] = 0xA5;
    return InfoHash(bytes);
}

// Runs `f` and returns the message of the E it throws. If nothing is thrown the result is "no
// failure", which then differs from the expected message. An exception of an unrelated type is not
// caught and fails the test by itself.
template <class E>
std::string FailureOf(const std::function<void()>& f, std::string* param = nullptr) {
    try {
        f();
    } catch (const E& e) {
        // Decided at compile time, so the helper can also be used with an E that has no
        // ParamName().
        if constexpr (std::is_base_of_v<ArgumentException, E>) {
            if (param != nullptr) {
                *param = e.ParamName();
            }
        }
        return e.what();
    }
    return "no failure";
}

TEST(InfoHash, HexForms) {
    InfoHash hash = Sample();
    EXPECT_EQ(hash.ToHex(), "000FFF00000000000000000000000000000000A5");
    EXPECT_EQ(hash.ToString(), "00-0F-FF-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-A5");
    EXPECT_EQ(InfoHash::FromHex("000fff00000000000000000000000000000000a5"), hash);  // either case in
    EXPECT_EQ(InfoHash::FromHex(hash.ToHex()), hash);
    // White space before or after a one-digit pair is accepted, as the platform's hex parse does.
    std::string spaced = hash.ToHex();
    spaced[0] = ' ';   // " 0"
    // Characters 38 and 39 are byte 19, so "A5" becomes "5 " and is read as 0x05.
    spaced[38] = '5';  // "5 "
    spaced[39] = ' ';
    InfoHash parsed = InfoHash::FromHex(spaced);
    EXPECT_EQ(parsed.Hash()[0], 0x00);
    EXPECT_EQ(parsed.Hash()[1], 0x0F);
    EXPECT_EQ(parsed.Hash()[19], 0x05);

    std::string param;
    // 39 and 41 digits lie just either side of the required 40.
    EXPECT_EQ(FailureOf<ArgumentException>([] { InfoHash::FromHex(std::string(39, '0')); }, &param),
              "Infohash must be 40 characters long");
    EXPECT_EQ(param, "infoHash");
    EXPECT_EQ(FailureOf<ArgumentException>([] { InfoHash::FromHex(std::string(41, '0')); }),
              "Infohash must be 40 characters long");
    // These are 40 characters long and pass the length check, so the digits themselves are
    // refused, with FormatException instead of ArgumentException: a non-digit, a pair of blanks
    // with no digit, and a sign.
    for (std::string bad : {std::string(38, '0') + "0g", "  " + std::string(38, '0'), std::string(38, '0') + "-1"}) {
        EXPECT_THROW(InfoHash::FromHex(bad), FormatException) << bad;
    }
}

TEST(InfoHash, Base32) {
    // 32 characters of 5 bits are 160 bits, exactly 20 bytes. 'a' stands for 0 and '7' for 31, so
    // the two inputs give all bits clear and all bits set.
    EXPECT_EQ(InfoHash::FromBase32(std::string(32, 'a')), InfoHash(std::vector<uint8_t>(20, 0)));
    EXPECT_EQ(InfoHash::FromBase32(std::string(32, '7')), InfoHash(std::vector<uint8_t>(20, 0xFF)));
    // RFC 4648: "MZXW6YTBOI======" is "foobar"; five bytes per eight characters, MSB first.
    InfoHash foobar = InfoHash::FromBase32("MZXW6YTBMZXW6YTBMZXW6YTBMZXW6YTB");
    EXPECT_EQ(foobar.ToHex(), "666F6F6261666F6F6261666F6F6261666F6F6261");
    EXPECT_EQ(InfoHash::FromBase32("mzxw6ytbmzxw6ytbmzxw6ytbmzxw6ytb"), foobar);
    std::string param;
    for (char bad : {'1', '8', '=', '0'}) {
        std::string text(32, 'a');
        // The length stays 32, so it is the character that is refused. '=' is padding in base32,
        // but a full 32 characters need none.
        text[17] = bad;
        EXPECT_EQ(FailureOf<ArgumentException>([&] { InfoHash::FromBase32(text); }, &param),
                  "Value is not a valid base32 encoded string");
        EXPECT_EQ(param, "infoHash");
    }
    EXPECT_EQ(FailureOf<ArgumentException>([] { InfoHash::FromBase32(std::string(31, 'a')); }),
              "Infohash must be a base32 encoded 32 character string");
}

TEST(InfoHash, BytesEqualityAndHashCode) {
    std::string param;
    EXPECT_EQ(FailureOf<ArgumentException>([] { InfoHash(std::vector<uint8_t>(19)); }, &param),
              "Infohash must be exactly 20 bytes long");
    EXPECT_EQ(param, "infoHash");
    EXPECT_THROW(InfoHash(std::vector<uint8_t>(21)), ArgumentException);

    std::vector<uint8_t> bytes(20);
    bytes[0] = 0x01;
    bytes[3] = 0x80;
    InfoHash hash(bytes);
    // Changing the source after construction would show in Hash()[5] if the hash still referred to
    // it.
    bytes[5] = 9;  // a private copy was taken
    EXPECT_EQ(hash.Hash()[5], 0);
    // The code is made of the first four bytes, lowest first: 0x01 at index 0 is the low byte and
    // 0x80 at index 3 the high one, giving 0x80000001, a negative int32_t.
    EXPECT_EQ(hash.GetHashCode(), static_cast<int32_t>(0x80000001u));
    EXPECT_EQ(hash.ToArray(), std::vector<uint8_t>(hash.Hash().begin(), hash.Hash().end()));
    EXPECT_TRUE(hash.Equals(hash.ToArray()));
    EXPECT_FALSE(hash.Equals(std::vector<uint8_t>(19)));
    EXPECT_NE(hash, Sample());
    EXPECT_TRUE(hash.Equals(InfoHash(hash.ToArray())));
    // The first and third entries are equal, so the set keeps two. This needs std::hash and
    // operator== to agree.
    std::unordered_set<InfoHash> set{hash, Sample(), InfoHash(hash.ToArray())};
    EXPECT_EQ(set.size(), 2u);
}

TEST(InfoHash, UrlForms) {
    InfoHash hash = Sample();
    std::string encoded = hash.UrlEncode();
    EXPECT_EQ(encoded.substr(0, 9), "%00%0f%ff");
    EXPECT_EQ(InfoHash::UrlDecode(encoded), hash);
    EXPECT_THROW(InfoHash::UrlDecode("abc"), ArgumentException);  // not 20 bytes
}

TEST(InfoHash, FromMagnetLink) {
    std::string hex = Sample().ToHex();
    EXPECT_EQ(InfoHash::FromMagnetLink("magnet:?xt=urn:btih:" + hex + "&dn=x"), Sample());
    EXPECT_EQ(InfoHash::FromMagnetLink("magnet:?dn=x&xt=urn:btih:" + std::string(32, 'a')),
              InfoHash(std::vector<uint8_t>(20, 0)));
    // Errors name "magnetLink", the argument the caller passed, even when the hash inside it is at
    // fault. The third link has 39 digits, neither the 40 of hex nor the 32 of base32.
    struct Case {
        std::string link, message;
    } cases[] = {
        {"Magnet:?xt=urn:btih:" + hex, "Invalid magnet link format"},
        {"magnet:?dn=x", "Magnet link does not contain an infohash"},
        {"magnet:?xt=urn:btih:" + hex.substr(1), "Infohash must be base32 or hex encoded."},
        {"magnet:?xt=urn:btih:&dn=x", "Infohash must be base32 or hex encoded."},
    };
    for (const auto& c : cases) {
        std::string param;
        EXPECT_EQ(FailureOf<ArgumentException>([&] { InfoHash::FromMagnetLink(c.link); }, &param), c.message);
        EXPECT_EQ(param, "magnetLink");
    }
}

TEST(UriHelper, EncodesEverythingButTheUnreservedSet) {
    std::vector<uint8_t> bytes{0x20, 0x7E, 0x41};
    EXPECT_EQ(UriHelper::UrlEncode(bytes), "%20%7eA");
    // "~", "/" and "%" are escaped, with lower-case digits, while !'()*-._ pass unchanged.
    EXPECT_EQ(UriHelper::UrlEncode(std::string_view("az AZ09!'()*-._~/%")), "az%20AZ09!'()*-._%7e%2f%25");
    EXPECT_EQ(UriHelper::UrlEncode(std::string_view("é")), "%c3%a9");  // the text's UTF-8 bytes
    std::vector<uint8_t> all(256);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int i = 0; i < 256; ++i) {
        all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    }
    // For this to hold, "+" must come out escaped, since the decoder reads a bare one as a space.
    EXPECT_EQ(UriHelper::UrlDecode(UriHelper::UrlEncode(all)), all);
}

TEST(UriHelper, DecodesEscapesAndLeavesMalformedOnesAlone) {
    struct Case {
        std::string text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"abc", Bytes("abc")},
        {"a+b%41", Bytes("a bA")},
        {"%4", Bytes("%4")},
        {"%zz1", Bytes("%zz1")},
        {"%%41", Bytes("%A")},          // a "%" followed by "%" stands as it is
        {"%41%", Bytes("A%")},
        {"%u0041x", Bytes("Ax")},
        {"%u00e9", {0xE9}},             // a code below 256 is one byte
        {"%u20AC", {0xE2, 0x82, 0xAC}}, // a larger one its UTF-8 bytes
        {"%u20G0", Bytes("%u20G0")},
        {"%u41", {'%', 'u', '4', '1'}},  // too short for %u: the two-digit rule, which fails on 'u'
        {"\xC3\xA9%41", {0xE9, 'A'}},     // beside an escape a plain U+00E9 is one byte
        {"\xC3\xA9", {0xC3, 0xA9}},       // with no escape the text's UTF-8 bytes
        {"%F0%9F%98%80", {0xF0, 0x9F, 0x98, 0x80}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UriHelper::UrlDecode(c.text), c.bytes) << c.text;
    }
}

}  // namespace
}  // namespace Zelvano
