// Hand-made metainfo: the reading rules, the load failures and the path rules.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/metainfo/BEncoding.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/Toolbox.h"
#include "engine/metainfo/Torrent.h"
#include "engine/metainfo/TorrentException.h"
#include "engine/metainfo/TorrentPath.h"
#include "engine/metainfo/tests/TorrentFixtures.h"
#include "platform/crypto/Hash.h"
#include "tests/support/TempDir.h"

using namespace MetainfoTest;
using namespace Zelvano;
using namespace Zelvano::Common;
using Zelvano::BEncoding::BEncodingException;
namespace fs = std::filesystem;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The number of hashes is given apart from the length, so a test can make them disagree. A
// matching count is the length divided by the piece length, rounded up: 10 bytes in pieces of 4
// need 3.
std::string SingleInfo(long long length, long long pieceLength, int pieces, const std::string& name = "f") {
    return D({{"length", I(length)}, {"name", S(name)}, {"piece length", I(pieceLength)}, {"pieces", Pieces(pieces)}});
}

// One entry of a "files" list. The path parts stay separate strings, so {"a", "b"} becomes
// l1:a1:be, and a separator inside a part reaches the loader as it stands.
std::string FileEntry(const std::vector<std::string>& path, long long length) {
    std::vector<std::string> parts;
    for (const auto& p : path) {
        parts.push_back(S(p));
    }
    return D({{"length", I(length)}, {"path", L(parts)}});
}

// The files are texts that are already encoded and are joined unchecked, so a test can also slip
// in an item that is not a dictionary.
std::string MultiInfo(const std::vector<std::string>& files, long long pieceLength, int pieces,
                      const std::string& name = "dir") {
    return D({{"files", L(files)}, {"name", S(name)}, {"piece length", I(pieceLength)}, {"pieces", Pieces(pieces)}});
}

// D writes entries in the order given, so they are sorted here to put the root keys in bencode
// order. Tests that need keys out of order call D directly.
std::string Root(const std::string& info, Entries extra = {}) {
    extra.emplace_back("info", info);
    std::sort(extra.begin(), extra.end());
    return D(extra);
}

std::shared_ptr<Torrent> LoadText(const std::string& text) {
    return Torrent::Load(Bytes(text));
}

// Loads text that must be refused and returns the messages, outermost first. An exception of
// another type, or a load that succeeds, is recorded as a test failure and gives an empty list, so
// callers that index the result check its size first.
std::vector<std::string> LoadFailure(const std::string& text) {
    try {
        LoadText(text);
    } catch (const TorrentException&) {
        return Chain(std::current_exception());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a TorrentException: " << e.what();
        return {};
    }
    ADD_FAILURE() << "loaded";
    return {};
}

// Flattens the tiers into one list, tier by tier. It shows which URLs were kept but not where one
// tier ends, so the tier count is checked separately.
std::vector<std::string> Urls(const RawTrackerTiers& tiers) {
    std::vector<std::string> all;
    for (RawTrackerTier tier : tiers) {
        for (const std::string& url : tier) {
            all.push_back(url);
        }
    }
    return all;
}

}  // namespace

TEST(TorrentRulesTest, AnnounceAndAnnounceList) {
    const std::string info = SingleInfo(10, 4, 3);
    struct Case {
        Entries root;
        std::vector<std::string> urls;
        int tiers;
    };
    // The plain announce URL counts only when there is no "announce-list" key. An empty list, or a
    // string in its place, still displaces it and leaves no tiers, as the third and fourth rows
    // show.
    const std::vector<Case> cases = {
        {{{"announce", S("http://127.0.0.1/a")}}, {"http://127.0.0.1/a"}, 1},
        {{{"announce", S("http://127.0.0.1/a")}, {"announce-list", L({L({S("http://127.0.0.1/b")})})}},
         {"http://127.0.0.1/b"},
         1},
        {{{"announce", S("http://127.0.0.1/a")}, {"announce-list", L({})}}, {}, 0},
        {{{"announce", S("http://127.0.0.1/a")}, {"announce-list", S("http://127.0.0.1/x")}}, {}, 0},
        // Items that are not lists and empty tiers are skipped.
        {{{"announce-list", L({S("stray"), L({}), L({S("http://127.0.0.1/c")})})}}, {"http://127.0.0.1/c"}, 1},
        {{}, {}, 0},
    };
    for (const auto& c : cases) {
        auto torrent = LoadText(Root(info, c.root));
        EXPECT_EQ(torrent->AnnounceUrls().Count(), c.tiers);
        EXPECT_EQ(Urls(torrent->AnnounceUrls()), c.urls);
    }
    // An announce list that is neither a string nor a list fails.
    EXPECT_THAT(LoadFailure(Root(info, {{"announce-list", I(3)}})), testing::Contains("Invalid torrent file specified"));
}

