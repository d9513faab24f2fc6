// The UDP tracker datagrams, byte for byte, and what DecodeMessage makes of a stranger's bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/peers/Peer.h"
#include "engine/peer/messages/MessageException.h"
#include "engine/tracker/messages/UdpTrackerMessages.h"

using namespace Zelvano::Client::Messages::UdpTracker;
using Zelvano::Client::MessageException;
using Zelvano::Common::TorrentEvent;
using Bytes = std::vector<uint8_t>;

namespace {

// Compares encoded UDP tracker messages with byte lists written out by hand, then decodes the same
// bytes and checks the fields. Cat joins the fields of a datagram, so each expected message reads
// in wire order. Answer decodes bytes as a tracker's reply, and DecodeFailure turns a rejected
// datagram into its message text for comparison. Several tests add stray bytes at the end, to show
// what the decoder ignores and what it refuses.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

// The bytes count upwards from the first, so a hash that is shifted or swapped with another shows
// up: Hash(1) holds 1 to 20 and Hash(100) holds 100 to 119.
Zelvano::InfoHash Hash(uint8_t first) {
    Zelvano::InfoHash::Bytes bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return Zelvano::InfoHash(bytes);
}

Bytes HashBytes(uint8_t first) {
    // Kept in a variable so that both iterators come from one live object; two calls of Hash would
    // give iterators into two temporaries.
    const auto hash = Hash(first);
    return {hash.Hash().begin(), hash.Hash().end()};
}

std::unique_ptr<UdpTrackerMessage> Answer(const Bytes& bytes) {
    // The direction has to be passed in because the bytes don't tell: a request of these kinds
    // begins with an eight-byte connection id, an answer with its four-byte action.
    return UdpTrackerMessage::DecodeMessage(bytes, 0, bytes.size(), MessageType::Response);
}

// Returns "decoded" when nothing was thrown, so a datagram accepted by mistake fails the
// comparison with a readable text. Exceptions of other types pass through and fail the test.
std::string DecodeFailure(const Bytes& bytes, MessageType type = MessageType::Response) {
    try {
        UdpTrackerMessage::DecodeMessage(bytes, 0, bytes.size(), type);
    } catch (const MessageException& e) {
        return e.what();
    }
    return "decoded";
}

}  // namespace

