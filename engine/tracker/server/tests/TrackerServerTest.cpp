// The tracker server without a transport: query parsing, validation, announces, scrapes, sweeps.

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "engine/core/Errors.h"
#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/UriHelper.h"
#include "engine/tracker/server/Tracker.h"

using namespace std::chrono_literals;
using namespace Zelvano::Tracker;
using Zelvano::InfoHash;
using Zelvano::BEncoding::BEncodedDictionary;
using Zelvano::BEncoding::BEncodedList;
using Zelvano::BEncoding::BEncodedNumber;
using Zelvano::BEncoding::BEncodedString;
using Zelvano::Common::TorrentEvent;
using Listeners::ListenerBase;

namespace {

// Stands in for a network listener. Running, Start and Stop touch no transport, so the tests pass
// query text straight to Handle and read the reply from its return value.
class TestListener final : public ListenerBase {
public:
    bool Running() const override { return true; }
    void Start() override {}
    void Stop() override {}
};

// Fills the whole hash with one byte value, so two calls give the same torrent exactly when the
// fill bytes match.
InfoHash Hash(uint8_t fill) {
    InfoHash::Bytes bytes{};
    bytes.fill(fill);
    return InfoHash(bytes);
}

// Overwrites the tail of a 20-character template with the digits, so the length stays at the 20
// bytes that validation demands: PeerIdText(42) gives "-RV0001-000000000042".
std::string PeerIdText(int n) {
    std::string id = "-RV0001-000000000000";
    const std::string digits = std::to_string(n);
    id.replace(id.size() - digits.size(), digits.size(), digits);
    return id;
}

// The defaults form a valid announce from a seeder (left is 0) for the torrent the fixture
// registers. Numbers are held as text so that a test can also send values such as "abc" or
// "70000".
struct Query {
    InfoHash hash = Hash(0xab);
    std::string peerId = PeerIdText(1);
    std::string port = "6881";
    std::string left = "0";
    std::string downloaded = "0";
    std::string uploaded = "0";
    std::string compact = "1";
    std::string event;
    std::string numwant;

    // Percent-encodes the two binary values, the hash and the peer id. The other fields go in as
    // they are, so a malformed value reaches the parser unchanged.
    std::string Text() const {
        std::string q = "info_hash=" + hash.UrlEncode() + "&peer_id=" + Zelvano::UriHelper::UrlEncode(peerId) +
                        "&port=" + port + "&uploaded=" + uploaded + "&downloaded=" + downloaded + "&left=" + left +
                        "&compact=" + compact;
        // An empty event or numwant leaves the key out altogether, so the tests for "" exercise an
        // absent parameter, not one with an empty value.
        if (!event.empty()) {
            q += "&event=" + event;
        }
        if (!numwant.empty()) {
            q += "&numwant=" + numwant;
        }
        return q;
    }
};

// Returns an empty string when the reply has no "failure reason", so comparing with "" is how the
// tests assert success.
std::string Failure(const BEncodedDictionary& d) {
    const auto value = d.TryGetValue("failure reason");
    return value ? std::static_pointer_cast<BEncodedString>(value)->Text() : std::string();
}

// The cast is unchecked: the key must be present and hold a number, which is why some tests assert
// an empty Failure first.
int64_t Num(const BEncodedDictionary& d, const char* key) {
    return std::static_pointer_cast<BEncodedNumber>(d[key])->Number();
}

// Copies the bytes out, because callers pass replies that are temporaries and a span into one
// would dangle once the full expression ends.
std::vector<uint8_t> Bytes(const BEncodedDictionary& d, const char* key) {
    const auto span = std::static_pointer_cast<BEncodedString>(d[key])->Span();
    return {span.begin(), span.end()};
}

// The keys of a bencoded dictionary's sub-dictionary, read byte by byte without the engine's
// decoder: what any client's reader sees.
struct RawBencode {
    // A view, not a copy: the encoded string must outlive the reader.
    std::string_view text;
    // Offset of the next unread byte. String and Skip both leave it just past what they consumed,
    // and the recursion relies on that.
    size_t at = 0;