// Loads the same text sixty times. The u and v URLs must never change tiers, while the order
// inside the first tier has to vary between loads.
TEST(TorrentRulesTest, TiersKeepTheirOrderAndShuffleInside) {
    const std::string list = L({L({S("u1"), S("u2"), S("u3")}), L({S("v1"), S("v2"), S("v3")})});
    const std::string text = Root(SingleInfo(10, 4, 3), {{"announce-list", list}});
    std::set<std::vector<std::string>> orders;
    for (int i = 0; i < 60; ++i) {
        auto torrent = LoadText(text);
        ASSERT_EQ(torrent->AnnounceUrls().Count(), 2);
        std::vector<std::string> first = torrent->AnnounceUrls()[0].ToVector();
        std::vector<std::string> second = torrent->AnnounceUrls()[1].ToVector();
        // The order must be recorded before the sort below, which wipes it out. The sort is there
        // so the content can be compared whatever the shuffle did.
        orders.insert(first);
        std::sort(first.begin(), first.end());
        std::sort(second.begin(), second.end());
        EXPECT_EQ(first, (std::vector<std::string>{"u1", "u2", "u3"}));
        EXPECT_EQ(second, (std::vector<std::string>{"v1", "v2", "v3"}));
    }
    EXPECT_GT(orders.size(), 1u);  // six orders; sixty loads all alike would be a broken shuffle
}

TEST(TorrentRulesTest, DescriptiveFields) {
    const std::string info = SingleInfo(10, 4, 3);
    // The UTF-8 comment wins only when it has text; an empty one falls back to the plain comment.
    EXPECT_EQ(LoadText(Root(info, {{"comment", S("abc")}, {"comment.utf-8", S("def")}}))->Comment(), "def");
    EXPECT_EQ(LoadText(Root(info, {{"comment", S("abc")}, {"comment.utf-8", S("")}}))->Comment(), "abc");

    auto t = LoadText(Root(info, {{"created by", S("maker")},
                                  {"encoding", S("UTF-8")},
                                  {"nodes", L({L({S("127.0.0.1"), I(6881)})})},
                                  {"azureus_properties", D({{"k", I(1)}})},
                                  {"url-list", S("http://127.0.0.1/seed")},
                                  {"publisher-url", S("http://127.0.0.1/root")},
                                  {"httpseeds", L({S("ignored")})}}));
    EXPECT_EQ(t->CreatedBy(), "maker");
    EXPECT_EQ(t->Encoding(), "UTF-8");
    ASSERT_TRUE(t->Nodes());
    EXPECT_EQ(t->Nodes()->Count(), 1u);
    ASSERT_TRUE(t->AzureusProperties());
    EXPECT_EQ(t->AzureusProperties()->Kind(), BEncoding::BEncodedKind::Dictionary);
    // A single string in "url-list" becomes a list of one. The entry under "httpseeds" must not
    // appear here.
    EXPECT_EQ(t->GetRightHttpSeeds(), std::vector<std::string>{"http://127.0.0.1/seed"});
    EXPECT_EQ(t->PublisherUrl(), "http://127.0.0.1/root");

    auto seeds = LoadText(Root(info, {{"url-list", L({S("http://127.0.0.1/1"), S("http://127.0.0.1/2")})}}));
    EXPECT_EQ(seeds->GetRightHttpSeeds(), (std::vector<std::string>{"http://127.0.0.1/1", "http://127.0.0.1/2"}));
    // A number in place of the list is ignored and gives no seeds, but a number inside the list
    // makes the whole load fail, as the next check shows.
    EXPECT_TRUE(LoadText(Root(info, {{"url-list", I(5)}}))->GetRightHttpSeeds().empty());
    EXPECT_FALSE(LoadFailure(Root(info, {{"url-list", L({I(5)})}})).empty());
    EXPECT_FALSE(LoadFailure(Root(info, {{"nodes", S("x")}})).empty());

    // Inside info: the UTF-8 forms win when not empty, and the info's publisher URL comes before the
    // root's plain one, which the root's UTF-8 one replaces.
    std::string rich = D({{"ed2k", S("E")},
                          {"length", I(10)},
                          {"md5", S("M")},
                          {"name", S("plain")},
                          {"name.utf-8", S("utf")},
                          {"piece length", I(4)},
                          {"pieces", Pieces(3)},
                          {"publisher", S("pub")},
                          {"publisher-url", S("http://127.0.0.1/info")},
                          {"publisher.utf-8", S("pub8")},
                          {"sha1", S("H")},
                          {"source", S("src")}});
    // Both dictionaries hold a publisher URL here, and the one inside info must win.
    auto r = LoadText(Root(rich, {{"publisher-url", S("http://127.0.0.1/root")}}));
    EXPECT_EQ(r->Name(), "utf");
    EXPECT_EQ(r->Publisher(), "pub8");
    EXPECT_EQ(r->PublisherUrl(), "http://127.0.0.1/info");
    EXPECT_EQ(r->Source(), "src");
    // These values are raw bytes, not text, so they are compared as byte vectors.
    EXPECT_EQ(r->ED2K(), std::vector<uint8_t>{'E'});
    EXPECT_EQ(r->SHA1(), std::vector<uint8_t>{'H'});
    ASSERT_EQ(r->Files().size(), 1u);
    EXPECT_EQ(r->Files()[0]->MD5(), std::vector<uint8_t>{'M'});
    // A single-file torrent takes its file path from the name, so the UTF-8 form must win here as
    // well.
    EXPECT_EQ(r->Files()[0]->Path(), "utf");
    // Same info as before, but now the root has the UTF-8 key, which outranks the URL inside info.
    auto r8 = LoadText(Root(rich, {{"publisher-url.utf-8", S("http://127.0.0.1/utf8")}}));
    EXPECT_EQ(r8->PublisherUrl(), "http://127.0.0.1/utf8");

    // An empty name is ignored and the old one stays. ToString follows the current name.
    r->SetName("");
    EXPECT_EQ(r->Name(), "utf");
    r->SetName("renamed");
    EXPECT_EQ(r->ToString(), "renamed");
}

