// The HTTP tracker without a network: announce and scrape addresses, and how answers apply.

#include <gtest/gtest.h>

#include "engine/core/peers/Peer.h"
#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodedValue.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/VersionInfo.h"
#include "engine/tracker/HTTPTracker.h"
#include "engine/tracker/TrackerTier.h"
#include "engine/tracker/UriQueryBuilder.h"

using namespace std::chrono_literals;
using Zelvano::Client::Tracker::AnnounceParameters;
using Zelvano::Client::Tracker::HTTPTracker;
using Zelvano::Common::TorrentEvent;
using Zelvano::Common::UriQueryBuilder;

namespace {

// Checks the HTTP tracker by calling its string and decode functions directly, so no request is
// sent. Requests are tested by building an announce address and comparing it with the full
// expected text, parameter order included. Answers are tested by writing bencoded text by hand,
// decoding it with Dict and passing it to HandleAnnounce, which fills a peer list and updates the
// tracker's counts, intervals and messages. The hash built here has bytes 0 to 18 followed by 'Z',
// so its encoded form shows both escaped and literal bytes.
Zelvano::InfoHash Hash() {
    Zelvano::InfoHash::Bytes bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i);
    }
    bytes[19] = 'Z';
    return Zelvano::InfoHash(bytes);
}

// The twelve letters form the tail that the alternative peer id must keep; only the client prefix
// in front of them changes.
const std::string kPeerId = Zelvano::VersionInfo::ClientVersion() + "abcdefghijkl";
// The expected encoding of Hash(): lowercase hex escapes for bytes 0 to 18, then 'Z' as itself
// because a letter needs no escape.
const std::string kHash = "%00%01%02%03%04%05%06%07%08%09%0a%0b%0c%0d%0e%0f%10%11%12Z";

// The three counters differ so that a swap shows up in the address: 10 comes out as downloaded, 20
// as uploaded and 30 as left.
AnnounceParameters Parameters(TorrentEvent event = TorrentEvent::None) {
    return AnnounceParameters(10, 20, 30, event, Hash(), false, kPeerId, std::nullopt, 6881);
}

