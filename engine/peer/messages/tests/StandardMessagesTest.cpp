#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/peers/tests/PeerTestSupport.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/peer/messages/HandshakeMessage.h"
#include "engine/peer/messages/MessageException.h"
#include "engine/peer/messages/StandardMessages.h"

using namespace Zelvano::Client::Messages;
using namespace Zelvano::Client::Messages::Standard;
using PeerTest::FakeTorrent;
using PeerTest::Hex;
using Zelvano::Client::MessageException;
using Zelvano::Client::ProtocolException;

namespace {

std::shared_ptr<PeerMessage> Decode(const std::vector<uint8_t>& frame, Zelvano::Client::IPeerTorrent* manager = nullptr) {
    return PeerMessage::DecodeMessage(frame, 0, frame.size(), manager);
}

template <typename T>
std::shared_ptr<T> DecodeAs(const std::vector<uint8_t>& frame, Zelvano::Client::IPeerTorrent* manager = nullptr) {
    auto message = std::dynamic_pointer_cast<T>(Decode(frame, manager));
    EXPECT_NE(message, nullptr);
    return message;
}

std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

}  // namespace

TEST(StandardMessages, EncodeToTheExactFrames) {
    struct Case {
        std::shared_ptr<PeerMessage> message;
        std::string hex;
        std::string text;
    };
    const Case cases[] = {
        {std::make_shared<ChokeMessage>(), "00000001 00", "ChokeMessage"},
        {std::make_shared<UnchokeMessage>(), "00000001 01", "UnChokeMessage"},
        {std::make_shared<InterestedMessage>(), "00000001 02", "InterestedMessage"},
        {std::make_shared<NotInterestedMessage>(), "00000001 03", "NotInterestedMessage"},
        {std::make_shared<HaveMessage>(7), "00000005 04 00000007", "HaveMessage  Index 7"},
        {std::make_shared<RequestMessage>(1, 16384, 16384), "0000000D 06 00000001 00004000 00004000",
         "RequestMessage  Index 1 Offset 16384 Length 16384"},
        {std::make_shared<CancelMessage>(2, 32768, 4096), "0000000D 08 00000002 00008000 00001000",
         "CancelMessage  Index 2 Offset 32768 Length 4096"},
        {std::make_shared<PortMessage>(6881), "00000003 09 1AE1", "PortMessage  Port 6881"},
        {std::make_shared<KeepAliveMessage>(), "00000000", "KeepAliveMessage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto expected = Hex(c.hex);
        EXPECT_EQ(c.message->ByteLength(), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(c.message->Encode(), expected);
        EXPECT_EQ(c.message->ToString(), c.text);
        if (expected.size() > 4) {
            // And back: the decoded message equals the one encoded.
            auto decoded = Decode(expected);
            EXPECT_TRUE(decoded->Equals(*c.message));
            EXPECT_EQ(decoded->GetHashCode(), c.message->GetHashCode());
        }
    }
}

TEST(StandardMessages, EqualityNeedsTheSameClassAndFields) {
    EXPECT_EQ(HaveMessage(3), HaveMessage(3));
    EXPECT_FALSE(HaveMessage(3) == HaveMessage(4));
    EXPECT_EQ(ChokeMessage(), ChokeMessage());
    EXPECT_FALSE(ChokeMessage() == UnchokeMessage());
    EXPECT_FALSE(RequestMessage(1, 2, 3) == CancelMessage(1, 2, 3));
    EXPECT_FALSE(RequestMessage(1, 2, 3) == RequestMessage(1, 2, 4));
    EXPECT_EQ(PortMessage(1), PortMessage(1));
    EXPECT_EQ(KeepAliveMessage(), KeepAliveMessage());
    EXPECT_NE(ChokeMessage().GetHashCode(), UnchokeMessage().GetHashCode());
}

TEST(StandardMessages, PieceFramesTakeTheirLengthFromTheFrame) {
    PieceMessage out(3, 16384, 16384);
    EXPECT_EQ(out.ByteLength(), 16397);
    Zelvano::Client::BufferManager::Shared().GetBuffer(out.Data(), 16384);
    for (size_t i = 0; i < 16384; ++i) {
        out.Data()[i] = static_cast<uint8_t>(i * 31);
    }
    std::vector<uint8_t> frame = out.Encode();
    ASSERT_EQ(frame.size(), 16397u);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 13), Hex("00004009 07 00000003 00004000"));

    // Two frames back to back in one buffer, the second a have: the piece ends where its length says.
    std::vector<uint8_t> buffer = frame;
    const auto have = HaveMessage(9).Encode();
    buffer.insert(buffer.end(), have.begin(), have.end());
    auto in = std::dynamic_pointer_cast<PieceMessage>(PeerMessage::DecodeMessage(buffer, 0, buffer.size(), nullptr));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->PieceIndex(), 3);
    EXPECT_EQ(in->StartOffset(), 16384);
    EXPECT_EQ(in->RequestLength(), 16384);
    EXPECT_EQ(in->BlockIndex(), 1);
    EXPECT_EQ(in->DataOffset(), 13u);
    ASSERT_EQ(in->Data().Size(), 16384u);
    EXPECT_TRUE(std::equal(in->Data().begin(), in->Data().end(), frame.begin() + 13));
    EXPECT_EQ(*in, out);
    auto next = PeerMessage::DecodeMessage(buffer, frame.size(), buffer.size() - frame.size(), nullptr);
    EXPECT_EQ(*next, HaveMessage(9));
}