TEST(TorrentRulesTest, PrivateFlag) {
    struct Case {
        std::string value;  // empty: no key
        bool expected;
    };
    // Only the value 1 makes a torrent private, whether it is written as a number or as a string.
    // Other values count as public and do not make the load fail.
    for (const Case& c : std::vector<Case>{{I(1), true}, {S("1"), true}, {I(2), false}, {S("yes"), false}, {"", false}}) {
        Entries info = {{"length", I(10)}, {"name", S("f")}, {"piece length", I(4)}, {"pieces", Pieces(3)}};
        if (!c.value.empty()) {
            // Appending keeps the keys in order without a sort, because "private" comes after
            // "pieces".
            info.emplace_back("private", c.value);
        }
        EXPECT_EQ(LoadText(Root(D(info)))->IsPrivate(), c.expected) << c.value;
    }
}

TEST(TorrentRulesTest, CreationDate) {
    using namespace std::chrono;
    const std::string info = SingleInfo(10, 4, 3);
    // Without a date the torrent reports the epoch itself, so a missing date and a stored zero
    // look alike.
    EXPECT_EQ(LoadText(Root(info))->CreationDate().time_since_epoch(), milliseconds(0));
    EXPECT_EQ(LoadText(Root(info, {{"creation date", I(60)}}))->CreationDate().time_since_epoch(), seconds(60));
    // A date may also be a string. Spaces around the number and a minus sign are accepted, and a
    // negative value lies before the epoch.
    EXPECT_EQ(LoadText(Root(info, {{"creation date", S(" -60 ")}}))->CreationDate().time_since_epoch(), seconds(-60));
    // Past the year 9999 as seconds, in range as milliseconds.
    EXPECT_EQ(LoadText(Root(info, {{"creation date", I(253402300800)}}))->CreationDate().time_since_epoch(),
              milliseconds(253402300800));
    // One less than the value above, and still read as seconds. The pair pins down where the
    // reading switches to milliseconds.
    EXPECT_EQ(LoadText(Root(info, {{"creation date", I(253402300799)}}))->CreationDate().time_since_epoch(),
              seconds(253402300799));

    // ElementsAre compares the whole chain, so there must be exactly one inner error below the
    // general message.
    EXPECT_THAT(LoadFailure(Root(info, {{"creation date", S("soon")}})),
                testing::ElementsAre("Invalid torrent file specified", "Could not parse soon into a number"));
    // A thousand times the first value past the limit: too large as seconds, and still past the
    // same limit when taken as milliseconds, so neither reading is left.
    EXPECT_THAT(LoadFailure(Root(info, {{"creation date", I(253402300800000)}})),
                testing::ElementsAre("Invalid torrent file specified",
                                     "Argument out of range exception when adding seconds to creation date."));
    // Beyond 64 bits: the generic wrapping.
    auto chain = LoadFailure(Root(info, {{"creation date", S("99999999999999999999")}}));
    // ASSERT stops the test here on a shorter chain, because the lines below index into it. The
    // middle error carries an empty message.
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0], "Invalid torrent file specified");
    EXPECT_EQ(chain[1], "");
}

TEST(TorrentRulesTest, PieceRanges) {
    // Bytes 0 to 9 in pieces of 4 touch pieces 0, 1 and 2, the last holding only 2 bytes. The end
    // index is inclusive.
    auto a = LoadText(Root(SingleInfo(10, 4, 3)));
    EXPECT_EQ(a->Files()[0]->StartPieceIndex(), 0);
    EXPECT_EQ(a->Files()[0]->EndPieceIndex(), 2);
    // The length is an exact multiple here, so the file must end in piece 1 and not run into a
    // piece 2 that does not exist.
    auto b = LoadText(Root(SingleInfo(8, 4, 2)));
    EXPECT_EQ(b->Files()[0]->EndPieceIndex(), 1);

    auto m = LoadText(Root(MultiInfo({FileEntry({"x"}, 4), FileEntry({"y"}, 0), FileEntry({"z"}, 5)}, 4, 3)));
    ASSERT_EQ(m->Files().size(), 3u);
    // x fills piece 0. y is empty at offset 4, where piece 1 begins, but is placed in piece 0 with
    // the data before it. z holds bytes 4 to 8, which are pieces 1 and 2.
    const int expected[3][3] = {{0, 0, 0}, {0, 0, 4}, {1, 2, 4}};  // start, end, offset
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m->Files()[i]->StartPieceIndex(), expected[i][0]) << i;
        EXPECT_EQ(m->Files()[i]->EndPieceIndex(), expected[i][1]) << i;
        EXPECT_EQ(m->Files()[i]->Offset(), expected[i][2]) << i;
    }
    EXPECT_EQ(m->Size(), 9);
}

