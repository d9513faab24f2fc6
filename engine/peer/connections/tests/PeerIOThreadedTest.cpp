/*
 * Exercises PeerIO's framing, decoding, sending and closing rules by moving real bytes between
 * connection pairs and checking what the completion callbacks report. A test asks for a receive or
 * send, lets the far end write, read, stall or close, and then waits on a recorder that the
 * callback fills. Results arrive through those callbacks, so assertions come after a wait, and
 * locals captured by reference must outlive the last callback. Several tests finish with an extra
 * transfer on the closed connection: its failure marks a point by which a wrongly repeated earlier
 * completion would have shown up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <string>

#include "engine/core/BufferManager.h"
#include "engine/core/ConnectionMonitor.h"
#include "engine/core/EngineSettings.h"
#include "engine/peer/IPeerTorrent.h"
#include "engine/metainfo/InfoHash.h"
#include "engine/metainfo/Torrent.h"
#include "engine/peer/connections/tests/PeerIOTestSupport.h"
#include "engine/peer/messages/HandshakeMessage.h"
#include "engine/peer/messages/StandardMessages.h"
#include "fuzz/support/PeerTorrents.h"

using namespace std::chrono_literals;
using namespace Zelvano::Client;
using namespace Zelvano::Client::Connections;
using namespace Zelvano::Client::Connections::Testing;
using namespace Zelvano::Client::Messages;
using namespace Zelvano::Client::Messages::Standard;

namespace {

// Builds a raw wire frame: a four-byte big-endian length, the id, then the payload filled with one
// value. The length counts the id but not itself, so Frame(99, 1) announces 2 and is 6 bytes long
// in all.
std::vector<uint8_t> Frame(uint8_t id, size_t payload, uint8_t fill = 0) {
    auto bytes = BigEndian(static_cast<uint32_t>(payload + 1));
    bytes.push_back(id);
    bytes.insert(bytes.end(), payload, fill);
    return bytes;
}

// Builds a piece frame by hand, so that receiving is checked against bytes which PieceMessage did
// not encode itself. The 9 added to the block covers the id, the index and the begin offset: a
// block of 16384 bytes gives an announced length of 16393 and 16397 bytes on the wire.
std::vector<uint8_t> PieceFrame(int32_t index, int32_t begin, size_t block) {
    auto bytes = BigEndian(static_cast<uint32_t>(block + 9));
    bytes.push_back(PieceMessage::MessageId);
    auto i = BigEndian(static_cast<uint32_t>(index));
    auto b = BigEndian(static_cast<uint32_t>(begin));
    bytes.insert(bytes.end(), i.begin(), i.end());
    bytes.insert(bytes.end(), b.begin(), b.end());
    for (size_t k = 0; k < block; ++k) {
        // The cast keeps the low 8 bits, so the pattern runs through all 256 values before it
        // repeats. Bytes that are shifted or swapped within such a run no longer match.
        bytes.push_back(static_cast<uint8_t>(k * 13));
    }
    return bytes;
}

class PeerIOTest : public ::testing::Test {
protected:
    // PeerIO's network layer works on a loop set globally, so it has to be in place before a test
    // body creates its first connection.
    void SetUp() override { NetworkIO::SetMainLoop(&TestLoop()); }

    // Receives one message from the raw peer's bytes.
    MessageRecorder::Call ReceiveOne(RawPair& pair, const std::vector<uint8_t>& bytes,
                                     std::shared_ptr<IPeerTorrent> manager = nullptr) {
        // A fresh recorder for each call keeps the count at one for the message asked for here,
        // even when a test uses the same pair several times.
        MessageRecorder recorder;
        // The receive is pending before the bytes are written, so the message is put together as
        // data arrives. A null manager means the receive has no torrent to judge a bitfield's size
        // by.
        PeerIO::EnqueueReceiveMessage(pair.connection, Plain(), nullptr, nullptr, std::move(manager), nullptr,
                                      recorder.Callback());
        pair.peer->Write(bytes);
        EXPECT_TRUE(recorder.WaitFor(1));
        // EXPECT_TRUE does not stop the function, so a time-out gets here with nothing recorded.
        // Returning a failed call avoids reading entry 0 of an empty recorder.
        if (recorder.Count() == 0) {
            return {false, nullptr, {}};
        }
        // The pause gives a wrongly repeated callback time to arrive, so that the count below can
        // catch it.
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(recorder.Count(), 1u);
        return recorder.At(0);
    }
};

}  // namespace

// Puts the general frame limit at an announced length of 65536. Refused cases send no complete
// body, so a receiver that waited for one would never call back and ReceiveOne would run into its
// time-out instead of reporting a failure.
TEST_F(PeerIOTest, FramesUpToTheLimitAreReceivedAndLongerOnesRefusedBeforeTheirBody) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;  // what the peer sends: for refused frames only the header
        bool accepted;
    };
    // The accepted piece has a block of 65527 bytes, and with the 9 bytes before it announces
    // exactly 65536. The garbage case is text read as a length: 'G', 'E', 'T' and a space make
    // 0x47455420, or 1195725856, far above the limit.
    const Case cases[] = {
        {"keep-alive", BigEndian(0), true},
        {"65536 bytes", PieceFrame(1, 0, 65536 - 9), true},
        {"65537 bytes", BigEndian(65537), false},
        {"top bit set", BigEndian(0x80000010u), false},
        {"4 GiB", BigEndian(0xFFFFFFFFu), false},
        {"garbage", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T'}, false},
    };
    // A torrent of 10 pieces: no frame above the limit can be its bitfield.
    auto manager = std::make_shared<WireTesting::MetainfoTorrent>(WireTesting::MakeTorrent(10));
    for (const Case& c : cases) {
        // Names the case in any failure message, since all of them run through the same
        // assertions.
        SCOPED_TRACE(c.name);
        RawPair pair;
        auto result = ReceiveOne(pair, c.bytes, manager);
        EXPECT_EQ(result.succeeded, c.accepted);
        if (c.accepted) {
            ASSERT_NE(result.message, nullptr);
            // Of the accepted cases only the keep-alive is four bytes long: a zero length with no
            // id and no body.
            if (c.bytes.size() == 4) {
                EXPECT_NE(dynamic_cast<KeepAliveMessage*>(result.message.get()), nullptr);
            } else {
                auto* piece = dynamic_cast<PieceMessage*>(result.message.get());
                ASSERT_NE(piece, nullptr);
                EXPECT_EQ(piece->RequestLength(), 65536 - 9);
            }
        } else {
            EXPECT_EQ(result.message, nullptr);
        }
    }
}

// Above the general limit, a bitfield passes only if its size matches the torrent's piece count
// exactly. Here 524289 is 65536 * 8 + 1, so the last piece needs a byte of its own and the payload
// is 65537 bytes.
TEST_F(PeerIOTest, ALongBitfieldIsAcceptedOnlyAtTheSizeThePieceCountNeeds) {
    // 524289 pieces need 65537 bytes of bitfield: a frame of 65538 bytes.
    auto manager = std::make_shared<WireTesting::MetainfoTorrent>(WireTesting::MakeTorrent(524289));
    {
        RawPair pair;
        auto result = ReceiveOne(pair, Frame(BitfieldMessage::MessageId, 65537, 0xFF), manager);
        ASSERT_TRUE(result.succeeded);
        auto* bitfield = dynamic_cast<BitfieldMessage*>(result.message.get());
        ASSERT_NE(bitfield, nullptr);
        EXPECT_EQ(bitfield->BitField()->Length(), 524289);
        // The 0xFF fill also sets the seven spare bits of the last byte. They must not be counted:
        // 65537 bytes hold 524296 bits, but the torrent has 524289 pieces.
        EXPECT_EQ(bitfield->BitField()->TrueCount(), 524289);
    }
    // One byte more, or another message of that size: refused after the id, before the body.
    for (const auto& header : {Concat(BigEndian(65539), {BitfieldMessage::MessageId}),
                               Concat(BigEndian(65538), {PieceMessage::MessageId})}) {
        // A new pair for each header, because a refused frame leaves the stream without a known
        // start for the next message.
        RawPair pair;
        auto result = ReceiveOne(pair, header, manager);
        EXPECT_FALSE(result.succeeded);
    }
}

// With no metadata the piece count is unknown, so an exact size check is impossible and a fixed
// ceiling of 1048576 payload bytes takes its place.
TEST_F(PeerIOTest, WithoutMetadataABitfieldUpToOneMebibyteIsAccepted) {
    auto manager = std::make_shared<WireTesting::MetainfoTorrent>(nullptr);
    {
        RawPair pair;
        // The payload is exactly at the ceiling; with the id the frame announces 1048577.
        auto result = ReceiveOne(pair, Frame(BitfieldMessage::MessageId, 1 << 20, 0x0F), manager);
        ASSERT_TRUE(result.succeeded);
        EXPECT_NE(dynamic_cast<BitfieldMessage*>(result.message.get()), nullptr);
    }
    {
        RawPair pair;
        // One byte above the largest allowed bitfield frame. Only the four length bytes are sent,
        // so the refusal has to come from the length alone, without waiting for an id.
        auto result = ReceiveOne(pair, BigEndian((1u << 20) + 2), manager);
        EXPECT_FALSE(result.succeeded);
    }
    {
        // Above the general limit only a bitfield may come: its id decides before the body.
        RawPair pair;
        auto result = ReceiveOne(pair, Concat(BigEndian(65537), {PieceMessage::MessageId}), manager);
        EXPECT_FALSE(result.succeeded);
    }
    {
        // A frame below the general limit still goes to the decoder, which keeps it empty.
        RawPair pair;
        auto result = ReceiveOne(pair, Frame(BitfieldMessage::MessageId, 100, 0xFF), manager);
        ASSERT_TRUE(result.succeeded);
    }
}

// Cuts a 17-byte request at each of its 16 inner positions. Splits 1 to 3 fall inside the length,
// 4 lies between length and body, 5 follows the id, and the rest cut through the three integers.
TEST_F(PeerIOTest, FramesSplitAtEveryPointAreReassembled) {
    const RequestMessage request(7, 16384, 16384);
    const std::vector<uint8_t> bytes = request.Encode();
    ASSERT_EQ(bytes.size(), 17u);
    // One connection serves all the splits, so a byte lost or left over in one round would spoil
    // the framing of the next.
    RawPair pair;
    for (size_t split = 1; split < bytes.size(); ++split) {
        SCOPED_TRACE(split);
        MessageRecorder recorder;
        PeerIO::EnqueueReceiveMessage(pair.connection, Plain(), nullptr, nullptr, nullptr, nullptr,
                                      recorder.Callback());
        pair.peer->Write({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(split)});
        // The first part is at our end before the rest is sent; a delivery made from it alone
        // would be the one message recorded below, and would not equal the request.
        ASSERT_TRUE(Eventually([&] { return pair.peer->Unacknowledged() == 0; }));
        // A partial frame must not complete the receive, whether the length is still unknown or
        // only body bytes are lacking.
        EXPECT_EQ(recorder.Count(), 0u);
        pair.peer->Write({bytes.begin() + static_cast<std::ptrdiff_t>(split), bytes.end()});
        ASSERT_TRUE(recorder.WaitFor(1));
        ASSERT_TRUE(recorder.At(0).succeeded);
        EXPECT_TRUE(recorder.At(0).message->Equals(request));
    }
}

// Checks that a receive asked for inside a callback is delivered after that callback returns, not
// within it.
TEST_F(PeerIOTest, BufferedMessagesAskedForFromTheirCallbacksDoNotNest) {
    // 64 KiB of keep-alives arrive at once: every receive after the first finishes from the
    // read-ahead, inside the call that asks for it. Nested, that would be a stack frame chain per
    // message.
    const int count = 40000;
    RawPair pair;
    std::atomic<int> received{0};
    std::atomic<int> failed{0};
    std::atomic<int> depth{0};
    std::atomic<int> deepest{0};
    // Held in a std::function so that the callback can start the next receive through the same
    // name. The captures are references to the locals above, so the test must not return while
    // receives are still running.
    std::function<void()> receiveNext = [&] {
        PeerIO::EnqueueReceiveMessage(
            pair.connection, Plain(), nullptr, nullptr, nullptr, nullptr,
            [&](bool ok, std::shared_ptr<PeerMessage> message, const std::any&) {
                // Counts how many callbacks are active at once. If receiveNext below ran the next
                // callback inline, that one would see level 2 before this one reached its
                // decrement.
                const int level = ++depth;
                deepest = std::max(deepest.load(), level);
                if (ok && dynamic_cast<KeepAliveMessage*>(message.get()) != nullptr) {
                    // The last of the 40000 keep-alives asks for nothing more, so the chain ends
                    // without leaving a receive pending.
                    if (++received < count) {
                        receiveNext();
                    }
                } else {
                    // A failure also ends the chain, since no further receive is asked for, and
                    // the wait below returns on it instead of using up its 30 seconds.
                    ++failed;
                }
                --depth;
            });
    };
    receiveNext();
    // A keep-alive is four zero bytes, so 160000 zeros are 40000 whole messages.
    pair.peer->Write(std::vector<uint8_t>(static_cast<size_t>(count) * 4, 0));
    ASSERT_TRUE(Eventually([&] { return received.load() == count || failed.load() > 0; }, 30s));
    EXPECT_EQ(received.load(), count);
    EXPECT_EQ(failed.load(), 0);
    // Exactly 1 means that each callback had returned before the next one began.
    EXPECT_EQ(deepest.load(), 1);
}

// Follows how a limited receive offers chunks to the limiter: the amount wanted is offered first
// and halved until it is admitted, and the remainder then starts over.
TEST_F(PeerIOTest, ALimiterHalvesTheChunksOfAPieceFrame) {
    RawPair pair;
    // The value lies between two halvings of the body: 8196 is still too much, 4098 goes through.
    auto limiter = std::make_shared<ScriptedLimiter>(4104);
    // The whole frame is there before the first read, so every admitted chunk is filled in full.
    pair.peer->Write(PieceFrame(2, 16384, 16384));
    ASSERT_TRUE(Eventually([&] { return pair.peer->Unacknowledged() == 0; }));
    MessageRecorder recorder;
    PeerIO::EnqueueReceiveMessage(pair.connection, Plain(), limiter, nullptr, nullptr, nullptr,
                                  recorder.Callback());
    ASSERT_TRUE(recorder.WaitFor(1));
    ASSERT_TRUE(recorder.At(0).succeeded);
    auto* piece = dynamic_cast<PieceMessage*>(recorder.At(0).message.get());
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(piece->PieceIndex(), 2);
    for (size_t k = 0; k < 16384; ++k) {
        // The chunks are joined in one buffer, so a wrong offset after any of them shows up as a
        // break in the pattern. The index is printed to tell where.
        ASSERT_EQ(piece->Data()[k], static_cast<uint8_t>(k * 13)) << k;
    }
    // The length, then the 16393-byte body offered whole, halved twice, then the rest the same way.
    auto offers = limiter->Offers();
    // Must be an ASSERT: the comparison below takes the first five entries, which would run past
    // the end of a shorter list.
    ASSERT_GE(offers.size(), 5u);
    // Worked through: 4 for the length, then 16393, 16393 / 2 = 8196 and 8196 / 2 = 4098, which is
    // read. That leaves 16393 - 4098 = 12295, offered next.
    EXPECT_EQ(std::vector<int64_t>(offers.begin(), offers.begin() + 5),
              (std::vector<int64_t>{4, 16393, 8196, 4098, 12295}));
    for (int64_t offer : offers) {
        EXPECT_LE(offer, NetworkIO::ChunkLength);
    }
}

// A complete frame with unusable content fails its receive but leaves the stream in step, because
// its announced length was consumed whole.
TEST_F(PeerIOTest, AFrameThatDoesNotDecodeFailsOnceAndGivesItsBufferBack) {
    // Shared by both cases on purpose: the second frame can be read only if the first bad one left
    // the connection open and positioned at the next length.
    RawPair pair;
    BufferManager& pool = BufferManager::Shared();
    // Warm the small class so the count below is stable.
    { auto warm = pool.GetBuffer(6); }
    // Taken after the warm-up buffer has gone back, as the baseline that each failed decode has to
    // return to. A buffer kept by the failure path would change the count.
    const size_t before = pool.Count(BufferType::SmallMessageBuffer);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The first frame has an id that no message uses; the second has a known id, but its three
    // payload bytes cannot hold the four-byte piece index of a have.
    const Case cases[] = {
        {"unknown id", Frame(99, 1)},
        {"have of the wrong size", Frame(HaveMessage::MessageId, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = ReceiveOne(pair, c.bytes);
        EXPECT_FALSE(result.succeeded);
        EXPECT_EQ(result.message, nullptr);
        EXPECT_EQ(pool.Count(BufferType::SmallMessageBuffer), before);
        // Decoding failed, not the connection: the caller drops it.
        EXPECT_TRUE(pair.connection->Connected());
    }
}

// Sends four messages as one enciphered transfer and reads them back with four separate receives,
// checking the byte accounting on both ends.
TEST_F(PeerIOTest, MessagesGoOutAsOneBufferAndComeBackDecryptedInStreamOrder) {
    ConnectedPair pair;
    // One cipher for each end, both started with the same value, so that what the sender enciphers
    // the receiver can undo as long as both go through the bytes in the same order.
    auto sendCipher = std::make_shared<CountingCipher>(0x5A);
    auto receiveCipher = std::make_shared<CountingCipher>(0x5A);

    auto piece = std::make_shared<PieceMessage>(3, 16384, 16384);
    // The constructor only sets the block's position and length; its data buffer has to be taken
    // from the pool before bytes can be written to it.
    BufferManager::Shared().GetBuffer(piece->Data(), 16384);
    for (int i = 0; i < 16384; ++i) {
        piece->Data()[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    }
    // The mix covers a short message, a large block, a frame without a body and one more message
    // behind it, which would come out garbled if the cipher lost its place.
    MessageBundle bundle;
    bundle.Messages().push_back(std::make_shared<HaveMessage>(12));
    bundle.Messages().push_back(piece);
    bundle.Messages().push_back(std::make_shared<KeepAliveMessage>());
    bundle.Messages().push_back(std::make_shared<RequestMessage>(1, 2, 3));

    auto senderMonitor = std::make_shared<ConnectionMonitor>();
    IORecorder sent;
    PeerIO::EnqueueSendMessage(pair.outgoing, sendCipher, bundle, nullptr, senderMonitor, nullptr,
                               sent.Callback(), 42);
    ASSERT_TRUE(sent.WaitFor(1));
    EXPECT_TRUE(sent.At(0).succeeded);
    EXPECT_EQ(sent.At(0).transferred, bundle.ByteLength());
    // The state travels as std::any and comes back unchanged; any_cast needs the exact type, here
    // the int that was passed in.
    EXPECT_EQ(std::any_cast<int>(sent.At(0).state), 42);
    // Only the sum is checked, so each sent byte has to be counted once, either as data or as
    // protocol.
    EXPECT_EQ(senderMonitor->DataBytesUploaded() + senderMonitor->ProtocolBytesUploaded(),
              bundle.ByteLength());

    auto peerMonitor = std::make_shared<ConnectionMonitor>();
    auto torrentMonitor = std::make_shared<ConnectionMonitor>();
    std::vector<std::shared_ptr<PeerMessage>> received;
    for (size_t i = 0; i < bundle.Messages().size(); ++i) {
        MessageRecorder recorder;
        // Each receive takes just the next message, although the sender passed all four on
        // together. Bytes that have already arrived for later messages must be kept for the
        // following receives.
        PeerIO::EnqueueReceiveMessage(pair.incoming, receiveCipher, nullptr, peerMonitor, nullptr,
                                      torrentMonitor, recorder.Callback());
        ASSERT_TRUE(recorder.WaitFor(1));
        ASSERT_TRUE(recorder.At(0).succeeded) << i;
        received.push_back(recorder.At(0).message);
    }
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_TRUE(received[i]->Equals(*bundle.Messages()[i])) << received[i]->ToString();
    }
    auto* block = dynamic_cast<PieceMessage*>(received[1].get());
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::equal(block->Data().begin(), block->Data().end(), piece->Data().begin()));
    // The piece frame: its length as protocol, its 16393-byte body as payload.
    EXPECT_EQ(peerMonitor->DataBytesDownloaded(), 16393);
    // The remaining 34 bytes are the have (9), the piece's length (4), the keep-alive (4) and the
    // request (17).
    EXPECT_EQ(peerMonitor->ProtocolBytesDownloaded(), bundle.ByteLength() - 16393);
    // The torrent's monitor is fed by the same receives as the peer's, so both have to show the
    // same payload.
    EXPECT_EQ(torrentMonitor->DataBytesDownloaded(), 16393);
}

// Compares three ways of sending one bundle: in the clear, in the clear with a limiter, and
// enciphered. The bytes must be right in each, but only clear sends may use the blocks' own
// memory.
TEST_F(PeerIOTest, BlocksInTheClearLeaveFromTheirOwnBuffersAndAMeteredSendStillMovesInChunks) {
    auto block = [](int32_t begin, int32_t length, uint8_t fill) {
        auto piece = std::make_shared<PieceMessage>(3, begin, length);
        BufferManager::Shared().GetBuffer(piece->Data(), length);
        std::fill(piece->Data().begin(), piece->Data().end(), fill);
        return piece;
    };
    MessageBundle bundle;
    bundle.Messages().push_back(std::make_shared<HaveMessage>(12));
    // Kept in variables of their own, so that the addresses of their data can be compared with
    // what the connection was given.
    const auto first = block(16384, 16384, 0x11);
    const auto second = block(32768, 5000, 0x22);
    bundle.Messages().push_back(first);
    bundle.Messages().push_back(second);
    bundle.Messages().push_back(std::make_shared<UnchokeMessage>());
    // The bundle encoded into one contiguous array is the reference for what goes on the wire,
    // however the sender splits or gathers it.
    std::vector<uint8_t> encoded(static_cast<size_t>(bundle.ByteLength()));
    bundle.Encode(encoded, 0);

    struct Case {
        const char* name;
        bool metered;
        bool encrypted;
    };
    for (const Case& c :
         {Case{"unlimited", false, false}, Case{"metered", true, false}, Case{"encrypted", false, true}}) {
        SCOPED_TRACE(c.name);
        auto connection = std::make_shared<FakeConnection>(false, true);
        auto limiter = std::make_shared<ScriptedLimiter>(NetworkIO::ChunkLength);
        std::shared_ptr<Encryption::IEncryption> cipher = Plain();
        if (c.encrypted) {
            cipher = std::make_shared<CountingCipher>(0x5A);
        }
        IORecorder sent;
        PeerIO::EnqueueSendMessage(connection, cipher, bundle, c.metered ? limiter : nullptr, nullptr,
                                   nullptr, sent.Callback());
        ASSERT_TRUE(sent.WaitFor(1));
        EXPECT_TRUE(sent.At(0).succeeded);
        EXPECT_EQ(sent.At(0).transferred, bundle.ByteLength());
        const auto gathered = connection->Gathered();
        if (c.encrypted) {
            // Enciphered bytes need a buffer of their own: no gathered write.
            EXPECT_TRUE(gathered.empty());
            auto expected = encoded;
            // A new cipher with the same start value reproduces the sender's output from its first
            // byte on.
            CountingCipher(0x5A).Encrypt(expected);
            EXPECT_TRUE(connection->Sent() == expected);
            continue;
        }
        EXPECT_TRUE(connection->Sent() == encoded);
        // The blocks were handed to the connection where they lie in their messages.
        bool firstSeen = false;
        // The flags gather over all the writes, because a metered send is split up and the two
        // blocks may begin in different ones.
        bool secondSeen = false;
        for (const auto& starts : gathered) {
            for (const uint8_t* start : starts) {
                // Compares addresses, not contents: a copied block would have the same bytes but
                // start elsewhere.
                firstSeen = firstSeen || start == first->Data().Data();
                secondSeen = secondSeen || start == second->Data().Data();
            }
        }
        EXPECT_TRUE(firstSeen);
        EXPECT_TRUE(secondSeen);
        const auto chunks = connection->SendAsked();
        if (c.metered) {
            // More than one chunk shows that the limiter was really consulted; the size check
            // below would also hold for an empty list.
            EXPECT_GT(chunks.size(), 1u);
            EXPECT_TRUE(std::all_of(chunks.begin(), chunks.end(),
                                    [](int32_t n) { return n <= NetworkIO::ChunkLength; }));
            const auto offers = limiter->Offers();
            EXPECT_TRUE(std::all_of(offers.begin(), offers.end(),
                                    [](int64_t o) { return o <= NetworkIO::ChunkLength; }));
        } else {
            // Without a limiter the connection is asked once, for the whole bundle, with no split
            // at the chunk length.
            EXPECT_EQ(chunks, std::vector<int32_t>{bundle.ByteLength()});
        }
    }
}

// Sends asked for while one is on the wire wait their turn, and start from its completion.
TEST_F(PeerIOTest, SendsAskedForTogetherGoOutWholeAndInOrder) {
    ConnectedPair pair;
    // Twelve bundles of 16 blocks, all asked for before anything is read: more than the socket
    // takes at once, so most are written in parts.
    constexpr int count = 12;
    constexpr int blocks = 16;
    // Sized up front and kept for the whole test, since the received blocks and the reported
    // lengths are checked against these bundles.
    std::vector<MessageBundle> bundles(count);
    for (int i = 0; i < count; ++i) {
        for (int b = 0; b < blocks; ++b) {
            auto piece = std::make_shared<PieceMessage>(i, b * 16384, 16384);
            BufferManager::Shared().GetBuffer(piece->Data(), 16384);
            // Each bundle has a fill value of its own, 0x30 to 0x3B, so bytes of one bundle that
            // slip into another are noticed.
            std::fill(piece->Data().begin(), piece->Data().end(), static_cast<uint8_t>(0x30 + i));
            bundles[static_cast<size_t>(i)].Messages().push_back(piece);
        }
    }
    // Every other send is metered: its chunks stay within ChunkLength, and it still keeps its place.
    auto limiter = std::make_shared<ScriptedLimiter>(NetworkIO::ChunkLength);
    std::mutex mutex;
    std::vector<int> order;
    IORecorder sent;
    for (int i = 0; i < count; ++i) {
        // Captured by value below, because this local is gone by the time a later completion runs.
        auto record = sent.Callback();
        PeerIO::EnqueueSendMessage(pair.outgoing, Plain(), bundles[static_cast<size_t>(i)],
                                   i % 2 == 1 ? limiter : nullptr, nullptr, nullptr,
                                   [&, record](bool ok, int32_t transferred, const std::any& state) {
                                       {
                                           // The order is noted before the recorder is told. Once
                                           // the wait for all twelve has succeeded, the list is
                                           // therefore complete; the other way round, the last
                                           // entry could still be on its way.
                                           std::lock_guard lock(mutex);
                                           order.push_back(std::any_cast<int>(state));
                                       }
                                       record(ok, transferred, state);
                                   },
                                   i);
    }
    // Reading has to go on while the sends are pending, as about 3 MB cannot leave until the far
    // side takes it in.
    for (int i = 0; i < count * blocks; ++i) {
        MessageRecorder recorder;
        PeerIO::EnqueueReceiveMessage(pair.incoming, Plain(), nullptr, nullptr, nullptr, nullptr, recorder.Callback());
        ASSERT_TRUE(recorder.WaitFor(1));
        ASSERT_TRUE(recorder.At(0).succeeded) << i;
        auto* block = dynamic_cast<PieceMessage*>(recorder.At(0).message.get());
        ASSERT_NE(block, nullptr) << i;
        // Message i belongs to bundle i / 16 and is block i % 16 in it. For i = 37 that is bundle
        // 2, block 5, with offset 81920 and fill 0x32.
        ASSERT_EQ(block->PieceIndex(), i / blocks);
        ASSERT_EQ(block->StartOffset(), i % blocks * 16384);
        ASSERT_TRUE(std::all_of(block->Data().begin(), block->Data().end(),
                                [&](uint8_t b) { return b == static_cast<uint8_t>(0x30 + i / blocks); }))
            << "message " << i;
    }
    ASSERT_TRUE(sent.WaitFor(count));
    std::vector<int> expected(count);
    std::iota(expected.begin(), expected.end(), 0);
    {
        std::lock_guard lock(mutex);
        // Completions must follow the order of asking, with metered and unmetered sends mixed:
        // neither kind may overtake the other.
        EXPECT_EQ(order, expected);
    }
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(sent.At(static_cast<size_t>(i)).succeeded);
        // All bundles hold 16 blocks of the same size, so the length of the first one stands for
        // each.
        EXPECT_EQ(sent.At(static_cast<size_t>(i)).transferred, bundles[0].ByteLength());
    }
    const auto offers = limiter->Offers();
    // An empty list would pass the check below without the limiter ever having been asked.
    ASSERT_FALSE(offers.empty());
    EXPECT_TRUE(std::all_of(offers.begin(), offers.end(), [](int64_t o) { return o <= NetworkIO::ChunkLength; }));
}

// Once a send has failed, those queued behind it must fail too, and each must still call back, so
// that no caller is left waiting.
TEST_F(PeerIOTest, ASendThatFailsFailsTheSendsWaitingBehindIt) {
    ConnectedPair pair;
    // More than the socket buffers take, so that sends are still waiting when the connection goes.
    constexpr int count = 1000;
    // Built in a lambda because filling in the buffer needs a message that can be changed, while
    // the sends share it as a constant. The contents do not matter, as nothing reads them.
    const PieceMessage piece = [] {
        PieceMessage message(0, 0, 16384);
        BufferManager::Shared().GetBuffer(message.Data(), 16384);
        return message;
    }();
    std::mutex mutex;
    std::vector<bool> results;
    std::condition_variable cv;
    for (int i = 0; i < count; ++i) {
        PeerIO::EnqueueSendMessage(pair.outgoing, Plain(), piece, nullptr, nullptr, nullptr,
                                   [&](bool ok, int32_t, const std::any&) {
                                       std::lock_guard lock(mutex);
                                       results.push_back(ok);
                                       cv.notify_all();
                                   });
    }
    // Closes while sends are queued: 1000 frames of 16397 bytes are about 16 MB, and nobody reads
    // at the other end.
    pair.outgoing->Dispose();
    std::unique_lock lock(mutex);
    // Waiting for all the callbacks also protects the captured locals, which must not go away
    // while a send can still report.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return results.size() == count; }));
    // Each called back once: the ones through first, then every one after the failure failed.
    const auto firstFailure = std::find(results.begin(), results.end(), false);
    // If nothing had failed, the range checked next would be empty and the check would pass
    // without proving anything.
    ASSERT_NE(firstFailure, results.end());
    EXPECT_TRUE(std::all_of(firstFailure, results.end(), [](bool ok) { return !ok; }));
    lock.unlock();
    // A send asked for afterwards fails at once.
    IORecorder later;
    PeerIO::EnqueueSendMessage(pair.outgoing, Plain(), piece, nullptr, nullptr, nullptr, later.Callback());
    ASSERT_TRUE(later.WaitFor(1));
    EXPECT_FALSE(later.At(0).succeeded);
}

TEST_F(PeerIOTest, AnEmptyBundleCompletesAtOnce) {
    RawPair pair;
    IORecorder sent;
    PeerIO::EnqueueSendMessage(pair.connection, Plain(), MessageBundle(), nullptr, nullptr, nullptr,
                               sent.Callback());
    // Checked without waiting: with nothing to transfer, the callback has already run when the
    // call returns.
    ASSERT_EQ(sent.Count(), 1u);
    EXPECT_TRUE(sent.At(0).succeeded);
    EXPECT_EQ(sent.At(0).transferred, 0);
    // And the next message still goes out.
    PeerIO::EnqueueSendMessage(pair.connection, Plain(), InterestedMessage(), nullptr, nullptr, nullptr,
                               sent.Callback());
    // The recorder is the one from the empty bundle, so the second entry is the one for this
    // message.
    ASSERT_TRUE(sent.WaitFor(2));
    EXPECT_EQ(pair.peer->Read(5), InterestedMessage().Encode());
}

TEST_F(PeerIOTest, HandshakesAreReceivedWhole) {
    ConnectedPair pair;
    const std::vector<uint8_t> hashBytes(20, 0xAB);
    // A hash and a peer id of 20 bytes each, the sizes that the handshake layout has room for.
    Zelvano::InfoHash hash{std::span<const uint8_t>(hashBytes)};
    std::vector<uint8_t> id(20, 'p');
    HandshakeMessage handshake(hash, id, "VazErozave protocol", true, true);
    IORecorder sent;
    PeerIO::EnqueueSendMessage(pair.outgoing, Plain(), handshake, nullptr, nullptr, nullptr, sent.Callback());
    MessageRecorder recorder;
    // A handshake has no length prefix like the other messages, so it has a receive function of
    // its own. The state is made a std::string explicitly: a literal would be stored as a char
    // pointer, and the any_cast below would throw.
    PeerIO::EnqueueReceiveHandshake(pair.incoming, Plain(), recorder.Callback(), std::string("peer"));
    ASSERT_TRUE(recorder.WaitFor(1));
    ASSERT_TRUE(recorder.At(0).succeeded);
    auto* got = dynamic_cast<HandshakeMessage*>(recorder.At(0).message.get());
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(got->Equals(handshake));
    EXPECT_TRUE(got->SupportsFastPeer());
    EXPECT_TRUE(got->SupportsExtendedMessaging());
    EXPECT_EQ(std::any_cast<std::string>(recorder.At(0).state), "peer");
    ASSERT_TRUE(sent.WaitFor(1));
    EXPECT_TRUE(sent.At(0).succeeded);
    // One length byte, 19 bytes of protocol name, 8 reserved bytes, 20 of hash and 20 of peer id
    // make 68.
    EXPECT_EQ(sent.At(0).transferred, 68);
}

// A peer that begins a handshake and falls silent is cut off after 30 seconds. The clock is moved
// by hand, so the test does not wait that long.
TEST_F(PeerIOTest, ATruncatedHandshakeThenSilenceFailsAtTheDeadline) {
    // Comes before the pair, so that the manual clock is in place when the connection is made and
    // is destroyed after it.
    ManualDeadlines deadlines;
    RawPair pair;
    MessageRecorder recorder;
    PeerIO::EnqueueReceiveHandshake(pair.connection, Plain(), recorder.Callback());
    // The first byte, 19, announces a protocol name of the usual length, so this is the plausible
    // start of a 68-byte handshake and not something to refuse right away.
    pair.peer->Write(std::vector<uint8_t>(30, 19));
    deadlines.clock.Advance(29s);
    // Real time, not the manual clock: it lets the loop act on the advance before the test
    // concludes that nothing happened at 29 seconds.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder.Count(), 0u);
    deadlines.clock.Advance(1s);
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_FALSE(recorder.At(0).succeeded);
    // The deadline closes the connection as well as failing the receive, and the peer sees that
    // close too.
    EXPECT_FALSE(pair.connection->Connected());
    EXPECT_TRUE(pair.peer->SeesClose());
    // A receive asked for after it fails at once on the connection's strand: by then a second
    // completion of the first would have come.
    MessageRecorder later;
    PeerIO::EnqueueReceiveMessage(pair.connection, Plain(), nullptr, nullptr, nullptr, nullptr,
                                  later.Callback());
    ASSERT_TRUE(later.WaitFor(1));
    EXPECT_EQ(recorder.Count(), 1u);
}

TEST_F(PeerIOTest, ATruncatedBodyThenSilenceDeliversNothingUntilTheConnectionCloses) {
    RawPair pair;
    MessageRecorder recorder;
    PeerIO::EnqueueReceiveMessage(pair.connection, Plain(), nullptr, nullptr, nullptr, nullptr,
                                  recorder.Callback());
    auto frame = PieceFrame(0, 0, 16384);
    // Of 16397 bytes only 5000 are sent: the length and the head of the block arrive, but the body
    // cannot be completed.
    pair.peer->Write({frame.begin(), frame.begin() + 5000});
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recorder.Count(), 0u);
    // Disposes from a thread other than the one that asked for the receive. The join makes sure
    // the call has returned before the result is awaited.
    std::thread closer([&] { pair.connection->Dispose(); });
    closer.join();
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_FALSE(recorder.At(0).succeeded);
    EXPECT_EQ(recorder.At(0).message, nullptr);
    // Later receives fail at once; by then a second completion of the first would have come.
    MessageRecorder later;
    PeerIO::EnqueueReceiveMessage(pair.connection, Plain(), nullptr, nullptr, nullptr, nullptr,
                                  later.Callback());
    ASSERT_TRUE(later.WaitFor(1));
    EXPECT_FALSE(later.At(0).succeeded);
    EXPECT_EQ(recorder.Count(), 1u);
}

// A send that makes no progress for SendStallTimeout has to close the connection and fail exactly
// once. The time-out is reached by moving the manual clock.
TEST_F(PeerIOTest, APeerThatStopsReadingEndsInOneFailedSend) {
    LogCapture log;
    ManualDeadlines deadlines;
    RawPair pair({}, 4096);
    // Past the handshake, so that only the send watch can end this connection.
    pair.connection->IO().HandshakeArrived();
    const PieceMessage piece = [] {
        PieceMessage message(0, 0, 16384);
        BufferManager::Shared().GetBuffer(message.Data(), 16384);
        return message;
    }();
    // Sends one after the other, as the connection manager does, until the peer's buffers are full.
    std::atomic<int> sends{0};
    std::atomic<int> succeeded{0};
    std::atomic<int> failed{0};
    // The next send is asked for only from a successful callback, so there is one in flight at
    // most. That is why a stall may end in one failure and not in a row of them.
    std::function<void()> sendNext = [&] {
        ++sends;
        PeerIO::EnqueueSendMessage(pair.connection, Plain(), piece, nullptr, nullptr, nullptr,
                                   [&](bool ok, int32_t, const std::any&) {
                                       if (ok) {
                                           ++succeeded;
                                           sendNext();
                                       } else {
                                           ++failed;
                                       }
                                   });
    };
    sendNext();
    int last = -1;
    // The buffers count as full once 300 ms pass without another success. Starting from -1 makes
    // the loop take at least one such pause before it compares two real counts.
    while (succeeded.load() != last) {
        last = succeeded.load();
        std::this_thread::sleep_for(300ms);
    }
    ASSERT_EQ(failed.load(), 0);
    // Just short of the time-out nothing happens.
    deadlines.clock.Advance(NetworkIO::SendStallTimeout - 1s);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_TRUE(pair.connection->Connected());
    // Each step is a whole time-out; the kernel may still take a trickle early on.
    for (int step = 0; step < 20 && failed.load() == 0; ++step) {
        deadlines.clock.Advance(NetworkIO::SendStallTimeout + 1s);
        Eventually([&] { return failed.load() > 0; }, 300ms);
    }
    ASSERT_EQ(failed.load(), 1);
    EXPECT_FALSE(pair.connection->Connected());
    // A send asked for after it fails at once: by then every earlier send has completed once.
    IORecorder later;
    PeerIO::EnqueueSendMessage(pair.connection, Plain(), piece, nullptr, nullptr, nullptr, later.Callback());
    ASSERT_TRUE(later.WaitFor(1));
    EXPECT_FALSE(later.At(0).succeeded);
    // Each send asked for has called back once, either way; a lost or doubled callback would upset
    // this sum.
    EXPECT_EQ(succeeded.load() + failed.load(), sends.load());
    // The counts alone would look the same if another cause had closed the connection, so the log
    // has to name the stall.
    EXPECT_TRUE(log.Saw("made no progress")) << "the connection was closed by something else";
}

// Races Dispose against both directions of traffic and checks that the callbacks match the
// requests one to one, whichever end closes.
TEST_F(PeerIOTest, ClosingDuringABodyOrASendFailsEachOnceFromAnyThread) {
    // Many rounds, closing at a different moment each time, while data flows both ways.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        ConnectedPair pair;
        const PieceMessage piece = [] {
            PieceMessage message(0, 0, 16384);
            BufferManager::Shared().GetBuffer(message.Data(), 16384);
            return message;
        }();
        std::atomic<int> receives{0};
        std::atomic<int> receiveCallbacks{0};
        std::atomic<int> sends{0};
        std::atomic<int> sendCallbacks{0};
        std::atomic<bool> stop{false};
        // The receiver asks for the next message from inside each callback. A callback is counted
        // last, once it touches nothing of the round any more.
        std::function<void()> receiveNext = [&] {
            // Counted before the request is made, so a callback that runs at once cannot get ahead
            // of it. As the next receive is asked for before the current callback is counted, the
            // two counters meet only when the chain has ended.
            ++receives;
            PeerIO::EnqueueReceiveMessage(pair.incoming, Plain(), nullptr, nullptr, nullptr, nullptr,
                                          [&](bool succeeded, std::shared_ptr<PeerMessage>, const std::any&) {
                                              if (succeeded && !stop) {
                                                  receiveNext();
                                              }
                                              ++receiveCallbacks;
                                          });
        };
        std::function<void()> sendNext = [&] {
            ++sends;
            PeerIO::EnqueueSendMessage(pair.outgoing, Plain(), piece, nullptr, nullptr, nullptr,
                                       [&](bool succeeded, int32_t, const std::any&) {
                                           if (succeeded && !stop) {
                                               sendNext();
                                           }
                                           ++sendCallbacks;
                                       });
        };
        receiveNext();
        sendNext();
        // Delays run from 0 to 1750 microseconds in steps of 250. Even rounds close the receiving
        // end and odd ones the sending end, so over 40 rounds each of the eight combinations is
        // tried five times.
        std::this_thread::sleep_for(std::chrono::microseconds(250 * (round % 8)));
        std::thread closer([&] { (round % 2 == 0 ? pair.incoming : pair.outgoing)->Dispose(); });
        closer.join();
        // The far side notices the close through its own failing transfer.
        auto settled = [&] { return receiveCallbacks == receives && sendCallbacks == sends; };
        ASSERT_TRUE(Eventually(settled))
            << receives << "/" << receiveCallbacks << " " << sends << "/" << sendCallbacks;
        stop = true;
        // One of the two has already been disposed by the closer thread, so this also checks that
        // a second Dispose brings no further callbacks.
        pair.incoming->Dispose();
        pair.outgoing->Dispose();
        ASSERT_TRUE(Eventually(settled));
        // A receive and a send asked for now fail at once: by then no earlier one completes again.
        MessageRecorder laterReceive;
        IORecorder laterSend;
        PeerIO::EnqueueReceiveMessage(pair.incoming, Plain(), nullptr, nullptr, nullptr, nullptr,
                                      laterReceive.Callback());
        PeerIO::EnqueueSendMessage(pair.outgoing, Plain(), piece, nullptr, nullptr, nullptr, laterSend.Callback());
        ASSERT_TRUE(laterReceive.WaitFor(1));
        ASSERT_TRUE(laterSend.WaitFor(1));
        // The later transfers report to recorders of their own, so the round's counters must still
        // be level.
        EXPECT_TRUE(settled());
    }
}

// A pending receive has to keep its connection alive by itself, and let go of it once the
// completion has run.
TEST_F(PeerIOTest, ConnectionsStayAliveUntilTheirLastCompletionHasRun) {
    std::weak_ptr<TCPConnection> weak;
    // Lives outside the block because the callback may run after the pair is gone.
    MessageRecorder recorder;
    {
        RawPair pair;
        weak = pair.connection;
        PeerIO::EnqueueReceiveMessage(pair.connection, Plain(), nullptr, nullptr, nullptr, nullptr,
                                      recorder.Callback());
        // The caller lets go of everything while the receive is pending.
        pair.connection.reset();
        // The pair's own reference was just dropped, so the connection can only exist because the
        // pending operation holds it.
        EXPECT_FALSE(weak.expired());
        weak.lock()->Dispose();
    }
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_FALSE(recorder.At(0).succeeded);
    // Polled, because the last reference may be released a moment after the callback has filled
    // the recorder.
    EXPECT_TRUE(Eventually([&] { return weak.expired(); }));
}

// A missing connection, cipher or callback is reported by an exception from the call itself,
// before any transfer starts.
TEST_F(PeerIOTest, RefusesMissingArguments) {
    RawPair pair;
    MessageRecorder recorder;
    IORecorder sent;
    EXPECT_THROW(PeerIO::EnqueueReceiveMessage(nullptr, Plain(), nullptr, nullptr, nullptr, nullptr,
                                               recorder.Callback()),
                 Zelvano::ArgumentNullException);
    EXPECT_THROW(PeerIO::EnqueueReceiveMessage(pair.connection, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               recorder.Callback()),
                 Zelvano::ArgumentNullException);
    EXPECT_THROW(PeerIO::EnqueueReceiveHandshake(pair.connection, Plain(), nullptr),
                 Zelvano::ArgumentNullException);
    EXPECT_THROW(PeerIO::EnqueueSendMessage(pair.connection, nullptr, InterestedMessage(), nullptr, nullptr,
                                            nullptr, sent.Callback()),
                 Zelvano::ArgumentNullException);
    // The exception must be the only report: a callback as well would tell the caller of the same
    // failure twice.
    EXPECT_EQ(recorder.Count(), 0u);
    EXPECT_EQ(sent.Count(), 0u);
}