    // Reads a length-prefixed string. For "5:files" at offset 0 the colon is at 1, the length is
    // 5, and at ends on 7. Since the length decides where it stops, the content may hold any byte,
    // including ':' and 'e', as raw hashes can.
    std::string String() {
        const size_t colon = text.find(':', at);
        const size_t length = std::stoul(std::string(text.substr(at, colon - at)));
        at = colon + 1 + length;
        return std::string(text.substr(colon + 1, length));
    }
    // Skips one value; the keys of a dictionary named `wanted` one level down go into `keys`.
    void Skip(const std::string& wanted = "", std::vector<std::string>* keys = nullptr) {
        const char c = text.at(at);
        if (c == 'i') {
            at = text.find('e', at) + 1;
        } else if (c == 'l') {
            for (++at; text.at(at) != 'e';) Skip();
            ++at;
        } else if (c == 'd') {
            for (++at; text.at(at) != 'e';) {
                const std::string key = String();
                if (keys != nullptr && key == wanted) {
                    // The first step passes the opening 'd' without checking it, so wanted has to
                    // name a dictionary. Each key is recorded and its value skipped.
                    for (++at; text.at(at) != 'e';) {
                        keys->push_back(String());
                        Skip();
                    }
                    ++at;
                } else {
                    Skip();
                }
            }
            ++at;
        } else {
            String();
        }
    }
};

// Encodes the reply and walks it again from the bytes, returning the sub-dictionary's keys in wire
// order. If the name does not occur, the result is empty.
std::vector<std::string> RawKeysOf(const BEncodedDictionary& d, const std::string& name) {
    const auto bytes = d.Encode();
    const std::string text(bytes.begin(), bytes.end());
    RawBencode reader{text};
    std::vector<std::string> keys;
    reader.Skip(name, &keys);
    return keys;
}

// The hash as raw bytes rather than hex, the form in which a scrape reply keys its torrents.
std::string RawHash(const InfoHash& hash) { return std::string(hash.Hash().begin(), hash.Hash().end()); }

// GoogleTest builds a fresh fixture for each test, so limits, peers and clock changes do not carry
// over. Declaration order matters: the loop takes loopClock, and the tracker takes the loop and
// clock, so those must be constructed earlier.
struct TrackerServer : ::testing::Test {
    // The tracker's time. Tests advance it to age peers, order announces and give speeds a time
    // span.
    Rivulo::Platform::ManualClock clock;
    // The loop's timeouts run on a clock of their own that the tests never move: the tracker's
    // once-a-minute sweep would otherwise race the tests' own sweeps on the loop thread.
    Rivulo::Platform::ManualClock loopClock;
    Zelvano::Client::MainLoop loop{loopClock};
    Tracker tracker{loop, clock};
    TestListener listener;

    // Registers the one torrent that Query announces to by default, so a plain Announce(Query{})
    // succeeds and tracker.Count() starts at 1.
    TrackerServer() {
        tracker.RegisterListener(listener);
        tracker.Add(std::make_shared<InfoHashTrackable>("one", Hash(0xab)));
    }

    // The last argument of Handle selects an announce (false) or a scrape (true). The host plays
    // the part of the address the request came from, and it ends up as the peer's address.
    std::shared_ptr<BEncodedDictionary> Announce(const Query& q, const std::string& host = "127.0.0.1") {
        return listener.Handle(q.Text(), host, false);
    }
    // Looks the torrent up afresh on each call and dereferences the result, so Hash(0xab) must
    // still be registered. The hash decides the match: other tests find torrents under the
    // unrelated name "x".
    SimpleTorrentManager& Manager() { return *tracker.GetManager(InfoHashTrackable("one", Hash(0xab))); }
};

}  // namespace

// Parts without '=' are dropped, while an empty key or value is kept. Text up to the first '?' is
// cut off and a later '?' belongs to the value. Values stay percent-encoded at this stage, and a
// repeated key throws.
TEST(TrackerServerQuery, ParseQuery) {
    EXPECT_EQ(ListenerBase::ParseQuery("a=1&b"), (ParameterMap{{"a", "1"}}));
    EXPECT_EQ(ListenerBase::ParseQuery("a&b=c"), (ParameterMap{{"a", "b"}}));
    EXPECT_EQ(ListenerBase::ParseQuery("/announce?x=1&y=%41?z"), (ParameterMap{{"x", "1"}, {"y", "%41?z"}}));
    EXPECT_EQ(ListenerBase::ParseQuery("a=&=b"), (ParameterMap{{"a", ""}, {"", "b"}}));
    EXPECT_TRUE(ListenerBase::ParseQuery("").empty());
    EXPECT_THROW(ListenerBase::ParseQuery("x?a=1&a=2"), Zelvano::ArgumentException);
}