TEST(TorrentRulesTest, AllEmptyFilesLoadWithNoPieces) {
    // With no data there are no hashes, so a count of zero is the right one and must load.
    auto m = LoadText(Root(MultiInfo({FileEntry({"a"}, 0), FileEntry({"b"}, 0)}, 16384, 0)));
    EXPECT_EQ(m->Pieces().Count(), 0);
    EXPECT_EQ(m->Size(), 0);
    for (const auto& file : m->Files()) {
        EXPECT_EQ(file->BitField().Length(), 0);
        // An end before the start marks an empty range. The length is end minus start plus one,
        // which gives the bit field of length 0 checked above.
        EXPECT_LT(file->EndPieceIndex(), file->StartPieceIndex());
        // There are no pieces to take a share of, so the count must come out as 0, and a file
        // without data is complete from the start.
        EXPECT_EQ(file->BytesDownloaded(), 0);
        EXPECT_TRUE(file->Completed());
        EXPECT_EQ(file->GetSelector(0).Length(), 0);
    }
    // The single-file layout must handle zero length the same way.
    auto s = LoadText(Root(SingleInfo(0, 16384, 0)));
    EXPECT_EQ(s->Files()[0]->BitField().Length(), 0);
    EXPECT_EQ(s->Files()[0]->BytesDownloaded(), 0);
}

TEST(TorrentRulesTest, LoadFailuresNameTheirCause) {
    struct Case {
        std::string name;
        std::string text;
        std::string cause;  // a word of the innermost message; empty: just the outer message
    };
    const std::string good = FileEntry({"a"}, 5);
    // Counts worked out: two files of 5 bytes make 10, which in pieces of 4 needs 3 hashes where
    // only 2 are given. A file of 2^60 bytes in pieces of 1 needs far more hashes than a 32-bit
    // count can hold. 41 bytes of hashes do not divide into whole 20-byte ones.
    const std::vector<Case> cases = {
        {"no info", D({{"announce", S("http://127.0.0.1/")}}), "info"},
        {"info not a dictionary", D({{"info", L({})}}), ""},
        {"zero piece length", Root(SingleInfo(10, 0, 3)), "piece length"},
        {"negative piece length", Root(SingleInfo(10, -4, 3)), "piece length"},
        {"multi-file zero piece length", Root(MultiInfo({good}, 0, 1)), "piece length"},
        {"piece length beyond 32 bits", Root(SingleInfo(10, 4294967296LL, 1)), ""},
        {"negative single length", Root(SingleInfo(-1, 4, 0)), "negative"},
        {"negative file length", Root(MultiInfo({good, FileEntry({"b"}, -5)}, 4, 0)), "negative"},
        {"total overflows",
         Root(MultiInfo({FileEntry({"a"}, 9223372036854775807LL), FileEntry({"b"}, 9223372036854775807LL)}, 4, 1)),
         "too large"},
        {"too few hashes", Root(SingleInfo(10, 4, 2)), "need 3"},
        {"too many hashes", Root(SingleInfo(10, 4, 4)), "need 3"},
        {"multi-file hash count", Root(MultiInfo({good, good}, 4, 2)), "need 3"},
        {"huge length, few hashes", Root(MultiInfo({FileEntry({"a"}, 1LL << 60)}, 1, 1)), "need"},
        {"no piece length", Root(D({{"length", I(1)}, {"name", S("f")}, {"pieces", Pieces(1)}})),
         "has no \"piece length\" key"},
        {"no pieces", Root(D({{"length", I(1)}, {"name", S("f")}, {"piece length", I(4)}})), "has no \"pieces\" key"},
        {"pieces not a string", Root(D({{"length", I(1)}, {"name", S("f")}, {"piece length", I(4)}, {"pieces", I(1)}})), ""},
        {"no length", Root(D({{"name", S("f")}, {"piece length", I(4)}, {"pieces", Pieces(1)}})), "has no \"length\" key"},
        {"file without path", Root(MultiInfo({D({{"length", I(1)}})}, 4, 1)), "path"},
        {"empty path list", Root(MultiInfo({D({{"length", I(1)}, {"path", L({})}})}, 4, 1)), "path"},
        {"path item not a string", Root(MultiInfo({D({{"length", I(1)}, {"path", L({I(1)})}})}, 4, 1)), ""},
        {"file item not a dictionary", Root(MultiInfo({S("x")}, 4, 0)), ""},
        {"bad pieces length", Root(D({{"length", I(1)}, {"name", S("f")}, {"piece length", I(4)}, {"pieces", S(std::string(41, 'x'))}})),
         "Invalid infohash detected"},
        {"not bencoded", "this is no torrent", ""},
        {"truncated", Root(SingleInfo(10, 4, 3)).substr(0, 40), ""},
    };
    for (const auto& c : cases) {
        // Adds the row's name to the failures reported in this pass of the loop, since the checks
        // are the same for all rows.
        SCOPED_TRACE(c.name);
        std::vector<std::string> chain = LoadFailure(c.text);
        ASSERT_FALSE(chain.empty());
        EXPECT_EQ(chain.front(), "Invalid torrent file specified");
        if (!c.cause.empty()) {
            // The last message in the chain is the innermost one, where the actual cause is named.
            // Only a part of it is compared, so the rest of the wording may change.
            EXPECT_THAT(chain.back(), testing::HasSubstr(c.cause));
        }
        // Starts out holding a valid torrent, so the check below proves that a failed TryLoad
        // clears it. With a null start that check would pass even if nothing were written.
        std::shared_ptr<Torrent> result = LoadText(Root(SingleInfo(1, 4, 1)));
        EXPECT_FALSE(Torrent::TryLoad(Bytes(c.text), result));
        EXPECT_EQ(result, nullptr);
    }
}

