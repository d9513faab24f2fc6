/*
 * Pins down the wire form of the DHT messages and the rules by which the factory accepts or drops
 * a datagram. Golden tests compare encoded messages byte for byte, and message tests read fields
 * back, including malformed ones. The factory tests share a fixture: a query is registered under a
 * transaction id, then a hand-written reply is decoded against it, so the order of sending and
 * decoding matters. The last test follows the transaction id counter, which is shared by the whole
 * process, through a full turn.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/dht/MessageException.h"
#include "engine/dht/TransactionId.h"
#include "engine/dht/messages/Message.h"
#include "engine/dht/messages/MessageFactory.h"
#include "engine/dht/messages/Queries.h"
#include "engine/dht/messages/Responses.h"
#include "engine/dht/tests/DhtTestSupport.h"
#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/BEncodingException.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"

using namespace DhtTest;
using namespace Zelvano::Dht::Messages;
using Zelvano::Client::EndPoint;
using Zelvano::Dht::NodeId;
namespace BE = Zelvano::BEncoding;

namespace {

// The two ids are exactly 20 characters, as the literal 20: prefixes in the expected wire texts
// require. A change of length or content here has to be repeated in those texts.
const std::string kSender = "abcdefghij0123456789";
const std::string kTarget = "mnopqrstuvwxyz123456";
const std::string kToken = "TOKENTOKENTOKENTOKEN";
// The compact record of node kSender at 1.2.3.4:6881.
const std::string kRecord = kSender + std::string("\x01\x02\x03\x04\x1A\xE1", 6);

// Overwrites the message's transaction id with a fixed one, so that the encoded text is
// predictable and a reply can be written by hand. Returns the same object, which allows use inside
// an expression.
template <class T>
std::shared_ptr<T> WithT(std::shared_ptr<T> message, std::string_view t = "aa") {
    message->SetTransactionId(BE::BEncodedString(t));
    return message;
}

BE::BEncodedString T(std::string_view t = "aa") { return BE::BEncodedString(t); }

// Turns wire text into the dictionary that message constructors and the factory take, so a test
// can feed them field combinations that the sending classes would not produce.
DictionaryPtr Dict(std::string_view text) {
    return BE::BEncodedValue::Decode<BE::BEncodedDictionary>(B(text), false);
}

}  // namespace

// Keys appear in sorted order at both levels: a, q, t, v, y outside, and id, info_hash, port,
// token inside. A length prefix can run into the value before it: in 01234567896:target the id
// ends at the 9 and the 6 is the length of "target".
TEST(KrpcGoldenTest, Queries) {
    EXPECT_EQ(Wire(*WithT(std::make_shared<Ping>(Id(kSender)))),
              "d1:ad2:id20:abcdefghij0123456789e1:q4:ping1:t2:aa1:v4:RV011:y1:qe");
    EXPECT_EQ(Wire(*WithT(std::make_shared<FindNode>(Id(kSender), Id(kTarget)))),
              "d1:ad2:id20:abcdefghij01234567896:target20:mnopqrstuvwxyz123456e1:q9:find_node1:t2:aa1:v4:RV011:y1:qe");
    EXPECT_EQ(Wire(*WithT(std::make_shared<GetPeers>(Id(kSender), Id(kTarget)))),
              "d1:ad2:id20:abcdefghij01234567899:info_hash20:mnopqrstuvwxyz123456e1:q9:get_peers1:t2:aa1:v4:RV011:y1:qe");
    // The port is written as a bencoded integer, i6881e, while the token is a string with a length
    // prefix.
    EXPECT_EQ(Wire(*WithT(std::make_shared<AnnouncePeer>(Id(kSender), Id(kTarget), 6881, BE::BEncodedString(kToken)))),
              "d1:ad2:id20:abcdefghij01234567899:info_hash20:mnopqrstuvwxyz1234564:porti6881e5:token20:"
              "TOKENTOKENTOKENTOKENe1:q13:announce_peer1:t2:aa1:v4:RV011:y1:qe");
}

TEST(KrpcGoldenTest, ResponsesAndErrors) {
    // Ping and announce_peer answers have identical bytes, so a receiver cannot tell them apart by
    // content; the kind has to come from the query that the transaction id leads to.
    EXPECT_EQ(Wire(PingResponse(Id(kTarget), T())), "d1:rd2:id20:mnopqrstuvwxyz123456e1:t2:aa1:v4:RV011:y1:re");
    EXPECT_EQ(Wire(AnnouncePeerResponse(Id(kTarget), T())),
              "d1:rd2:id20:mnopqrstuvwxyz123456e1:t2:aa1:v4:RV011:y1:re");

    // With no nodes set, the key is still written with an empty string, 5:nodes0:, which matters
    // because an answer to find_node without that key is refused on decoding.
    FindNodeResponse empty(Id(kTarget), T());
    EXPECT_EQ(Wire(empty), "d1:rd2:id20:mnopqrstuvwxyz1234565:nodes0:e1:t2:aa1:v4:RV011:y1:re");
    FindNodeResponse findNode(Id(kTarget), T());
    // One record is 26 bytes: the 20-byte id, four address bytes and two port bytes, high byte
    // first, so 0x1A 0xE1 is 6881.
    findNode.SetNodes(BE::BEncodedString(kRecord));
    EXPECT_EQ(Wire(findNode), "d1:rd2:id20:mnopqrstuvwxyz1234565:nodes26:" + kRecord + "e1:t2:aa1:v4:RV011:y1:re");

    GetPeersResponse withValues(Id(kTarget), T(), BE::BEncodedString(kToken));
    auto values = std::make_shared<BE::BEncodedList>();
    values->Add(std::make_shared<BE::BEncodedString>(std::string("\x01\x02\x03\x04\x1A\xE1", 6)));
    values->Add(std::make_shared<BE::BEncodedString>(std::string("\x05\x06\x07\x08\x00\x50", 6)));
    withValues.SetValues(values);
    EXPECT_EQ(Wire(withValues), "d1:rd2:id20:mnopqrstuvwxyz1234565:token20:TOKENTOKENTOKENTOKEN6:valuesl6:" +
                                    std::string("\x01\x02\x03\x04\x1A\xE1", 6) + "6:" +
                                    std::string("\x05\x06\x07\x08\x00\x50", 6) + "ee1:t2:aa1:v4:RV011:y1:re");

    // The token is given at construction and the nodes are set later, yet nodes comes out before
    // token: the order on the wire follows the keys, not the calls.
    GetPeersResponse withNodes(Id(kTarget), T(), BE::BEncodedString(kToken));
    withNodes.SetNodes(BE::BEncodedString(kRecord));
    EXPECT_EQ(Wire(withNodes), "d1:rd2:id20:mnopqrstuvwxyz1234565:nodes26:" + kRecord +
                                   "5:token20:TOKENTOKENTOKENTOKENe1:t2:aa1:v4:RV011:y1:re");

    // An error carries a list under e, the numeric code first and the text second, and has no id
    // of its own on the wire.
    EXPECT_EQ(Wire(*WithT(std::make_shared<ErrorMessage>(ErrorCode::GenericError, ErrorMessage::MisshandleText))),
              "d1:eli201e28:Misshandle received message!e1:t2:aa1:v4:RV011:y1:ee");
    EXPECT_EQ(Wire(*WithT(std::make_shared<ErrorMessage>(ErrorCode::ProtocolError, ErrorMessage::InvalidTokenText))),
              "d1:eli203e33:Invalid or expired token receivede1:t2:aa1:v4:RV011:y1:ee");
}

// Covers the buffer interface: the announced length must equal the bytes written, and encoding and
// decoding must both honour an offset into a larger buffer.
TEST(KrpcMessageTest, EncodeWritesExactlyByteLengthAndDecodeReadsItBack) {
    auto query = WithT(std::make_shared<GetPeers>(Id(kSender), Id(kTarget)));
    Zelvano::Client::Messages::IMessage& message = *query;
    const auto bytes = message.Encode();
    EXPECT_EQ(bytes.size(), static_cast<size_t>(message.ByteLength()));

    // Two spare bytes lie on each side of the message. Encoding starts at offset 2 and returns the
    // count of bytes written, not the end position.
    Bytes framed(bytes.size() + 4, 'x');
    EXPECT_EQ(message.Encode(framed, 2), message.ByteLength());
    // Starts from an empty dictionary, so the values read below can only have come from the Decode
    // call. The length passed to it leaves out the trailing filler.
    GetPeers decoded(std::make_shared<BE::BEncodedDictionary>());
    decoded.Decode(framed, 2, bytes.size());
    EXPECT_EQ(S(*decoded.InfoHash().Bytes()), kTarget);
    EXPECT_EQ(S(decoded.TransactionId()->Span()), "aa");
    EXPECT_EQ(decoded.ClientVersion(), "RV01");
    EXPECT_EQ(S(decoded.MessageType().Span()), "q");
    // The five bytes are well-formed bencoding but hold a list, and a message has to be a
    // dictionary, hence a cast error.
    EXPECT_THROW(decoded.Decode(B("li1ee"), 0, 5), Zelvano::InvalidCastException);
}

// Constructing a message from a dictionary checks nothing about the id or target; the getter that
// reads a missing, mistyped or wrongly sized field throws. Callers of these getters on received
// data must expect exceptions.
TEST(KrpcMessageTest, ReceivedFieldsAreCheckedWhenRead) {
    struct Case {
        const char* name;
        const char* dictionary;
    };
    // Each is a find_node that fails when its id or target is read.
    const Case cases[] = {
        {"no a", "d1:q9:find_node1:t2:aa1:y1:qe"},
        {"a not a dictionary", "d1:ai1e1:q9:find_node1:t2:aa1:y1:qe"},
        {"no id", "d1:ad6:target20:mnopqrstuvwxyz123456e1:q9:find_node1:t2:aa1:y1:qe"},
        {"id of 19 bytes", "d1:ad2:id19:abcdefghij0123456786:target20:mnopqrstuvwxyz123456e1:q9:find_node1:t2:aa1:y1:qe"},
        {"id of 21 bytes",
         "d1:ad2:id21:abcdefghij01234567890e6:target20:mnopqrstuvwxyz123456e1:q9:find_node1:t2:aa1:y1:qe"},
        {"id an integer", "d1:ad2:idi5e6:target20:mnopqrstuvwxyz123456e1:q9:find_node1:t2:aa1:y1:qe"},
    };
    for (const auto& c : cases) {
        FindNode query(Dict(c.dictionary));
        // The failures differ in kind, from a missing key to a wrong type or length, so the check
        // accepts whichever exception is raised.
        EXPECT_ANY_THROW(query.Id()) << c.name;
    }
    // Fields are checked independently: a three-byte target does not stop the valid id from being
    // read.
    FindNode badTarget(Dict("d1:ad2:id20:abcdefghij01234567896:target3:abce1:q9:find_node1:t2:aa1:y1:qe"));
    EXPECT_EQ(S(*badTarget.Id().Bytes()), kSender);
    EXPECT_THROW(badTarget.Target(), Zelvano::ArgumentException);

    // Absent or odd "v" reads as "".
    EXPECT_EQ(FindNode(Dict("d1:q9:find_node1:vi5e1:y1:qe")).ClientVersion(), "");
    EXPECT_EQ(FindNode(Dict("d1:q9:find_node1:y1:qe")).ClientVersion(), "");
    EXPECT_EQ(FindNode(Dict("d1:q9:find_node1:v4:UT011:y1:qe")).ClientVersion(), "UT01");

    // An error's own id is the empty one, and is accepted.
    ErrorMessage error(Dict("d1:eli202e6:Servere1:t2:aa1:y1:ee"));
    EXPECT_EQ(error.Id().ToString(), "0");
    // The code and text come from the list under e: i202e gives ServerError and 6:Server gives the
    // message.
    EXPECT_EQ(error.ErrorCode(), ErrorCode::ServerError);
    EXPECT_EQ(error.Message(), "Server");
}

// Whichever of the two is set first blocks the other, and the exception names the key already
// present. Before either is set, both getters return null.
TEST(KrpcMessageTest, GetPeersResponseHoldsValuesOrNodesNeverBoth) {
    GetPeersResponse withNodes(Id(kTarget), T(), BE::BEncodedString(kToken));
    EXPECT_EQ(withNodes.Nodes(), nullptr);
    EXPECT_EQ(withNodes.Values(), nullptr);
    withNodes.SetNodes(BE::BEncodedString(kRecord));
    try {
        withNodes.SetValues(std::make_shared<BE::BEncodedList>());
        ADD_FAILURE() << "values set beside nodes";
    } catch (const Zelvano::InvalidOperationException& e) {
        EXPECT_STREQ(e.what(), "Already contains the nodes key");
    }

    GetPeersResponse withValues(Id(kTarget), T(), BE::BEncodedString(kToken));
    // Even an empty list counts as values being present, so setting nodes afterwards still throws.
    withValues.SetValues(std::make_shared<BE::BEncodedList>());
    try {
        withValues.SetNodes(BE::BEncodedString(kRecord));
        ADD_FAILURE() << "nodes set beside values";
    } catch (const Zelvano::InvalidOperationException& e) {
        EXPECT_STREQ(e.what(), "Already contains the values key");
    }
    EXPECT_EQ(S(withValues.Token()->Span()), kToken);
}

// Gives each test a new factory, so registrations do not leak from one test to the next, although
// the transaction id counter behind it does carry over.
class KrpcFactoryTest : public ::testing::Test {
protected:
    // A ping this node sent to 127.0.0.1:6881 under "aa".
    std::shared_ptr<Ping> SendPing(const EndPoint& to = EndPoint("127.0.0.1", 6881), std::string_view t = "aa") {
        auto ping = WithT(std::make_shared<Ping>(Id(kSender)), t);
        // From here the factory holds the ping as pending and will take an answer to it. If the id
        // is already held by another pending query, this call replaces the one set just above.
        factory.RegisterSend(ping, to);
        return ping;
    }

    bool Decode(std::string_view text, const EndPoint& from, std::shared_ptr<Message>& message, std::string& error) {
        return factory.TryDecodeMessage(Dict(text), from, message, error);
    }

    MessageFactory factory;
    // Equal to the default destination in SendPing, so a reply decoded from here matches a default
    // ping. Changing one without the other breaks the matching tests.
    const EndPoint source{"127.0.0.1", 6881};
};

// A query needs no registration: its kind comes from the name under q, and a name without a class
// of its own becomes an UnknownQuery instead of being refused.
TEST_F(KrpcFactoryTest, DecodesEveryQueryKind) {
    struct Case {
        std::string name;
        const std::type_info& type;
    };
    const Case cases[] = {{"ping", typeid(Ping)},
                          {"find_node", typeid(FindNode)},
                          {"get_peers", typeid(GetPeers)},
                          {"announce_peer", typeid(AnnouncePeer)},
                          {"sample_infohashes", typeid(UnknownQuery)},
                          {"get", typeid(UnknownQuery)}};
    for (const auto& c : cases) {
        // The length prefix is computed from the name, so find_node gives 1:q9:find_node.
        const std::string text = "d1:ad2:id20:" + kSender + "e1:q" + std::to_string(c.name.size()) + ":" + c.name +
                                 "1:t2:xy1:y1:qe";
        std::shared_ptr<Message> message;
        std::string error;
        ASSERT_TRUE(Decode(text, source, message, error)) << c.name << ": " << error;
        // Compares the exact dynamic type, which a cast would not do, since a cast also succeeds
        // for a derived class.
        EXPECT_EQ(typeid(*message), c.type) << c.name;
        EXPECT_EQ(S(*message->Id().Bytes()), kSender);
        EXPECT_TRUE(error.empty());
    }
}

// Each refusal returns false, leaves the message null and gives its reason in the error text.
// Nothing is registered here, so the response and the error under "zz" have no query to match.
TEST_F(KrpcFactoryTest, DropsWhatCannotBeDecoded) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"no y", "d1:ad2:id20:" + kSender + "e1:q4:ping1:t2:xye", "Message had no message type"},
        {"y an integer", "d1:ad2:id20:" + kSender + "e1:q4:ping1:t2:xy1:yi1ee", "Message had no message type"},
        {"query without t", "d1:ad2:id20:" + kSender + "e1:q4:ping1:y1:qe", "Query had no transaction ID"},
        {"response to nothing", "d1:rd2:id20:" + kSender + "e1:t2:zz1:y1:re", "Response had bad transaction ID"},
        {"error to nothing", "d1:eli201e3:Boee1:t2:zz1:y1:ee", "Error had bad transaction ID"},
    };
    for (const auto& c : cases) {
        std::shared_ptr<Message> message;
        std::string error;
        EXPECT_FALSE(Decode(c.text, source, message, error)) << c.name;
        EXPECT_EQ(message, nullptr) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    // A query name that is no string is refused too, with whatever the reader said.
    std::shared_ptr<Message> message;
    std::string error;
    EXPECT_FALSE(Decode("d1:ad2:id20:" + kSender + "e1:qi3e1:t2:xy1:y1:qe", source, message, error));
    EXPECT_FALSE(error.empty());

    // DecodeMessage reports the same kind of failure by throwing, where TryDecodeMessage returns
    // false, so its callers need a handler.
    try {
        factory.DecodeMessage(Dict("d1:t2:xy1:y1:qe"), source);
        ADD_FAILURE() << "decoded";
    } catch (const Zelvano::Dht::MessageException& e) {
        EXPECT_EQ(e.ErrorCode(), ErrorCode::GenericError);
    }
}

// A response needs both the transaction id and the source to fit. A mismatch leaves the query
// pending; a match removes it and hands the original query object over with the response.
TEST_F(KrpcFactoryTest, AResponseIsTakenOnlyFromWhereItsQueryWent) {
    auto ping = SendPing();
    const std::string response = "d1:rd2:id20:" + kTarget + "e1:t2:aa1:y1:re";
    std::shared_ptr<Message> message;
    std::string error;

    // One source differs only in address and the other only in port, so each part is shown to
    // count by itself.
    for (const EndPoint& other : {EndPoint("127.0.0.2", 6881), EndPoint("127.0.0.1", 6882)}) {
        EXPECT_FALSE(Decode(response, other, message, error)) << other.ToString();
        EXPECT_EQ(error, "Response had bad transaction ID");
    }
    EXPECT_TRUE(factory.IsRegistered(T()));

    ASSERT_TRUE(Decode(response, source, message, error)) << error;
    auto decoded = std::dynamic_pointer_cast<PingResponse>(message);
    ASSERT_NE(decoded, nullptr);
    // The pointers are compared, so this has to be the very object that was registered, not an
    // equal copy.
    EXPECT_EQ(decoded->Query(), ping);
    EXPECT_EQ(S(*decoded->Id().Bytes()), kTarget);
    EXPECT_FALSE(factory.IsRegistered(T()));
    // The same answer again finds nothing.
    EXPECT_FALSE(Decode(response, source, message, error));
}

TEST_F(KrpcFactoryTest, SourcesAreIPv4OrMappedIPv4) {
    SendPing();
    const std::string response = "d1:rd2:id20:" + kTarget + "e1:t2:aa1:y1:re";
    std::shared_ptr<Message> message;
    std::string error;
    EXPECT_FALSE(Decode(response, EndPoint("::1", 6881), message, error));
    EXPECT_FALSE(Decode("d1:ad2:id20:" + kSender + "e1:q4:ping1:t2:xy1:y1:qe", EndPoint("fe80::1", 6881), message,
                        error));
    EXPECT_TRUE(factory.IsRegistered(T()));
    EXPECT_TRUE(Decode(response, EndPoint("::ffff:127.0.0.1", 6881), message, error)) << error;
}

// A host name cannot be compared with a numeric source, so the transaction id alone decides. The
// port is not compared either: the ping went to 6881 and the answer comes from port 1.
TEST_F(KrpcFactoryTest, AQuerySentToANameMatchesAnySource) {
    SendPing(EndPoint("router.example", 6881));
    std::shared_ptr<Message> message;
    std::string error;
    EXPECT_TRUE(Decode("d1:rd2:id20:" + kTarget + "e1:t2:aa1:y1:re", EndPoint("10.9.9.9", 1), message, error)) << error;
}

// An answer from the right source with the right id ends its query even when its content is
// unusable, so the query cannot be answered a second time.
TEST_F(KrpcFactoryTest, AnInvalidResponseIsDropped) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"no r", "d1:t2:aa1:y1:re"},
        {"id of 19 bytes", "d1:rd2:id19:abcdefghij012345678e1:t2:aa1:y1:re"},
        {"find_node without nodes", "d1:rd2:id20:" + kTarget + "e1:t2:aa1:y1:re"},
        {"find_node with only nodes6", "d1:rd2:id20:" + kTarget + "6:nodes60:e1:t2:aa1:y1:re"},
        {"nodes an integer", "d1:rd2:id20:" + kTarget + "5:nodesi1ee1:t2:aa1:y1:re"},
    };
    for (const auto& c : cases) {
        auto query = WithT(std::make_shared<FindNode>(Id(kSender), Id(kTarget)));
        // Reusing "aa" in each round works because the round before removed its registration;
        // otherwise the factory would draw another id and the hand-written reply would not match.
        factory.RegisterSend(query, source);
        std::shared_ptr<Message> message;
        std::string error;
        EXPECT_FALSE(Decode(c.text, source, message, error)) << c.name;
        EXPECT_EQ(error, "Response dictionary was invalid") << c.name;
        EXPECT_FALSE(factory.IsRegistered(T())) << c.name;
    }
}

// When nodes is missing, another key beginning with nodes can stand in for it, except nodes6.
TEST_F(KrpcFactoryTest, FindNodeResponseTakesAMisspeltNodesKeyButNeverNodes6) {
    auto decode = [&](const std::string& r) {
        auto query = WithT(std::make_shared<FindNode>(Id(kSender), Id(kTarget)));
        factory.RegisterSend(query, source);
        std::shared_ptr<Message> message;
        std::string error;
        EXPECT_TRUE(Decode("d1:rd2:id20:" + kTarget + r + "e1:t2:aa1:y1:re", source, message, error)) << error;
        return std::dynamic_pointer_cast<FindNodeResponse>(message);
    };
    // The text 6:nodes60: is the key nodes6 with an empty value. It sorts ahead of nodesXX, so a
    // lookup by prefix that did not skip it would meet it first.
    auto misspelt = decode("6:nodes60:7:nodesXX26:" + kRecord);
    ASSERT_NE(misspelt, nullptr);
    EXPECT_EQ(S(misspelt->Nodes().Span()), kRecord);
    auto proper = decode("5:nodes26:" + kRecord + "6:nodes60:");
    ASSERT_NE(proper, nullptr);
    EXPECT_EQ(S(proper->Nodes().Span()), kRecord);
}

// Token, values and nodes are each optional in a get_peers answer, but one that is present must
// have the right type: a string, a list and a string.
TEST_F(KrpcFactoryTest, GetPeersResponseFieldsMustHaveTheirKinds) {
    auto decode = [&](const std::string& r) {
        auto query = WithT(std::make_shared<GetPeers>(Id(kSender), Id(kTarget)));
        factory.RegisterSend(query, source);
        std::shared_ptr<Message> message;
        std::string error;
        // The returned flag is ignored, because a refused response leaves the message null and the
        // cast below then yields null as well.
        Decode("d1:rd2:id20:" + kTarget + r + "e1:t2:aa1:y1:re", source, message, error);
        return std::dynamic_pointer_cast<GetPeersResponse>(message);
    };
    EXPECT_NE(decode("5:token2:tk6:valuesl6:abcdefe"), nullptr);
    // An answer holding only the id is accepted, unlike one to find_node, which must carry nodes.
    EXPECT_NE(decode(""), nullptr);
    EXPECT_EQ(decode("5:tokeni1e"), nullptr);
    EXPECT_EQ(decode("6:values3:abc"), nullptr);
    EXPECT_EQ(decode("5:nodesle"), nullptr);
}

// An error must fit the id and the source just as a response does, and it gives access to the
// query it refers to, but it does not remove that query.
TEST_F(KrpcFactoryTest, AnErrorIsMatchedLikeAResponseAndEndsNothing) {
    auto ping = SendPing();
    const std::string text = "d1:eli201e7:A Errore1:t2:aa1:y1:ee";
    std::shared_ptr<Message> message;
    std::string error;
    // Someone guessing "t" from elsewhere is ignored.
    EXPECT_FALSE(Decode(text, EndPoint("10.0.0.66", 6881), message, error));
    EXPECT_EQ(error, "Error had bad transaction ID");

    ASSERT_TRUE(Decode(text, source, message, error)) << error;
    auto received = std::dynamic_pointer_cast<ErrorMessage>(message);
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->Query(), ping);
    EXPECT_EQ(received->ErrorCode(), ErrorCode::GenericError);
    EXPECT_EQ(received->Message(), "A Error");
    // The query stays pending: its answer is still taken.
    EXPECT_TRUE(factory.IsRegistered(T()));
    EXPECT_TRUE(Decode("d1:rd2:id20:" + kTarget + "e1:t2:aa1:y1:re", source, message, error)) << error;
}

// Transaction ids of incoming queries are chosen by the other side, so one may equal an id pending
// here. It is decoded as a new Ping and must not use up the registration.
TEST_F(KrpcFactoryTest, AQueryWithAPendingTransactionIdEndsNothing) {
    SendPing();
    std::shared_ptr<Message> message;
    std::string error;
    ASSERT_TRUE(Decode("d1:ad2:id20:" + kTarget + "e1:q4:ping1:t2:aa1:y1:qe", source, message, error));
    EXPECT_NE(std::dynamic_pointer_cast<Ping>(message), nullptr);
    EXPECT_TRUE(factory.IsRegistered(T()));
}

TEST_F(KrpcFactoryTest, RegisteringDrawsAFreeTransactionId) {
    // Without a "t": the next free one from the counter.
    auto fresh = std::make_shared<Ping>(Id(kSender));
    factory.RegisterSend(fresh, source);
    ASSERT_NE(fresh->TransactionId(), nullptr);
    EXPECT_EQ(fresh->TransactionId()->Span().size(), 2u);
    EXPECT_TRUE(factory.IsRegistered(*fresh->TransactionId()));

    // A "t" another pending query holds is replaced, and both stay registered.
    auto first = SendPing(source, "qq");
    // The destination differs from that of the first ping, yet the id still clashes: a pending id
    // is unique across the factory, not per destination.
    auto second = SendPing(EndPoint("127.0.0.9", 1), "qq");
    EXPECT_EQ(S(first->TransactionId()->Span()), "qq");
    EXPECT_NE(S(second->TransactionId()->Span()), "qq");
    // The three are fresh, first and second. The count also shows that the clash did not overwrite
    // an entry.
    EXPECT_EQ(factory.RegisteredMessages(), 3);

    // A retry of a registered query keeps its id.
    factory.RegisterSend(first, source);
    EXPECT_EQ(S(first->TransactionId()->Span()), "qq");
    EXPECT_EQ(factory.RegisteredMessages(), 3);

    // A retry after its timeout whose id was taken meanwhile gets a new one.
    EXPECT_TRUE(factory.UnregisterSend(*first));
    // Unregistering freed "qq" and this ping takes it, bringing the count from two back to three;
    // registering first again under a new id makes four.
    auto thief = SendPing(source, "qq");
    factory.RegisterSend(first, source);
    EXPECT_NE(S(first->TransactionId()->Span()), "qq");
    EXPECT_TRUE(factory.IsRegistered(*first->TransactionId()));
    EXPECT_EQ(factory.RegisteredMessages(), 4);

    // Unregistering someone else's id does nothing.
    auto stranger = WithT(std::make_shared<Ping>(Id(kSender)), "qq");
    // The stranger carries the id "qq" but was not registered itself. Ownership is decided by the
    // message object, so the entry of the ping that holds "qq" stays.
    EXPECT_FALSE(factory.UnregisterSend(*stranger));
    EXPECT_TRUE(factory.IsRegistered(T("qq")));
}

// Fills the whole id space, 65536 pending queries, so that no free id is left. The next
// registration must throw after a bounded search and leave the table as it was.
TEST_F(KrpcFactoryTest, RegisteringFailsRatherThanSpinsWhenEveryIdIsTaken) {
    for (size_t i = 0; i < Zelvano::Dht::TransactionId::Count; ++i) {
        factory.RegisterSend(std::make_shared<Ping>(Id(kSender)), source);
    }
    EXPECT_EQ(factory.RegisteredMessages(), 65536);
    auto extra = std::make_shared<Ping>(Id(kSender));
    EXPECT_THROW(factory.RegisterSend(extra, source), Zelvano::InvalidOperationException);
    EXPECT_EQ(factory.RegisteredMessages(), 65536);
}

TEST(KrpcTransactionIdTest, CountsUpLowByteFirstAndWrapsAfterAFullTurn) {
    // Rebuilds the number from the two bytes, low byte first: bytes 0x34 0x12 give 0x34 | 0x1200 =
    // 0x1234.
    auto value = [](const BE::BEncodedString& id) {
        EXPECT_EQ(id.Span().size(), 2u);
        return id.Span()[0] | id.Span()[1] << 8;
    };
    // The counter is shared by the process and other tests may have moved it, so later values are
    // checked relative to this one instead of against a fixed start.
    const int first = value(Zelvano::Dht::TransactionId::NextId());
    std::set<int> seen{first};
    for (size_t i = 1; i < Zelvano::Dht::TransactionId::Count; ++i) {
        const int next = value(Zelvano::Dht::TransactionId::NextId());
        // Taken modulo 65536, so 65535 is followed by 0. The check holds only while nothing else
        // draws ids during the loop.
        ASSERT_EQ(next, static_cast<int>((first + i) % 65536)) << i;
        seen.insert(next);
    }
    EXPECT_EQ(seen.size(), 65536u);
    // The loop and the first draw used 65536 ids together, so the next one must be the starting
    // value again.
    EXPECT_EQ(value(Zelvano::Dht::TransactionId::NextId()), first);
}