TEST(UdpTrackerMessages, ConnectRequestAndAnswer) {
    // Big-endian: eight bytes of protocol id, action 0, then the transaction id. That id has its
    // top bit set, so it is negative as an int32_t and must survive the round trip.
    const Bytes request = {0x00, 0x00, 0x04, 0x17, 0x27, 0x10, 0x19, 0x80, 0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(ConnectMessage(static_cast<int32_t>(0xDEADBEEF)).Encode(), request);
    auto decoded = UdpTrackerMessage::DecodeMessage(request, 0, request.size(), MessageType::Request);
    auto* connect = dynamic_cast<ConnectMessage*>(decoded.get());
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->ConnectionId(), ConnectProtocolId);
    EXPECT_EQ(connect->TransactionId(), static_cast<int32_t>(0xDEADBEEF));

    // The answer has another order: action 0, transaction id 9, and the eight-byte connection id
    // at the end.
    const Bytes answer = {0, 0, 0, 0, 0, 0, 0, 9, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    EXPECT_EQ(ConnectResponseMessage(9, 0x0102030405060708).Encode(), answer);
    auto reply = Answer(answer);
    auto* connected = dynamic_cast<ConnectResponseMessage*>(reply.get());
    ASSERT_NE(connected, nullptr);
    EXPECT_EQ(connected->TransactionId(), 9);
    EXPECT_EQ(connected->ConnectionId(), 0x0102030405060708);
}

TEST(UdpTrackerMessages, AnnounceIs98BytesWithTheProtocolsEventCodes) {
    struct Case {
        TorrentEvent event;
        uint8_t code;
    };
    for (const auto& c : {Case{TorrentEvent::None, 0}, Case{TorrentEvent::Completed, 1}, Case{TorrentEvent::Started, 2},
                          Case{TorrentEvent::Stopped, 3}}) {
        AnnounceMessage::Fields fields;
        fields.ConnectionId = 0x1122334455667788;
        fields.InfoHash = Hash(0x40);
        fields.PeerId = "-ZV0100-123456789012";
        // Downloaded, left and uploaded lie next to each other on the wire in this order, and
        // three different values expose a swap.
        fields.Downloaded = 0x0102;
        fields.Left = 0x0304;
        fields.Uploaded = 0x0506;
        fields.TorrentEvent = c.event;
        fields.Key = 0xCAFEF00D;
        fields.Port = 6881;
        const AnnounceMessage message(0x0A0B0C0D, fields);
        // The zeros after the event code are the address field. The four 0xFF bytes are NumWanted,
        // whose default of -1 the decoded message shows again, and 0x1AE1 is port 6881.
        const Bytes expected = Cat({
            {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
            {0, 0, 0, 1},
            {0x0A, 0x0B, 0x0C, 0x0D},
            HashBytes(0x40),
            Bytes(fields.PeerId.begin(), fields.PeerId.end()),
            {0, 0, 0, 0, 0, 0, 0x01, 0x02},
            {0, 0, 0, 0, 0, 0, 0x03, 0x04},
            {0, 0, 0, 0, 0, 0, 0x05, 0x06},
            {0, 0, 0, c.code},
            {0, 0, 0, 0},
            {0xCA, 0xFE, 0xF0, 0x0D},
            {0xFF, 0xFF, 0xFF, 0xFF},
            {0x1A, 0xE1},
        });
        // 8 + 4 + 4 for the ids and the action, 20 + 20 for hash and peer id, 24 for the counters,
        // four fields of 4, and 2 for the port make 98.
        ASSERT_EQ(expected.size(), 98u);
        EXPECT_EQ(message.ByteLength(), 98);
        EXPECT_EQ(message.Encode(), expected) << "event code " << int(c.code);

        auto decoded = UdpTrackerMessage::DecodeMessage(expected, 0, expected.size(), MessageType::Request);
        auto* announce = dynamic_cast<AnnounceMessage*>(decoded.get());
        ASSERT_NE(announce, nullptr);
        EXPECT_EQ(announce->TransactionId(), 0x0A0B0C0D);
        EXPECT_EQ(announce->Values().TorrentEvent, c.event);
        EXPECT_EQ(announce->Values().PeerId, fields.PeerId);
        EXPECT_EQ(announce->Values().Port, 6881);
        EXPECT_EQ(announce->Values().NumWanted, -1);
        EXPECT_EQ(announce->Encode(), expected);
    }
    AnnounceMessage::Fields shortId;
    shortId.PeerId = "short";
    // The peer id fills a fixed field of 20 bytes, so five characters are refused; otherwise the
    // fields behind it would shift.
    EXPECT_THROW(AnnounceMessage(1, shortId).Encode(), MessageException);
}

TEST(UdpTrackerMessages, AnnounceAnswersOf20And33Bytes) {
    // Action 1, transaction id 5, interval 0x0258 = 600 s, then the leechers before the seeders.
    const Bytes header = {0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0x02, 0x58, 0, 0, 0, 3, 0, 0, 0, 4};
    auto empty = Answer(header);
    auto* none = dynamic_cast<AnnounceResponseMessage*>(empty.get());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->TransactionId(), 5);
    EXPECT_EQ(none->Interval(), std::chrono::seconds(600));
    EXPECT_EQ(none->Leechers(), 3);
    EXPECT_EQ(none->Seeders(), 4);
    EXPECT_TRUE(none->Peers().empty());

    // Two whole peers and one ragged byte.
    const Bytes longer = Cat({header, {10, 0, 0, 1, 0x1A, 0xE1}, {192, 168, 7, 200, 0xFF, 0xFF}, {0x77}});
    // 20 bytes of header, two entries of 6 (four of address, two of port) and the odd byte make
    // 33. The second port, 0xFFFF, must come out as 65535 and not as a negative number.
    ASSERT_EQ(longer.size(), 33u);
    auto two = Answer(longer);
    auto* peers = dynamic_cast<AnnounceResponseMessage*>(two.get());
    ASSERT_NE(peers, nullptr);
    ASSERT_EQ(peers->Peers().size(), 2u);
    EXPECT_EQ(peers->Peers()[0]->ToString(), "tcp://10.0.0.1:6881");
    EXPECT_EQ(peers->Peers()[1]->ToString(), "tcp://192.168.7.200:65535");
    // An entry holds just address and port, so the peer has no id yet and its encryption stays
    // open to all types.
    EXPECT_TRUE(peers->Peers()[0]->PeerId().empty());
    EXPECT_EQ(peers->Peers()[0]->Encryption(), Zelvano::EncryptionTypes::All);
    // Encoding gives back the whole entries, without the ragged byte.
    EXPECT_EQ(peers->Encode(), Bytes(longer.begin(), longer.end() - 1));
}

TEST(UdpTrackerMessages, ScrapeRequestAndAnswer) {
    // The constructor takes the transaction id first, while the wire begins with the connection
    // id.
    const ScrapeMessage request(0x01020304, 0x0A0B0C0D0E0F1011, {Hash(1), Hash(100)});
    const Bytes expected = Cat({{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11}, {0, 0, 0, 2}, {1, 2, 3, 4},
                                HashBytes(1), HashBytes(100)});
    EXPECT_EQ(request.ByteLength(), 56);
    EXPECT_EQ(request.Encode(), expected);
    auto decoded = UdpTrackerMessage::DecodeMessage(expected, 0, expected.size(), MessageType::Request);
    auto* scrape = dynamic_cast<ScrapeMessage*>(decoded.get());
    ASSERT_NE(scrape, nullptr);
    EXPECT_EQ(scrape->ConnectionId(), 0x0A0B0C0D0E0F1011);
    EXPECT_EQ(scrape->InfoHashes(), (std::vector<Zelvano::InfoHash>{Hash(1), Hash(100)}));

    // After action 2 and transaction id 7 come entries of three four-byte counts; 0, 0, 1, 0 reads
    // as 256. The last three bytes are too few for another entry and are dropped.
    const Bytes answer = Cat({{0, 0, 0, 2, 0, 0, 0, 7}, {0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7},
                              {0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0}, {1, 2, 3}});
    auto reply = Answer(answer);
    auto* scraped = dynamic_cast<ScrapeResponseMessage*>(reply.get());
    ASSERT_NE(scraped, nullptr);
    EXPECT_EQ(scraped->TransactionId(), 7);
    EXPECT_EQ(scraped->Scrapes(), (std::vector<ScrapeDetails>{{5, 6, 7}, {256, 512, 768}}));
    EXPECT_EQ(scraped->Encode(), Bytes(answer.begin(), answer.end() - 3));
}

TEST(UdpTrackerMessages, ErrorAnswerCarriesItsTextToTheEnd) {
    // The text has no length field and runs to the end of the datagram; its two-byte UTF-8
    // character has to pass unchanged.
    const Bytes expected = Cat({{0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFE}, {'b', 'a', 'd', ' ', 0xC3, 0xA9}});
    EXPECT_EQ(ErrorMessage(-2, "bad \xC3\xA9").Encode(), expected);
    auto decoded = Answer(expected);
    auto* error = dynamic_cast<ErrorMessage*>(decoded.get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->TransactionId(), -2);
    EXPECT_EQ(error->Error(), "bad \xC3\xA9");
    // Eight bytes are a complete error answer with an empty text, not a truncated one.
    auto bare = Answer({0, 0, 0, 3, 0, 0, 0, 1});
    EXPECT_EQ(dynamic_cast<ErrorMessage&>(*bare).Error(), "");
}

TEST(UdpTrackerMessages, DecodingAStrangersBytesEitherSucceedsOrSaysWhy) {
    // An unknown action names the datagram's first byte.
    EXPECT_EQ(DecodeFailure({0, 0, 0, 7, 0, 0, 0, 1}), "Invalid udp message received: 0");
    // The action here is 0x09000007, but the text shows its first byte, 9; in the case above
    // action 7 is reported as 0 for the same reason.
    EXPECT_EQ(DecodeFailure({9, 0, 0, 7, 0, 0, 0, 1}), "Invalid udp message received: 9");
    // Each of these ends before its fixed part is complete, and they share one error text,
    // whichever field is missing.
    for (const Bytes& bytes : std::vector<Bytes>{
             {},                                   // nothing
             {0, 0, 0},                            // no whole action
             {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},    // connect answer without its id
             {0, 0, 0, 1, 0, 0},                   // announce answer without its transaction id
             {0, 0, 0, 2, 0, 0, 0},                // scrape answer without its transaction id
             {0, 0, 0, 3, 0},                      // error answer without its transaction id
         }) {
        EXPECT_EQ(DecodeFailure(bytes), "Couldn't decode the tracker response") << bytes.size() << " bytes";
    }
    // A request too short for its kind, and an announce with an event the protocol has not.
    EXPECT_EQ(DecodeFailure(Cat({Repeat(0, 8), {0, 0, 0, 1}, Repeat(0, 20)}), MessageType::Request),
              "Couldn't decode the tracker response");
    Bytes badEvent = AnnounceMessage(1, {.PeerId = "-ZV0100-123456789012"}).Encode();
    // The event code starts at byte 80, after 16 bytes of ids and action, 40 of hash and peer id
    // and 24 of counters; big-endian order puts its low byte at 83.
    badEvent[83] = 9;
    EXPECT_EQ(DecodeFailure(badEvent, MessageType::Request), "Couldn't decode the tracker response");

    // Only [offset, offset + count) is read.
    const Bytes framed = Cat({{0xEE, 0xEE}, {0, 0, 0, 3, 0, 0, 0, 4, 'h', 'i'}, {'!', '!'}});
    // The 10 bytes from offset 2 are eight of header and "hi", so the "!!" behind them must not
    // appear in the text.
    auto error = UdpTrackerMessage::DecodeMessage(framed, 2, 10, MessageType::Response);
    EXPECT_EQ(dynamic_cast<ErrorMessage&>(*error).Error(), "hi");
    // 2 + 20 reaches past the 14 bytes of the buffer, which must throw before anything beyond the
    // end is read.
    EXPECT_THROW(UdpTrackerMessage::DecodeMessage(framed, 2, 20, MessageType::Response), MessageException);
}