// Takes the size from the string, so replies may hold zero bytes. Decoding throws when the text is
// cut short or its top level is not a dictionary.
std::shared_ptr<Zelvano::BEncoding::BEncodedDictionary> Dict(const std::string& text) {
    return HTTPTracker::DecodeResponse(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Writes one bencoded string with its byte count in front, so B("ip") gives 2:ip. Computing the
// length keeps the handwritten replies valid when their text is edited.
std::string B(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

std::vector<std::string> Texts(const HTTPTracker::PeerList& peers) {
    std::vector<std::string> texts;
    for (const auto& peer : peers) {
        texts.push_back(peer->ToString());
    }
    return texts;
}

}  // namespace

TEST(UriQueryBuilder, KeepsTheAddressesOwnQueryAndReplacesInPlace) {
    struct Case {
        const char* url;
        std::vector<std::pair<const char*, const char*>> added;
        const char* expected;
    };
    // The rows fix the merge rules: a value may itself contain '=', a bare name stays bare, and an
    // empty piece between two '&' survives. Adding N=3 to n=1&n=2 matches without regard to case,
    // replaces only the first n and keeps its spelling. Existing escapes are not encoded again,
    // and a fragment stays behind the added parameters.
    const Case cases[] = {
        {"http://t.test/a", {{"x", "1"}, {"y", "2"}}, "http://t.test/a?x=1&y=2"},
        {"http://t.test/a?", {{"x", "1"}}, "http://t.test/a?x=1"},
        {"http://t.test/a?pk=ab==&z", {{"x", "1"}}, "http://t.test/a?pk=ab==&z&x=1"},
        {"http://t.test/a?n=1&n=2", {{"N", "3"}}, "http://t.test/a?n=3&n=2"},
        {"http://t.test/a?a=1&&b", {{"b", "2"}}, "http://t.test/a?a=1&&b=2"},
        {"http://t.test/a?q=%20x#top", {{"x", "1"}}, "http://t.test/a?q=%20x&x=1#top"},
    };
    for (const auto& c : cases) {
        UriQueryBuilder builder(c.url);
        for (const auto& [name, value] : c.added) {
            builder.Add(name, value);
        }
        EXPECT_EQ(builder.ToString(), c.expected) << c.url;
    }
    UriQueryBuilder builder("http://t.test/a?pk=ab==&bare");
    EXPECT_TRUE(builder.Contains("PK"));
    EXPECT_EQ(builder["pk"], "ab==");
    // A bare name counts as present with an empty value, whereas a missing name throws on lookup;
    // Contains tells the two apart.
    EXPECT_EQ(builder["bare"], "");
    EXPECT_FALSE(builder.Contains("other"));
    EXPECT_THROW(builder["other"], Zelvano::KeyNotFoundException);
}

TEST(HTTPTracker, BuildsTheAnnounceAddress) {
    const HTTPTracker probe("http://t.test/announce");
    // Lists the parameters in the order the tracker appends them. An empty key leaves out the key
    // parameter, which lets a caller place it elsewhere through the tail.
    const auto ours = [&](const std::string& key, const std::string& tail = "") {
        return "info_hash=" + kHash + "&peer_id=" + kPeerId + "&port=6881&uploaded=20&downloaded=10&left=30&compact=1&numwant=100" +
               (key.empty() ? "" : "&key=" + key) + tail;
    };
    struct Case {
        const char* url;
        // A function rather than a fixed string, because the key is random and known only once the
        // tracker for that row exists.
        std::function<std::string(const std::string& key)> expected;
    };
    const Case cases[] = {
        {"http://t.test/announce", [&](auto& k) { return "http://t.test/announce?" + ours(k); }},
        {"http://t.test/announce?pk=ab==", [&](auto& k) { return "http://t.test/announce?pk=ab==&" + ours(k); }},
        {"http://t.test/announce?private", [&](auto& k) { return "http://t.test/announce?private&" + ours(k); }},
        {"http://t.test/announce?x=1&x=2", [&](auto& k) { return "http://t.test/announce?x=1&x=2&" + ours(k); }},
        {"http://t.test/announce?key=mine", [&](auto&) { return "http://t.test/announce?key=mine&" + ours(""); }},
        {"http://t.test/announce?NumWant=5&pk=z",
         [&](auto& k) {
             // NumWant in the address is overwritten where it stands, from 5 to 100 with its
             // spelling kept, so numwant is missing from the appended run. A key already in the
             // address behaves differently: the row with key=mine keeps its value and no generated
             // key is added.
             return "http://t.test/announce?NumWant=100&pk=z&info_hash=" + kHash + "&peer_id=" + kPeerId +
                    "&port=6881&uploaded=20&downloaded=10&left=30&compact=1&key=" + k;
         }},
    };
    for (const auto& c : cases) {
        HTTPTracker tracker(c.url);
        EXPECT_EQ(tracker.CreateAnnounceString(Parameters(), false), c.expected(tracker.Key())) << c.url;
    }

    HTTPTracker tracker("http://t.test/announce");
    const std::string base = "http://t.test/announce?";
    // TorrentEvent::None, used in the rows above, adds no event parameter; these three add one
    // after the key.
    for (const auto& [event, name] : {std::pair{TorrentEvent::Started, "started"}, std::pair{TorrentEvent::Stopped, "stopped"},
                                      std::pair{TorrentEvent::Completed, "completed"}}) {
        EXPECT_EQ(tracker.CreateAnnounceString(Parameters(event), false),
                  base + ours(tracker.Key(), std::string("&event=") + name));
    }
    auto p = Parameters();
    p.SupportsEncryption = true;
    p.RequireEncryption = true;
    p.Ipaddress = "::1";
    // The encryption flags come before the key, so the key is passed in the tail instead of as the
    // first argument. The colons of the IPv6 address are escaped, turning ::1 into %3a%3a1.
    EXPECT_EQ(tracker.CreateAnnounceString(p, false),
              base + ours("", "&supportcrypto=1&requirecrypto=1&key=" + tracker.Key() + "&ip=%3a%3a1"));

    // The alternative identity and the tracker id sent back, both percent-encoded.
    HTTPTracker::PeerList peers;
    // The id holds a space, '&' and '=', which would split the query if sent raw. It is stored
    // undecorated and escaped only when the next address is built.
    tracker.HandleAnnounce(*Dict("d" + B("tracker id") + B("id &=1") + "e"), peers);
    EXPECT_EQ(tracker.TrackerId(), "id &=1");
    const std::string alt = std::string(Zelvano::VersionInfo::AltClientVersion) + "abcdefghijkl";
    EXPECT_EQ(Parameters().AltPeerId(), alt);
    EXPECT_EQ(tracker.CreateAnnounceString(Parameters(), true),
              base + "info_hash=" + kHash + "&peer_id=" + alt +
                  "&port=6881&uploaded=20&downloaded=10&left=30&compact=1&numwant=100&key=" + tracker.Key() +
                  "&trackerid=id%20%26%3d1");
}

TEST(HTTPTracker, KeysAreRandomPerTracker) {
    const HTTPTracker a("http://t.test/announce");
    const HTTPTracker b("http://t.test/announce");
    // Two trackers for the same address still differ in key, yet compare equal below: equality
    // follows the address and ignores the key.
    EXPECT_NE(a.Key(), b.Key());
    EXPECT_GE(a.Key().size(), 8u);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == HTTPTracker("http://t.test/announce2"));
}

TEST(HTTPTracker, DerivesTheScrapeAddress) {
    // The last path segment has to begin with "announce", and what follows it, such as .php and
    // the query, is carried over. "ann" and "announcx" give no scrape address, and neither does a
    // query value that contains a slash.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"http://t.test/announce", "http://t.test/scrape"},
        {"http://t.test/x/announce.php?pk=1", "http://t.test/x/scrape.php?pk=1"},
        {"http://t.test/Announce", "http://t.test/Announce"},
        {"https://t.test:8443/announce", "https://t.test:8443/scrape"},
        {"http://t.test/ann", std::nullopt},
        {"http://t.test/announcx", std::nullopt},
        {"http://t.test/a/announce?pk=a/b", std::nullopt},
    };
    for (const auto& [url, scrape] : cases) {
        const HTTPTracker tracker(url);
        EXPECT_EQ(tracker.ScrapeUri(), scrape) << url;
        EXPECT_EQ(tracker.CanScrape(), scrape.has_value()) << url;
        EXPECT_TRUE(tracker.CanAnnounce());
    }
}

