// Message Stream Encryption handshakes over loopback: our two roles against each other, and each of
// them against a scripted byte peer that builds its side of the protocol by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/client/Listener.h"
#include "engine/client/tests/ConnectionTestSupport.h"
#include "engine/client/tests/EngineTestSupport.h"
#include "engine/peer/connections/NetworkIO.h"
#include "engine/peer/connections/TCPConnection.h"
#include "engine/peer/encryption/EncryptionException.h"
#include "engine/peer/encryption/ModuloCalculator.h"
#include "engine/peer/encryption/PeerAEncryption.h"
#include "engine/peer/encryption/PeerBEncryption.h"
#include "engine/peer/encryption/RC4.h"
#include "engine/peer/encryption/RC4Header.h"
#include "engine/peer/encryption/tests/MseTestSupport.h"
#include "engine/peer/messages/MessageException.h"
#include "platform/crypto/Hash.h"
#include "platform/crypto/Random.h"

namespace {

using MseTest::Append;
using MseTest::Hash;
using MseTest::ScriptedInitiator;
using MseTest::Sha1;
using MseTest::Text;
using ConnectionTest::Bytes;
using ConnectionTest::RawPeer;
using EngineTest::Eventually;
using Zelvano::EncryptionTypes;
using Zelvano::InfoHash;
using Zelvano::Client::Connections::IConnection;
using Zelvano::Client::Connections::NetworkIO;
using Zelvano::Client::Connections::TCPConnection;
using Zelvano::Client::Encryption::EncryptedSocket;
using Zelvano::Client::Encryption::IEncryption;
using Zelvano::Client::Encryption::ModuloCalculator;
using Zelvano::Client::Encryption::PeerAEncryption;
using Zelvano::Client::Encryption::PeerBEncryption;
using Zelvano::Client::Encryption::RC4;
using Zelvano::Client::Encryption::RC4Header;

// Waits for a handshake's completion and tells its failure, if any.
struct Outcome {
    // Holds what BeginHandshake returned, which the test assigns itself; the callback ignores its
    // own argument and only counts.
    std::shared_ptr<Zelvano::Common::IAsyncResult> result;
    // A count instead of a flag, so that a test can also check that the handshake completed
    // exactly once. It is atomic because the callback may run on another thread than the one that
    // polls in Wait.
    std::atomic<int> completions{0};

    // The callback keeps a pointer to this Outcome, so the Outcome has to stay alive and in place
    // until the handshake has completed.
    Zelvano::Common::AsyncCallback Callback() {
        return [this](const std::shared_ptr<Zelvano::Common::IAsyncResult>&) { ++completions; };
    }
    bool Wait() { return Eventually([this] { return completions.load() > 0; }); }
    // "" on success.
    std::string Failure(EncryptedSocket& socket) {
        // EndHandshake throws the failure of the handshake. Its text is copied into the returned
        // string, so that a test can compare success and failure with one expected value.
        try {
            socket.EndHandshake(result);
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
};

// Gives each test a live listener on the loopback address. Dial opens the outgoing end of a
// connection and Accepted hands out the incoming end, in order of arrival; TearDown disposes of
// both kinds. The listener's event fills delivered_ while the test reads it, so that list is used
// under mutex_.
class MseHandshake : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, so the real number is known only after Start
        // and Port() asks the listener for it.
        listener_ = std::make_shared<Zelvano::Client::SocketListener>(Zelvano::Client::EndPoint("127.0.0.1", 0));
        // The handler is added before Start, so that no connection can arrive without being
        // recorded.
        token_ = listener_->ConnectionReceived.Add(
            [this](Zelvano::Client::PeerListener&, const Zelvano::Client::NewConnectionEventArgs& e) {
                std::lock_guard lock(mutex_);
                delivered_.push_back(e.Connection());
            });
        listener_->Start();
        ASSERT_EQ(listener_->Status(), Zelvano::Common::ListenerStatus::Listening);
    }
    void TearDown() override {
        // The handler is removed and the listener stopped before the lock is taken, because the
        // handler needs mutex_ itself and a delivery in progress must be able to finish.
        listener_->ConnectionReceived.Remove(token_);
        listener_->Stop();
        std::lock_guard lock(mutex_);
        // Some tests dispose of a connection themselves. It stays in the list all the same, so
        // Dispose is called on it once more here.
        for (const auto& c : delivered_) {
            c->Dispose();
        }
        for (const auto& c : dialled_) {
            c->Dispose();
        }
    }