TEST(TrackerServerQuery, ValidationInItsOrder) {
    const std::string all = Query{}.Text();
    struct Case {
        std::string query;
        std::string failure;
    };
    // Rebuilds the valid query with one parameter missing. The values can be joined again without
    // encoding because ParseQuery leaves them encoded.
    auto without = [&](const std::string& name) {
        auto map = ListenerBase::ParseQuery(all);
        map.erase(name);
        std::string q;
        for (const auto& [k, v] : map) {
            q += (q.empty() ? "" : "&") + k + "=" + v;
        }
        return q;
    };
    Query q19;
    q19.hash = Hash(0xab);
    std::string hash19 = Zelvano::UriHelper::UrlEncode(std::vector<uint8_t>(19, 0xab));
    // Starts from a valid query and applies one change, so a reported failure can come only from
    // what the case altered.
    auto with = [](auto change) {
        Query q;
        change(q);
        return q.Text();
    };
    // Several cases break two rules at once to pin which one is reported: the 19-byte hash wins
    // over the one-byte peer_id, and the short peer_id wins over port 0. The port message quotes
    // the received text, even when it is no number. The last two cases are valid and take the
    // upper port limit along.
    const std::vector<Case> cases = {
        {"", "mandatory announce parameter info_hash in query missing"},
        {without("compact"), "mandatory announce parameter compact in query missing"},
        {without("peer_id"), "mandatory announce parameter peer_id in query missing"},
        {"info_hash=" + hash19 + "&peer_id=x&port=1&uploaded=0&downloaded=0&left=0&compact=1",
         "infohash was 19 bytes long, it must be 20 bytes long."},
        {with([](Query& q) { q.peerId = "short"; }), "peer_id was 5 bytes long, it must be 20 bytes long."},
        {with([](Query& q) { q.peerId = "short"; q.port = "0"; }), "peer_id was 5 bytes long, it must be 20 bytes long."},
        {with([](Query& q) { q.port = "0"; }), "port was 0, it must be between 1 and 65535."},
        {with([](Query& q) { q.port = "70000"; }), "port was 70000, it must be between 1 and 65535."},
        {with([](Query& q) { q.port = "-1"; }), "port was -1, it must be between 1 and 65535."},
        {with([](Query& q) { q.port = "abc"; }), "port was abc, it must be between 1 and 65535."},
        {all, ""},
        {with([](Query& q) { q.port = "65535"; }), ""},
    };
    for (const auto& c : cases) {
        AnnounceParameters p(ListenerBase::ParseQuery(c.query), "127.0.0.1");
        EXPECT_EQ(Failure(*p.Response()), c.failure) << c.query;
        // IsValid has to agree with the reply: it is true exactly when no failure reason was set.
        EXPECT_EQ(p.IsValid(), c.failure.empty()) << c.query;
    }
}

TEST(TrackerServerQuery, NumbersEventsAndCompact) {
    struct Case {
        std::string numwant;
        int32_t wanted;
    };
    // Absent, zero, negative, non-numeric and overflowing values all fall back to 30, while a
    // number above the maximum is cut to 200 instead of falling back.
    for (const auto& c : std::vector<Case>{{"", 30}, {"0", 30}, {"abc", 30}, {"5", 5}, {"-4", 30}, {"200", 200},
                                           {"201", 200}, {"99999999999", 30}}) {
        Query q;
        q.numwant = c.numwant;
        EXPECT_EQ(AnnounceParameters(ListenerBase::ParseQuery(q.Text()), "127.0.0.1").NumberWanted(), c.wanted)
            << c.numwant;
    }
    struct EventCase {
        std::string text;
        TorrentEvent event;
    };
    // Event names are case-sensitive: "Started" is read as no event, the same as a missing one,
    // and does not invalidate the announce.
    for (const auto& c : std::vector<EventCase>{{"started", TorrentEvent::Started},
                                                {"stopped", TorrentEvent::Stopped},
                                                {"completed", TorrentEvent::Completed},
                                                {"Started", TorrentEvent::None},
                                                {"", TorrentEvent::None}}) {
        Query q;
        q.event = c.text;
        EXPECT_EQ(AnnounceParameters(ListenerBase::ParseQuery(q.Text()), "127.0.0.1").Event(), c.event) << c.text;
    }
    for (const auto& [text, compact] : std::vector<std::pair<std::string, bool>>{{"1", true}, {"0", false},
                                                                                  {"yes", false}}) {
        Query q;
        q.compact = text;
        EXPECT_EQ(AnnounceParameters(ListenerBase::ParseQuery(q.Text()), "127.0.0.1").HasRequestedCompact(), compact);
    }
    // 64-bit counts: a "left" above 2^32 is read whole.
    Query big;
    // Cut to 32 bits, 6000000000 would become 1705032704, still a plausible count, so the exact
    // value is compared.
    big.left = "6000000000";
    big.downloaded = "5000000000";
    AnnounceParameters p(ListenerBase::ParseQuery(big.Text()), "127.0.0.1");
    EXPECT_EQ(p.Left(), 6000000000);
    EXPECT_EQ(p.Downloaded(), 5000000000);
}

