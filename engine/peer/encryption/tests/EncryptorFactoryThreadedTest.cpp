// The encryptor factory's decisions: outgoing connections get plain text or an encrypted
// handshake as the settings and the peer record say; incoming ones hand back a plain handshake as
// initial data, take anything else for an encrypted handshake when the engine allows one, and fail
// the check otherwise.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/client/ClientEngine.h"
#include "engine/core/MainLoop.h"
#include "platform/core/Clock.h"
#include "engine/core/EngineSettings.h"
#include "engine/client/Listener.h"
#include "engine/peer/IPeerTorrent.h"
#include "engine/peer/PeerId.h"
#include "engine/client/tests/ConnectionTestSupport.h"
#include "engine/client/tests/EngineTestSupport.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/peer/connections/TCPConnection.h"
#include "engine/peer/encryption/EncryptorFactory.h"
#include "engine/peer/connections/NetworkIO.h"
#include "engine/peer/encryption/PlainTextEncryption.h"
#include "engine/peer/encryption/tests/MseTestSupport.h"
#include "engine/peer/messages/MessageException.h"

namespace {

using ConnectionTest::Bytes;
using ConnectionTest::RawPeer;
using EngineTest::Eventually;
using Zelvano::EncryptionTypes;
using Zelvano::Client::PeerId;
using Zelvano::Client::Encryption::EncryptionException;
using Zelvano::Client::Encryption::EncryptorFactory;
using Zelvano::Client::Encryption::PlainTextEncryption;

// The least a torrent must offer for an outgoing check: settings to decide by and a hash to key
// the handshake. It has no metadata, and messages and the queue are ignored.
class SettingsOnly final : public Zelvano::Client::IPeerTorrent {
public:
    std::shared_ptr<const Zelvano::Common::Torrent> Torrent() const override { return nullptr; }
    const Zelvano::Client::EngineSettings& EngineSettings() const override { return settings; }
    std::optional<Zelvano::InfoHash> TorrentInfoHash() const override { return hash; }
    void HandleMessage(PeerId&, Zelvano::Client::Messages::PeerMessage&) override {}
    void ProcessQueue(PeerId&) override {}
    // Runs the work at once on the calling thread, so the tests need no main loop for it.
    void QueueWait(const std::function<void()>& work) override { work(); }

    // Filled in before the check begins. The peer id is given a plain pointer to this object, so
    // the object has to outlive the id.
    Zelvano::Client::EngineSettings settings;
    // The raw side uses the same hash when it reads the offer.
    Zelvano::InfoHash hash = MseTest::Hash(0x11);
};

// Runs a check and waits for its callback.
struct Check {
    // Assigned when BeginCheckEncryption returns. A decision made at once calls back before that,
    // so read this only after Begin has returned.
    std::shared_ptr<Zelvano::Common::IAsyncResult> result;
    // Atomic because the callback may arrive on another thread. It also makes the struct
    // impossible to copy or move, which suits a callback that holds its address.
    std::atomic<bool> done{false};