    uint16_t Port() const { return static_cast<uint16_t>(listener_->Endpoint().Port()); }

    std::shared_ptr<IConnection> Accepted() {
        std::shared_ptr<IConnection> connection;
        // A finished dial does not mean that the listener has already raised its event, so this
        // polls. The lock is taken anew for each try, which lets the handler in between two tries.
        EXPECT_TRUE(Eventually([&] {
            std::lock_guard lock(mutex_);
            // used_ counts the connections already handed out. With two delivered and used_ at 1,
            // the one at index 1 is returned and used_ becomes 2. Calling Dial and then Accepted
            // in turn therefore pairs the two ends of one connection.
            if (delivered_.size() > used_) {
                connection = delivered_[used_++];
            }
            return connection != nullptr;
        }));
        // Null when nothing arrived in time; the failed expectation above does not stop the test,
        // so callers that need the connection assert on it.
        return connection;
    }

    std::shared_ptr<IConnection> Dial() {
        auto connection = std::make_shared<TCPConnection>(
            Zelvano::Client::Uri("tcp://127.0.0.1:" + std::to_string(Port())));
        // 0 is pending, 1 is connected and 2 is failed. A failed connect thus ends the wait at
        // once and is told apart from success afterwards.
        std::atomic<int> done{0};
        NetworkIO::EnqueueConnect(connection, [&](bool succeeded, int32_t, const std::any&) {
            done = succeeded ? 1 : 2;
        });
        EXPECT_TRUE(Eventually([&] { return done.load() != 0; }));
        EXPECT_EQ(done.load(), 1);
        std::lock_guard lock(mutex_);
        // Listed even when the connect failed, so that TearDown disposes of it in that case as
        // well.
        dialled_.push_back(connection);
        return connection;
    }