TEST_F(TrackerServer, FirstAnnounceCompact) {
    Query q;
    q.left = "6000000000";  // a leecher of a large torrent, not a seeder
    const auto r = Announce(q);
    ASSERT_EQ(Failure(*r), "");
    // Four address bytes, then the port with the high byte first: 0x1a * 256 + 0xe1 = 6656 + 225 =
    // 6881. The announcing peer is listed in its own answer.
    EXPECT_EQ(Bytes(*r, "peers"), (std::vector<uint8_t>{127, 0, 0, 1, 0x1a, 0xe1}));
    EXPECT_EQ(Num(*r, "interval"), 2700);
    EXPECT_EQ(Num(*r, "min interval"), 600);
    EXPECT_EQ(std::static_pointer_cast<BEncodedString>((*r)["tracker id"])->Text(), "vazaraviraz-tracker");
    EXPECT_EQ(Num(*r, "complete"), 0);
    EXPECT_EQ(Num(*r, "incomplete"), 1);

    // Same host and same peer id as before, but another port. Both counts being 1 shows that
    // address and port tell peers apart, not the peer id.
    Query seed;
    seed.port = "7000";
    seed.left = "0";
    const auto r2 = Announce(seed);
    EXPECT_EQ(Num(*r2, "complete"), 1);
    EXPECT_EQ(Num(*r2, "incomplete"), 1);
}

TEST_F(TrackerServer, DictionaryReplyCarriesThePeerIdBytes) {
    Query q;
    q.compact = "0";
    // Control bytes at the front make sure the id survives percent-decoding and the reply as
    // bytes. The explicit length of 20 covers the whole literal.
    q.peerId = std::string("\x01\x02-RV0001-0000000000", 20);
    const auto r = Announce(q);
    ASSERT_EQ(Failure(*r), "");
    const auto list = std::static_pointer_cast<BEncodedList>((*r)["peers"]);
    ASSERT_EQ(list->Count(), 1u);
    const auto& entry = static_cast<const BEncodedDictionary&>(*(*list)[0]);
    const auto id = std::static_pointer_cast<BEncodedString>(entry["peer id"])->Span();
    EXPECT_EQ(std::string(id.begin(), id.end()), q.peerId);
    EXPECT_EQ(std::static_pointer_cast<BEncodedString>(entry["ip"])->Text(), "127.0.0.1");
    EXPECT_EQ(Num(entry, "port"), 6881);

    tracker.AllowNonCompact = false;
    Query other;
    other.compact = "0";
    other.port = "7001";
    EXPECT_EQ(Failure(*Announce(other)), "This tracker does not support non-compact responses");
    // The refusal comes without storing the peer: port 7001 is not added to the one already there.
    EXPECT_EQ(Manager().Count(), 1u);
}

TEST_F(TrackerServer, SelectionWithoutDuplicatesInReversedCompactOrder) {
    for (int i = 0; i < 3; ++i) {
        Query q;
        q.port = std::to_string(7000 + i);
        Announce(q);
    }
    Query one;
    one.port = "7000";
    one.numwant = "1";
    // Six bytes are one compact entry, so numwant limits the answer although three peers are
    // known.
    EXPECT_EQ(Bytes(*Announce(one), "peers").size(), 6u);

    // Dictionary order is the order of selection; the compact bytes hold it reversed.
    for (int round = 0; round < 5; ++round) {
        Query dict;
        dict.port = "7000";
        dict.compact = "0";
        // Asking for more than exist must return each peer once. The set check catches a missing
        // port and the size check catches a repeated one.
        dict.numwant = "50";
        const auto list = std::static_pointer_cast<BEncodedList>((*Announce(dict))["peers"]);
        std::vector<int> chosen;
        for (const auto& item : *list) {
            chosen.push_back(static_cast<int>(Num(static_cast<const BEncodedDictionary&>(*item), "port")));
        }
        EXPECT_EQ(std::set<int>(chosen.begin(), chosen.end()), (std::set<int>{7000, 7001, 7002}));
        ASSERT_EQ(chosen.size(), 3u);
        Query compact;
        compact.port = "7000";
        compact.numwant = "50";
        const auto bytes = Bytes(*Announce(compact), "peers");
        ASSERT_EQ(bytes.size(), 18u);
        std::vector<int> reversed;
        // Counts i through 2, 1, 0 without an unsigned wrap. Bytes 4 and 5 of each entry are the
        // port: 0x1b << 8 | 0x58 is 7000.
        for (size_t i = 3; i-- > 0;) {
            reversed.push_back(bytes[i * 6 + 4] << 8 | bytes[i * 6 + 5]);
        }
        // Both runs walk the same cache from a random start: the compact bytes, read backwards, are
        // a rotation of the dictionary order (the reverse order is never one, with three peers).
        bool rotation = false;
        // Tries each starting point: with chosen 7001, 7002, 7000, a shift of 2 gives 7000, 7001,
        // 7002.
        for (size_t shift = 0; shift < 3; ++shift) {
            std::vector<int> rotated(chosen.begin() + static_cast<ptrdiff_t>(shift), chosen.end());
            rotated.insert(rotated.end(), chosen.begin(), chosen.begin() + static_cast<ptrdiff_t>(shift));
            rotation = rotation || rotated == reversed;
        }
        EXPECT_TRUE(rotation);
    }
}