    // The callback captures this, so the Check must stay alive until it has fired; call Wait
    // before leaving the scope of a check that is still running.
    void Begin(const std::shared_ptr<PeerId>& id, int32_t bytes, std::vector<Zelvano::InfoHash> keys = {},
               EncryptionTypes engine = EncryptionTypes::All) {
        result = EncryptorFactory::BeginCheckEncryption(
            id, bytes, [this](const std::shared_ptr<Zelvano::Common::IAsyncResult>&) { done = true; }, id,
            std::move(keys), engine);
    }
    // Gives up and returns false after a while instead of hanging, so callers have to assert the
    // result.
    bool Wait() { return Eventually([this] { return done.load(); }); }
};

TEST(EncryptorFactoryTest, OutgoingConnectionsArePlainOrOfferWhatIsAllowed) {
    struct Case {
        const char* name;
        EncryptionTypes engine;
        bool prefer;
        EncryptionTypes peer;
        int offer;  // -1: plain text at once
    };
    const EncryptionTypes rc4 = EncryptionTypes::RC4Full | EncryptionTypes::RC4Header;
    // Plain text is used if both the engine and the peer record allow it and encryption is not
    // preferred, or if it is all the engine allows. Otherwise a handshake starts, offering what
    // both sides have in common: 0x02 for full RC4, 0x01 for header mode, 0x03 for both. With
    // nothing in common it still starts and offers 0x00.
    const Case cases[] = {
        {"preferred, but only plain allowed", EncryptionTypes::PlainText, true, EncryptionTypes::All, -1},
        {"plain allowed wins", EncryptionTypes::All, false, EncryptionTypes::All, -1},
        {"RC4 only", EncryptionTypes::RC4Full, false, EncryptionTypes::All, 0x02},
        {"preferred", EncryptionTypes::All, true, EncryptionTypes::All, 0x03},
        {"the peer record allows no plain text", EncryptionTypes::All, false, rc4, 0x03},
        {"the peer record allows nothing", rc4, false, EncryptionTypes::None, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsOnly torrent;
        torrent.settings.SetAllowedEncryption(c.engine);
        torrent.settings.SetPreferEncryption(c.prefer);
        // A new listener for each case, so a connection left from one case cannot be accepted by
        // the next.
        ConnectionTest::RawListener listener("127.0.0.1");
        const Zelvano::Client::Uri uri("tcp://127.0.0.1:" + std::to_string(listener.Port()));
        auto id = std::make_shared<PeerId>(std::make_shared<Zelvano::Client::Peer>(std::vector<uint8_t>(), uri, c.peer),
                                           &torrent);
        auto connection = std::make_shared<Zelvano::Client::Connections::TCPConnection>(uri);
        id->SetConnection(connection);
        // 0 while pending, 1 when connected, 2 when refused. The callback writes it from outside
        // this thread, hence the atomic.
        std::atomic<int> connected{0};
        Zelvano::Client::Connections::NetworkIO::EnqueueConnect(
            connection, [&](bool ok, int32_t, const std::any&) { connected = ok ? 1 : 2; });
        auto raw = listener.Accept();
        ASSERT_TRUE(raw);
        // The check writes to the socket straight away, so the connection has to be complete on
        // our side as well, not just accepted by the raw peer.
        ASSERT_TRUE(Eventually([&] { return connected.load() == 1; }));
        Check check;
        // Zero bytes to read first: on an outgoing connection we speak first, whereas the incoming
        // tests pass 68.
        check.Begin(id, 0);
        if (c.offer < 0) {
            // Decided at once, on this thread.
            EXPECT_TRUE(check.done);
            // No value means that no peer data was consumed while deciding.
            EXPECT_FALSE(EncryptorFactory::EndCheckEncryption(check.result).has_value());
            EXPECT_NE(dynamic_cast<PlainTextEncryption*>(id->Encryptor().get()), nullptr);
            EXPECT_NE(dynamic_cast<PlainTextEncryption*>(id->Decryptor().get()), nullptr);
        } else {
            // Compared as optionals, so an offer that could not be read shows up as a mismatch
            // instead of an access to an empty value.
            EXPECT_EQ(MseTest::ReadOffer(*raw, torrent.hash), std::optional<uint8_t>(static_cast<uint8_t>(c.offer)));
            // The raw peer never answers the offer. Closing it makes the check fail promptly, so
            // the error path is covered as well.
            raw->Close();
            ASSERT_TRUE(check.Wait());
            EXPECT_THROW(EncryptorFactory::EndCheckEncryption(check.result), Zelvano::Client::MessageException);
            // A failed check must leave no encryptor behind; callers can take a null one as not
            // negotiated.
            EXPECT_EQ(id->Encryptor(), nullptr);
        }
        connection->Dispose();
    }
}

TEST(EncryptorFactoryTest, AForeignResultIsRefused) {
    // A real AsyncResult, but not one that BeginCheckEncryption handed out, so its type alone must
    // not be enough.
    auto foreign = std::make_shared<Zelvano::Common::AsyncResult>(nullptr, std::any());
    try {
        EncryptorFactory::EndCheckEncryption(foreign);
        FAIL();
    } catch (const Zelvano::ArgumentException& e) {
        EXPECT_STREQ(e.what(), "Invalid async result");
    }
    // A missing peer id is reported by the Begin call itself, not stored for the End call.
    EXPECT_THROW(EncryptorFactory::BeginCheckEncryption(nullptr, 0, nullptr, {}), Zelvano::ArgumentNullException);
}

// An incoming connection from a raw peer, through a real listener.
class IncomingCheck : public ::testing::Test {
protected:
    // The handler is added before Start, so no connection can slip in unseen.
    void SetUp() override {
        // Port 0 lets the system pick a free one; Run reads the real number back from Endpoint.
        listener_ = std::make_shared<Zelvano::Client::SocketListener>(Zelvano::Client::EndPoint("127.0.0.1", 0));
        token_ = listener_->ConnectionReceived.Add(
            [this](Zelvano::Client::PeerListener&, const Zelvano::Client::NewConnectionEventArgs& e) {
                std::lock_guard lock(mutex_);
                // The event arguments arrive by reference, so a copy is stored to outlast the
                // handler.
                delivered_.push_back(std::make_shared<Zelvano::Client::NewConnectionEventArgs>(e));
            });
        listener_->Start();
        ASSERT_EQ(listener_->Status(), Zelvano::Common::ListenerStatus::Listening);
    }
    // Unsubscribes and stops listening before walking the list, so it no longer grows. Every
    // delivered connection is disposed here, including those of failed checks.
    void TearDown() override {
        listener_->ConnectionReceived.Remove(token_);
        listener_->Stop();
        std::lock_guard lock(mutex_);
        for (const auto& e : delivered_) {
            e->Connection()->Dispose();
        }
    }

    // Waits for the next connection not yet taken and builds a peer id around it. Connections are
    // matched to callers purely by arrival order, so each connect needs its own call before the
    // next one.
    std::shared_ptr<PeerId> AcceptedPeer(EncryptionTypes peerFlags) {
        std::shared_ptr<Zelvano::Client::NewConnectionEventArgs> e;
        EXPECT_TRUE(Eventually([&] {
            std::lock_guard lock(mutex_);
            // Entries are counted off rather than removed, because TearDown still has to dispose
            // their connections.
            if (delivered_.size() > used_) {
                e = delivered_[used_++];
            }
            return e != nullptr;
        }));
        e->Peer()->SetEncryption(peerFlags);
        // An incoming peer has no torrent yet, which is why the keys and the engine's allowed set
        // are passed to the check directly.
        auto id = std::make_shared<PeerId>(e->Peer(), nullptr);
        id->SetConnection(e->Connection());
        return id;
    }

    // Connects and runs the check on the accepted side; `peer` then speaks over the raw socket.
    std::optional<std::vector<uint8_t>> Run(const std::function<void(RawPeer&)>& peer, EncryptionTypes peerFlags,
                                            std::string* failure, EncryptionTypes engine = EncryptionTypes::All,
                                            std::vector<Zelvano::InfoHash> keys = {}) {
        auto raw = RawPeer::Connect("127.0.0.1", static_cast<uint16_t>(listener_->Endpoint().Port()));
        EXPECT_TRUE(raw);
        auto id = AcceptedPeer(peerFlags);
        Check check;
        // 68 is the length of a plain BitTorrent handshake: 1 + 19 bytes of protocol name, 8
        // reserved, 20 of hash and 20 of peer id. The check begins before the peer speaks, so the
        // first read is already pending.
        check.Begin(id, 68, std::move(keys), engine);
        // The peer's script runs on this thread while the check proceeds in the background.
        peer(*raw);
        EXPECT_TRUE(check.Wait());
        // EndCheckEncryption throws when the check failed. The text is written to failure only
        // then, so callers start with an empty string to tell success from error.
        try {
            auto initial = EncryptorFactory::EndCheckEncryption(check.result);
            EXPECT_NE(id->Encryptor(), nullptr);
            return initial;
        } catch (const std::exception& failed) {
            *failure = failed.what();
            EXPECT_EQ(id->Encryptor(), nullptr);
            return std::nullopt;
        }
    }

    // Sends the bytes, and closes when asked.
    std::optional<std::vector<uint8_t>> Run(const Bytes& bytes, bool close, EncryptionTypes peerFlags,
                                            std::string* failure) {
        return Run(
            [&](RawPeer& raw) {
                raw.Send(bytes);
                // Closing ends a check that would otherwise keep waiting for bytes; cases decided
                // by content alone leave the socket open.
                if (close) {
                    raw.Close();
                }
            },
            peerFlags, failure);
    }

    std::shared_ptr<Zelvano::Client::SocketListener> listener_;
    uint64_t token_ = 0;
    // Guards delivered_ and used_, which the listener's handler and the test thread share.
    std::mutex mutex_;
    std::vector<std::shared_ptr<Zelvano::Client::NewConnectionEventArgs>> delivered_;
    // How many entries of delivered_ have already been handed out.
    size_t used_ = 0;
};

TEST_F(IncomingCheck, APlainHandshakeIsHandedBackAsInitialData) {
    const Zelvano::InfoHash hash{std::span<const uint8_t>(std::vector<uint8_t>(20, 7))};
    const auto handshake = ConnectionTest::Handshake(hash, "-RT0001-abcdefghijkl");
    std::string failure;
    // Whatever the peer record allows: the caller decides.
    for (const auto flags : {EncryptionTypes::All, EncryptionTypes::RC4Full}) {
        // The socket stays open: 68 bytes are enough to decide, without an end of stream.
        const auto initial = Run(handshake, false, flags, &failure);
        ASSERT_TRUE(initial.has_value()) << failure;
        // The check has already taken these bytes off the socket, so the caller must parse them
        // from here; they cannot be read again.
        EXPECT_EQ(*initial, handshake);
    }
}

TEST_F(IncomingCheck, AnythingElseFailsTheCheck) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool close;
        EncryptionTypes flags;
        const char* failure;
    };
    // Filler of 0x3c is no plain handshake, so with encryption allowed it counts as the start of a
    // 96-byte key, and the close leaves that 28 bytes short. If the peer record allows only plain
    // text, the same bytes fail at once. Twenty bytes and a close fail in the first read, before
    // the content matters.
    const std::vector<Case> cases = {
        {"a key exchange that stops", Bytes(68, 0x3c), true, EncryptionTypes::All, "Could not receive"},
        {"plain only", Bytes(68, 0x3c), false, EncryptionTypes::PlainText, "Invalid handshake received and no decryption works"},
        {"short", Bytes(20, 19), true, EncryptionTypes::All, "Couldn't receive the handshake"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string failure;
        EXPECT_FALSE(Run(c.bytes, c.close, c.flags, &failure).has_value());
        EXPECT_EQ(failure, c.failure);
    }
}

// The engine's own allowed set decides what an incoming initiator may use.
TEST_F(IncomingCheck, AnEncryptedHandshakeRunsWhenTheEngineAllowsItsMethod) {
    struct Case {
        const char* name;
        // The engine's set varies here while the peer record stays at All, so the outcome depends
        // on this field and the offer.
        EncryptionTypes engine;
        uint8_t provide;
        // Empty text means the handshake is expected to succeed; only then is select compared.
        const char* failure;
        uint8_t select;
    };
    // With both methods offered and allowed, full RC4 (0x02) wins over header mode (0x01). An
    // engine limited to header mode picks 0x01 from the same offer, and fails when only 0x02 is
    // offered.
    const Case cases[] = {
        {"RC4 offered and allowed", EncryptionTypes::All, 0x03, "", 0x02},
        {"header mode only", EncryptionTypes::RC4Header | EncryptionTypes::PlainText, 0x03, "", 0x01},
        {"only a method the engine refuses", EncryptionTypes::RC4Header, 0x02, "No valid encryption method detected", 0},
        {"plain only", EncryptionTypes::PlainText, 0x03, "Invalid handshake received and no decryption works", 0},
    };
    // The check gets two keys with this one second, so it succeeds only if the search goes past
    // the first.
    const auto hash = MseTest::Hash(0x21);
    // Travels encrypted inside the request and must come back decrypted as the initial data.
    const Bytes ia{1, 2, 3, 4, 5};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string failure;
        // Filled by the script and read after Run returns; it stays empty if no answer could be
        // read.
        std::optional<uint8_t> selected;
        const auto initial = Run(
            [&](RawPeer& raw) {
                // The initiator takes the socket over for the length of the script.
                MseTest::ScriptedInitiator initiator(std::move(raw));
                if (c.engine == EncryptionTypes::PlainText) {
                    // Refused on the first 68 bytes: no answer will come.
                    initiator.raw.Send(Bytes(initiator.ya.begin(), initiator.ya.end()));
                } else if (initiator.SendKey(Bytes(33, 0x44))) {
                    initiator.raw.Send(initiator.Request(hash, c.provide, Bytes(3, 0), ia));
                    // Only an accepted request gets a selection back, so the failing cases have no
                    // answer to read.
                    if (*c.failure == '\0') {
                        selected = initiator.ReadAnswer();
                    }
                }
                // Hands the socket back to Run, which keeps it until the check has ended.
                // Otherwise it would close together with the initiator, and the check could fail
                // on a disconnect instead.
                raw = std::move(initiator.raw);
            },
            EncryptionTypes::All, &failure, c.engine, {MseTest::Hash(0x20), hash});
        EXPECT_EQ(failure, c.failure);
        if (*c.failure == '\0') {
            ASSERT_TRUE(initial.has_value());
            EXPECT_EQ(*initial, ia);
            EXPECT_EQ(selected, std::optional<uint8_t>(c.select));
        }
    }
}