TEST(TorrentRulesTest, DecoderFailuresPassThrough) {
    // A top value of another kind, a repeated key and a key that is not a string keep their kinds.
    EXPECT_THROW(LoadText("i5e"), InvalidCastException);
    EXPECT_THROW(LoadText("d1:ai1e1:ai2ee"), ArgumentException);
    EXPECT_THROW(LoadText("di1ei2ee"), InvalidCastException);
    std::shared_ptr<Torrent> result;
    // TryLoad turns these errors into false as well, although Load lets them through unwrapped.
    EXPECT_FALSE(Torrent::TryLoad(Bytes("i5e"), result));
    EXPECT_TRUE(Torrent::TryLoad(Bytes(Root(SingleInfo(1, 4, 1))), result));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Size(), 1);
}

TEST(TorrentRulesTest, NonCanonicalInfoKeepsTheHashOfItsOwnBytes) {
    // Keys out of order and a number with leading zeros: the swarm knows the hash of these bytes.
    const std::string info = D({{"piece length", I(4)},
                                {"name", S("f")},
                                {"pieces", Pieces(3)},
                                {"length", "i010e"}});
    const std::string text = D({{"info", info}, {"announce", S("http://127.0.0.1/")}});
    auto torrent = LoadText(text);
    // The expected hash is taken over the info text exactly as written, not over a fresh encoding
    // of the decoded values.
    auto expected = Rivulo::Platform::Sha1::Compute(info);
    EXPECT_EQ(torrent->InfoHash().Hash(), expected);
    EXPECT_EQ(std::string(torrent->Metadata().begin(), torrent->Metadata().end()), info);
    // Writing the torrent out must give back the very bytes it was loaded from, with the key order
    // and the leading zero intact.
    EXPECT_EQ(torrent->ToBytes(), Bytes(text));
    EXPECT_EQ(torrent->Size(), 10);

    // A dictionary has no bytes of its own: loading one hashes its (canonical) encoding.
    auto root = BEncoding::BEncodedValue::Decode<BEncoding::BEncodedDictionary>(Bytes(text));
    auto fromDictionary = Torrent::Load(*root);
    auto canonical = root->TryGetValue("info")->Encode();
    // Guards the premise of this part: if the two encodings were the same, the comparisons around
    // it would prove nothing.
    EXPECT_NE(canonical, Bytes(info));
    EXPECT_EQ(fromDictionary->InfoHash().Hash(), Rivulo::Platform::Sha1::Compute(canonical));
    // The same content with a different info hash must count as a different torrent.
    EXPECT_FALSE(fromDictionary->Equals(*torrent));
    EXPECT_EQ(std::vector<uint8_t>(fromDictionary->Metadata().begin(), fromDictionary->Metadata().end()), canonical);
    EXPECT_EQ(fromDictionary->ToBytes(), root->Encode());
}

TEST(TorrentRulesTest, LoadFromDictionaryCopiesIt) {
    auto root = BEncoding::BEncodedValue::Decode<BEncoding::BEncodedDictionary>(
        Bytes(Root(SingleInfo(10, 4, 3), {{"comment", S("c")}})));
    auto torrent = Torrent::Load(*root);
    // Changes the caller's dictionary after the load. Both the parsed comment and the dictionary
    // the torrent hands out must keep the old value.
    root->Set("comment", std::make_shared<BEncoding::BEncodedString>("changed"));
    EXPECT_EQ(torrent->Comment(), "c");
    EXPECT_EQ(torrent->ToDictionary()->TryGetValue("comment")->ToString(), "c");
    EXPECT_THROW(Torrent::LoadCore(nullptr), ArgumentNullException);
    // Without the wrapping of the byte and stream forms.
    auto bad = BEncoding::BEncodedValue::Decode<BEncoding::BEncodedDictionary>(Bytes(D({{"x", I(1)}})));
    // The dictionary has no "info" key. The decoding error arrives directly, where the byte form
    // would put it inside a TorrentException.
    EXPECT_THROW(Torrent::Load(*bad), BEncodingException);
}