TEST(StandardMessages, PieceEncodingNeedsItsData) {
    PieceMessage empty(0, 0, 16384);  // Data not filled in yet
    EXPECT_THROW(empty.Encode(), Zelvano::IndexOutOfRangeException);
    PieceMessage negative(0, 0, -20);
    EXPECT_THROW(negative.Encode(), MessageException);
}

TEST(StandardMessages, BitfieldFramesHoldExactlyThePieceCountsBytes) {
    FakeTorrent torrent(PeerTest::MakeTorrent(10));
    Zelvano::Common::BitField bits(10);
    bits.Set(0, true).Set(9, true);
    BitfieldMessage out(std::make_shared<Zelvano::Common::BitField>(bits));
    EXPECT_EQ(out.ByteLength(), 7);
    EXPECT_EQ(out.Encode(), Hex("00000003 05 80 40"));

    auto in = DecodeAs<BitfieldMessage>(Hex("00000003 05 80 7F"), &torrent);  // spare bits set
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->BitField()->Length(), 10);
    EXPECT_EQ(*in->BitField(), bits);  // spare bits cleared
    EXPECT_EQ(in->BitField()->TrueCount(), 2);

    for (const char* frame : {"00000002 05 80", "00000004 05 80 40 00", "00000001 05"}) {
        SCOPED_TRACE(frame);
        EXPECT_THROW(Decode(Hex(frame), &torrent), MessageException);
    }
}

TEST(StandardMessages, WithoutMetadataABitfieldOfAnyLengthIsAcceptedAndIgnored) {
    FakeTorrent magnet;  // no metainfo yet
    for (const char* frame : {"00000001 05", "00000003 05 FF FF", "00000009 05 0102030405060708"}) {
        SCOPED_TRACE(frame);
        auto in = DecodeAs<BitfieldMessage>(Hex(frame), &magnet);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->BitField()->Length(), 0);
    }
    // And without any torrent at all.
    auto in = DecodeAs<BitfieldMessage>(Hex("00000002 05 FF"));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->BitField()->Length(), 0);
}

TEST(StandardMessages, FramesThatDoNotMatchTheirMessageAreRefused) {
    // Each frame is complete as far as its length prefix goes, but its payload is too short or too
    // long for its message.
    const char* frames[] = {
        "00000002 00 00",                          // choke with a payload
        "00000004 04 000000",                      // have, 3 bytes
        "00000006 04 0000000700",                  // have, 5 bytes
        "0000000C 06 00000001 00004000 000040",    // request, 11 bytes
        "0000000E 08 00000001 00004000 00004000 00",  // cancel, 13 bytes
        "00000008 07 00000001 000040",             // piece, 7 bytes of header
        "00000002 09 1A",                          // port, 1 byte
        "00000004 09 1AE1 00",                     // port, 3 bytes
    };
    for (const char* hex : frames) {
        SCOPED_TRACE(hex);
        EXPECT_THROW(Decode(Hex(hex)), MessageException);
    }
}

TEST(StandardMessages, ShortAndTruncatedFramesAreRefused) {
    EXPECT_EQ(MessageOf([] { Decode(Hex("000000")); }), "A message must contain a 4 byte length prefix");
    EXPECT_EQ(MessageOf([] { Decode(Hex("00000005 04 000000")); }), "Incomplete message detected");
    EXPECT_EQ(MessageOf([] { Decode(Hex("FFFFFFFF 07 00000000")); }), "Incomplete message detected");
    // The count given may not run past the buffer.
    const auto frame = Hex("00000001 00");
    EXPECT_THROW(PeerMessage::DecodeMessage(frame, 1, 5, nullptr), Zelvano::ArgumentOutOfRangeException);
    // A keep-alive frame is a keep-alive.
    EXPECT_NE(std::dynamic_pointer_cast<KeepAliveMessage>(Decode(Hex("00000000"))), nullptr);
}

