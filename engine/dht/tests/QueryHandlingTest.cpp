/*
 * Feeds raw bencoded datagrams through the message factory into a fake engine and checks the
 * replies, the routing table, the peer store and the tokens. Queries are built as text, so that a
 * test can leave a key out or give it the wrong type, and Receive decodes and handles them as
 * coming from a given endpoint. The engine collects replies in sent and newly learned nodes in
 * added, so a test clears sent before it looks for a single reply. Announces need a token first,
 * which TokenFor gets through a get_peers from the same endpoint.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/dht/MessageException.h"
#include "engine/dht/messages/Queries.h"
#include "engine/dht/messages/ReceivedMessage.h"
#include "engine/dht/messages/Responses.h"
#include "engine/dht/tests/DhtTestSupport.h"
#include "engine/metainfo/BEncodedList.h"

using namespace std::chrono_literals;
using namespace DhtTest;
using namespace Zelvano::Dht::Messages;
using Rivulo::Platform::ManualClock;
using Zelvano::Client::EndPoint;
using Zelvano::Dht::Node;
using Zelvano::Dht::NodeId;
namespace BE = Zelvano::BEncoding;

namespace {

// These three are exactly 20 characters long, the length of an id; the cases for bad lengths are
// cut from them or add to them.
const std::string kLocal = "LOCALNODE-0123456789";
const std::string kSender = "abcdefghij0123456789";
const std::string kHash = "mnopqrstuvwxyz123456";

// Bencodes a string: "ping" becomes "4:ping". The length is counted here, so a wrong-sized id
// still arrives as valid bencoding.
std::string Len(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

// The keys a, q, t and y are in the sorted order bencoding asks for. The arguments come ready
// encoded, without the d and e around them, which are added here.
std::string Query(const std::string& name, const std::string& arguments, const std::string& t = "aa") {
    return "d1:ad" + arguments + "e1:q" + Len(name) + "1:t" + Len(t) + "1:y1:qe";
}

std::string IdArg(const std::string& id = kSender) { return "2:id" + Len(id); }

// "d ... e" of an announce_peer's arguments, keys in order.
std::string AnnounceArgs(const std::string& token, const std::string& portPart, const std::string& implied = "") {
    return IdArg() + implied + "9:info_hash" + Len(kHash) + portPart + "5:token" + Len(token);
}

class QueryHandlingTest : public ::testing::Test {
protected:
    // The qualified name is needed because this member hides the free function of the same name.
    bool Receive(const std::string& datagram, const EndPoint& from) {
        return DhtTest::Receive(engine, factory, datagram, from);
    }
    // The token this node hands out to `from`, through a get_peers.
    std::string TokenFor(const EndPoint& from) {
        engine.sent.clear();
        EXPECT_TRUE(Receive(Query("get_peers", IdArg() + "9:info_hash" + Len(kHash)), from));
        auto response = engine.Only<GetPeersResponse>();
        EXPECT_NE(response, nullptr);
        engine.sent.clear();
        return response ? S(response->Token()->Span()) : std::string();
    }
    // Leaves its reply in sent for the caller to examine. A failed ASSERT in here ends only this
    // helper.
    void Announce(const std::string& token, const std::string& portPart, const EndPoint& from,
                  const std::string& implied = "") {
        engine.sent.clear();
        ASSERT_TRUE(Receive(Query("announce_peer", AnnounceArgs(token, portPart, implied)), from));
    }
    // Gives each stored peer as its raw 6 bytes, in the order the store returns them.
    std::vector<std::string> StoredPeers() {
        std::vector<std::string> peers;
        for (const auto& peer : engine.Torrents().GetPeers(Id(kHash))) {
            peers.push_back(S(peer));
        }
        return peers;
    }
    // Expects the transaction id "aa", the default of Query, so it does not fit a query sent with
    // another one. The null check comes first and keeps the later lines from reading a reply that
    // is not there.
    void ExpectError(ErrorCode code, std::string_view text, const EndPoint& to) {
        auto error = engine.Only<ErrorMessage>();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->ErrorCode(), code);
        EXPECT_EQ(error->Message(), text);
        EXPECT_EQ(S(error->TransactionId()->Span()), "aa");
        EXPECT_EQ(engine.sent[0].Destination, to);
    }
    // Puts nodes 10.0.0.i:6881 with ids "node-i..." into the table.
    void FillTable(int count) {
        for (int i = 1; i <= count; ++i) {
            std::string id = "node-" + std::to_string(i);
            id.resize(20, '.');
            engine.RoutingTable().Add(
                std::make_shared<Node>(Id(id), EndPoint("10.0.0." + std::to_string(i), 6881), clock));
        }
    }

    // Declared before the engine that is built on it: members are constructed in this order and
    // destroyed in reverse.
    ManualClock clock;
    FakeEngine engine{clock, Id(kLocal)};
    MessageFactory factory;
    const EndPoint source{"127.0.0.1", 6881};
};

}  // namespace

TEST_F(QueryHandlingTest, PingIsAnsweredWithTheLocalIdToTheSender) {
    ASSERT_TRUE(Receive(Query("ping", IdArg()), source));
    auto response = engine.Only<PingResponse>();
    ASSERT_NE(response, nullptr);
    // After the "r" dictionary come "t" with the asker's id, "v" with the four bytes RV01 and "y"
    // with "r". In the literal the 1 after RV01 already belongs to the next key.
    EXPECT_EQ(Wire(*response), "d1:rd2:id20:" + kLocal + "e1:t2:aa1:v4:RV011:y1:re");
    EXPECT_EQ(engine.sent[0].Destination, source);

    // The sender joined the table, seen now.
    auto node = engine.RoutingTable().FindNode(Id(kSender));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->EndPoint(), source);
    // The manual clock has not moved since the query, so the times can be compared for equality.
    EXPECT_EQ(node->LastSeen(), clock.WallNow());
}

// A target found in the table is answered with that node alone; otherwise the closest nodes are
// sent.
TEST_F(QueryHandlingTest, FindNodeAnswersTheExactNodeOrTheClosest) {
    FillTable(20);
    std::string exact = "node-7";
    exact.resize(20, '.');
    ASSERT_TRUE(Receive(Query("find_node", IdArg() + "6:target" + Len(exact)), source));
    auto response = engine.Only<FindNodeResponse>();
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(S(response->Nodes().Span()), exact + std::string("\x0A\x00\x00\x07\x1A\xE1", 6));
    EXPECT_EQ(Wire(*response), "d1:rd2:id20:" + kLocal + "5:nodes26:" + S(response->Nodes().Span()) +
                                   "e1:t2:aa1:v4:RV011:y1:re");

    engine.sent.clear();
    const std::string elsewhere = "zzzzzzzzzzzzzzzzzzzz";
    ASSERT_TRUE(Receive(Query("find_node", IdArg() + "6:target" + Len(elsewhere)), source));
    response = engine.Only<FindNodeResponse>();
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(S(response->Nodes().Span()), S(Node::CompactNode(engine.RoutingTable().GetClosest(Id(elsewhere))).Span()));
    // Of the more than twenty nodes offered to the table, eight records are sent.
    EXPECT_EQ(response->Nodes().Span().size(), 8u * 26);
}

TEST_F(QueryHandlingTest, FindNodeForTheAskersOwnIdAnswersTheOtherClosestNodes) {
    // A bootstrapping node looks for its own id; it has just joined the table, and answering with
    // its own record alone would teach it nothing.
    FillTable(3);
    ASSERT_TRUE(Receive(Query("find_node", IdArg() + "6:target" + Len(kSender)), source));
    auto response = engine.Only<FindNodeResponse>();
    ASSERT_NE(response, nullptr);
    // Makes sure the asker really is in the table, so that its absence from the answer comes from
    // the handler leaving it out.
    ASSERT_NE(engine.RoutingTable().FindNode(Id(kSender)), nullptr);
    const auto nodes = Node::FromCompactNode(response->Nodes());
    ASSERT_EQ(nodes.size(), 3u);
    for (const auto& node : nodes) {
        EXPECT_NE(node->Id(), Id(kSender));
    }
}

TEST_F(QueryHandlingTest, GetPeersWithoutPeersAnswersNodesAndAToken) {
    FillTable(3);
    ASSERT_TRUE(Receive(Query("get_peers", IdArg() + "9:info_hash" + Len(kHash)), source));
    auto response = engine.Only<GetPeersResponse>();
    ASSERT_NE(response, nullptr);
    ASSERT_NE(response->Nodes(), nullptr);
    EXPECT_EQ(response->Values(), nullptr);
    // The three table nodes and the sender itself, who joined the table first.
    EXPECT_EQ(response->Nodes()->Span().size(), 4u * 26);
    ASSERT_NE(response->Token(), nullptr);
    // A fresh Node with the same id and endpoint is enough to verify the token, so it is bound to
    // those data and not to the object it was issued for.
    Node asker(Id(kSender), source, clock);
    EXPECT_TRUE(engine.TokenManager().VerifyToken(asker, *response->Token()));
}

// Walks the whole exchange: get a token, announce with it, then ask again and receive the stored
// peer.
TEST_F(QueryHandlingTest, AValidAnnounceIsStoredAndReturnedAsValues) {
    const auto token = TokenFor(source);
    Announce(token, "4:porti7000e", source);
    auto ack = engine.Only<AnnouncePeerResponse>();
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(Wire(*ack), "d1:rd2:id20:" + kLocal + "e1:t2:aa1:v4:RV011:y1:re");
    EXPECT_EQ(StoredPeers(), (std::vector<std::string>{std::string("\x7F\x00\x00\x01\x1B\x58", 6)}));

    // The same peer again collapses into one entry.
    Announce(token, "4:porti7000e", source);
    EXPECT_EQ(StoredPeers().size(), 1u);

    engine.sent.clear();
    ASSERT_TRUE(Receive(Query("get_peers", IdArg() + "9:info_hash" + Len(kHash)), source));
    auto response = engine.Only<GetPeersResponse>();
    ASSERT_NE(response, nullptr);
    // Once peers are known, the answer carries them in place of nodes.
    EXPECT_EQ(response->Nodes(), nullptr);
    ASSERT_NE(response->Values(), nullptr);
    ASSERT_EQ(response->Values()->Count(), 1u);
    EXPECT_EQ(S(BE::Cast<BE::BEncodedString>((*response->Values())[0])->Span()),
              std::string("\x7F\x00\x00\x01\x1B\x58", 6));
}

// A refused announce must leave no trace, not even an entry for the info hash without peers.
TEST_F(QueryHandlingTest, ABadOrMissingTokenStoresNothingAtAll) {
    // Another node's token, and made-up ones.
    const auto otherToken = TokenFor(EndPoint("127.0.0.1", 6882));
    for (const auto& bad : {otherToken, std::string(20, 'x'), std::string("short")}) {
        Announce(bad, "4:porti7000e", source);
        ExpectError(ErrorCode::ProtocolError, "Invalid or expired token received", source);
    }
    // The last refusal as bytes: a list of the code 203 and its 33-byte text, with "y" set to "e".
    EXPECT_EQ(Wire(*engine.sent[0].Message), "d1:eli203e33:Invalid or expired token receivede1:t2:aa1:v4:RV011:y1:ee");

    // No token at all is a malformed query.
    engine.sent.clear();
    // Written out by hand, since AnnounceArgs puts a token into every query.
    ASSERT_TRUE(Receive(Query("announce_peer", IdArg() + "9:info_hash" + Len(kHash) + "4:porti7000e"), source));
    ExpectError(ErrorCode::GenericError, "Misshandle received message!", source);

    EXPECT_EQ(engine.Torrents().InfoHashCount(), 0u);
    // So a get_peers for it still gets nodes, not an empty list of values.
    engine.sent.clear();
    ASSERT_TRUE(Receive(Query("get_peers", IdArg() + "9:info_hash" + Len(kHash)), source));
    auto response = engine.Only<GetPeersResponse>();
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->Values(), nullptr);
    EXPECT_NE(response->Nodes(), nullptr);
}

// An announced port is accepted from 1 to 65535. An implied_port that is the integer 1 overrides
// it with the port the datagram came from; any other value or type is ignored.
TEST_F(QueryHandlingTest, TheAnnouncedPortIsStoredWhenValid) {
    struct Case {
        const char* name;
        std::string port;
        std::string implied;
        int expectedPort;  // 0: refused with 203
    };
    // The source port is 40000, so each result tells which rule applied: 40000 for the implied
    // port, 9999 for the announced one.
    const Case cases[] = {
        {"announced port", "4:porti6881e", "", 6881},
        {"lowest port", "4:porti1e", "", 1},
        {"highest port", "4:porti65535e", "", 65535},
        {"port 0", "4:porti0e", "", 0},
        {"port 65536", "4:porti65536e", "", 0},
        {"negative port", "4:porti-80e", "", 0},
        {"implied_port 1: the source port", "4:porti9999e", "12:implied_porti1e", 40000},
        {"implied_port 1 without port", "", "12:implied_porti1e", 40000},
        {"implied_port 0: the announced one", "4:porti9999e", "12:implied_porti0e", 9999},
        {"implied_port 2", "4:porti9999e", "12:implied_porti2e", 9999},
        {"implied_port as text", "4:porti9999e", "12:implied_port1:1", 9999},
    };
    const EndPoint from("127.0.0.5", 40000);
    for (const auto& c : cases) {
        engine.Torrents().RemoveExpired();
        // Clears the peer left by the previous case, so that StoredPeers shows what this one did.
        clock.Advance(31min);  // every earlier announce expires
        engine.Torrents().RemoveExpired();
        // Asked for after the clock has moved, so the age of the token plays no part in the
        // outcome.
        const auto token = TokenFor(from);
        Announce(token, c.port, from, c.implied);
        if (c.expectedPort == 0) {
            auto error = engine.Only<ErrorMessage>();
            ASSERT_NE(error, nullptr) << c.name;
            EXPECT_EQ(error->ErrorCode(), ErrorCode::ProtocolError) << c.name;
            EXPECT_EQ(error->Message(), "Invalid port received") << c.name;
            EXPECT_TRUE(StoredPeers().empty()) << c.name;
        } else {
            EXPECT_NE(engine.Only<AnnouncePeerResponse>(), nullptr) << c.name;
            // Built from single characters, because the address holds zero bytes that would end a
            // C string. 9999 is split into 27 and 0F.
            const std::string expected{'\x7F', '\x00', '\x00', '\x05', static_cast<char>(c.expectedPort >> 8),
                                       static_cast<char>(c.expectedPort & 0xFF)};
            EXPECT_EQ(StoredPeers(), (std::vector<std::string>{expected})) << c.name;
        }
    }
}

// The reply repeats the asker's transaction id, so a long one takes room away from the peers, and
// the list has to shrink to keep the whole within MaxResponseLength.
TEST_F(QueryHandlingTest, AGetPeersAnswerFitsOneDatagram) {
    // A full entry of peers, asked for with a long transaction id.
    for (int i = 0; i < 100; ++i) {
        // The third address byte is i, so a stored peer shows when it was added. Encoded as "6:"
        // and 6 bytes each, a hundred of them take 800 bytes.
        engine.Torrents().Add(Id(kHash), {10, 1, static_cast<uint8_t>(i), 1, 0x1A, 0xE1});
    }
    for (const std::string& t : {std::string("aa"), std::string(600, 't')}) {
        engine.sent.clear();
        ASSERT_TRUE(Receive(Query("get_peers", IdArg() + "9:info_hash" + Len(kHash), t), source));
        auto response = engine.Only<GetPeersResponse>();
        ASSERT_NE(response, nullptr);
        EXPECT_LE(static_cast<size_t>(response->ByteLength()), MaxResponseLength);
        ASSERT_NE(response->Values(), nullptr);
        const auto count = response->Values()->Count();
        if (t.size() == 2) {
            EXPECT_EQ(count, 100u);
        } else {
            EXPECT_LT(count, 100u);
            EXPECT_GT(count, 50u);
            // The newest announces are the ones kept.
            EXPECT_EQ(S(BE::Cast<BE::BEncodedString>((*response->Values())[count - 1])->Span()),
                      std::string("\x0A\x01\x63\x01\x1A\xE1", 6));
        }
    }
}

// These datagrams are valid bencoding with an argument missing, of the wrong length or of the
// wrong type. Each is answered with the same error, under the id it came with and to its source.
TEST_F(QueryHandlingTest, MalformedQueriesAreAnswered201) {
    struct Case {
        const char* name;
        std::string datagram;
    };
    // The port given as text comes with a made-up token as well. The answer is 201 and not 203, so
    // the arguments are checked before the token.
    const Case cases[] = {
        {"no id", Query("ping", "")},
        {"id of 19 bytes", Query("ping", "2:id" + Len(kSender.substr(1)))},
        {"id an integer", Query("ping", "2:idi1e")},
        {"target of 21 bytes", Query("find_node", IdArg() + "6:target" + Len(kSender + "x"))},
        {"no target", Query("find_node", IdArg())},
        {"info_hash of 10 bytes", Query("get_peers", IdArg() + "9:info_hash" + Len(kHash.substr(10)))},
        {"no info_hash", Query("get_peers", IdArg())},
        {"port as text", Query("announce_peer", AnnounceArgs(std::string(20, 't'), "4:port4:6881"))},
        {"no arguments", "d1:q4:ping1:t2:aa1:y1:qe"},
    };
    for (const auto& c : cases) {
        engine.sent.clear();
        ASSERT_TRUE(Receive(c.datagram, source)) << c.name;
        auto error = engine.Only<ErrorMessage>();
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(Wire(*error), "d1:eli201e28:Misshandle received message!e1:t2:aa1:v4:RV011:y1:ee") << c.name;
        EXPECT_EQ(engine.sent[0].Destination, source) << c.name;
    }
    // None of the senders with bad ids entered the table.
    EXPECT_LE(engine.RoutingTable().CountNodes(), 1);
}

// An id alone proves nothing about who sent a datagram. The reply goes to the real source, and the
// table entry is refreshed only when the endpoint matches too.
TEST_F(QueryHandlingTest, RepliesGoToTheSourceEvenWhenTheTableKnowsTheIdElsewhere) {
    auto known = std::make_shared<Node>(Id(kSender), EndPoint("10.0.0.1", 6881), clock);
    engine.RoutingTable().Add(known);
    // Moves the time on, so that a refresh of the known node could not be mistaken for its earlier
    // state.
    clock.Advance(20min);

    const EndPoint impostor("127.0.0.66", 1234);
    ASSERT_TRUE(Receive(Query("ping", IdArg()), impostor));
    ASSERT_EQ(engine.sent.size(), 1u);
    EXPECT_EQ(engine.sent[0].Destination, impostor);
    // The known node is neither moved nor refreshed.
    EXPECT_EQ(engine.RoutingTable().FindNode(Id(kSender)), known);
    EXPECT_EQ(known->EndPoint().ToString(), "10.0.0.1:6881");
    // Being added to the table does not count as being seen, and neither does a query from another
    // endpoint under the same id.
    EXPECT_EQ(known->LastSeen(), Node::NeverSeen);

    engine.sent.clear();
    ASSERT_TRUE(Receive(Query("ping", IdArg()), EndPoint("10.0.0.1", 6881)));
    EXPECT_EQ(known->LastSeen(), clock.WallNow());
}

TEST_F(QueryHandlingTest, OnlyIPv4SourcesAreAnswered) {
    // The message is handed over directly and not decoded from a datagram, so its transaction id
    // has to be set by hand.
    auto message = std::make_shared<Ping>(Id(kSender));
    message->SetTransactionId(BE::BEncodedString("aa"));
    // An IPv6 address and a host name are both refused before anything happens: no node, no reply,
    // no table entry.
    EXPECT_EQ(HandleReceived(engine, message, EndPoint("2001:db8::1", 6881)), nullptr);
    EXPECT_EQ(HandleReceived(engine, message, EndPoint("some.host", 6881)), nullptr);
    EXPECT_TRUE(engine.sent.empty());
    EXPECT_EQ(engine.RoutingTable().CountNodes(), 0);

    // An IPv4 address in its IPv6-mapped form is accepted and turned into plain IPv4, for the
    // reply as well as for the node.
    auto node = HandleReceived(engine, message, EndPoint("::ffff:192.0.2.7", 6881));
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(engine.sent.size(), 1u);
    EXPECT_EQ(engine.sent[0].Destination.ToString(), "192.0.2.7:6881");
    EXPECT_EQ(node->EndPoint().ToString(), "192.0.2.7:6881");
}

// Limits what one answer can bring in. Records that cannot be used are skipped without taking up
// one of the sixteen places.
TEST_F(QueryHandlingTest, AnAnswersNodesAddAtMostSixteenNewOnes) {
    FillTable(2);
    // Joins a 20-byte id, four address bytes and a port with its high byte first into one 26-byte
    // record.
    auto record = [](const std::string& id, std::string address, uint16_t port) {
        std::string r = id;
        r += address;
        r += static_cast<char>(port >> 8);
        r += static_cast<char>(port & 0xFF);
        return r;
    };
    std::string known = "node-1";
    known.resize(20, '.');
    // Four records that must be skipped come first: one already in the table, this node itself,
    // one with port 0 and one with the address 0.0.0.0.
    std::string nodes = record(known, std::string("\x0A\x00\x00\x01", 4), 6881) +  // in the table
                        record(kLocal, std::string("\x0A\x00\x00\x63", 4), 6881) +  // this node
                        record("no-port.............", std::string("\x0A\x00\x00\x02", 4), 0) +
                        record("no-address..........", std::string(4, '\0'), 6881);
    for (int i = 0; i < 20; ++i) {
        std::string id = "new-" + std::to_string(i);
        id.resize(20, '.');
        nodes += record(id, std::string("\x0A\x01\x00", 3) + std::string(1, static_cast<char>(i)), 6881);
        if (i == 0) {
            nodes += record(id, std::string("\x0A\x01\x00\x00", 4), 6881);  // a repeat
        }
    }
    nodes += "tail";  // a partial record is ignored

    auto query = std::make_shared<FindNode>(Id(kLocal), Id(kSender));
    // Registering gives the query its transaction id and lets the factory recognise the answer to
    // it, so it has to come before the id is read below.
    factory.RegisterSend(query, source);
    ASSERT_TRUE(Receive("d1:rd2:id20:" + kSender + "5:nodes" + Len(nodes) + "e1:t" + Len(S(query->TransactionId()->Span())) +
                            "1:y1:re",
                        source));
    EXPECT_TRUE(engine.sent.empty());
    // The first sixteen new ids, new-0 to new-15, in the order of the answer. Neither the skipped
    // records nor the repeat of new-0 pushed one of them out.
    ASSERT_EQ(engine.added.size(), 16u);
    for (size_t i = 0; i < engine.added.size(); ++i) {
        std::string id = "new-" + std::to_string(i);
        id.resize(20, '.');
        EXPECT_EQ(S(*engine.added[i]->Id().Bytes()), id);
        EXPECT_EQ(engine.added[i]->EndPoint().ToString(), "10.1.0." + std::to_string(i) + ":6881");
    }
    // The responder joined the table and was seen.
    auto responder = engine.RoutingTable().FindNode(Id(kSender));
    ASSERT_NE(responder, nullptr);
    EXPECT_EQ(responder->LastSeen(), clock.WallNow());
}

TEST_F(QueryHandlingTest, AGetPeersAnswerLeavesItsTokenOnTheNode) {
    auto responder = std::make_shared<Node>(Id(kSender), source, clock);
    engine.RoutingTable().Add(responder);
    auto query = std::make_shared<GetPeers>(Id(kLocal), Id(kHash));
    factory.RegisterSend(query, source);
    const std::string t = "1:t" + Len(S(query->TransactionId()->Span()));
    const std::string nodes = std::string("other-node-.........") + std::string("\x0A\x00\x00\x09\x1A\xE1", 6);
    // The e after "tok" closes the "r" dictionary and is not part of the token.
    ASSERT_TRUE(Receive("d1:rd2:id20:" + kSender + "5:nodes26:" + nodes + "5:token3:toke" + t + "1:y1:re", source));
    ASSERT_TRUE(responder->Token().has_value());
    EXPECT_EQ(S(responder->Token()->Span()), "tok");
    ASSERT_EQ(engine.added.size(), 1u);
    EXPECT_EQ(engine.added[0]->EndPoint().ToString(), "10.0.0.9:6881");

    // An answer without a token clears it.
    factory.RegisterSend(query, source);
    // "values" is an empty list here, le, and the e after it closes "r".
    ASSERT_TRUE(Receive("d1:rd2:id20:" + kSender + "6:valueslee" + t + "1:y1:re", source));
    EXPECT_FALSE(responder->Token().has_value());
}

TEST_F(QueryHandlingTest, AReceivedErrorChangesNothing) {
    auto query = std::make_shared<Ping>(Id(kLocal));
    factory.RegisterSend(query, source);
    const std::string t = "1:t" + Len(S(query->TransactionId()->Span()));

    std::shared_ptr<Message> message;
    std::string error;
    // Decoded by hand so that the message itself can be handled directly; going through Receive
    // would show only the outcome.
    ASSERT_TRUE(factory.TryDecodeMessage(
        BE::BEncodedValue::Decode<BE::BEncodedDictionary>(B("d1:eli202e6:Servere" + t + "1:y1:ee")), source, message,
        error));
    try {
        message->Handle(engine, nullptr);
        // Reached only if Handle returns. An error message is meant to surface as an exception
        // carrying its code and text, and it needs no node for that.
        ADD_FAILURE() << "an error was handled quietly";
    } catch (const Zelvano::Dht::MessageException& e) {
        EXPECT_EQ(e.ErrorCode(), ErrorCode::ServerError);
        EXPECT_STREQ(e.what(), "Server");
    }
    // The same message through HandleReceived: the exception does not escape, and the caller gets
    // null.
    EXPECT_EQ(HandleReceived(engine, message, source), nullptr);
    EXPECT_TRUE(engine.sent.empty());
    EXPECT_EQ(engine.RoutingTable().CountNodes(), 0);
    // Decoding and handling the error leaves the registration in place, which the next datagram
    // relies on, as it uses the same transaction id.
    EXPECT_TRUE(factory.IsRegistered(*query->TransactionId()));

    // One whose "e" is no [code, text] is answered 201.
    ASSERT_TRUE(Receive("d1:e3:bad" + t + "1:y1:ee", source));
    auto answer = engine.Only<ErrorMessage>();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->ErrorCode(), ErrorCode::GenericError);
}

// Queries and responses both act on the node they came from, so both refuse null, unlike the error
// message in the test before.
TEST_F(QueryHandlingTest, AHandlerNeedsANode) {
    auto ping = std::make_shared<Ping>(Id(kSender));
    ping->SetTransactionId(BE::BEncodedString("aa"));
    EXPECT_THROW(ping->Handle(engine, nullptr), Zelvano::ArgumentNullException);
    PingResponse response(Id(kSender), BE::BEncodedString("aa"));
    EXPECT_THROW(response.Handle(engine, nullptr), Zelvano::ArgumentNullException);
}
