/*
 * Checks how a magnet link is parsed into an optional hash, an optional name, a tracker list and a
 * webseed list, and which malformed links are refused. Most tests build a link from one known
 * hash, kept in hex and base32 spellings, and read the parsed properties back. Refused links go
 * through a helper that returns the error message and also checks that the error carries the link.
 * The last test changes the properties of a parsed link.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/metainfo/InfoHash.h"
#include "engine/metainfo/MagnetLink.h"

using namespace Zelvano;

namespace {

const std::string kHex = "0123456789ABCDEF0123456789ABCDEF01234567";
// The same 20 bytes in base32.
const std::string kBase32 = "AERUKZ4JVPG66AJDIVTYTK6N54ASGRLH";

// The message of the UnsupportedMangetLinkException that parsing `url` throws.
std::string Failure(const std::string& url) {
    try {
        MagnetLink link(url);
    } catch (const UnsupportedMangetLinkException& e) {
        // The error must carry the complete link, not just the parameter that failed.
        EXPECT_EQ(e.Url(), url);
        return e.what();
    } catch (const std::exception& e) {
        // A wrong exception type is recorded as a failure and the test goes on. The empty result
        // also fails the caller's comparison, as no expected text is found in it.
        ADD_FAILURE() << "other error for " << url << ": " << e.what();
        return {};
    }
    ADD_FAILURE() << "parsed: " << url;
    return {};
}

}  // namespace

TEST(MagnetLinkTest, HashNameAndTrackers) {
    MagnetLink link("magnet:?xt=urn:btih:" + kHex + "&dn=My+Movie&tr=http://127.0.0.1:1/a&tr=udp://127.0.0.1:2");
    ASSERT_TRUE(link.InfoHash().has_value());
    EXPECT_EQ(link.InfoHash()->ToHex(), kHex);
    EXPECT_EQ(link.Name(), "My Movie");
    // Trackers keep the order in which they stand in the link.
    EXPECT_EQ(link.AnnounceUrls().ToVector(),
              (std::vector<std::string>{"http://127.0.0.1:1/a", "udp://127.0.0.1:2"}));
    EXPECT_TRUE(link.Webseeds().empty());
}

TEST(MagnetLinkTest, Base32AndHexGiveTheSameHash) {
    MagnetLink base32("magnet:?xt=urn:btih:" + kBase32);
    // Upper and lower case are mixed within one text, so case is ignored letter by letter.
    MagnetLink lower("magnet:?xt=urn:btih:" + std::string("aeruKZ4JVPG66AJDIVTYTK6N54ASGRLH"));
    MagnetLink hex("magnet:?xt=urn:btih:" + std::string("0123456789abcdef0123456789abcdef01234567"));
    MagnetLink sha1("magnet:?xt=urn:sha1:" + kHex);
    // Stops the test here if a hash is absent, because dereferencing an empty optional below is
    // undefined.
    ASSERT_TRUE(base32.InfoHash() && hex.InfoHash() && lower.InfoHash() && sha1.InfoHash());
    EXPECT_EQ(*base32.InfoHash(), *hex.InfoHash());
    EXPECT_EQ(*lower.InfoHash(), *hex.InfoHash());
    EXPECT_EQ(*sha1.InfoHash(), *hex.InfoHash());
}

TEST(MagnetLinkTest, ParsedHashRoundTrips) {
    MagnetLink link("magnet:?xt=urn:btih:" + kBase32);
    const InfoHash& hash = *link.InfoHash();
    EXPECT_EQ(InfoHash::FromHex(hash.ToHex()), hash);
    EXPECT_EQ(InfoHash::UrlDecode(hash.UrlEncode()), hash);
    EXPECT_EQ(InfoHash::FromMagnetLink("magnet:?xt=urn:btih:" + hash.ToHex()), hash);
    // 0x45 and 0x67 are the letters "E" and "g" and stay plain, while 0x23 is "#" and is escaped
    // like the non-text bytes.
    EXPECT_EQ(hash.UrlEncode(), "%01%23Eg%89%ab%cd%ef%01%23Eg%89%ab%cd%ef%01%23Eg");
}

TEST(MagnetLinkTest, ParametersAndSeparators) {
    // A number after the dot in "xt.1" or "tr.2" does not change the key, ";" separates as "&"
    // does, and "as" is a webseed. Neither "foo", without "=", nor "a=b=c", with two, makes
    // parsing fail, unlike "x=1" in the Failures test.
    MagnetLink link("magnet:?xt.1=urn:btih:" + kHex +
                    ";tr.1=http%3A%2F%2F127.0.0.1%3A6969%2Fannounce&tr.2=udp://127.0.0.1:1"
                    "&as=http://127.0.0.1/seed&xl=10&kt=a+b&mt=x&foo&a=b=c");
    EXPECT_TRUE(link.InfoHash().has_value());
    EXPECT_EQ(link.AnnounceUrls().ToVector(),
              (std::vector<std::string>{"http://127.0.0.1:6969/announce", "udp://127.0.0.1:1"}));
    EXPECT_EQ(link.Webseeds(), std::vector<std::string>{"http://127.0.0.1/seed"});
    EXPECT_FALSE(link.Name().has_value());

    // A missing hash is no error here, whereas InfoHash::FromMagnetLink throws for such a link.
    // Callers have to test InfoHash() before using it.
    MagnetLink noHash("magnet:?dn=x");
    EXPECT_FALSE(noHash.InfoHash().has_value());
    EXPECT_EQ(noHash.Name(), "x");

    MagnetLink bare("magnet:");
    EXPECT_FALSE(bare.InfoHash().has_value());

    // A raw second "?" ends the parameters.
    MagnetLink cut("magnet:?dn=a?tr=http://127.0.0.1/");
    EXPECT_EQ(cut.Name(), "a");
    EXPECT_EQ(cut.AnnounceUrls().Count(), 0);

    MagnetLink later("magnet:?dn=first&dn=second");
    // For "dn" the last one wins, the reverse of "xt", where the first hash read is kept.
    EXPECT_EQ(later.Name(), "second");
}

TEST(MagnetLinkTest, WhichXtCounts) {
    // Another urn is skipped at any length, also one of the length of a hash.
    MagnetLink urn("magnet:?xt=urn:ed2k:31D6CFE0D16AE931B73C59D7E0C089C0&xt=urn:tree:tiger:" + kBase32 +
                   "&xt=urn:btih:" + kHex);
    // Both skipped values have 32 characters, the length of a base32 hash, so the prefix has to be
    // looked at before the length.
    ASSERT_TRUE(urn.InfoHash().has_value());
    EXPECT_EQ(urn.InfoHash()->ToHex(), kHex);

    // Once one is read, later ones are ignored, even malformed ones.
    MagnetLink twice("magnet:?xt=urn:btih:" + kHex + "&xt=urn:btih:" + kBase32 + "&xt=urn:btih:nonsense");
    // Reading the last "xt" would throw, so this passes only if parsing of hashes stops after the
    // first.
    EXPECT_EQ(twice.InfoHash()->ToHex(), kHex);

    // The prefix is case-sensitive: this one is another urn.
    MagnetLink upper("magnet:?xt=URN:BTIH:" + kHex);
    EXPECT_FALSE(upper.InfoHash().has_value());
}

TEST(MagnetLinkTest, Failures) {
    EXPECT_EQ(Failure("Magnet:?xt=urn:btih:" + kHex), "The magnet link must start with 'magnet:?'.");
    EXPECT_EQ(Failure("http://127.0.0.1/?x"), "The magnet link must start with 'magnet:?'.");
    EXPECT_EQ(Failure(""), "The magnet link must start with 'magnet:?'.");
    EXPECT_EQ(Failure("magnet:?xt=urn:btih:" + kHex.substr(0, 39)), "Infohash must be base32 or hex encoded.");
    EXPECT_EQ(Failure("magnet:?xt=urn:btih:"), "Infohash must be base32 or hex encoded.");
    // The length picks the decoder: 40 characters are taken as hex and fail on "g", while the 32
    // on the next line are taken as base32 and fail on "1".
    EXPECT_NE(Failure("magnet:?xt=urn:btih:" + std::string(40, 'g')).find("Invalid infohash"), std::string::npos);
    EXPECT_NE(Failure("magnet:?xt=urn:btih:" + std::string(32, '1')).find("base32"), std::string::npos);
    // A name shorter than two characters.
    EXPECT_NE(Failure("magnet:?x=1").find("'x=1'"), std::string::npos);
    // A good parameter before it does not save the link, and the message quotes the one that
    // failed.
    EXPECT_NE(Failure("magnet:?dn=a&=b").find("'=b'"), std::string::npos);
    // Failures are format errors.
    EXPECT_THROW(MagnetLink("magnet:?x=1"), FormatException);
}

TEST(MagnetLinkTest, Unescaping) {
    struct Case {
        std::string raw;
        std::string name;
    };
    // Escapes are decoded only where the bytes form valid UTF-8; the others stay as written, so a
    // name is not filled with broken text. In "%C3%28" the byte C3 needs a follower from 80 to BF,
    // which 28 is not.
    const std::vector<Case> cases = {
        {"My+Movie", "My Movie"},
        {"C%2B%2B+Primer", "C++ Primer"},  // "+" is a space, "%2B" a plus
        {"caf%C3%A9", "caf\xC3\xA9"},
        {"caf%c3%a9", "caf\xC3\xA9"},
        {"%E2%82%AC%20", "\xE2\x82\xAC "},
        {"100%", "100%"},
        {"%zz1", "%zz1"},
        {"%4", "%4"},
        {"%C3", "%C3"},                      // half a character stays as written
        {"%C3%28", "%C3("},                  // an invalid pair: the first stays, the second decodes
        {"%e9t%e9", "%e9t%e9"},              // Latin-1 bytes are no UTF-8
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        {"%ED%A0%80", "%ED%A0%80"},          // a surrogate is no UTF-8
        {"%%41", "%A"},
        {"\xC3\xA9", "\xC3\xA9"},            // raw UTF-8 passes
    };
    for (const auto& c : cases) {
        MagnetLink link("magnet:?dn=" + c.raw);
        EXPECT_EQ(link.Name(), c.name) << c.raw;
    }
    // Outside "dn" a "+" stays a plus.
    MagnetLink tr("magnet:?tr=http://127.0.0.1/a+b%2Bc");
    EXPECT_EQ(tr.AnnounceUrls()[0], "http://127.0.0.1/a+b+c");
}

TEST(MagnetLinkTest, PropertiesAreWritable) {
    MagnetLink link("magnet:?dn=x");
    link.SetName(std::nullopt);
    EXPECT_FALSE(link.Name());
    link.SetInfoHash(InfoHash::FromHex(kHex));
    EXPECT_EQ(link.InfoHash()->ToHex(), kHex);
    // The lists are reached by reference: adding to a copy would leave the count at 0.
    link.AnnounceUrls().Add("http://127.0.0.1/");
    EXPECT_EQ(link.AnnounceUrls().Count(), 1);
    link.Webseeds().push_back("http://127.0.0.1/w");
    EXPECT_EQ(link.Webseeds().size(), 1u);
}