TEST(TorrentRulesTest, Hashes) {
    auto torrent = LoadText(Root(SingleInfo(10, 4, 3)));
    const Hashes& hashes = torrent->Pieces();
    ASSERT_EQ(hashes.Count(), 3);
    std::vector<uint8_t> second = hashes.ReadHash(1);
    ASSERT_EQ(second.size(), 20u);
    // The fixture fills byte j of hash i with i * 31 + j * 7, so the first byte of hash 1 is 31.
    EXPECT_EQ(second[0], 31);
    EXPECT_TRUE(hashes.IsValid(second, 1));
    // The right hash at the wrong index must not match, so the index really selects which 20 bytes
    // are compared.
    EXPECT_FALSE(hashes.IsValid(second, 2));
    // Three hashes give the valid indexes 0 to 2, so 3 is the first one refused.
    EXPECT_THROW(hashes.ReadHash(3), ArgumentOutOfRangeException);
    EXPECT_THROW(hashes.ReadHash(-1), ArgumentOutOfRangeException);
    try {
        hashes.IsValid(second, 3);
        ADD_FAILURE();
    } catch (const ArgumentOutOfRangeException& e) {
        EXPECT_STREQ(e.what(), "hashIndex must be between 0 and 3");
        EXPECT_EQ(e.ParamName(), "hashIndex");
    }
    try {
        // The index is valid here, so only the length of 19 can be the cause of the error.
        hashes.IsValid(std::vector<uint8_t>(19), 0);
        ADD_FAILURE();
    } catch (const ArgumentException& e) {
        EXPECT_STREQ(e.what(), "Hash must be 20 bytes in length");
        EXPECT_EQ(e.ParamName(), "hash");
    }
}

TEST(TorrentRulesTest, FilePathsFromTheMetainfo) {
    // The empty part between a and b is dropped. The second file takes its UTF-8 path over the
    // plain one, and "C:" stays as an ordinary part. Names ending in .URL or .Lnk get a suffix
    // whatever their case, and the rest of the name is kept.
    auto t = LoadText(Root(MultiInfo(
        {FileEntry({"a", "", "b"}, 1),
         D({{"length", I(1)}, {"path", L({S("plain")})}, {"path.utf-8", L({S(""), S("C:"), S("utf")})}}),
         FileEntry({"Readme.URL"}, 1), FileEntry({"x.Lnk"}, 1)},
        4, 1)));
    ASSERT_EQ(t->Files().size(), 4u);
    EXPECT_EQ(t->Files()[0]->Path(), "a\\b");
    EXPECT_EQ(t->Files()[1]->Path(), "C:\\utf");
    EXPECT_EQ(t->Files()[2]->Path(), "Readme.URL~winrt");
    EXPECT_EQ(t->Files()[3]->FullPath(), "x.Lnk~winrt");
}