    std::shared_ptr<Zelvano::Client::SocketListener> listener_;
    uint64_t token_ = 0;
    std::mutex mutex_;
    std::vector<std::shared_ptr<IConnection>> delivered_;
    std::vector<std::shared_ptr<IConnection>> dialled_;
    size_t used_ = 0;
};

// Bytes through a connection after the handshake: what one side's encryptor sends, the other's
// decryptor must give back.
Bytes Transfer(const std::shared_ptr<IConnection>& from, IEncryption& encryptor, const std::shared_ptr<IConnection>& to,
               IEncryption& decryptor, const Bytes& message, Bytes* wire = nullptr) {
    // Encrypt works in place, so it gets a copy and the caller's message stays as it was for the
    // comparison.
    Bytes sent = message;
    encryptor.Encrypt(sent);
    if (wire != nullptr) {
        *wire = sent;
    }
    // A success adds 1 and a failure 100. Two successes give exactly 2, while one success and one
    // failure give 101, which ends the wait but fails the equality check below.
    std::atomic<int> steps{0};
    NetworkIO::EnqueueSend(from, sent, 0, static_cast<int32_t>(sent.size()), nullptr, nullptr, nullptr,
                           [&](bool ok, int32_t, const std::any&) { steps += ok ? 1 : 100; });
    Bytes received(message.size());
    // Queued without waiting for the send to finish, so the receiving end drains the connection
    // while the sending end may still be writing.
    NetworkIO::EnqueueReceive(to, received, 0, static_cast<int32_t>(received.size()), nullptr, nullptr, nullptr,
                              [&](bool ok, int32_t, const std::any&) { steps += ok ? 1 : 100; });
    EXPECT_TRUE(Eventually([&] { return steps.load() >= 2; }));
    EXPECT_EQ(steps.load(), 2);
    // Gives back the message only if both ciphers stand at the same place in the same keystream.
    // This also checks that the handshake left the two sides in step, not merely that their keys
    // are equal.
    decryptor.Decrypt(received);
    return received;
}

TEST_F(MseHandshake, OurTwoRolesAgreeOnTheMethodAndCarryTheStream) {
    struct Case {
        EncryptionTypes initiator;
        EncryptionTypes receiver;
        const char* expected;  // "full", "header" or the receiver's failure
    };
    const EncryptionTypes both = EncryptionTypes::RC4Full | EncryptionTypes::RC4Header;
    // With both RC4 methods in common the full one wins, and a mask on either side alone can force
    // header mode. The last two pairs have no usable method in common: an initiator that offers
    // only PlainText fails even against a receiver that allows All.
    const Case cases[] = {
        {EncryptionTypes::All, EncryptionTypes::All, "full"},
        {both, EncryptionTypes::RC4Header, "header"},
        {EncryptionTypes::RC4Header, EncryptionTypes::All, "header"},
        {EncryptionTypes::RC4Full, EncryptionTypes::RC4Header, "No valid encryption method detected"},
        {EncryptionTypes::PlainText, EncryptionTypes::All, "No valid encryption method detected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.initiator)) + "/" + std::to_string(static_cast<int>(c.receiver)));
        auto outgoing = Dial();
        auto incoming = Accepted();
        ASSERT_TRUE(outgoing && incoming);
        auto a = std::make_shared<PeerAEncryption>(Hash(2), c.initiator);
        auto b = std::make_shared<PeerBEncryption>(std::vector<InfoHash>{Hash(1), Hash(2), Hash(3)}, c.receiver);
        Outcome aDone;
        Outcome bDone;
        bDone.result = b->BeginHandshake(incoming, bDone.Callback(), {});
        aDone.result = a->BeginHandshake(outgoing, aDone.Callback(), {});
        // The receiver is waited for first because it is the side that sees a mismatch. At that
        // point the initiator is still waiting for an answer that will not come.
        ASSERT_TRUE(bDone.Wait());
        const std::string expected = c.expected;
        if (expected != "full" && expected != "header") {
            EXPECT_EQ(bDone.Failure(*b), expected);
            // Closing the receiver's end is what releases the initiator. Its failure text is left
            // open here; it only has to report some failure.
            incoming->Dispose();
            ASSERT_TRUE(aDone.Wait());
            EXPECT_NE(aDone.Failure(*a), "");
            continue;
        }
        ASSERT_TRUE(aDone.Wait());
        ASSERT_EQ(aDone.Failure(*a), "");
        ASSERT_EQ(bDone.Failure(*b), "");
        EXPECT_EQ(aDone.completions.load(), 1);
        EXPECT_EQ(bDone.completions.load(), 1);
        // Hash(2) stands between two others in the receiver's list, so the receiver had to pick it
        // by what the initiator sent and not by position.
        EXPECT_EQ(b->ChosenSKey(), Hash(2));
        EXPECT_TRUE(b->InitialData().empty());

        Bytes message(3000);
        for (size_t i = 0; i < message.size(); ++i) {
            // The factor 31 is odd, so the pattern runs through all 256 byte values before it
            // repeats.
            message[i] = static_cast<uint8_t>(i * 31 + 7);
        }
        Bytes wire;
        // One transfer each way, since each direction has its own pair of ciphers and one pair
        // could be right while the other is not.
        EXPECT_EQ(Transfer(outgoing, *a->Encryptor(), incoming, *b->Decryptor(), message, &wire), message);
        EXPECT_EQ(Transfer(incoming, *b->Encryptor(), outgoing, *a->Decryptor(), message), message);
        const bool header = expected == "header";
        // The class of the cipher tells which method was chosen. One check looks at the initiator
        // and the next at the receiver, so both sides must have come to the same choice.
        EXPECT_EQ(dynamic_cast<RC4Header*>(a->Encryptor().get()) != nullptr, header);
        EXPECT_EQ(dynamic_cast<RC4*>(b->Decryptor().get()) != nullptr, !header);
        // In header mode the stream after the handshake is plain on the wire.
        EXPECT_EQ(wire == message, header);
    }
}

TEST_F(MseHandshake, ATorrentTheReceiverDoesNotHaveFailsTheHandshake) {
    auto outgoing = Dial();
    auto incoming = Accepted();
    auto a = std::make_shared<PeerAEncryption>(Hash(9), EncryptionTypes::All);
    auto b = std::make_shared<PeerBEncryption>(std::vector<InfoHash>{Hash(1), Hash(2)}, EncryptionTypes::All);
    Outcome bDone;
    Outcome aDone;
    bDone.result = b->BeginHandshake(incoming, bDone.Callback(), {});
    aDone.result = a->BeginHandshake(outgoing, aDone.Callback(), {});
    ASSERT_TRUE(bDone.Wait());
    EXPECT_EQ(bDone.Failure(*b), "No valid SKey found");
    incoming->Dispose();
    ASSERT_TRUE(aDone.Wait());
    // The initiator already has the receiver's key and is searching for the verification constant
    // when the connection closes, so the failure is about the sync bytes. A peer that closes
    // before sending its key gives "Could not receive" instead, as the last test shows.
    EXPECT_EQ(aDone.Failure(*a), "Could not fill sync. bytes");
    EXPECT_EQ(aDone.completions.load(), 1);
}

TEST_F(MseHandshake, TheReceiverFindsReq1BehindPadsUpTo512BytesAndNoFurther) {
    struct Case {
        size_t pad;
        bool samePatternByte;  // pad bytes equal to req1's first byte
        const char* failure;
    };
    // 512 is the longest pad that is accepted and 513 the shortest that is refused. Pads made of
    // req1's first byte start a false match at each position, so the search has to fall back
    // correctly: with 300 of them the real req1 starts at the 301st byte.
    const Case cases[] = {
        {0, false, ""},       {511, false, ""},   {512, false, ""},  {512, true, ""},
        {300, true, ""},      {513, false, "Could not resyncronise the stream"},
        {513, true, "Could not resyncronise the stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pad) + (c.samePatternByte ? " of the pattern's first byte" : " random"));
        auto raw = RawPeer::Connect("127.0.0.1", Port());
        ASSERT_TRUE(raw);
        auto incoming = Accepted();
        ScriptedInitiator initiator(std::move(*raw));
        auto b = std::make_shared<PeerBEncryption>(std::vector<InfoHash>{Hash(4)}, EncryptionTypes::All);
        Outcome done;
        // The first 68 bytes come in as already read, as the listen manager hands them over.
        Bytes first68(initiator.ya.begin(), initiator.ya.begin() + 68);
        done.result = b->BeginHandshake(incoming, first68, 0, 68, done.Callback(), {});
        // The other 96 - 68 = 28 bytes of the key go over the socket, so the receiver has to join
        // the two parts before it can compute the secret.
        Bytes rest(initiator.ya.begin() + 68, initiator.ya.end());
        ASSERT_TRUE(initiator.raw.Send(rest));
        const auto yb = initiator.raw.Receive(96);
        ASSERT_TRUE(yb);
        // SendKey does this in the other test, but here the key goes out in two parts. The secret
        // must be set before Request, which hashes it into req1, req3 and both RC4 keys.
        initiator.s = ModuloCalculator::Calculate(*yb, std::span<const uint8_t>(initiator.x));
        const Bytes request = initiator.Request(Hash(4), 0x02, Bytes(17, 0), Bytes{});
        // This is PadA. It is sent together with the request, after the keys have been exchanged;
        // to the receiver it is still just the bytes between Ya and req1.
        Bytes pad = Rivulo::Platform::RandomBytes(c.pad);
        if (c.samePatternByte) {
            std::fill(pad.begin(), pad.end(), request[0]);
        }
        Bytes message = pad;
        Append(message, request);
        initiator.raw.Send(message);
        ASSERT_TRUE(done.Wait());
        EXPECT_EQ(done.Failure(*b), c.failure);
        if (*c.failure == '\0') {
            // ReadAnswer uses the decryptor that Request created, so it works only after a request
            // has been built.
            EXPECT_EQ(initiator.ReadAnswer(), std::optional<uint8_t>(0x02));
        }
        incoming->Dispose();
    }
}

TEST_F(MseHandshake, TheReceiverChecksTheOfferAndHandsOnTheInitialPayload) {
    struct Case {
        const char* name;
        EncryptionTypes allowed;
        uint8_t provide;
        size_t padC;
        size_t ia;
        bool badVc;
        const char* failure;
        // The method expected in the receiver's answer; it is not looked at when a failure is
        // expected.
        uint8_t select;
    };
    // PadC may be 512 bytes long but not 513. The long payload is 70000 - 65536 = 4464 bytes,
    // which fits the two-byte length field in the request. The refused method is 0x01, header
    // only, against a receiver that allows full RC4 and PlainText.
    const Case cases[] = {
        {"both offered: RC4", EncryptionTypes::All, 0x03, 0, 0, false, "", 0x02},
        {"header only", EncryptionTypes::All, 0x01, 512, 0, false, "", 0x01},
        {"a long initial payload", EncryptionTypes::All, 0x02, 10, 70000 % 65536, false, "", 0x02},
        {"a method we do not allow", EncryptionTypes::RC4Full | EncryptionTypes::PlainText, 0x01, 0, 0, false,
         "No valid encryption method detected", 0},
        {"PadC too long", EncryptionTypes::All, 0x02, 513, 0, false, "Invalid padding length", 0},
        {"bad VC", EncryptionTypes::All, 0x02, 0, 0, true, "Verification constant was invalid", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto raw = RawPeer::Connect("127.0.0.1", Port());
        ASSERT_TRUE(raw);
        auto incoming = Accepted();
        ScriptedInitiator initiator(std::move(*raw));
        auto b = std::make_shared<PeerBEncryption>(std::vector<InfoHash>{Hash(5), Hash(6)}, c.allowed);
        Outcome done;
        done.result = b->BeginHandshake(incoming, done.Callback(), {});
        // Sends Ya with 40 bytes of PadA, then reads Yb and sets the secret, so it has to come
        // before Request.
        ASSERT_TRUE(initiator.SendKey(Bytes(40, 0xee)));
        Bytes ia(c.ia);
        for (size_t i = 0; i < ia.size(); ++i) {
            ia[i] = static_cast<uint8_t>(i);
        }
        // badVc turns the eight zero bytes of the verification constant into ones before
        // encryption. The hashes in front of them stay right, so the receiver gets as far as
        // checking the constant.
        initiator.raw.Send(initiator.Request(Hash(6), c.provide, Bytes(c.padC, 0), ia, c.badVc));
        ASSERT_TRUE(done.Wait());
        EXPECT_EQ(done.Failure(*b), c.failure);
        if (*c.failure == '\0') {
            // The payload travelled encrypted behind PadC, so it matches only if the receiver
            // decrypted the pad too and kept its keystream in step.
            EXPECT_EQ(b->InitialData(), ia);
            EXPECT_EQ(initiator.ReadAnswer(), std::optional<uint8_t>(c.select));
        }
        incoming->Dispose();
    }
}

// The receiver's side by hand, against our initiator.
TEST_F(MseHandshake, TheInitiatorFindsTheVerificationConstantBehindPadsUpTo512Bytes) {
    struct Case {
        size_t padB;
        size_t padD;
        uint8_t select;
        const char* failure;
    };
    // Both pads may be 512 bytes long and not 513, but they fail differently: a long PadB hides
    // the constant from the search, while a long PadD is refused by its length field. The last row
    // selects no method at all.
    const Case cases[] = {
        {0, 0, 0x02, ""},
        {512, 512, 0x01, ""},
        {513, 0, 0x02, "Could not resyncronise the stream"},
        {100, 513, 0x02, "Invalid padding length"},
        {0, 0, 0x00, "No valid encryption method detected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.padB) + "/" + std::to_string(c.padD) + "/" + std::to_string(c.select));
        auto outgoing = Dial();
        auto incoming = Accepted();
        ASSERT_TRUE(outgoing && incoming);
        auto a = std::make_shared<PeerAEncryption>(Hash(7), EncryptionTypes::All);
        Outcome done;
        done.result = a->BeginHandshake(outgoing, done.Callback(), {});

        // The receiver's part, by hand, over the accepted connection.
        std::array<uint8_t, 20> xb{};
        Rivulo::Platform::RandomBytes(xb);
        const auto yb = ModuloCalculator::Calculate(ModuloCalculator::Two(), std::span<const uint8_t>(xb));
        // Only the 96 bytes of Ya are read. What the initiator sends after them stays unread,
        // because the script already knows the torrent hash and needs nothing else to answer.
        Bytes ya(96);
        std::atomic<int> steps{0};
        NetworkIO::EnqueueReceive(incoming, ya, 0, 96, nullptr, nullptr, nullptr,
                                  [&](bool ok, int32_t, const std::any&) { steps += ok ? 1 : 100; });
        ASSERT_TRUE(Eventually([&] { return steps.load() > 0; }));
        ASSERT_EQ(steps.load(), 1);
        const auto s = ModuloCalculator::Calculate(ya, std::span<const uint8_t>(xb));
        // keyB is the key for what the receiver sends, so the initiator must derive the same one
        // from the secret and the hash for its decryptor.
        RC4 encryptor(Sha1({Text("keyB"), s, Hash(7).Hash()}));
        Bytes answer(yb.begin(), yb.end());
        Append(answer, Rivulo::Platform::RandomBytes(c.padB));
        // Eight zero bytes are the verification constant. They open the encrypted part, so the
        // initiator can work out their encrypted form in advance and look for it behind PadB,
        // which is sent unencrypted.
        Bytes tail(8, 0);
        // Four bytes of selection, then the length of PadD with the high byte first: 513 is sent
        // as 2 and 1, since 2 * 256 + 1 = 513.
        Append(tail, Bytes{0, 0, 0, c.select, static_cast<uint8_t>(c.padD >> 8), static_cast<uint8_t>(c.padD)});
        Append(tail, Bytes(c.padD, 0));
        encryptor.Encrypt(tail);
        Append(answer, tail);
        // steps stands at 1 from the receive above. A finished send moves it to 2 or 101, which is
        // what the last wait in this loop looks for.
        NetworkIO::EnqueueSend(incoming, answer, 0, static_cast<int32_t>(answer.size()), nullptr, nullptr, nullptr,
                               [&](bool ok, int32_t, const std::any&) { steps += ok ? 1 : 100; });
        ASSERT_TRUE(done.Wait());
        EXPECT_EQ(done.Failure(*a), c.failure);
        EXPECT_EQ(done.completions.load(), 1);
        if (*c.failure == '\0') {
            EXPECT_EQ(dynamic_cast<RC4*>(a->Encryptor().get()) != nullptr, c.select == 0x02);
        }
        incoming->Dispose();
        outgoing->Dispose();
        // The answer's send may still be under way when the initiator has given up: its bytes and
        // its completion's counter must outlive it.
        EXPECT_TRUE(Eventually([&] { return steps.load() != 1; }));
    }
}

TEST_F(MseHandshake, AStartedHandshakeCannotBeStartedAgainOrEndedWithAnotherResult) {
    auto outgoing = Dial();
    auto incoming = Accepted();
    auto a = std::make_shared<PeerAEncryption>(Hash(1), EncryptionTypes::All);
    // Refused before the handshake counts as started, so the proper call that follows is still
    // accepted.
    EXPECT_THROW(a->BeginHandshake(nullptr, nullptr, {}), Zelvano::ArgumentNullException);
    Outcome done;
    done.result = a->BeginHandshake(outgoing, done.Callback(), {});
    try {
        a->BeginHandshake(outgoing, nullptr, {});
        FAIL();
    } catch (const Zelvano::ArgumentException& e) {
        EXPECT_STREQ(e.what(), "BeginHandshake has already been called");
    }
    // A valid result object, but not the one this handshake returned. EndHandshake has to refuse
    // it at once instead of waiting for a completion.
    auto foreign = std::make_shared<Zelvano::Common::AsyncResult>(nullptr, std::any());
    try {
        a->EndHandshake(foreign);
        FAIL();
    } catch (const Zelvano::ArgumentException& e) {
        EXPECT_STREQ(e.what(), "Wrong IAsyncResult supplied");
    }
    // A peer that closes mid-handshake ends it with that failure, once.
    incoming->Dispose();
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(done.Failure(*a), "Could not receive");
    EXPECT_EQ(done.completions.load(), 1);
}

}  // namespace