TEST_F(TrackerServer, StoppedAndCompleted) {
    int announced = 0;
    tracker.PeerAnnounced.Add([&](Tracker&, const AnnounceEventArgs&) { ++announced; });
    Query a;
    a.port = "7000";
    a.left = "10";
    Announce(a);
    Query b;
    b.port = "7001";
    b.left = "10";
    Announce(b);
    EXPECT_EQ(Manager().Count(), 2u);

    // Copying b keeps its port, which is what makes the tracker recognise the peer to remove.
    Query stop = b;
    stop.event = "stopped";
    const auto r = Announce(stop);
    EXPECT_EQ(Bytes(*r, "peers").size(), 6u);  // the stopped peer is not in its own answer
    EXPECT_EQ(Num(*r, "incomplete"), 1);
    EXPECT_EQ(Manager().Count(), 1u);

    // A stop from a peer never seen stores nothing.
    Query ghost;
    ghost.port = "7100";
    ghost.event = "stopped";
    Announce(ghost);
    EXPECT_EQ(Manager().Count(), 1u);

    Query done = a;
    done.event = "completed";
    done.left = "0";
    Announce(done);
    // A repeated completed event from the same peer raises the download count again, giving 2,
    // while the number of seeders stays at 1.
    Announce(done);
    EXPECT_EQ(Manager().Downloaded(), 2);
    EXPECT_EQ(Manager().Complete(), 1);
    // Six announces were sent, and the handler ran for each, including the stop from the unknown
    // peer.
    EXPECT_EQ(announced, 6);
}

TEST_F(TrackerServer, RefusedAnnouncesStoreNothing) {
    Query unregistered;
    unregistered.hash = Hash(0x01);
    EXPECT_EQ(Failure(*Announce(unregistered)), "The requested torrent is not registered with this tracker");
    EXPECT_EQ(tracker.Count(), 1u);

    Query badPort;
    badPort.port = "0";
    Announce(badPort);
    EXPECT_EQ(Manager().Count(), 0u);

    tracker.AllowUnregisteredTorrents = true;
    tracker.MaxTorrents = 3;
    // The fixture's torrent takes one of the three places, so Hash(3) pushes out Hash(1) and
    // Hash(4) pushes out Hash(2).
    for (uint8_t i = 1; i <= 4; ++i) {
        Query q;
        q.hash = Hash(i);
        EXPECT_EQ(Failure(*Announce(q)), "") << int(i);
        // Gives each torrent a distinct time of last announce; with equal times the oldest would
        // not be defined.
        clock.Advance(1s);
    }
    // Full, the torrent announced to longest ago made room.
    EXPECT_EQ(tracker.Count(), 3u);
    EXPECT_FALSE(tracker.Contains(InfoHashTrackable("x", Hash(1))));
    EXPECT_TRUE(tracker.Contains(InfoHashTrackable("x", Hash(4))));
    // A torrent registered by an announce has no given name, so its hash text serves as one.
    EXPECT_EQ(tracker.GetManager(InfoHashTrackable("x", Hash(4)))->Trackable().Name(), Hash(4).ToString());
}

TEST_F(TrackerServer, PeersPerTorrentBound) {
    tracker.MaxPeersPerTorrent = 2;
    for (int i = 0; i < 4; ++i) {
        Query q;
        q.port = std::to_string(7000 + i);
        const auto r = Announce(q);
        EXPECT_EQ(Failure(*r), "");
        // The replies hold 6, 12, 12 and 12 bytes. Going over the bound is not an error for the
        // client: the later announces are answered normally while the count stays at two.
        EXPECT_EQ(Bytes(*r, "peers").size(), std::min(i + 1, 2) * 6u);
    }
    EXPECT_EQ(Manager().Count(), 2u);
    // A known peer still updates.
    Query known;
    known.port = "7000";
    known.left = "5";
    EXPECT_EQ(Num(*Announce(known), "incomplete"), 1);
}

