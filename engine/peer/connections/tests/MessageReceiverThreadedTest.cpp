// Bulk reception: every complete frame of a read in one batch, frames split over reads, the byte
// counts of the exact-count path, refused and undecodable frames, a long bitfield, and tries
// without waiting (in stream order with the batches, left to the batch under a limit).

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "engine/core/ConnectionMonitor.h"
#include "engine/peer/connections/MessageReceiver.h"
#include "engine/peer/connections/tests/PeerIOTestSupport.h"
#include "engine/peer/messages/StandardMessages.h"

using namespace std::chrono_literals;
using namespace Zelvano::Client;
using namespace Zelvano::Client::Connections;
using namespace Zelvano::Client::Connections::Testing;
using namespace Zelvano::Client::Messages::Standard;
using Zelvano::Client::Messages::PeerMessage;

namespace {

// The length prefix covers the id and the payload but not itself: a have with 4 bytes of payload
// gets length 5 and is 9 bytes long.
std::vector<uint8_t> Frame(uint8_t id, std::vector<uint8_t> payload) {
    auto bytes = BigEndian(static_cast<uint32_t>(payload.size() + 1));
    bytes.push_back(id);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// A piece message with a 16384-byte block: 9 + 16384 bytes after the prefix, 16397 in all. The
// data depends on position and index (k * 13 + index, cut to 8 bits), so a shifted byte or the
// other piece's block is noticed.
std::vector<uint8_t> PieceFrame(int32_t index, int32_t begin) {
    std::vector<uint8_t> payload = BigEndian(static_cast<uint32_t>(index));
    auto b = BigEndian(static_cast<uint32_t>(begin));
    payload.insert(payload.end(), b.begin(), b.end());
    for (size_t k = 0; k < 16384; ++k) {
        payload.push_back(static_cast<uint8_t>(k * 13 + index));
    }
    return Frame(PieceMessage::MessageId, payload);
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// Receives batch after batch until `wanted` messages or a failure came.
struct Collector {
    // Guards messages, batches and failures, since the callback may run on another thread than the
    // test's.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::shared_ptr<PeerMessage>> messages;
    std::vector<size_t> batches;  // messages per batch
    int failures = 0;

    // Asks for one batch and, from its callback, for the next, until `wanted` messages came or a
    // batch failed. A batch is kept whole, so there may be more than `wanted`. The callback shares
    // ownership of the receiver but has a plain pointer to the collector, which must therefore
    // outlive the reception.
    void Run(const std::shared_ptr<MessageReceiver>& receiver, size_t wanted) {
        receiver->ReceiveBatch([this, receiver, wanted](bool ok, std::vector<std::shared_ptr<PeerMessage>> got) {
            bool more = false;
            {
                std::lock_guard lock(mutex);
                if (!ok) {
                    ++failures;
                } else {
                    batches.push_back(got.size());
                    messages.insert(messages.end(), got.begin(), got.end());
                    more = messages.size() < wanted;
                }
                // Notified with the lock held: a waiting test cannot get on and destroy the
                // collector while cv is still in use.
                cv.notify_all();
            }
            // The lock is released by now. Should ReceiveBatch call back before it returns,
            // locking the same mutex again on this thread would hang.
            if (more) {
                Run(receiver, wanted);
            }
        });
    }
    // `done` runs with the mutex held, so it may read the collected state directly and must not
    // lock it itself.
    bool WaitFor(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 10s, done);
    }
};

TEST(MessageReceiverThreadedTest, EveryCompleteFrameOfAReadComesInOneBatchAndSplitFramesWaitForTheirRest) {
    NetworkIO::SetMainLoop(&TestLoop());
    std::vector<uint8_t> stream = BigEndian(0);  // keep-alive
    Append(stream, Frame(HaveMessage::MessageId, BigEndian(3)));
    Append(stream, PieceFrame(0, 0));
    Append(stream, Frame(InterestedMessage::MessageId, {}));
    Append(stream, PieceFrame(1, 16384));
    struct Case {
        const char* name;
        int32_t maxPerReceive;
        bool async;
    };
    // The stream is 4 + 9 + 16397 + 5 + 16397 = 32812 bytes. Seven bytes a read cut even the
    // length prefixes; 16390 is less than one piece frame, so a block needs at least two reads.
    for (const Case& c : {Case{"one read", 1 << 30, false}, Case{"seven bytes a read", 7, true},
                          Case{"a block and a bit a read", 16390, false}}) {
        SCOPED_TRACE(c.name);
        auto connection = std::make_shared<FakeConnection>(false, true);
        connection->MaxPerReceive = c.maxPerReceive;
        connection->AsyncCompletions = c.async;
        connection->Feed(stream);
        auto peerMonitor = std::make_shared<ConnectionMonitor>();
        auto managerMonitor = std::make_shared<ConnectionMonitor>();
        auto receiver = std::make_shared<MessageReceiver>(connection, Plain(), nullptr, peerMonitor, nullptr,
                                                          managerMonitor);
        Collector collector;
        collector.Run(receiver, 5);
        ASSERT_TRUE(collector.WaitFor([&] { return collector.messages.size() >= 5 || collector.failures > 0; }));
        std::lock_guard lock(collector.mutex);
        EXPECT_EQ(collector.failures, 0);
        ASSERT_EQ(collector.messages.size(), 5u);
        EXPECT_NE(dynamic_cast<KeepAliveMessage*>(collector.messages[0].get()), nullptr);
        auto* have = dynamic_cast<HaveMessage*>(collector.messages[1].get());
        ASSERT_NE(have, nullptr);
        EXPECT_EQ(have->PieceIndex(), 3);
        EXPECT_NE(dynamic_cast<InterestedMessage*>(collector.messages[3].get()), nullptr);
        for (size_t at : {size_t{2}, size_t{4}}) {
            auto* piece = dynamic_cast<PieceMessage*>(collector.messages[at].get());
            ASSERT_NE(piece, nullptr);
            const int32_t index = at == 2 ? 0 : 1;
            EXPECT_EQ(piece->PieceIndex(), index);
            EXPECT_EQ(piece->StartOffset(), index * 16384);
            ASSERT_EQ(piece->RequestLength(), 16384);
            for (size_t k = 0; k < 16384; ++k) {
                ASSERT_EQ(piece->Data()[k], static_cast<uint8_t>(k * 13 + index)) << k;
            }
        }
        // Only where one read can hold the whole stream is the batch count fixed; in the other
        // cases it depends on how the reads fall.
        if (c.maxPerReceive > static_cast<int32_t>(stream.size())) {
            EXPECT_EQ(collector.batches, std::vector<size_t>{5});
        }
        // As the exact-count path counts them: lengths and small bodies are overhead, block bodies data.
        for (const auto& monitor : {peerMonitor, managerMonitor}) {
            // A piece body counts wholly as data, its 9 header bytes included: 2 * 16393 = 32786.
            // The rest is 20 bytes of prefixes, 5 of the have and 1 of the interested, 26;
            // together they are the 32812 bytes of the stream, each counted once.
            EXPECT_EQ(monitor->DataBytesDownloaded(), 2 * (9 + 16384));
            EXPECT_EQ(monitor->ProtocolBytesDownloaded(), 5 * 4 + 5 + 1);
        }
    }
}

TEST(MessageReceiverThreadedTest, TriesTakeWhatHasArrivedInStreamOrderAndASplitFrameWaitsForTheBatch) {
    NetworkIO::SetMainLoop(&TestLoop());
    using Parse = MessageReceiver::Parse;
    std::vector<uint8_t> stream = BigEndian(0);  // keep-alive
    Append(stream, Frame(HaveMessage::MessageId, BigEndian(3)));
    Append(stream, PieceFrame(0, 0));
    Append(stream, Frame(InterestedMessage::MessageId, {}));
    Append(stream, PieceFrame(1, 16384));
    Append(stream, Frame(HaveMessage::MessageId, BigEndian(9)));
    // The second block's frame is cut: its rest comes while a batch waits.
    const size_t cut = stream.size() - 9 - 5000;
    struct Case {
        const char* name;
        int32_t maxPerTry;
        bool enciphered;
    };
    for (const Case& c : {Case{"whole tries", 1 << 30, false}, Case{"seven bytes a try", 7, false},
                          Case{"enciphered", 1 << 30, true}, Case{"enciphered, 4 KiB a try", 4096, true}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> wire = stream;
        std::shared_ptr<Encryption::IEncryption> decryptor = Plain();
        if (c.enciphered) {
            // The whole stream is enciphered in one go, before it is cut. The receiver gets a
            // second cipher object, made with the same argument, and uses it for the tries and the
            // batch alike.
            CountingCipher(0x3C).Encrypt(wire);
            decryptor = std::make_shared<CountingCipher>(0x3C);
        }
        auto connection = std::make_shared<FakeConnection>(false, true);
        connection->TryReceives = true;
        connection->MaxPerReceive = c.maxPerTry;
        connection->AsyncCompletions = true;
        // Feeds the first 32821 - 9 - 5000 = 27812 bytes: four whole messages and a second piece
        // frame that lacks its last 5000.
        connection->Feed({wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(cut)});
        auto monitor = std::make_shared<ConnectionMonitor>();
        auto receiver = std::make_shared<MessageReceiver>(connection, decryptor, nullptr, monitor, nullptr, nullptr);

        std::vector<std::shared_ptr<PeerMessage>> messages;
        Parse parse = Parse::Messages;
        // `parse` starts as Messages to enter the loop. The guard only stops a receiver that does
        // not get to another result: even at seven bytes a call, 27812 bytes take 3974 calls.
        for (int guard = 0; guard < 10000 && parse == Parse::Messages; ++guard) {
            parse = receiver->TryReceive(messages);
        }
        // A frame that is cut short is no failure; the receiver keeps its beginning for later.
        EXPECT_EQ(parse, Parse::NeedMore);
        ASSERT_EQ(messages.size(), 4u);
        EXPECT_NE(dynamic_cast<KeepAliveMessage*>(messages[0].get()), nullptr);
        auto* have = dynamic_cast<HaveMessage*>(messages[1].get());
        ASSERT_NE(have, nullptr);
        EXPECT_EQ(have->PieceIndex(), 3);
        EXPECT_NE(dynamic_cast<InterestedMessage*>(messages[3].get()), nullptr);

        // The batch takes the cut frame on where the tries left it, and the have after it.
        Collector collector;
        collector.Run(receiver, 2);
        connection->Feed({wire.begin() + static_cast<std::ptrdiff_t>(cut), wire.end()});
        ASSERT_TRUE(collector.WaitFor([&] { return collector.messages.size() >= 2 || collector.failures > 0; }));
        {
            std::lock_guard lock(collector.mutex);
            ASSERT_EQ(collector.failures, 0);
            // Joined behind the messages of the tries, so the indexes 0 to 5 below follow the
            // stream.
            messages.insert(messages.end(), collector.messages.begin(), collector.messages.end());
        }
        ASSERT_EQ(messages.size(), 6u);
        for (size_t at : {size_t{2}, size_t{4}}) {
            auto* piece = dynamic_cast<PieceMessage*>(messages[at].get());
            ASSERT_NE(piece, nullptr);
            const int32_t index = at == 2 ? 0 : 1;
            EXPECT_EQ(piece->StartOffset(), index * 16384);
            ASSERT_EQ(piece->RequestLength(), 16384);
            for (size_t k = 0; k < 16384; ++k) {
                ASSERT_EQ(piece->Data()[k], static_cast<uint8_t>(k * 13 + index)) << k;
            }
        }
        auto* last = dynamic_cast<HaveMessage*>(messages[5].get());
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->PieceIndex(), 9);
        EXPECT_EQ(monitor->DataBytesDownloaded(), 2 * (9 + 16384));
        // Six prefixes, two haves of 5 and an interested of 1 make 35; with 32786 of data that is
        // the stream's 32821 bytes. The split frame is thus counted once, though tries and batch
        // each read part of it.
        EXPECT_EQ(monitor->ProtocolBytesDownloaded(), 6 * 4 + 5 + 1 + 5);

        // Nothing more has come; then the stream ends, which ends reception.
        std::vector<std::shared_ptr<PeerMessage>> none;
        // An open stream with nothing in it only needs more, an ended one is final; neither may
        // add a message.
        EXPECT_EQ(receiver->TryReceive(none), Parse::NeedMore);
        connection->FeedEndOfStream();
        EXPECT_EQ(receiver->TryReceive(none), Parse::Failed);
        EXPECT_TRUE(none.empty());
    }
}

TEST(MessageReceiverThreadedTest, UnderALimitTriesReadNothingAndTheBatchMetersTheReads) {
    NetworkIO::SetMainLoop(&TestLoop());
    std::vector<uint8_t> stream = Frame(HaveMessage::MessageId, BigEndian(1));
    Append(stream, PieceFrame(0, 0));
    auto connection = std::make_shared<FakeConnection>(false, true);
    connection->TryReceives = true;
    connection->Feed(stream);
    // The limit is far above what the stream needs: that a limiter exists is enough to keep tries
    // from reading, however much it would grant.
    auto limiter = std::make_shared<ScriptedLimiter>(1 << 30);
    auto receiver = std::make_shared<MessageReceiver>(connection, Plain(), limiter, nullptr, nullptr, nullptr);
    std::vector<std::shared_ptr<PeerMessage>> messages;
    // Messages have been fed, yet the try reports NeedMore without touching the connection or
    // asking the limiter; the batch below then takes them.
    EXPECT_EQ(receiver->TryReceive(messages), MessageReceiver::Parse::NeedMore);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(connection->Tries(), 0);
    EXPECT_TRUE(limiter->Offers().empty());

    Collector collector;
    collector.Run(receiver, 2);
    ASSERT_TRUE(collector.WaitFor([&] { return collector.messages.size() >= 2 || collector.failures > 0; }));
    std::lock_guard lock(collector.mutex);
    EXPECT_EQ(collector.failures, 0);
    EXPECT_EQ(collector.messages.size(), 2u);
    EXPECT_FALSE(limiter->Offers().empty()) << "the batch's reads were not metered";
    for (int64_t offer : limiter->Offers()) {
        EXPECT_LE(offer, NetworkIO::ChunkLength);
    }
}

TEST(MessageReceiverThreadedTest, ABadFrameEndsReceptionOnceAfterTheGoodOnesBeforeIt) {
    NetworkIO::SetMainLoop(&TestLoop());
    struct Case {
        const char* name;
        std::vector<uint8_t> bad;
    };
    // The length counts the id, so 2^20 + 2 means a bitfield one byte over 1 MiB. The body is
    // never fed: the receiver has to refuse on the prefix, or it would wait for the rest and the
    // test would time out.
    std::vector<uint8_t> tooLong = BigEndian((1u << 20) + 2);
    tooLong.push_back(BitfieldMessage::MessageId);
    // A bitfield could be this long at 70000, so here the id decides.
    std::vector<uint8_t> longNotBitfield = BigEndian(70000);
    longNotBitfield.push_back(HaveMessage::MessageId);
    const Case cases[] = {
        {"longer than any bitfield", tooLong},
        {"long and no bitfield", longNotBitfield},
        {"an unknown id", Frame(99, {1, 2, 3})},
        {"a have of the wrong size", Frame(HaveMessage::MessageId, {1, 2})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = std::make_shared<FakeConnection>(false, true);
        // A good frame on either side of the bad one: the first must be delivered, the last must
        // not, since reception has ended by then.
        std::vector<uint8_t> stream = Frame(InterestedMessage::MessageId, {});
        Append(stream, c.bad);
        Append(stream, Frame(InterestedMessage::MessageId, {}));
        connection->Feed(stream);
        auto receiver = std::make_shared<MessageReceiver>(connection, Plain(), nullptr, nullptr, nullptr, nullptr);
        Collector collector;
        // Three is more than can come, so the collector keeps asking until the failure. It does
        // not ask again after one, so a count above 1 would mean that one callback ran twice.
        collector.Run(receiver, 3);
        ASSERT_TRUE(collector.WaitFor([&] { return collector.failures > 0; }));
        std::lock_guard lock(collector.mutex);
        EXPECT_EQ(collector.failures, 1);
        EXPECT_EQ(collector.messages.size(), 1u);
    }
}

TEST(MessageReceiverThreadedTest, ABitfieldLongerThanTheBufferArrivesWhole) {
    NetworkIO::SetMainLoop(&TestLoop());
    const size_t length = MessageReceiver::BufferSize + 40000;  // no torrent yet: up to 1 MiB
    std::vector<uint8_t> bits(length, 0xFF);
    std::vector<uint8_t> stream = Frame(BitfieldMessage::MessageId, bits);
    // Shows that reception goes on at the right byte behind the long frame.
    Append(stream, Frame(InterestedMessage::MessageId, {}));
    auto connection = std::make_shared<FakeConnection>(false, true);
    connection->MaxPerReceive = 65536;
    connection->AsyncCompletions = true;
    connection->Feed(stream);
    auto receiver = std::make_shared<MessageReceiver>(connection, Plain(), nullptr, nullptr, nullptr, nullptr);
    Collector collector;
    collector.Run(receiver, 2);
    ASSERT_TRUE(collector.WaitFor([&] { return collector.messages.size() >= 2 || collector.failures > 0; }));
    std::lock_guard lock(collector.mutex);
    ASSERT_EQ(collector.messages.size(), 2u);
    EXPECT_NE(dynamic_cast<BitfieldMessage*>(collector.messages[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<InterestedMessage*>(collector.messages[1].get()), nullptr);
}

}  // namespace
