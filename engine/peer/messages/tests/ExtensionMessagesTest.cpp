/*
 * Pins down the wire format and the failure behaviour of the extension messages: handshake, chat,
 * metadata exchange and peer exchange. Expected frames are written by hand as bencoded text behind
 * a six-byte header, then either compared with what Encode gives or passed to
 * PeerMessage::DecodeMessage to check the resulting fields or the exception type. Ids work in two
 * directions: a frame to be decoded carries the engine's own ids (0 handshake, 1 chat, 2 metadata,
 * 3 peer exchange), while a message built for a peer takes the id which that peer announced in its
 * handshake.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/peers/tests/PeerTestSupport.h"
#include "engine/metainfo/BEncoding.h"
#include "engine/peer/messages/ExtensionMessage.h"
#include "engine/peer/messages/LibtorrentMessages.h"
#include "engine/peer/messages/MessageException.h"

using namespace Zelvano::Client::Messages;
using namespace Zelvano::Client::Messages::Libtorrent;
using PeerTest::Bytes;
using PeerTest::FakeTorrent;
using PeerTest::S;
using Zelvano::Client::MessageException;
using Zelvano::Client::ProtocolException;

namespace {

// An extension frame: length, 20, the extension id, the payload.
std::vector<uint8_t> Frame(uint8_t extensionId, const std::string& payload) {
    // The length counts the byte 20 and the extension id but not its own four bytes, so the whole
    // frame is payload + 6. For the payload "de" the length is 4 and the frame is 8 bytes.
    const uint32_t length = static_cast<uint32_t>(payload.size() + 2);
    std::vector<uint8_t> frame(payload.size() + 6);
    frame[0] = static_cast<uint8_t>(length >> 24);
    frame[1] = static_cast<uint8_t>(length >> 16);
    frame[2] = static_cast<uint8_t>(length >> 8);
    frame[3] = static_cast<uint8_t>(length);
    frame[4] = 20;
    frame[5] = extensionId;
    std::copy(payload.begin(), payload.end(), frame.begin() + 6);
    return frame;
}

// Exceptions from the decoder pass straight through, which the EXPECT_THROW checks rely on. The
// manager is null unless given, so the messages here must decode without a torrent.
std::shared_ptr<PeerMessage> Decode(const std::vector<uint8_t>& frame, Zelvano::Client::IPeerTorrent* manager = nullptr) {
    return PeerMessage::DecodeMessage(frame, 0, frame.size(), manager);
}

// A message of another type gives null and a recorded failure that does not stop the test, so
// callers assert the result before using it.
template <typename T>
std::shared_ptr<T> DecodeAs(const std::vector<uint8_t>& frame) {
    auto message = std::dynamic_pointer_cast<T>(Decode(frame));
    EXPECT_NE(message, nullptr);
    return message;
}

// The bytes from index `from` to the end as text; `from` must not exceed the size. Passing 6 drops
// the frame header and leaves the bencoded payload.
std::string Text(const std::vector<uint8_t>& bytes, size_t from = 0) { return {bytes.begin() + from, bytes.end()}; }

// Returns the text of the exception the action throws. The fixed text for no exception makes a
// comparison with an expected message fail instead of passing unnoticed.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

// A connected peer that announced the given "m" dictionary.
std::shared_ptr<Zelvano::Client::PeerId> PeerAnnouncing(const std::string& m) {
    // The supports come from a decoded handshake rather than being set by hand, so they follow the
    // decoder's own rules on ids. `m` must be a complete bencoded dictionary: "de" gives the
    // payload "d1:mdee", a peer that announces nothing.
    auto id = std::make_shared<Zelvano::Client::PeerId>(PeerTest::MakePeer("tcp://127.0.0.1:6881"), nullptr);
    auto handshake = DecodeAs<ExtendedHandshakeMessage>(Frame(0, "d1:m" + m + "e"));
    id->SetExtensionSupports(handshake->Supports());
    return id;
}

}  // namespace

TEST(ExtensionMessages, TheEngineOffersChatMetadataAndPeerExchange) {
    // Both the order and the numbers matter: the encoded handshake lists these three names with
    // these ids, and peers send them back as the extension id of their frames.
    const auto& supported = ExtensionMessage::SupportedMessages();
    ASSERT_EQ(supported.size(), 3u);
    EXPECT_EQ(supported[0], ExtensionSupport("LT_chat", 1));
    EXPECT_EQ(supported[1], ExtensionSupport("ut_metadata", 2));
    EXPECT_EQ(supported[2], ExtensionSupport("ut_pex", 3));
    EXPECT_EQ(supported[0].ToString(), "1: LT_chat");
    EXPECT_EQ(ExtensionMessage::CreateSupport("ut_pex"), ExtensionSupport("ut_pex", 3));
    // A name outside the supported list gives a default-constructed support, not an exception.
    EXPECT_EQ(ExtensionMessage::CreateSupport("LT_handshake"), ExtensionSupport());
    EXPECT_EQ(LTChat().ExtensionId(), 1);
    EXPECT_EQ(LTMetadata().ExtensionId(), 2);
    EXPECT_EQ(PeerExchangeMessage().ExtensionId(), 3);
    EXPECT_EQ(ExtendedHandshakeMessage().ExtensionId(), 0);
}

TEST(ExtensionMessages, TheExtendedHandshakeEncodesItsDictionaryExactly) {
    FakeTorrent torrent(PeerTest::MakeTorrent(1, 12345));
    // The size is checked first because the expected text below contains it as metadata_size.
    ASSERT_EQ(torrent.Torrent()->Metadata().size(), 12345u);
    torrent.settings.SetListenPort(52138);
    torrent.settings.SetUserAgent("Rivulo/1.0.0.0");
    ExtendedHandshakeMessage out(torrent);

    // The keys stand in byte order, as bencoding requires: m, metadata_size, p, reqq, v. An
    // encoder that wrote them in another order would fail the comparison although the values were
    // right.
    const std::string dict = "d1:md7:LT_chati1e11:ut_metadatai2e6:ut_pexi3ee13:metadata_sizei12345e1:pi52138e4:reqqi250e1:v" +
                             S("Rivulo/1.0.0.0") + "e";
    const auto bytes = out.Encode();
    EXPECT_EQ(bytes, Frame(0, dict));
    EXPECT_EQ(out.ByteLength(), static_cast<int32_t>(dict.size() + 6));

    // A magnet link's torrent, without metadata, says 0; no user agent gives an empty "v".
    FakeTorrent magnet;
    magnet.settings.SetListenPort(6881);
    ExtendedHandshakeMessage fromMagnet(magnet);
    EXPECT_EQ(fromMagnet.MetadataSize(), 0);
    EXPECT_EQ(Text(fromMagnet.Encode(), 6),
              "d1:md7:LT_chati1e11:ut_metadatai2e6:ut_pexi3ee13:metadata_sizei0e1:pi6881e4:reqqi250e1:v0:e");
}

TEST(ExtensionMessages, TheExtendedHandshakeDecodesWhatItSent) {
    FakeTorrent torrent(PeerTest::MakeTorrent(1, 12345));
    torrent.settings.SetUserAgent("Rivulo/1.0.0.0");
    ExtendedHandshakeMessage out(torrent);
    auto in = DecodeAs<ExtendedHandshakeMessage>(out.Encode());
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->MetadataSize(), 12345);
    // The port was not set in this test, so it is compared with whatever the settings hold.
    EXPECT_EQ(in->LocalPort(), torrent.settings.ListenPort());
    EXPECT_EQ(in->MaxRequests(), 250);
    EXPECT_EQ(in->Version(), "Rivulo/1.0.0.0");
    EXPECT_EQ(in->Supports(), ExtensionMessage::SupportedMessages());
    EXPECT_EQ(*in, out);
}

TEST(ExtensionMessages, SupportsTakeOnlyIdsThatAreBytes) {
    auto in = DecodeAs<ExtendedHandshakeMessage>(Frame(0, "d1:md11:ut_metadatai3e6:ut_pexi0eee"));
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->Supports().size(), 2u);
    EXPECT_EQ(in->Supports()[0], ExtensionSupport("ut_metadata", 3));
    // An id of 0 stays in the list with its name, yet Supports answers false for it and MessageId
    // throws, just as for a name that is absent.
    EXPECT_EQ(in->Supports()[1], ExtensionSupport("ut_pex", 0));
    EXPECT_TRUE(in->Supports().Supports("ut_metadata"));
    EXPECT_FALSE(in->Supports().Supports("ut_pex"));  // 0: not supported
    // The lookup goes by name: the argument holds the engine's id 2, the answer is the peer's id
    // 3.
    EXPECT_EQ(in->Supports().MessageId(ExtensionSupport("ut_metadata", 2)), 3);
    EXPECT_EQ(MessageOf([&] { in->Supports().MessageId(PeerExchangeMessage::Support()); }),
              "ut_pex is not supported by this peer");
    EXPECT_EQ(MessageOf([&] { in->Supports().MessageId(LTChat::Support()); }), "LT_chat is not supported by this peer");
    EXPECT_TRUE(in->Version().empty());  // no "v"

    // 300 would alias id 44 if cut to 8 bits; it, a negative id and ids of other kinds are skipped
    // without failing the handshake.
    auto odd = DecodeAs<ExtendedHandshakeMessage>(
        Frame(0, "d1:md1:ai300e1:bi-1e1:c1:x1:dli1ee1:ei255e1:fi44eee"));
    ASSERT_NE(odd, nullptr);
    // Of six entries two remain: a is too large, b is negative, c is a string and d a list. 255 is
    // the largest id that fits, and f holds a real 44 to tell it apart from a truncated 300.
    ASSERT_EQ(odd->Supports().size(), 2u);
    EXPECT_EQ(odd->Supports()[0], ExtensionSupport("e", 255));
    EXPECT_EQ(odd->Supports()[1], ExtensionSupport("f", 44));
    EXPECT_FALSE(odd->Supports().Supports("a"));
}

TEST(ExtensionMessages, HandshakeNumbersAreTakenOnlyInRange) {
    // Expected values for one handshake dictionary. A number out of range reads as 0, the same as
    // a missing one; it is neither cut nor clamped. The limits are 65535 for the port and
    // 2147483647 for the other two. 4294967297, for example, would become 1 if cut to 32 bits. The
    // keys in these texts are not sorted, so the decoder must accept them in any order.
    struct Case {
        const char* dict;
        int32_t reqq, port, size;
    };
    const Case cases[] = {
        {"d4:reqqi500e1:pi6881e13:metadata_sizei40000ee", 500, 6881, 40000},
        {"d4:reqqi0e1:pi0e13:metadata_sizei0ee", 0, 0, 0},
        {"d4:reqqi-5e1:pi65536e13:metadata_sizei-1ee", 0, 0, 0},
        {"d4:reqqi4294967297e1:pi-6881e13:metadata_sizei2147483648ee", 0, 0, 0},
        {"d4:reqqi2147483647e1:pi65535e13:metadata_sizei2147483647ee", 2147483647, 65535, 2147483647},
        {"de", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dict);
        auto in = DecodeAs<ExtendedHandshakeMessage>(Frame(0, c.dict));
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->MaxRequests(), c.reqq);
        EXPECT_EQ(in->LocalPort(), c.port);
        EXPECT_EQ(in->MetadataSize(), c.size);
        // A missing "m" leaves the engine's own list in place, whereas an empty "m" replaces it
        // with nothing, as the silent peer in the chat test shows.
        EXPECT_EQ(in->Supports(), ExtensionMessage::SupportedMessages());  // no "m": as constructed
    }
}

TEST(ExtensionMessages, MalformedExtensionPayloadsFail) {
    // Not a dictionary, values of the wrong kind, broken bencoding, no payload at all.
    EXPECT_THROW(Decode(Frame(0, "li1ee")), Zelvano::InvalidCastException);
    // The string claims 5 bytes but only the 4 bytes "abce" are left, so this fails in the
    // bencoding parser and not in a cast.
    EXPECT_THROW(Decode(Frame(0, "d1:v5:abce")), Zelvano::BEncoding::BEncodingException);
    EXPECT_THROW(Decode(Frame(0, "d1:mi1ee")), Zelvano::InvalidCastException);
    EXPECT_THROW(Decode(Frame(0, "d1:vi1ee")), Zelvano::InvalidCastException);
    EXPECT_THROW(Decode(Frame(0, "d1:p4:6881e")), Zelvano::InvalidCastException);
    EXPECT_THROW(Decode(Frame(3, "d5:addedi1ee")), Zelvano::InvalidCastException);
    EXPECT_THROW(Decode(Frame(1, "")), Zelvano::BEncoding::BEncodingException);
    // Length 1 covers the byte 20 alone, so there is no extension id to read. This is refused
    // before any bencoding is parsed, hence the different exception type.
    const std::vector<uint8_t> bare = {0, 0, 0, 1, 20};
    EXPECT_THROW(Decode(bare), MessageException);
    // The dictionary may not run past the frame, even when the buffer holds more.
    std::vector<uint8_t> cut = Frame(0, "d1:pi6881ee");
    // The payload has 11 bytes and the length byte is 13. Taking off 2 leaves "d1:pi6881", while
    // both closing "e" bytes are still in the buffer. A parser bounded by the buffer would wrongly
    // succeed.
    cut[3] -= 2;  // the frame now ends inside the dictionary
    EXPECT_THROW(Decode(cut), Zelvano::BEncoding::BEncodingException);
}

TEST(ExtensionMessages, UnknownExtensionIdsAreRefused) {
    // 4 is the first id past the engine's own three, 255 the last a byte can hold.
    for (uint8_t id : {4, 9, 255}) {
        SCOPED_TRACE(int(id));
        try {
            Decode(Frame(id, "de"));
            FAIL();
        } catch (const ProtocolException& e) {
            EXPECT_STREQ(e.what(), "Unknown extension message received");
        }
    }
}

TEST(ExtensionMessages, ChatCarriesItsText) {
    LTChat out(7, "hello \xC3\xA9");
    // The prefix counts bytes, not characters: "hello " is 6 and the accented letter 2, which
    // makes 8. The closing "e" is a separate literal because a hex escape would otherwise swallow
    // it as another digit.
    EXPECT_EQ(out.Encode(), Frame(7, "d3:msg8:hello \xC3\xA9" "e"));
    auto in = DecodeAs<LTChat>(Frame(1, "d3:msg2:hie"));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->Message(), "hi");
    auto empty = DecodeAs<LTChat>(Frame(1, "de"));
    ASSERT_NE(empty, nullptr);
    // Decoding accepts a chat dictionary without "msg"; the failure comes when the text is asked
    // for.
    EXPECT_THROW(empty->Message(), Zelvano::KeyNotFoundException);

    auto peer = PeerAnnouncing("d7:LT_chati9ee");
    EXPECT_EQ(LTChat(peer->ExtensionSupports(), "x").ExtensionId(), 9);
    auto silent = PeerAnnouncing("de");
    EXPECT_EQ(MessageOf([&] { LTChat(silent->ExtensionSupports(), "x"); }), "LT_chat is not supported by this peer");
}

TEST(ExtensionMessages, MetadataRequestsAndPieces) {
    auto peer = PeerAnnouncing("d11:ut_metadatai3ee");
    LTMetadata request(peer->ExtensionSupports(), LTMetadata::eMessageType::Request, 2);
    EXPECT_EQ(request.ExtensionId(), 3);
    EXPECT_EQ(request.Encode(), Frame(3, "d8:msg_typei0e5:piecei2ee"));

    std::vector<uint8_t> metadata(40000);
    // The term i / 256 keeps the pieces distinct. i * 13 alone repeats every 256 bytes, so full
    // pieces would be identical and a wrong start offset would go unseen; with it, the same
    // position in neighbouring pieces differs by 64.
    for (size_t i = 0; i < metadata.size(); ++i) {
        metadata[i] = static_cast<uint8_t>(i * 13 + i / 256);
    }
    LTMetadata piece1(peer->ExtensionSupports(), LTMetadata::eMessageType::Data, 1, metadata);
    const std::string dict1 = "d8:msg_typei1e5:piecei1e10:total_sizei40000ee";
    // Frame sets the length for the dictionary alone. The raw piece follows the dictionary outside
    // the bencoding, so the length is written again below: 45 + 2 + 16384 = 16431.
    std::vector<uint8_t> expected = Frame(3, dict1);
    expected.insert(expected.end(), metadata.begin() + 16384, metadata.begin() + 32768);
    const uint32_t length = static_cast<uint32_t>(dict1.size() + 2 + 16384);
    expected[0] = static_cast<uint8_t>(length >> 24);
    expected[1] = static_cast<uint8_t>(length >> 16);
    expected[2] = static_cast<uint8_t>(length >> 8);
    expected[3] = static_cast<uint8_t>(length);
    EXPECT_EQ(piece1.ByteLength(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(piece1.Encode(), expected);

    LTMetadata piece2(3, LTMetadata::eMessageType::Data, 2, metadata);
    // The last piece is what remains: 40000 - 2 x 16384 = 7232 bytes.
    EXPECT_EQ(piece2.MetadataPiece().size(), 7232u);
    EXPECT_EQ(piece2.ByteLength(), static_cast<int32_t>(std::string("d8:msg_typei1e5:piecei2e10:total_sizei40000ee").size() + 6 + 7232));

    // Received, each holds only its own piece. The frame sits in a larger buffer. (Sent under our
    // own id 2, as a peer that took our handshake would.)
    const LTMetadata toUs1(2, LTMetadata::eMessageType::Data, 1, metadata);
    const LTMetadata toUs2(2, LTMetadata::eMessageType::Data, 2, metadata);
    for (const LTMetadata* sent : {&toUs1, &toUs2}) {
        auto bytes = sent->Encode();
        const size_t frameSize = bytes.size();
        // Trailing bytes stand for whatever follows in a receive buffer. The raw data must end
        // where the frame length says, or the piece would come out 100 bytes too long.
        bytes.insert(bytes.end(), 100, 0xEE);
        auto in = std::dynamic_pointer_cast<LTMetadata>(PeerMessage::DecodeMessage(bytes, 0, bytes.size(), nullptr));
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->MetadataMessageType(), LTMetadata::eMessageType::Data);
        EXPECT_EQ(in->Piece(), sent->Piece());
        EXPECT_EQ(in->MetadataPiece(), sent->MetadataPiece());
        EXPECT_EQ(*in, *sent);
        // Encoding a received message must not slice its data by piece index again, since it holds
        // one piece and not the whole metadata.
        EXPECT_EQ(in->Encode(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + frameSize));
    }

    EXPECT_THROW(LTMetadata(peer->ExtensionSupports(), LTMetadata::eMessageType::Data, 0), Zelvano::ArgumentNullException);
    // 40000 bytes make pieces 0 to 2; piece 3 would start at 49152, past the end.
    EXPECT_THROW(LTMetadata(3, LTMetadata::eMessageType::Data, 3, metadata), Zelvano::ArgumentOutOfRangeException);
    EXPECT_THROW(LTMetadata(3, LTMetadata::eMessageType::Data, -1, metadata), Zelvano::ArgumentOutOfRangeException);
}

TEST(ExtensionMessages, RequestsAndRejectsDecode) {
    auto request = DecodeAs<LTMetadata>(Frame(2, "d8:msg_typei0e5:piecei2ee"));
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->MetadataMessageType(), LTMetadata::eMessageType::Request);
    EXPECT_EQ(request->Piece(), 2);
    EXPECT_TRUE(request->MetadataPiece().empty());
    // The reject names a total size but carries no raw bytes, and still decodes: the exact-size
    // rule applies to data messages.
    auto reject = DecodeAs<LTMetadata>(Frame(2, "d8:msg_typei2e5:piecei0e10:total_sizei5ee"));
    ASSERT_NE(reject, nullptr);
    EXPECT_EQ(reject->MetadataMessageType(), LTMetadata::eMessageType::Reject);
    // An unknown type is kept for the mode to refuse.
    auto odd = DecodeAs<LTMetadata>(Frame(2, "d8:msg_typei7e5:piecei0ee"));
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(static_cast<int>(odd->MetadataMessageType()), 7);
}

TEST(ExtensionMessages, MetadataMessagesOutsideTheirBoundsAreRefused) {
    const std::string raw16k(16384, 'x');
    const char* withoutData[] = {
        "d5:piecei0ee",                                     // no type
        "d8:msg_typei0ee",                                  // no piece
        "d8:msg_typei0e5:piecei-1ee",                       // negative piece
        "d8:msg_typei0e5:piecei2147483648ee",               // piece past 32 bits
        "d8:msg_typei4294967296e5:piecei0ee",               // type past 32 bits
        "d8:msg_typei1e5:piecei0ee",                        // data without a total size
        "d8:msg_typei1e5:piecei0e10:total_sizei0ee",        // empty metadata
        "d8:msg_typei1e5:piecei0e10:total_sizei-5ee",       // negative size
        "d8:msg_typei1e5:piecei2e10:total_sizei32768ee",    // piece 2 starts at the end
        "d8:msg_typei1e5:piecei262144e10:total_sizei4294967296ee",  // 16384 x 262144 = 2^32
    };
    for (const char* dict : withoutData) {
        SCOPED_TRACE(dict);
        // The values past 32 bits check for truncation: a type of 4294967296 would be cut to 0, a
        // plain request, and 16384 x 262144 would wrap to offset 0 in 32-bit arithmetic.
        EXPECT_THROW(Decode(Frame(2, dict)), MessageException);
    }
    // The raw bytes must be exactly the piece's: 5 for a 5-byte metadata, 16384 for a full piece.
    struct Case {
        std::string payload;
        bool ok;
    };
    // The last case is the highest piece of a 2^32-byte metadata: it starts at 262143 x 16384 and
    // ends exactly at the total, so the size and the offset need more than 32 bits.
    const Case cases[] = {
        {"d8:msg_typei1e5:piecei0e10:total_sizei5ee12345", true},
        {"d8:msg_typei1e5:piecei0e10:total_sizei5ee1234", false},
        {"d8:msg_typei1e5:piecei0e10:total_sizei5ee123456", false},
        {"d8:msg_typei1e5:piecei0e10:total_sizei5ee", false},
        {"d8:msg_typei1e5:piecei1e10:total_sizei40000ee" + raw16k, true},
        {"d8:msg_typei1e5:piecei1e10:total_sizei40000ee" + raw16k.substr(1), false},
        {"d8:msg_typei1e5:piecei262143e10:total_sizei4294967296ee" + raw16k, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.substr(0, 60));
        if (c.ok) {
            auto in = DecodeAs<LTMetadata>(Frame(2, c.payload));
            ASSERT_NE(in, nullptr);
            // The first "ee" closes total_size and the dictionary, so the raw bytes begin two
            // places after it. With "ee12345" that leaves 5.
            EXPECT_EQ(in->MetadataPiece().size(), c.payload.size() - c.payload.find("ee") - 2);
        } else {
            EXPECT_THROW(Decode(Frame(2, c.payload)), MessageException);
        }
    }
}

TEST(ExtensionMessages, PeerExchangeAlwaysCarriesItsSixKeys) {
    const std::vector<uint8_t> added = PeerTest::Hex("0A000001 1AE1 0A000002 1AE2");
    PeerExchangeMessage out(5, added, {}, {}, {}, {}, {});
    // The dot sorts before the digit 6, so "added.f" comes before "added6". Empty lists are still
    // written, as "0:".
    const std::string expected = "d5:added12:" + std::string(added.begin(), added.end()) +
                                 "7:added.f0:6:added60:8:added6.f0:7:dropped0:8:dropped60:e";
    EXPECT_EQ(out.Encode(), Frame(5, expected));
    // The count is taken from the byte lengths: 12 bytes of 6-byte entries are 2 peers. Below, 18
    // bytes under "added6" count as 1.
    EXPECT_EQ(out.ToString(), "PeerExchangeMessage: 2 peers");

    // Keys a sender left out read as empty.
    auto in = DecodeAs<PeerExchangeMessage>(Frame(3, "d6:added618:" + std::string(18, 'z') + "e"));
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(in->Added().empty());
    EXPECT_EQ(in->Added6().size(), 18u);
    EXPECT_TRUE(in->Dropped6().empty());
    EXPECT_TRUE(in->AddedDotF().empty());
    EXPECT_EQ(in->ToString(), "PeerExchangeMessage: 1 peers");

    auto peer = PeerAnnouncing("d6:ut_pexi1ee");
    PeerExchangeMessage toPeer(peer->ExtensionSupports(), added, {}, {}, {}, {}, {});
    EXPECT_EQ(toPeer.ExtensionId(), 1);
    toPeer.SetDropped(added);
    EXPECT_EQ(std::vector<uint8_t>(toPeer.Dropped().begin(), toPeer.Dropped().end()), added);
    // A default-constructed message has no keys yet, so reading one throws; decoding is what fills
    // the missing ones with empty values.
    EXPECT_THROW(PeerExchangeMessage().Added(), Zelvano::KeyNotFoundException);
}

TEST(ExtensionMessages, NothingButTheHandshakeGoesOutUnderIdZero) {
    // A peer that announced an extension under 0 has withdrawn it: no id can be had for it...
    auto peer = PeerAnnouncing("d7:LT_chati0e11:ut_metadatai0e6:ut_pexi0ee");
    EXPECT_THROW(LTChat(peer->ExtensionSupports(), "x"), MessageException);
    EXPECT_THROW(LTMetadata(peer->ExtensionSupports(), LTMetadata::eMessageType::Request, 0), MessageException);
    EXPECT_THROW(PeerExchangeMessage(peer->ExtensionSupports(), {}, {}, {}, {}, {}, {}), MessageException);
    // ...and a message given id 0 some other way is refused when it is encoded.
    const std::vector<uint8_t> metadata(10);
    // The empty lists are spelled out as Bytes() because make_shared cannot deduce a type from a
    // bare {}.
    std::vector<std::shared_ptr<ExtensionMessage>> messages = {
        std::make_shared<LTChat>(0, "x"), std::make_shared<LTMetadata>(0, LTMetadata::eMessageType::Data, 0, metadata),
        std::make_shared<PeerExchangeMessage>(0, PeerExchangeMessage::Bytes(), PeerExchangeMessage::Bytes(),
                                              PeerExchangeMessage::Bytes(), PeerExchangeMessage::Bytes(),
                                              PeerExchangeMessage::Bytes(), PeerExchangeMessage::Bytes())};
    for (const auto& message : messages) {
        SCOPED_TRACE(message->ToString());
        EXPECT_THROW(message->Encode(), MessageException);
        // Any id but 0 will do for encoding; 4 is not among the engine's own ids, yet a peer may
        // use it.
        message->SetExtensionId(4);
        EXPECT_NO_THROW(message->Encode());
    }
    // Byte 5 of the frame is the extension id. The handshake is the exception that must encode
    // under 0.
    EXPECT_EQ(ExtendedHandshakeMessage().Encode()[5], 0);
}