TEST(HTTPTracker, TheFactoryMakesHttpAndHttpsTrackers) {
    using Zelvano::Client::Tracker::TrackerFactory;
    EXPECT_TRUE(std::dynamic_pointer_cast<HTTPTracker>(TrackerFactory::Create("http://t.test/announce")));
    EXPECT_TRUE(std::dynamic_pointer_cast<HTTPTracker>(TrackerFactory::Create("HTTPS://t.test/announce")));
    // Port 99999 is above 65535. The factory answers with an empty pointer, while the constructor
    // below throws for a scheme it does not handle.
    EXPECT_FALSE(TrackerFactory::Create("http://t.test:99999/announce"));
    EXPECT_THROW(HTTPTracker("ftp://t.test/announce"), Zelvano::ArgumentException);
}

TEST(HTTPTracker, AOneMebibyteReplyIsReadForAtMostFiveHundredPeers) {
    HTTPTracker tracker("http://t.test/announce");
    // 174 762 compact peers, all distinct.
    std::string compact;
    // Each compact peer takes 6 bytes, and 1048576 / 6 leaves 174762 whole ones. The counter fills
    // the last three address bytes, which keeps the peers distinct.
    for (uint32_t i = 0; compact.size() + 6 <= 1024 * 1024; ++i) {
        // The braces pick the initializer-list constructor, so 10 is the first address byte and
        // not a repeat count. The last two bytes, 0x1ae1, are port 6881.
        compact += std::string{10, static_cast<char>(i >> 16), static_cast<char>(i >> 8), static_cast<char>(i), 0x1a,
                               static_cast<char>(0xe1)};
    }
    // Ten IPv6 peers of 18 bytes each. They must not appear in the result, since the compact list
    // has already used up the limit that both lists share.
    std::string six(18 * 10, '\x01');
    struct Case {
        const char* name;
        std::string reply;
        std::string last;
    };
    std::string list = "l";
    for (int i = 0; i < 600; ++i) {
        // In "i7000ee" the first e ends the number and the second closes the peer's dictionary.
        list += "d" + B("ip") + B("127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250)) + B("port") + "i7000ee";
    }
    list += "e";
    const Case cases[] = {
        {"compact", "d" + B("peers") + B(compact) + "e", "tcp://10.0.1.243:6881"},
        {"compact and IPv6", "d" + B("peers") + B(compact) + B("peers6") + B(six) + "e", "tcp://10.0.1.243:6881"},
        {"dictionaries", "d" + B("peers") + list + "e", "tcp://127.0.1.249:7000"},
    };
    for (const auto& c : cases) {
        HTTPTracker::PeerList peers;
        tracker.HandleAnnounce(*Dict(c.reply), peers);
        ASSERT_EQ(peers.size(), Zelvano::Client::Tracker::MaxPeersPerReply) << c.name;
        EXPECT_EQ(peers.back()->ToString(), c.last) << c.name;
    }
}

TEST(HTTPTracker, AppliesAnAnswerWhole) {
    HTTPTracker tracker("http://t.test/announce");
    HTTPTracker::PeerList peers;
    // The explicit length of 12 is needed because the addresses contain zero bytes, at which a
    // plain literal conversion would stop.
    const std::string compact("\x7f\x00\x00\x01\x1a\xe1\x7f\x00\x00\x01\x1a\xe2", 12);
    tracker.HandleAnnounce(*Dict("d" + B("complete") + "i5e" + B("downloaded") + "i7e" + B("incomplete") + "i3e" +
                                 B("interval") + "i1800e" + B("min interval") + "i60e" + B("peers") + B(compact) +
                                 B("warning message") + B("slow down") + "e"),
                           peers);
    EXPECT_EQ(Texts(peers), (std::vector<std::string>{"tcp://127.0.0.1:6881", "tcp://127.0.0.1:6882"}));
    EXPECT_EQ(tracker.Complete(), 5);
    EXPECT_EQ(tracker.Downloaded(), 7);
    EXPECT_EQ(tracker.Incomplete(), 3);
    EXPECT_EQ(tracker.UpdateInterval(), 30min);
    EXPECT_EQ(tracker.MinUpdateInterval(), 1min);
    EXPECT_EQ(tracker.WarningMessage(), "slow down");

    // A peer list of dictionaries, then two IPv6 peers.
    peers.clear();
    // Two entries of 18 bytes: a 16-byte address and a big-endian port. Bytes 15 and 33 make both
    // addresses ::1, 0x1b58 is port 7000 and 0x1b59 is 7001.
    std::string six(36, '\0');
    six[15] = 1;
    six[16] = 0x1b;
    six[17] = 0x58;
    six[33] = 1;
    six[34] = 0x1b;
    six[35] = 0x59;
    tracker.HandleAnnounce(*Dict("d" + B("peers") + "ld" + B("ip") + B("127.0.0.1") + B("peer id") + B("-XX0001-123456789012") +
                                 B("port") + "i7000eee" + B("peers6") + B(six) + "e"),
                           peers);
    EXPECT_EQ(Texts(peers), (std::vector<std::string>{"tcp://127.0.0.1:7000", "tcp://[0:0:0:0:0:0:0:1]:7000/",
                                                      "tcp://[0:0:0:0:0:0:0:1]:7001/"}));

    // The clamps.
    const std::tuple<const char*, std::chrono::seconds, std::chrono::seconds> intervals[] = {
        {"i0e", 60s, 60s}, {"i-5e", 60s, 60s}, {"i59e", 60s, 60s}, {"i61e", 61s, 61s}, {"i200000e", 24h, 24h},
        {"4:1800", 1800s, 1800s},
    };
    for (const auto& [value, update, minimum] : intervals) {
        tracker.HandleAnnounce(*Dict("d" + B("interval") + value + B("min interval") + value + "e"), peers);
        EXPECT_EQ(tracker.UpdateInterval(), update) << value;
        EXPECT_EQ(tracker.MinUpdateInterval(), minimum) << value;
    }

    // A bad value anywhere: nothing changes, not even what came before it in key order.
    for (const std::string bad : {"d" + B("complete") + "i99e" + B("failure reason") + B("x") + B("interval") + B("abc") + "e",
                                  "d" + B("complete") + "i99e" + B("peers6") + "i1e" + "e",
                                  "d" + B("complete") + "i99e" + B("min interval") + "i4294967296e" + "e"}) {
        // Emptied first so that a peer added by a failing reply would be seen. The count of 5
        // still comes from the first answer in this test; a reply applied piece by piece would
        // have changed it to 99 before reaching the bad value.
        peers.clear();
        EXPECT_ANY_THROW(tracker.HandleAnnounce(*Dict(bad), peers)) << bad;
        EXPECT_EQ(tracker.Complete(), 5);
        EXPECT_EQ(tracker.UpdateInterval(), 1800s);
        EXPECT_EQ(tracker.FailureMessage(), "");
        EXPECT_TRUE(peers.empty());
    }
    // A complete bencoded list decodes but is not a dictionary. The next text ends after a key
    // with no value.
    EXPECT_THROW(Dict("l4:spame"), Zelvano::InvalidCastException);
    EXPECT_ANY_THROW(Dict("d5:peers"));
}