// The watchdog, on a loop of the test's own clock, ends a check that stalls, once.
TEST_F(IncomingCheck, TheWatchdogClosesAStalledCheckAndItCompletesOnce) {
    struct Case {
        const char* name;
        size_t padSent;  // after Ya; SIZE_MAX: not even the first 68 bytes
        bool disconnect;
        std::vector<std::string> failures;  // the step the close meets decides which
    };
    // The silent peer never gets past the first read. The others send 96 key bytes and 100 of
    // padding, so the check is searching for the sync bytes or about to; which read the close
    // interrupts is a matter of timing, hence two accepted texts.
    const Case cases[] = {
        {"a silent peer", SIZE_MAX, false, {"Couldn't receive the handshake"}},
        {"a stall in the pad", 100, false, {"Could not receive", "Could not fill sync. bytes"}},
        {"a disconnect in the pad", 100, true, {"Could not receive", "Could not fill sync. bytes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Time moves only when the test advances it, so the timeout costs no real waiting.
        // Declared before the loop that refers to it, and so destroyed after it.
        Rivulo::Platform::ManualClock clock;
        Zelvano::Client::MainLoop loop(clock);
        // The loop is set on the factory itself, not on one check, so it has to be in place before
        // Begin and removed before the local loop goes away.
        EncryptorFactory::SetWatchdogLoop(&loop);
        auto raw = RawPeer::Connect("127.0.0.1", static_cast<uint16_t>(listener_->Endpoint().Port()));
        ASSERT_TRUE(raw);
        auto id = AcceptedPeer(EncryptionTypes::All);
        // A counter instead of a flag, because a second completion is just what this test has to
        // notice.
        std::atomic<int> completions{0};
        auto result = EncryptorFactory::BeginCheckEncryption(
            id, 68, [&](const std::shared_ptr<Zelvano::Common::IAsyncResult>&) { ++completions; }, id,
            {MseTest::Hash(1)}, EncryptionTypes::All);
        MseTest::ScriptedInitiator initiator(std::move(*raw));
        if (c.padSent != SIZE_MAX) {
            Bytes bytes(initiator.ya.begin(), initiator.ya.end());
            bytes.resize(bytes.size() + c.padSent, 0x77);
            ASSERT_TRUE(initiator.raw.Send(bytes));
            // Our Yb arrives once the receiving side runs.
            ASSERT_TRUE(initiator.raw.Receive(96));
        }
        if (c.disconnect) {
            initiator.raw.Close();
        } else {
            // Nothing may complete before the clock moves; an early end would mean something other
            // than the watchdog closed the check.
            EXPECT_EQ(completions.load(), 0);
            // Waits until the loop is really sleeping on the clock, so that the advance meets a
            // waiter instead of passing before the timer is being watched.
            ASSERT_TRUE(Rivulo::Testing::Eventually([&] { return clock.Waiters() >= 1; }));
            clock.Advance(EncryptorFactory::WatchdogTimeout);
        }
        ASSERT_TRUE(Eventually([&] { return completions.load() > 0; }));
        try {
            EncryptorFactory::EndCheckEncryption(result);
            ADD_FAILURE() << "the check succeeded";
        } catch (const std::exception& e) {
            EXPECT_NE(std::find(c.failures.begin(), c.failures.end(), e.what()), c.failures.end()) << e.what();
        }
        EXPECT_EQ(id->Encryptor(), nullptr);
        // Lets the loop finish what is still queued, so a late watchdog has had its chance to
        // complete the check again before the count is taken.
        loop.Drain();
        EXPECT_EQ(completions.load(), 1);
        // Detaches the factory before the loop and clock of this round are destroyed.
        EncryptorFactory::SetWatchdogLoop(nullptr);
    }
}

}  // namespace
