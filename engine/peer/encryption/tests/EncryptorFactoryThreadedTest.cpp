// The encryptor factory's plain-text paths: outgoing connections get plain text when it is
// allowed, incoming ones hand back a plain handshake as initial data, and anything else fails
// the check.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/client/ClientEngine.h"
#include "engine/core/EngineSettings.h"
#include "engine/client/Listener.h"
#include "engine/peer/IPeerTorrent.h"
#include "engine/peer/PeerId.h"
#include "engine/client/tests/ConnectionTestSupport.h"
#include "engine/client/tests/EngineTestSupport.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/peer/connections/TCPConnection.h"
#include "engine/peer/encryption/EncryptorFactory.h"
#include "engine/peer/encryption/PlainTextEncryption.h"

namespace {

using ConnectionTest::Bytes;
using ConnectionTest::RawPeer;
using EngineTest::Eventually;
using Zelvano::EncryptionTypes;
using Zelvano::Client::PeerId;
using Zelvano::Client::Encryption::EncryptionException;
using Zelvano::Client::Encryption::EncryptorFactory;
using Zelvano::Client::Encryption::PlainTextEncryption;

class SettingsOnly final : public Zelvano::Client::IPeerTorrent {
public:
    std::shared_ptr<const Zelvano::Common::Torrent> Torrent() const override { return nullptr; }
    const Zelvano::Client::EngineSettings& EngineSettings() const override { return settings; }
    void HandleMessage(PeerId&, Zelvano::Client::Messages::PeerMessage&) override {}
    void ProcessQueue(PeerId&) override {}
    void QueueWait(const std::function<void()>& work) override { work(); }

    Zelvano::Client::EngineSettings settings;
};

// Runs a check and waits for its callback.
struct Check {
    std::shared_ptr<Zelvano::Common::IAsyncResult> result;
    std::atomic<bool> done{false};

    void Begin(const std::shared_ptr<PeerId>& id, int32_t bytes) {
        result = EncryptorFactory::BeginCheckEncryption(
            id, bytes, [this](const std::shared_ptr<Zelvano::Common::IAsyncResult>&) { done = true; }, id);
    }
    bool Wait() { return Eventually([this] { return done.load(); }); }
};

std::shared_ptr<PeerId> Outgoing(SettingsOnly& torrent, EncryptionTypes peerFlags) {
    const Zelvano::Client::Uri uri("tcp://127.0.0.1:9");
    auto id = std::make_shared<PeerId>(std::make_shared<Zelvano::Client::Peer>(std::vector<uint8_t>(), uri, peerFlags),
                                       &torrent);
    id->SetConnection(std::make_shared<Zelvano::Client::Connections::TCPConnection>(uri));
    return id;
}

TEST(EncryptorFactoryTest, OutgoingConnectionsArePlainWhenThatIsAllowed) {
    struct Case {
        EncryptionTypes engine;
        EncryptionTypes peer;
        bool plain;
    };
    const Case cases[] = {
        {EncryptionTypes::All, EncryptionTypes::All, true},
        {EncryptionTypes::PlainText, EncryptionTypes::All, true},
        {EncryptionTypes::RC4Full, EncryptionTypes::All, false},
        {EncryptionTypes::All, EncryptionTypes::RC4Header | EncryptionTypes::RC4Full, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.engine) * 10 + static_cast<int>(c.peer));
        SettingsOnly torrent;
        torrent.settings.SetAllowedEncryption(c.engine);
        auto id = Outgoing(torrent, c.peer);
        Check check;
        check.Begin(id, 0);
        // Decided at once, on this thread.
        EXPECT_TRUE(check.done);
        if (c.plain) {
            EXPECT_FALSE(EncryptorFactory::EndCheckEncryption(check.result).has_value());
            EXPECT_NE(dynamic_cast<PlainTextEncryption*>(id->Encryptor().get()), nullptr);
            EXPECT_NE(dynamic_cast<PlainTextEncryption*>(id->Decryptor().get()), nullptr);
        } else {
            EXPECT_THROW(EncryptorFactory::EndCheckEncryption(check.result), EncryptionException);
            EXPECT_EQ(id->Encryptor(), nullptr);
        }
    }
}

