/*
 * Exercises the forms in which peers travel (compact IPv4 and IPv6 strings, bencoded dictionaries,
 * lists mixing both), then equality, hashing and hash-fail counts, and last the Uri parsing.
 * Expected data is written out as hex or bencoded text, which Hex, Bytes and DecodeDict turn into
 * input, and decoded peers are mostly compared through ToString. A malformed dictionary throws
 * when decoded alone but is skipped inside a list. Each test builds its own peers, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/peers/Peer.h"
#include "engine/client/peers/tests/PeerTestSupport.h"
#include "engine/metainfo/BEncoding.h"
#include "engine/metainfo/TorrentException.h"

using namespace Zelvano::BEncoding;
using PeerTest::Bytes;
using PeerTest::Hex;
using PeerTest::MakePeer;
using Zelvano::Client::Peer;
using Zelvano::Client::Uri;

namespace {

// Keeps order and count, so comparing two such vectors also catches a missing, extra or misplaced
// peer.
std::vector<std::string> Uris(const Peer::PeerList& peers) {
    std::vector<std::string> out;
    for (const auto& peer : peers) {
        out.push_back(peer->ToString());
    }
    return out;
}

// Text holding a NUL must come in as a std::string built with an explicit length; conversion from
// a plain literal stops at the first NUL.
std::shared_ptr<BEncodedDictionary> DecodeDict(const std::string& text) {
    return BEncodedValue::Decode<BEncodedDictionary>(Bytes(text));
}

}  // namespace

TEST(Peers, CompactIPv4ListsDecodeWholeEntries) {
    // An entry is four address bytes and two port bytes, high byte first: 1AE1 is 26 * 256 + 225 =
    // 6881.
    auto one = Peer::Decode(Hex("0A000001 1AE1"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]->ToString(), "tcp://10.0.0.1:6881");
    // Six bytes leave no room for an id or an encryption preference, hence an empty id and All.
    EXPECT_TRUE(one[0]->PeerId().empty());
    EXPECT_EQ(one[0]->Encryption(), Zelvano::EncryptionTypes::All);
    EXPECT_EQ(one[0]->ConnectionUri().Port(), 6881);

    // The second entry has five of its six bytes and is dropped without losing the first.
    EXPECT_EQ(Uris(Peer::Decode(Hex("0A000001 1AE1 C0A80102 00"))), (std::vector<std::string>{"tcp://10.0.0.1:6881"}));
    EXPECT_TRUE(Peer::Decode(Hex("0A000001 1A")).empty());
    EXPECT_TRUE(Peer::Decode(std::vector<uint8_t>()).empty());
    // Both extremes pass, port 0 included, although the dictionary form refuses that port.
    EXPECT_EQ(Uris(Peer::Decode(BEncodedString(Hex("FFFFFFFF FFFF 00000000 0000")))),
              (std::vector<std::string>{"tcp://255.255.255.255:65535", "tcp://0.0.0.0:0"}));
}

TEST(Peers, CompactIPv6ListsDecodeWholeEntries) {
    const auto entry = Hex("20010DB8 00000000 00000000 00000001 1AE1");
    auto peers = Peer::DecodeIPv6(entry);
    ASSERT_EQ(peers.size(), 1u);
    // Decoded IPv6 peers spell out all eight groups and end in a slash, unlike the IPv4 ones.
    EXPECT_EQ(peers[0]->ToString(), "tcp://[2001:db8:0:0:0:0:0:1]:6881/");
    EXPECT_TRUE(peers[0]->IsIPv6());

    // Two entries of 18 bytes plus 17 more make 53, so the tail is one byte short of a third peer.
    std::vector<uint8_t> twoAndABit = entry;
    const auto second = Hex("FE800000 00000000 0000ABCD 00EF0100 0050");
    twoAndABit.insert(twoAndABit.end(), second.begin(), second.end());
    twoAndABit.insert(twoAndABit.end(), 17, 0x01);
    EXPECT_EQ(Uris(Peer::DecodeIPv6(twoAndABit)),
              (std::vector<std::string>{"tcp://[2001:db8:0:0:0:0:0:1]:6881/", "tcp://[fe80:0:0:0:0:abcd:ef:100]:80/"}));
    EXPECT_TRUE(Peer::DecodeIPv6(std::vector<uint8_t>(17, 1)).empty());
    EXPECT_TRUE(Peer::DecodeIPv6(std::vector<uint8_t>()).empty());
}

TEST(Peers, CompactFormsRoundTrip) {
    EXPECT_EQ(MakePeer("tcp://10.0.0.1:6881")->CompactPeer(), Hex("0A000001 1AE1"));
    EXPECT_EQ(MakePeer("tcp://[2001:db8:0:0:0:0:0:1]:6881/")->CompactPeer(),
              Hex("20010DB8 00000000 00000000 00000001 1AE1"));
    // The compressed spelling yields the same 18 bytes as the long one above.
    EXPECT_EQ(MakePeer("tcp://[2001:db8::1]:6881")->CompactPeer(), Hex("20010DB8 00000000 00000000 00000001 1AE1"));
    // The low 16 bits survive, high byte first: 0x12345 loses its leading 1.
    EXPECT_EQ(Peer::HostToNetworkOrder(0x12345), Hex("2345"));

    // 0xEE marks untouched bytes: writing six at offset 1 fills 1 to 6 and must leave 0 and 7
    // alone. Port 258 is 0102.
    std::vector<uint8_t> buffer(8, 0xEE);
    MakePeer("tcp://1.2.3.4:258")->CompactPeer(buffer, 1);
    EXPECT_EQ(buffer, Hex("EE 01020304 0102 EE"));
    // Offset 3 would need bytes 3 to 8, but the buffer ends at 7.
    EXPECT_THROW(MakePeer("tcp://1.2.3.4:258")->CompactPeer(buffer, 3), Zelvano::IndexOutOfRangeException);
    EXPECT_THROW(MakePeer("tcp://example.org:80")->CompactPeer(), Zelvano::TorrentException);

    auto list = Peer::Encode({MakePeer("tcp://10.0.0.1:6881"), MakePeer("tcp://[::1]:80")});
    ASSERT_EQ(list->Count(), 2u);
    // Each peer is its own string, so 6-byte and 18-byte entries can share a list. The explicit
    // lengths keep the NUL bytes in the literals.
    EXPECT_EQ(list->Encode(), Bytes("l6:" + std::string("\x0A\x00\x00\x01\x1A\xE1", 6) + "18:" +
                                    std::string(15, '\0') + std::string("\x01\x00\x50", 3) + "e"));
    auto v4 = Peer::Encode({MakePeer("tcp://10.0.0.1:6881"), MakePeer("tcp://10.0.0.2:1")});
    EXPECT_EQ(Uris(Peer::Decode(*v4)), (std::vector<std::string>{"tcp://10.0.0.1:6881", "tcp://10.0.0.2:1"}));
}

TEST(Peers, DictionaryPeersTakeTheirIdAsRawBytes) {
    // Bytes no UTF-8 decoder would keep, a NUL among them.
    auto both = Peer::DecodeFromDict(
        *DecodeDict(std::string("d2:ip8:10.0.0.17:peer id4:\xFF\x00\xFE" "A7:peer_id1:B4:porti6881ee", 55)));
    // With both spellings present "peer id" wins; "peer_id" counts when it stands alone, as in the
    // next case.
    EXPECT_EQ(both->ToString(), "tcp://10.0.0.1:6881");
    EXPECT_EQ(both->PeerId(), Hex("FF00FE41"));
    auto other = Peer::DecodeFromDict(*DecodeDict("d2:ip8:10.0.0.17:peer_id1:B4:porti1ee"));
    EXPECT_EQ(other->PeerId(), Bytes("B"));
    auto none = Peer::DecodeFromDict(*DecodeDict("d2:ip8:10.0.0.14:porti1ee"));
    EXPECT_TRUE(none->PeerId().empty());
    // A bare IPv6 literal gains brackets to part its colons from the port; one that already has
    // them gets no second pair.
    auto v6 = Peer::DecodeFromDict(*DecodeDict("d2:ip11:2001:db8::14:porti443ee"));
    EXPECT_EQ(v6->ToString(), "tcp://[2001:db8::1]:443");
    EXPECT_TRUE(v6->IsIPv6());
    auto bracketed = Peer::DecodeFromDict(*DecodeDict("d2:ip5:[::1]4:porti443ee"));
    EXPECT_EQ(bracketed->ToString(), "tcp://[::1]:443");
}

TEST(Peers, BadDictionaryPeersFailAndListsSkipThem) {
    const char* bad[] = {
        "d2:ip11:example.org4:porti80ee",  // a name: never resolved
        "d2:ip9:127.0.0.14:porti0ee",     // port 0
        "d2:ip9:127.0.0.14:porti65536ee",
        "d2:ip9:127.0.0.14:porti-1ee",
        "d2:ipi2130706433e4:porti80ee",   // a number is no address literal
        "d4:porti80ee",                    // no ip
        "d2:ip9:127.0.0.1e",               // no port
        "d2:ip9:127.0.0.14:port2:80e",     // port as text
        "d2:ip11:10.0.0.1:804:porti80ee",  // a port inside the address
        "d2:ip11:fe80::1%eth4:porti80ee",  // a scope
        "d2:ip8:10.0.0.17:peer idi5e4:porti80ee",
        "d2:ip9:010.0.0.14:porti80ee",     // leading zeros
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_ANY_THROW(Peer::DecodeFromDict(*DecodeDict(text)));
    }
    std::string list = "l";
    for (const char* text : bad) {
        list += text;
    }
    list += "d2:ip9:127.0.0.24:porti80ee";  // the one good entry
    list += "i5e";                           // not a peer at all
    list += "6:" + std::string("\x7F\x00\x00\x03\x00\x51", 6);  // a compact string
    list += "e";
    auto peers = Peer::Decode(*BEncodedValue::Decode<BEncodedList>(Bytes(list)));
    // The good peers come last, so this also shows that no bad entry stops the walk.
    EXPECT_EQ(Uris(peers), (std::vector<std::string>{"tcp://127.0.0.2:80", "tcp://127.0.0.3:81"}));
}

TEST(Peers, EqualityNeedsTheSameHostAndThenTheIdsOrThePorts) {
    struct Case {
        const char* a;
        const char* idA;
        const char* b;
        const char* idB;
        bool equal;
    };
    // The hosts must match first. If both ids are known they decide alone; if either is empty, the
    // ports decide.
    const Case cases[] = {
        {"tcp://10.0.0.1:1", "", "tcp://10.0.0.1:1", "", true},
        {"tcp://10.0.0.1:1", "", "tcp://10.0.0.1:2", "", false},  // two peers behind one address
        {"tcp://127.0.0.1:6881", "", "tcp://127.0.0.1:6882", "", false},
        {"tcp://10.0.0.1:1", "A", "tcp://10.0.0.1:1", "B", false},
        {"tcp://10.0.0.1:1", "A", "tcp://10.0.0.1:2", "A", true},  // the same peer, another port
        {"tcp://10.0.0.1:1", "A", "tcp://10.0.0.2:1", "A", false},
        {"tcp://10.0.0.1:1", "A", "tcp://10.0.0.1:1", "", true},
        {"tcp://10.0.0.1:1", "A", "tcp://10.0.0.1:2", "", false},
        {"tcp://[2001:db8::1]:1", "", "tcp://[2001:db8:0:0:0:0:0:1]:1/", "", true},  // one address, two spellings
        {"tcp://Example.ORG:1", "", "tcp://example.org:1", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.idA + " / " + c.b + " " + c.idB);
        auto a = MakePeer(c.a, c.idA);
        auto b = MakePeer(c.b, c.idB);
        EXPECT_EQ(a->Equals(*b), c.equal);
        EXPECT_EQ(b->Equals(*a), c.equal);
        if (c.equal) {
            // Equal peers may differ in port (same id) or in id (one unknown), so a hash that used
            // either would break this. Host spellings must hash alike too.
            EXPECT_EQ(a->GetHashCode(), b->GetHashCode());
        }
    }
}

TEST(Peers, HashFailuresRaiseAndPassesLowerTheRepeatedCount) {
    auto peer = MakePeer("tcp://10.0.0.1:1");
    peer->HashedPiece(false);
    peer->HashedPiece(false);
    EXPECT_EQ(peer->RepeatedHashFails(), 2);
    EXPECT_EQ(peer->TotalHashFails(), 2);
    peer->HashedPiece(true);
    peer->HashedPiece(true);
    // The third pass finds the repeated count already at zero and must not take it below; the
    // total never goes down.
    peer->HashedPiece(true);
    EXPECT_EQ(peer->RepeatedHashFails(), 0);
    EXPECT_EQ(peer->TotalHashFails(), 2);
}

TEST(Uris, ParseHostsPortsAndTheirKinds) {
    Uri v4("tcp://10.0.0.1:6881");
    EXPECT_EQ(v4.Scheme(), "tcp");
    EXPECT_EQ(v4.Host(), "10.0.0.1");
    EXPECT_EQ(v4.HostNameType(), Uri::HostKind::IPv4);
    EXPECT_EQ(v4.Port(), 6881);
    EXPECT_EQ(v4.ToString(), "tcp://10.0.0.1:6881");

    Uri v6("tcp://[2001:DB8:0:0:0:0:0:1]:6881/");
    // Host drops the brackets but keeps the spelling; CanonicalHost lowers the case and compresses
    // the zeros, so two spellings can be compared.
    EXPECT_EQ(v6.Host(), "2001:DB8:0:0:0:0:0:1");
    EXPECT_EQ(v6.CanonicalHost(), "2001:db8::1");
    EXPECT_TRUE(v6.IsIPv6());
    EXPECT_EQ(v6.PathAndQuery(), "/");

    Uri name("HTTP://Seed.Example:80/files/a?b");
    EXPECT_EQ(name.Scheme(), "http");
    EXPECT_EQ(name.HostNameType(), Uri::HostKind::Name);
    EXPECT_EQ(name.CanonicalHost(), "seed.example");
    EXPECT_EQ(name.PathAndQuery(), "/files/a?b");
    // -1 means no port was given, which keeps it distinct from an explicit port 0.
    EXPECT_EQ(Uri("tcp://host").Port(), -1);

    // An absent port is fine, but a colon with nothing after it is not. Brackets must close and
    // hold IPv6, and 65536 is one past the largest port.
    for (const char* bad : {"", "10.0.0.1:80", "tcp:/10.0.0.1", "tcp://", "tcp://:80", "tcp://[10.0.0.1]:80",
                            "tcp://[::1", "tcp://[::1]x", "tcp://a b:1", "tcp://h:65536", "tcp://h:", "tcp://h:8a",
                            "1tcp://h", "tcp://u@h:1", "tcp://h:123456"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Uri{bad}, Zelvano::Client::UriFormatException);
    }
}