TEST_F(TrackerServer, OneAddressStoresAtMostSixteenPortsTheOldestGoingFirst) {
    for (int i = 0; i < 1000; ++i) {
        Query q;
        q.port = std::to_string(10000 + i);
        q.peerId = PeerIdText(i);
        EXPECT_EQ(Failure(*Announce(q, "127.0.0.5")), "");
        // The run spans 1000 seconds, under 17 minutes. Peers idle for 20 minutes still survive a
        // sweep, so the ports that vanish here go because of the address limit, not a timeout.
        clock.Advance(1s);
    }
    Announce(Query{}, "127.0.0.6");  // another address is not held back
    EXPECT_EQ(Manager().Count(), Tracker::MaxPeersPerAddress + 1);
    std::set<int32_t> ports;
    for (const auto& peer : Manager().GetPeers()) {
        if (peer->ClientAddress().HostName() == "127.0.0.5") {
            ports.insert(peer->ClientAddress().Port());
        }
    }
    std::set<int32_t> newest;
    // With a limit of 16, the surviving ports are 10984 to 10999.
    for (int i = 1000 - static_cast<int>(Tracker::MaxPeersPerAddress); i < 1000; ++i) {
        newest.insert(10000 + i);
    }
    EXPECT_EQ(ports, newest);
    EXPECT_EQ(Num(*Announce(Query{}, "127.0.0.6"), "incomplete"), 0) << "the counts follow the replaced peers";
    EXPECT_EQ(Manager().Complete(), static_cast<int64_t>(Tracker::MaxPeersPerAddress + 1));
}

TEST_F(TrackerServer, JunkHashesMakeRoomForARealTorrentAndTheHostsOwnStay) {
    tracker.AllowUnregisteredTorrents = true;
    tracker.MaxTorrents = 50;
    // 49 junk hashes fill the table beside the host's torrent; half of them keep a peer.
    for (int i = 1; i <= 49; ++i) {
        Query q;
        q.hash = Hash(static_cast<uint8_t>(i));
        // Even hashes send a stop from an unknown peer, which registers the torrent but stores no
        // peer. That leaves 24 empty torrents and 25 with one peer.
        q.event = i % 2 == 0 ? "stopped" : "";
        Announce(q, "127.0.0.9");
        clock.Advance(1s);
    }
    ASSERT_EQ(tracker.Count(), 50u);
    // A real torrent registers: it replaces a junk one with no peer left.
    Query real;
    real.hash = Hash(0xf0);
    EXPECT_EQ(Failure(*Announce(real, "127.0.0.10")), "");
    EXPECT_EQ(tracker.Count(), 50u);
    EXPECT_TRUE(tracker.Contains(InfoHashTrackable("x", Hash(0xf0))));
    EXPECT_TRUE(tracker.Contains(InfoHashTrackable("x", Hash(1)))) << "a torrent with a peer was replaced first";
    // Once every junk torrent has a peer, the one announced to longest ago goes.
    for (int i = 0; i < 30; ++i) {
        Query q;
        q.hash = Hash(static_cast<uint8_t>(0x80 + i));
        EXPECT_EQ(Failure(*Announce(q, "127.0.0.11")), "");
        clock.Advance(1s);
    }
    EXPECT_EQ(tracker.Count(), 50u);
    EXPECT_FALSE(tracker.Contains(InfoHashTrackable("x", Hash(1))));
    EXPECT_TRUE(tracker.Contains(InfoHashTrackable("x", Hash(0xf0))));
    EXPECT_TRUE(tracker.Contains(InfoHashTrackable("one", Hash(0xab)))) << "the host's torrent is never replaced";
}

// Handlers must be able to call back into the torrent while the event is being raised. The values
// also fix the order: a new peer is already stored when PeerAnnounced runs, and an idle one
// already removed when PeerTimedOut runs.
TEST_F(TrackerServer, AnnouncedAndTimedOutHandlersMayReadTheTorrent) {
    size_t seen = 0;
    tracker.PeerAnnounced.Add([&](Tracker&, const AnnounceEventArgs& e) { seen = e.Torrent->Count(); });
    // Starts at a value the torrent cannot have here, so reading 0 later proves that the handler
    // ran.
    size_t left = 99;
    tracker.PeerTimedOut.Add([&](Tracker&, const TimedOutEventArgs& e) { left = e.Torrent->GetPeers().size(); });
    Announce(Query{});
    EXPECT_EQ(seen, 1u);
    clock.Advance(51min);
    EXPECT_EQ(tracker.SweepIdlePeers(), 1u);
    EXPECT_EQ(left, 0u);
}