TEST(EncryptorFactoryTest, AForeignResultIsRefused) {
    auto foreign = std::make_shared<Zelvano::Common::AsyncResult>(nullptr, std::any());
    try {
        EncryptorFactory::EndCheckEncryption(foreign);
        FAIL();
    } catch (const Zelvano::ArgumentException& e) {
        EXPECT_STREQ(e.what(), "Invalid async result");
    }
    EXPECT_THROW(EncryptorFactory::BeginCheckEncryption(nullptr, 0, nullptr, {}), Zelvano::ArgumentNullException);
}

// An incoming connection from a raw peer, through a real listener.
class IncomingCheck : public ::testing::Test {
protected:
    void SetUp() override {
        listener_ = std::make_shared<Zelvano::Client::SocketListener>(Zelvano::Client::EndPoint("127.0.0.1", 0));
        token_ = listener_->ConnectionReceived.Add(
            [this](Zelvano::Client::PeerListener&, const Zelvano::Client::NewConnectionEventArgs& e) {
                std::lock_guard lock(mutex_);
                delivered_.push_back(std::make_shared<Zelvano::Client::NewConnectionEventArgs>(e));
            });
        listener_->Start();
        ASSERT_EQ(listener_->Status(), Zelvano::Common::ListenerStatus::Listening);
    }
    void TearDown() override {
        listener_->ConnectionReceived.Remove(token_);
        listener_->Stop();
        std::lock_guard lock(mutex_);
        for (const auto& e : delivered_) {
            e->Connection()->Dispose();
        }
    }

    // Connects, sends the bytes (and closes when asked), and runs the check on the accepted side.
    std::optional<std::vector<uint8_t>> Run(const Bytes& bytes, bool close, EncryptionTypes peerFlags,
                                            std::string* failure) {
        auto raw = RawPeer::Connect("127.0.0.1", static_cast<uint16_t>(listener_->Endpoint().Port()));
        EXPECT_TRUE(raw);
        std::shared_ptr<Zelvano::Client::NewConnectionEventArgs> e;
        EXPECT_TRUE(Eventually([&] {
            std::lock_guard lock(mutex_);
            if (delivered_.size() > used_) {
                e = delivered_[used_++];
            }
            return e != nullptr;
        }));
        e->Peer()->SetEncryption(peerFlags);
        auto id = std::make_shared<PeerId>(e->Peer(), nullptr);
        id->SetConnection(e->Connection());
        Check check;
        check.Begin(id, 68);
        raw->Send(bytes);
        if (close) {
            raw->Close();
        }
        EXPECT_TRUE(check.Wait());
        try {
            auto initial = EncryptorFactory::EndCheckEncryption(check.result);
            EXPECT_NE(id->Encryptor(), nullptr);
            return initial;
        } catch (const EncryptionException& failed) {
            *failure = failed.what();
            EXPECT_EQ(id->Encryptor(), nullptr);
            return std::nullopt;
        }
    }

    std::shared_ptr<Zelvano::Client::SocketListener> listener_;
    uint64_t token_ = 0;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Zelvano::Client::NewConnectionEventArgs>> delivered_;
    size_t used_ = 0;
};

TEST_F(IncomingCheck, APlainHandshakeIsHandedBackAsInitialData) {
    const Zelvano::InfoHash hash{std::span<const uint8_t>(std::vector<uint8_t>(20, 7))};
    const auto handshake = ConnectionTest::Handshake(hash, "-RT0001-abcdefghijkl");
    std::string failure;
    // Whatever the peer record allows: the caller decides.
    for (const auto flags : {EncryptionTypes::All, EncryptionTypes::RC4Full}) {
        const auto initial = Run(handshake, false, flags, &failure);
        ASSERT_TRUE(initial.has_value()) << failure;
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
    const std::vector<Case> cases = {
        {"key exchange", Bytes(68, 0x3c), false, EncryptionTypes::All, "Encrypted handshakes are not supported"},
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

}  // namespace