TEST(StandardMessages, UnknownIdsAreRefused) {
    for (int id : {10, 11, 12, 18, 19, 21, 255}) {
        SCOPED_TRACE(id);
        std::vector<uint8_t> frame = {0, 0, 0, 1, static_cast<uint8_t>(id)};
        try {
            Decode(frame);
            FAIL();
        } catch (const ProtocolException& e) {
            EXPECT_STREQ(e.what(), "Unknown message received");
        }
    }
}

TEST(StandardMessages, RegisterRefusesTakenIdsAndEmptyCreators) {
    EXPECT_THROW(PeerMessage::Register(4, [](Zelvano::Client::IPeerTorrent*) { return std::make_shared<HaveMessage>(); }),
                 Zelvano::ArgumentException);
    try {
        PeerMessage::Register(200, nullptr);
        FAIL();
    } catch (const Zelvano::ArgumentNullException& e) {
        EXPECT_EQ(e.ParamName(), "creator");
    }
    // A new id decodes through its creator (registered once per process, so the test can repeat).
    static const bool registered = [] {
        PeerMessage::Register(201, [](Zelvano::Client::IPeerTorrent*) { return std::make_shared<ChokeMessage>(); });
        return true;
    }();
    EXPECT_TRUE(registered);
    EXPECT_EQ(*Decode(Hex("00000001 C9")), ChokeMessage());
}

TEST(StandardMessages, HandleGoesToTheTorrentsMode) {
    FakeTorrent torrent;
    Zelvano::Client::PeerId id(PeerTest::MakePeer("tcp://127.0.0.1:1"), &torrent);
    HaveMessage have(1);
    have.Handle(id);
    ASSERT_EQ(torrent.handled.size(), 1u);
    EXPECT_EQ(torrent.handled[0].first, &id);
    EXPECT_EQ(torrent.handled[0].second, &have);

    Zelvano::Client::PeerId orphan(PeerTest::MakePeer("tcp://127.0.0.1:2"), nullptr);
    EXPECT_THROW(have.Handle(orphan), Zelvano::InvalidOperationException);
}

TEST(StandardMessages, BundlesEncodeTheirMembersBackToBack) {
    MessageBundle bundle;
    bundle.Messages().push_back(std::make_shared<InterestedMessage>());
    bundle.Messages().push_back(std::make_shared<HaveMessage>(7));
    bundle.Messages().push_back(std::make_shared<KeepAliveMessage>());
    EXPECT_EQ(bundle.ByteLength(), 18);
    EXPECT_EQ(bundle.Encode(), Hex("00000001 02 00000005 04 00000007 00000000"));
    EXPECT_EQ(MessageBundle().ByteLength(), 0);
    EXPECT_TRUE(MessageBundle().Encode().empty());
    EXPECT_THROW(bundle.Decode(std::vector<uint8_t>(18), 0, 18), Zelvano::InvalidOperationException);
    EXPECT_THROW(MessageBundle(nullptr), Zelvano::ArgumentNullException);
}

// Handshake.

namespace {

const Zelvano::InfoHash kHash = Zelvano::InfoHash::FromHex("0102030405060708090A0B0C0D0E0F1011121314");

std::vector<uint8_t> OwnId() { return PeerTest::Bytes("-RV1000-123456789012"); }

}  // namespace

TEST(HandshakeMessages, EncodeTheSixtyEightBytes) {
    HandshakeMessage out(kHash, OwnId(), "VazErozave protocol", true, true);
    EXPECT_EQ(out.ByteLength(), 68);
    const auto bytes = out.Encode();
    ASSERT_EQ(bytes.size(), 68u);
    EXPECT_EQ(bytes[0], 19);
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 20), "VazErozave protocol");
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 20, bytes.begin() + 28), Hex("0000000000100004"));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 28, bytes.begin() + 48), kHash.ToArray());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 48, bytes.end()), OwnId());

    EXPECT_EQ(HandshakeMessage(kHash, OwnId(), "VazErozave protocol", false, false).Encode()[25], 0);
    EXPECT_EQ(HandshakeMessage(kHash, OwnId(), "VazErozave protocol", true, false).Encode()[27], 0x04);
    EXPECT_EQ(HandshakeMessage(kHash, OwnId(), "VazErozave protocol", false, true).Encode()[25], 0x10);
}