TEST_F(TrackerServer, Addresses) {
    struct Case {
        std::string host;
        std::string failure;
        std::vector<uint8_t> compact;
    };
    // An IPv4 address mapped into IPv6 is accepted with its prefix in either case and stored as
    // plain IPv4. "::ffff:1.2.3" has only three parts, so it is refused like other IPv6 addresses.
    const std::vector<Case> cases = {
        {"::ffff:10.1.2.3", "", {10, 1, 2, 3, 0x1a, 0xe1}},
        {"::FFFF:10.1.2.4", "", {10, 1, 2, 4, 0x1a, 0xe1}},
        {"::1", "IPv6 peers are not supported by this tracker", {}},
        {"2001:db8::1", "IPv6 peers are not supported by this tracker", {}},
        {"::ffff:1.2.3", "IPv6 peers are not supported by this tracker", {}},
    };
    for (const auto& c : cases) {
        // Re-adding the torrent empties its peer list; otherwise peers from earlier cases would
        // show up in the compact bytes and the count.
        tracker.Remove(InfoHashTrackable("one", Hash(0xab)));
        tracker.Add(std::make_shared<InfoHashTrackable>("one", Hash(0xab)));
        const auto r = Announce(Query{}, c.host);
        EXPECT_EQ(Failure(*r), c.failure) << c.host;
        if (c.failure.empty()) {
            EXPECT_EQ(Bytes(*r, "peers"), c.compact) << c.host;
            // The prefix "::ffff:" is 7 characters long, so the rest is the dotted address.
            EXPECT_EQ(Manager().GetPeers().at(0)->ClientAddress().HostName(), c.host.substr(7));
        } else {
            EXPECT_EQ(Manager().Count(), 0u) << c.host;
        }
    }
    // The mapped and the plain form are one peer.
    Announce(Query{}, "10.1.2.3");
    Announce(Query{}, "::ffff:10.1.2.3");
    EXPECT_EQ(Manager().Count(), 1u);
}

TEST_F(TrackerServer, Scrape) {
    Query a;
    a.left = "0";
    Announce(a);
    Query b;
    b.port = "7001";
    b.left = "3";
    // The event adds to the download count, but left decides the role: with 3 bytes left this peer
    // is still counted as incomplete.
    b.event = "completed";
    Announce(b);
    std::vector<size_t> scraped;
    tracker.PeerScraped.Add([&](Tracker&, const ScrapeEventArgs& e) { scraped.push_back(e.Torrents.size()); });

    const std::string h = Hash(0xab).UrlEncode();
    const std::string other = Hash(0x01).UrlEncode();
    // Several hashes share one parameter, separated by commas. The unregistered one is left out
    // and the repeated one is listed once, so files has a single entry.
    const auto r = listener.Handle("info_hash=" + h + "," + other + "," + h, "127.0.0.1", true);
    const auto& files = static_cast<const BEncodedDictionary&>(*(*r)["files"]);
    ASSERT_EQ(files.Count(), 1u);
    // Keyed by the hash's 20 bytes, as an independent reader finds it.
    EXPECT_EQ(RawKeysOf(*r, "files"), std::vector<std::string>{RawHash(Hash(0xab))});
    const auto& entry = static_cast<const BEncodedDictionary&>(*files[RawHash(Hash(0xab))]);
    EXPECT_EQ(Num(entry, "complete"), 1);
    EXPECT_EQ(Num(entry, "incomplete"), 1);
    EXPECT_EQ(Num(entry, "downloaded"), 1);
    EXPECT_EQ(std::static_pointer_cast<BEncodedString>(entry["name"])->Text(), "one");

    const auto none = listener.Handle("info_hash=" + other, "127.0.0.1", true);
    EXPECT_EQ(static_cast<const BEncodedDictionary&>(*(*none)["files"]).Count(), 0u);
    // The scrape that matched nothing still raised the event, with an empty list.
    EXPECT_EQ(scraped, (std::vector<size_t>{1, 0}));

    EXPECT_EQ(Failure(*listener.Handle("", "127.0.0.1", true)),
              "You must specify at least one infohash when scraping this tracker");
    // A hash of the wrong length throws, unlike a missing one, which gets a failure reply.
    EXPECT_THROW(listener.Handle("info_hash=abc", "127.0.0.1", true), Zelvano::ArgumentException);
    tracker.AllowScrape = false;
    EXPECT_EQ(Failure(*listener.Handle("info_hash=" + h, "127.0.0.1", true)), "This tracker does not allow scraping");
    // Five scrapes were sent and four are counted, so at least two of the three that failed count
    // as well.
    EXPECT_EQ(tracker.Requests().TotalScrapes(), 4);
}

