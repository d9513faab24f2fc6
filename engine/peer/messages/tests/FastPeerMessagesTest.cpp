#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/client/peers/tests/PeerTestSupport.h"
#include "engine/peer/messages/FastPeerMessages.h"
#include "engine/peer/messages/MessageException.h"
#include "engine/peer/messages/StandardMessages.h"

using namespace Zelvano::Client::Messages;
using namespace Zelvano::Client::Messages::FastPeer;
using PeerTest::Hex;

TEST(FastPeerMessages, EncodeToTheExactFramesAndBack) {
    struct Case {
        std::shared_ptr<PeerMessage> message;
        std::string hex;
        std::string text;
    };
    const Case cases[] = {
        {std::make_shared<SuggestPieceMessage>(300), "00000005 0D 0000012C", "Suggest Piece Index: 300"},
        {std::make_shared<HaveAllMessage>(), "00000001 0E", "HaveAllMessage"},
        {std::make_shared<HaveNoneMessage>(), "00000001 0F", "HaveNoneMessage"},
        {std::make_shared<RejectRequestMessage>(2, 32768, 16384), "0000000D 10 00000002 00008000 00004000",
         "Reject Request Index: 2 Offset: 32768 Length 16384"},
        {std::make_shared<AllowedFastMessage>(300), "00000005 11 0000012C", "AllowedFast Index: 300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto frame = Hex(c.hex);
        EXPECT_EQ(c.message->ByteLength(), static_cast<int32_t>(frame.size()));
        EXPECT_EQ(c.message->Encode(), frame);
        EXPECT_EQ(c.message->ToString(), c.text);
        auto decoded = PeerMessage::DecodeMessage(frame, 0, frame.size(), nullptr);
        EXPECT_NE(dynamic_cast<IFastPeerMessage*>(decoded.get()), nullptr);
        EXPECT_EQ(*decoded, *c.message);
        EXPECT_EQ(decoded->GetHashCode(), c.message->GetHashCode());
    }
}

TEST(FastPeerMessages, RejectsFromARequestAndFromAPieceAgree) {
    Standard::RequestMessage request(2, 32768, 16384);
    Standard::PieceMessage piece(2, 32768, 16384);
    RejectRequestMessage fromRequest(request);
    RejectRequestMessage fromPiece(piece);
    EXPECT_EQ(fromRequest, fromPiece);
    EXPECT_EQ(fromRequest.Encode(), Hex("0000000D 10 00000002 00008000 00004000"));
    EXPECT_EQ(fromPiece.PieceIndex(), 2);
    EXPECT_EQ(fromPiece.StartOffset(), 32768);
    EXPECT_EQ(fromPiece.RequestLength(), 16384);
    EXPECT_FALSE(fromPiece == RejectRequestMessage(2, 32768, 16383));
}

TEST(FastPeerMessages, EqualityNeedsTheSameClass) {
    EXPECT_FALSE(SuggestPieceMessage(1) == AllowedFastMessage(1));
    EXPECT_FALSE(HaveAllMessage() == HaveNoneMessage());
    EXPECT_EQ(HaveAllMessage(), HaveAllMessage());
    EXPECT_FALSE(AllowedFastMessage(1) == Standard::HaveMessage(1));
}

TEST(FastPeerMessages, FramesOfTheWrongLengthAreRefused) {
    for (const char* hex : {"00000002 0E 00", "00000004 0D 000001", "00000006 11 0000012C00",
                            "0000000C 10 00000002 00008000 000040", "00000002 0F FF"}) {
        SCOPED_TRACE(hex);
        const auto frame = Hex(hex);
        EXPECT_THROW(PeerMessage::DecodeMessage(frame, 0, frame.size(), nullptr), Zelvano::Client::MessageException);
    }
}