// Hostile paths all land inside the torrent's folder, each file on its own path, and no file is the
// folder of another.
TEST(TorrentRulesTest, HostilePathsLandInsideAndApart) {
    // The order of the rows matters: on a clash the earlier file keeps its name, and the checks at
    // the end go by index. The NUL row passes its length of 8, as the string would otherwise stop
    // after "nul".
    const std::vector<std::vector<std::string>> paths = {
        {".."},
        {"..", "..", "etc", "passwd"},
        {"/etc/passwd"},
        {"a/../../b"},
        {"a\\..\\..\\b"},
        {std::string("nul\0byte", 8)},
        {"..."},
        {".", ".."},
        {"b"},           // the same path as "a/../../b" gives
        {"dup", "x"},
        {"dup/x"},       // maps to dup\x too
        {"dup"},         // would be the folder of the two above
        {"c"},
        {"c", "inner"},  // would sit inside the file c
        {"e\\"},         // a separator last: the file is "e", not a folder
        {"e"},
    };
    std::vector<std::string> entries;
    for (const auto& p : paths) {
        entries.push_back(FileEntry(p, 1));
    }
    // Sixteen files of one byte make 16 bytes, which is 4 pieces of 4 and so 4 hashes. The name is
    // hostile too, because it becomes the folder's name.
    auto torrent = LoadText(Root(MultiInfo(entries, 4, 4, "../evil")));
    const fs::path folder = "/srv/downloads/" + Toolbox::GenerateFilesystemName(*torrent);
    // In the folder name the slash becomes an underscore, so "../evil" stays one part and does not
    // climb out of the downloads folder.
    EXPECT_EQ(Toolbox::GenerateFilesystemName(*torrent), ".._evil");

    std::set<fs::path> seen;
    std::vector<fs::path> resolved;
    for (const auto& file : torrent->Files()) {
        EXPECT_EQ(file->Path(), file->FullPath());
        fs::path p = TorrentPath::Resolve(folder, file->FullPath());
        // The path as seen from the torrent's folder. A file outside would give a path starting
        // with "..", and equal paths would give ".", so looking at the parts covers both.
        fs::path rel = p.lexically_relative(folder);
        ASSERT_FALSE(rel.empty()) << p;
        for (const auto& part : rel) {
            EXPECT_NE(part, "..") << p;
            EXPECT_NE(part, ".") << p;
        }
        // The second half of the pair is false when the path was already in the set, which means
        // two files would overwrite each other.
        EXPECT_TRUE(seen.insert(p).second) << "two files on " << p;
        resolved.push_back(p);
    }
    // Compares the files both ways round, since either could be the folder of the other. If b lies
    // below a, the relative path starts with a name; otherwise it starts with ".." or is empty.
    for (const auto& a : resolved) {
        for (const auto& b : resolved) {
            if (a != b) {
                auto rel = b.lexically_relative(a);
                EXPECT_TRUE(rel.empty() || *rel.begin() == "..") << b << " is inside the file " << a;
            }
        }
    }
    // A path that sanitises to nothing gets the info hash as its name.
    const std::string hex = torrent->InfoHash().ToHex();
    EXPECT_EQ(torrent->Files()[0]->Path(), hex);
    // "..." also comes to nothing, and the hash name is already taken by the first file, so a
    // number is added.
    EXPECT_EQ(torrent->Files()[6]->Path(), hex + " (1)");
    // The ".." parts are dropped and the others stay, so the file lands below the torrent's
    // folder. "/etc/passwd" comes to the same path and gets the number.
    EXPECT_EQ(torrent->Files()[1]->Path(), "etc\\passwd");
    EXPECT_EQ(torrent->Files()[2]->Path(), "etc\\passwd (1)");
    // A ".." does not cancel the part before it: "a/../../b" keeps a and gives a\b, not b. Slashes
    // and backslashes split alike, so the next row clashes with it.
    EXPECT_EQ(torrent->Files()[3]->Path(), "a\\b");
    EXPECT_EQ(torrent->Files()[4]->Path(), "a\\b (1)");
    EXPECT_EQ(torrent->Files()[5]->Path(), "nul_byte");
    EXPECT_EQ(torrent->Files()[9]->Path(), "dup\\x");
    EXPECT_EQ(torrent->Files()[10]->Path(), "dup\\x (1)");
    // dup is already the folder of the two files above, so the file of that name has to give way.
    EXPECT_EQ(torrent->Files()[11]->Path(), "dup (1)");
    // Here the file c came first and keeps its name, so the folder is renamed. The number goes on
    // the folder part and not on "inner".
    EXPECT_EQ(torrent->Files()[13]->Path(), "c (1)\\inner");
    EXPECT_EQ(torrent->Files()[14]->Path(), "e");
    EXPECT_EQ(torrent->Files()[15]->Path(), "e (1)");
}

TEST(TorrentRulesTest, SingleFileNamedNothing) {
    // As a path these four names leave no usable part, so the file is named by the info hash,
    // which keeps it from having an empty path.
    for (const std::string& name : {std::string(""), std::string(".."), std::string("/"), std::string("...")}) {
        auto t = LoadText(Root(SingleInfo(10, 4, 3, name)));
        EXPECT_EQ(t->Files()[0]->Path(), t->InfoHash().ToHex()) << name;
        // As a folder name the separator is replaced rather than split at.
        EXPECT_EQ(Toolbox::GenerateFilesystemName(*t), name == "/" ? "_" : t->InfoHash().ToHex()) << name;
    }
    // The same name gives two results: as a path it is split and loses its ".." parts, as a folder
    // name it stays one part with the slashes replaced.
    auto t = LoadText(Root(SingleInfo(10, 4, 3, "../../x")));
    EXPECT_EQ(t->Files()[0]->Path(), "x");
    EXPECT_EQ(Toolbox::GenerateFilesystemName(*t), ".._.._x");
}