TEST_F(TrackerServer, SweepWithAndWithoutAnnounces) {
    std::vector<int32_t> timedOut;
    tracker.PeerTimedOut.Add(
        [&](Tracker&, const TimedOutEventArgs& e) { timedOut.push_back(e.Peer->ClientAddress().Port()); });
    Query old;
    old.port = "7000";
    Announce(old);
    clock.Advance(30min);
    Query young;
    young.port = "7001";
    young.left = "1";
    Announce(young);
    // The second peer is 20 minutes idle at this point and must survive the sweep.
    clock.Advance(20min);  // the first is 50 minutes idle

    // Without announces: the sweep alone removes it and the counts follow.
    EXPECT_EQ(tracker.SweepIdlePeers(), 1u);
    EXPECT_EQ(timedOut, (std::vector<int32_t>{7000}));
    EXPECT_EQ(Manager().Count(), 1u);
    EXPECT_EQ(Manager().Complete(), 0);
    EXPECT_EQ(Manager().Incomplete(), 1);

    // With announces: a known peer's announce sweeps the other.
    clock.Advance(50min);
    Query again = old;
    Announce(again);  // re-joins as a new peer
    clock.Advance(1min);
    const auto r = Announce(again);
    // The second peer was last heard at minute 30 and the clock now stands at 101, so it is 71
    // minutes idle. The re-joined peer announced a minute ago and remains as the one seeder.
    EXPECT_EQ(timedOut, (std::vector<int32_t>{7000, 7001}));
    EXPECT_EQ(Num(*r, "incomplete"), 0);
    EXPECT_EQ(Num(*r, "complete"), 1);
}

TEST_F(TrackerServer, ListenersAndDisposal) {
    EXPECT_TRUE(tracker.IsRegistered(listener));
    // Registration is strict in both directions: adding a listener twice throws, and so does
    // removing it from a tracker it does not belong to. After a proper removal it can be
    // registered again.
    EXPECT_THROW(tracker.RegisterListener(listener), TrackerException);
    Tracker other(loop, clock);
    EXPECT_THROW(other.UnregisterListener(listener), TrackerException);
    tracker.UnregisterListener(listener);
    EXPECT_FALSE(tracker.IsRegistered(listener));
    tracker.RegisterListener(listener);

    EXPECT_THROW(InfoHashTrackable("", Hash(1)), Zelvano::ArgumentException);
    // A second torrent with the same hash is turned down by the return value, even under another
    // name.
    EXPECT_FALSE(tracker.Add(std::make_shared<InfoHashTrackable>("again", Hash(0xab))));

    // After disposal, requests still get a regular failure reply that a client can read, while a
    // direct call such as Add throws.
    tracker.Dispose();
    EXPECT_EQ(Failure(*Announce(Query{})), "The tracker has been shut down");
    EXPECT_EQ(Failure(*listener.Handle("info_hash=" + Hash(0xab).UrlEncode(), "127.0.0.1", true)),
              "The tracker has been shut down");
    EXPECT_THROW(tracker.Add(std::make_shared<InfoHashTrackable>("x", Hash(2))), Zelvano::Client::ObjectDisposedException);
}

TEST_F(TrackerServer, SpeedsClampToTheInt32Range) {
    Query q;
    q.downloaded = "1000000";
    q.uploaded = "0";
    Announce(q);
    // Fetches the peer anew on each use, so every check reads the state after the latest announce.
    const auto peer = [&] { return Manager().GetPeers().at(0); };
    // A first announce has no earlier sample to compare with, so the total of 1000000 must not
    // show up as speed.
    EXPECT_EQ(peer()->DownloadSpeed(), 0);
    clock.Advance(10s);
    q.downloaded = "2000000";
    q.uploaded = "9000000000000";  // far above INT32_MAX per second
    Announce(q);
    // (2000000 - 1000000) / 10 s = 100000 bytes per second. The upload would be 900000000000,
    // which does not fit and is held at INT32_MAX.
    EXPECT_EQ(peer()->DownloadSpeed(), 100000);
    EXPECT_EQ(peer()->UploadSpeed(), INT32_MAX);
    clock.Advance(10s);
    q.downloaded = "0";  // the client restarted
    Announce(q);
    // The total fell from 2000000 to 0. The speed becomes 0 instead of negative, and the new lower
    // total is taken over.
    EXPECT_EQ(peer()->DownloadSpeed(), 0);
    EXPECT_EQ(peer()->Downloaded(), 0);
}