TEST(HandshakeMessages, ReservedBitsGiveTheFlags) {
    struct Case {
        const char* reserved;
        bool extended;
        bool fast;
    };
    for (Case c : {Case{"0000000000100004", true, true}, Case{"0000000000000005", false, true},
                   Case{"FFFFFFFFFFEFFFFB", false, false}, Case{"0000000000100000", true, false}}) {
        SCOPED_TRACE(c.reserved);
        auto bytes = HandshakeMessage(kHash, OwnId(), "VazErozave protocol", false, false).Encode();
        const auto reserved = Hex(c.reserved);
        std::copy(reserved.begin(), reserved.end(), bytes.begin() + 20);
        HandshakeMessage in;
        in.Decode(bytes, 0, bytes.size());
        EXPECT_EQ(in.SupportsExtendedMessaging(), c.extended);
        EXPECT_EQ(in.SupportsFastPeer(), c.fast);
    }
}

TEST(HandshakeMessages, DecodeKeepsThePeerIdsRawBytes) {
    std::vector<uint8_t> id = Hex("2D5554333331302D FF FE 00 80 C3 28 E2 82 41 42 43 44");  // not UTF-8
    ASSERT_EQ(id.size(), 20u);
    HandshakeMessage out(kHash, id, "VazErozave protocol");
    std::vector<uint8_t> bytes = out.Encode();
    // Decoded at an offset inside a larger buffer.
    bytes.insert(bytes.begin(), {0xEE, 0xEE});
    bytes.push_back(0xEE);
    HandshakeMessage in;
    in.Decode(bytes, 2, 68);
    EXPECT_EQ(in.PeerId(), id);
    EXPECT_EQ(in.InfoHash(), kHash);
    EXPECT_EQ(in.ProtocolString(), "VazErozave protocol");
    EXPECT_EQ(in.ProtocolStringLength(), 19);
    EXPECT_EQ(in, out);
    EXPECT_EQ(in.GetHashCode(), out.GetHashCode());
    EXPECT_EQ(in.ToString(), "HandshakeMessage  PeerID -UT3310-%FF%FE%00%80%C3(%E2%82ABCD FastPeer True");
    // Ids that differ in bytes that UTF-8 decoding would merge stay different.
    std::vector<uint8_t> other = id;
    other[8] = 0xFD;
    EXPECT_FALSE(HandshakeMessage(kHash, other, "VazErozave protocol") == out);
}

TEST(HandshakeMessages, AnyLengthByteIsReadAsTheStandardLayout) {
    for (uint8_t first : {18, 20, 0, 255}) {
        SCOPED_TRACE(int(first));
        auto bytes = HandshakeMessage(kHash, OwnId(), "VazErozave protocol", true, true).Encode();
        bytes[0] = first;
        HandshakeMessage in;
        in.Decode(bytes, 0, 68);
        EXPECT_EQ(in.ProtocolStringLength(), 19);
        EXPECT_EQ(in.ProtocolString(), "VazErozave protocol");
        EXPECT_TRUE(in.SupportsExtendedMessaging());
        EXPECT_TRUE(in.SupportsFastPeer());
        EXPECT_EQ(in.InfoHash(), kHash);
    }
}

TEST(HandshakeMessages, RefusesShortInputAndWrongLengthIds) {
    auto bytes = HandshakeMessage(kHash, OwnId(), "VazErozave protocol").Encode();
    HandshakeMessage in;
    EXPECT_THROW(in.Decode(bytes, 0, 67), MessageException);
    EXPECT_THROW(in.Decode(bytes, 1, 68), Zelvano::IndexOutOfRangeException);
    EXPECT_THROW(HandshakeMessage(kHash, PeerTest::Bytes("short"), "VazErozave protocol").Encode(), MessageException);
    // The empty object of a receive has the standard string and no id.
    HandshakeMessage empty;
    EXPECT_EQ(empty.ProtocolString(), "VazErozave protocol");
    EXPECT_TRUE(empty.PeerId().empty());
    EXPECT_TRUE(empty.SupportsFastPeer());
    EXPECT_TRUE(empty.SupportsExtendedMessaging());
    EXPECT_FALSE(HandshakeMessage(false).SupportsFastPeer());
}

TEST(HandshakeMessages, EqualityIgnoresTheExtensionFlag) {
    HandshakeMessage a(kHash, OwnId(), "VazErozave protocol", true, true);
    EXPECT_EQ(a, HandshakeMessage(kHash, OwnId(), "VazErozave protocol", true, false));
    EXPECT_FALSE(a == HandshakeMessage(kHash, OwnId(), "VazErozave protocol", false, true));
    EXPECT_FALSE(a == HandshakeMessage(kHash, OwnId(), "VazErozave protocoL", true, true));
    EXPECT_FALSE(a == HandshakeMessage(Zelvano::InfoHash(Zelvano::InfoHash::Bytes{}), OwnId(),
                                       "VazErozave protocol", true, true));
}