TEST(TorrentRulesTest, TorrentFileBasics) {
    // Covers pieces 2 to 5, both included, so its bit fields have 5 - 2 + 1 = 4 bits. The path is
    // cleaned in the constructor, which drops the ".." and joins with a backslash.
    TorrentFile file("dir/../f.bin", 1000, 2, 5);
    EXPECT_EQ(file.Path(), "dir\\f.bin");
    EXPECT_EQ(file.FullPath(), "dir\\f.bin");
    EXPECT_EQ(file.Priority(), Priority::Normal);
    EXPECT_EQ(file.BitField().Length(), 4);
    EXPECT_EQ(file.StoredBitfield().Length(), 4);
    EXPECT_FALSE(file.Exists().has_value());
    EXPECT_FALSE(file.TargetFolder().has_value());
    EXPECT_EQ(file.ToString(), "File: dir\\f.bin StartIndex: 2 EndIndex: 5");

    // Bit 0 stands for the file's first piece, which is piece 2 of the torrent. One bit of four
    // set gives a quarter of 1000 bytes, 250.
    file.BitField().Set(0, true);
    EXPECT_EQ(file.BytesDownloaded(), 250);
    EXPECT_FALSE(file.Completed());
    file.BitField().SetAll(true);
    EXPECT_FALSE(file.Completed());  // the stored field is not complete yet
    file.StoredBitfield().SetAll(true);
    EXPECT_TRUE(file.Completed());
    EXPECT_EQ(file.BytesDownloaded(), 1000);

    // The selector spans the whole torrent, 10 pieces here, with the bits of the file's own pieces
    // 2 to 5 set.
    BitField& selector = file.GetSelector(10);
    EXPECT_EQ(selector.Length(), 10);
    EXPECT_EQ(selector.ToString(), "F F T T T T F F F F");
    // The selector is built once and kept. A later call returns the same object even with another
    // count, so its length stays at that of the first call.
    EXPECT_EQ(&file.GetSelector(3), &selector);
    // The file claims pieces 2 to 9, but with a count of 5 only 2, 3 and 4 exist, which leaves
    // three bits set.
    TorrentFile wide("w", 1, 2, 9);
    EXPECT_EQ(wide.GetSelector(5).TrueCount(), 3);  // pieces past the count are not set

    file.SetExists(true);
    EXPECT_EQ(file.Exists(), true);
    file.SetPriority(Priority::Immediate);
    EXPECT_EQ(file.Priority(), Priority::Immediate);
    // The setter cleans the path like the constructor does, so a leading slash or a ".." cannot
    // lead out of the folder later.
    file.SetFullPath("/abs/../x");
    EXPECT_EQ(file.FullPath(), "abs\\x");
    file.SetTargetFolder(fs::path("/tmp"));
    EXPECT_EQ(file.TargetFolder(), fs::path("/tmp"));

    TorrentFile same("dir\\f.bin", 1000);
    TorrentFile longer("dir\\f.bin", 1001);
    // Equality goes by path and length. The two differ in piece range, priority and full path by
    // now and must still be equal, with equal hash codes; one more byte of length makes them
    // differ.
    EXPECT_TRUE(file.Equals(same));
    EXPECT_FALSE(file.Equals(longer));
    EXPECT_EQ(file.GetHashCode(), same.GetHashCode());
    // The optional hashes follow the piece range in the order MD5, ED2K, SHA1. Leaving out the
    // middle one shows that an absent hash stays absent and does not shift the others.
    TorrentFile full("p", 1, "other/full", 0, 0, std::vector<uint8_t>{1}, std::nullopt, std::vector<uint8_t>{2});
    EXPECT_EQ(full.FullPath(), "other\\full");
    EXPECT_EQ(full.MD5(), std::vector<uint8_t>{1});
    EXPECT_FALSE(full.ED2K().has_value());
    EXPECT_EQ(full.SHA1(), std::vector<uint8_t>{2});
}

TEST(TorrentRulesTest, LongFileNamesBecomeDistinctNamesTheFileSystemTakes) {
    // Two names that share their first 300 bytes would both shorten to the same name: the second is
    // renamed apart, and both can be created.
    const std::string common(300, 'n');
    auto torrent = LoadText(Root(MultiInfo({FileEntry({"dir", common + "-one.bin"}, 4),
                                            FileEntry({"dir", common + "-two.bin"}, 4),
                                            FileEntry({std::string(280, 'f'), "x"}, 2)},
                                           4, 3)));
    const auto& files = torrent->Files();
    ASSERT_EQ(files.size(), 3u);
    std::set<std::string> paths;
    Rivulo::Testing::TempDir dir("long-names");
    for (const auto& file : files) {
        paths.emplace(file->Path());
        for (const auto& part : TorrentPath::Components(file->Path())) {
            EXPECT_LE(part.size(), TorrentPath::MaxNameBytes) << file->Path();
        }
        // Creates the files for real, so names the file system would refuse as too long show up
        // here and not only in the length check.
        const fs::path target = TorrentPath::Resolve(dir.Path(), file->Path());
        fs::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary);
        out << "data";
        EXPECT_TRUE(out.good()) << target;
    }
    // The set drops repeats, so three entries mean no two files share a path.
    EXPECT_EQ(paths.size(), 3u);
    // 251 letters and ".bin" make 255 bytes: the name is shortened in the middle and the extension
    // survives.
    EXPECT_EQ(files[0]->Path(), "dir\\" + std::string(251, 'n') + ".bin");
    // The " (1)" takes four bytes, so the name is cut to 247 letters to stay at 255. Adding the
    // number without cutting again would make the name too long.
    EXPECT_EQ(files[1]->Path(), "dir\\" + std::string(247, 'n') + " (1).bin");
    // Folder parts are held to the same limit as file names: 280 letters are cut to 255.
    EXPECT_EQ(files[2]->Path(), std::string(255, 'f') + "\\x");
}
