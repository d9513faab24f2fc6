// Peer exchange: what one connected peer is told of the torrent's new peers, tick by tick, and
// what the modes take from a peer's exchange messages. The peers are fakes with their send queues
// held; the manager's repeating timeout is captured, so the test runs its ticks by hand.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/modes/tests/ModeTestSupport.h"
#include "engine/client/PeerExchangeView.h"
#include "engine/core/peers/Peer.h"
#include "engine/peer/PeerExchangeManager.h"
#include "engine/peer/messages/LibtorrentMessages.h"

using namespace ModeTest;
using Zelvano::EncryptionTypes;
using Zelvano::Client::DownloadMode;
using Zelvano::Client::IPeerExchangeView;
using Zelvano::Client::Peer;
using Zelvano::Client::PeerExchangeManager;
using Zelvano::Client::PeerExchangeView;
using Zelvano::Client::Messages::Libtorrent::ExtensionSupport;
using Zelvano::Client::Messages::Libtorrent::ExtensionSupports;
using Zelvano::Client::Messages::Libtorrent::PeerExchangeMessage;
using Bytes = std::vector<uint8_t>;

namespace {

// The engine's own view, except that the repeating timeout is handed to the test.
class CapturedTimeout final : public IPeerExchangeView {
public:
    // The slot is held by reference, so the test's own variable receives the task and has to
    // outlive this view.
    CapturedTimeout(std::unique_ptr<IPeerExchangeView> inner, TimeoutTask& slot) : inner_(std::move(inner)), slot_(slot) {}

    bool PeerAlive() const override { return inner_->PeerAlive(); }
    uint64_t AddPeerFound(PeerFoundHandler handler) override { return inner_->AddPeerFound(std::move(handler)); }
    void RemovePeerFound(uint64_t token) override { inner_->RemovePeerFound(token); }
    bool EnablePeerExchange() const override { return inner_->EnablePeerExchange(); }
    bool IsPrivate() const override { return inner_->IsPrivate(); }
    uint8_t PeerExchangeId() const override { return inner_->PeerExchangeId(); }
    void Enqueue(std::shared_ptr<Zelvano::Client::Messages::PeerMessage> message) override {
        inner_->Enqueue(std::move(message));
    }
    std::chrono::milliseconds Interval() const override { return inner_->Interval(); }
    // The interval is dropped and nothing is scheduled. A later manager given the same slot
    // replaces the earlier task, so the slot holds the last one queued.
    void QueueTimeout(std::chrono::milliseconds, TimeoutTask task) override { slot_ = std::move(task); }

private:
    std::unique_ptr<IPeerExchangeView> inner_;
    TimeoutTask& slot_;
};

// The encryption types and the seeder mark are what the exchange's flag byte is built from, so
// tests set them here.
std::shared_ptr<Peer> MakePeer(const std::string& uri, EncryptionTypes encryption = EncryptionTypes::PlainText,
                               bool seeder = false) {
    auto peer = std::make_shared<Peer>(Bytes{}, Zelvano::Client::Uri(uri), encryption);
    peer->SetIsSeeder(seeder);
    return peer;
}

// Builds the expected contents of an address list: the compact forms end to end, in the order
// given and with no separators.
Bytes Join(const std::vector<std::shared_ptr<Peer>>& peers) {
    Bytes out;
    for (const auto& peer : peers) {
        const auto compact = peer->CompactPeer();
        out.insert(out.end(), compact.begin(), compact.end());
    }
    return out;
}

// Copies a message's bytes into a vector, so that gtest can compare them with Join's result and
// print both.
Bytes Of(PeerExchangeMessage::Bytes bytes) { return {bytes.begin(), bytes.end()}; }

class PeerExchange : public ModeFixture {
protected:
    static constexpr uint8_t PexId = 7;

    // Every test starts with a torrent in download mode and one connected peer that has announced
    // an id for "ut_pex". Without that id a tick sends the peer nothing.
    void SetUp() override {
        manager = AddTorrent(Layout(21, 4));
        SetMode<DownloadMode>(*manager);
        peer = Connect(*manager, 1);
        OnLoop([&] { peer->SetExtensionSupports(ExtensionSupports(std::vector{ExtensionSupport("ut_pex", PexId)})); });
    }

    // A manager for the peer whose ticks the test runs.
    std::shared_ptr<PeerExchangeManager> Make(const PeerPtr& id, const std::shared_ptr<TorrentManager>& torrent) {
        // The view and the manager are built on the loop. The one-minute interval has no effect on
        // the tests, because the captured timeout ignores it.
        return OnLoop([&] {
            return PeerExchangeManager::Create(std::make_unique<CapturedTimeout>(
                std::make_unique<PeerExchangeView>(id, torrent, std::chrono::minutes(1)), tick));
        });
    }
    // One run of the repeating timeout; its answer asks for another.
    bool Tick() {
        // An EXPECT is used because gtest's ASSERT macros work only in functions that return void.
        EXPECT_TRUE(tick);
        return OnLoop([&] { return tick(); });
    }
    void Found(const std::vector<std::shared_ptr<Peer>>& peers) {
        // Goes through the torrent itself, so the exchange hears of the peers by its PeerFound
        // handler, and peers already known are filtered out first.
        OnLoop([&] { manager->AddPeersCore(peers); });
    }
    // The exchange messages in the peer's queue, head first.
    std::vector<std::shared_ptr<PeerExchangeMessage>> Sent(const PeerPtr& id) {
        // Dequeuing empties the queue, so each call returns what was queued since the last one. A
        // message of another type in the queue fails the test.
        return OnLoop([&] {
            std::vector<std::shared_ptr<PeerExchangeMessage>> out;
            while (id->QueueLength() > 0) {
                auto message = std::dynamic_pointer_cast<PeerExchangeMessage>(id->Dequeue());
                EXPECT_NE(message, nullptr);
                if (message) {
                    out.push_back(std::move(message));
                }
            }
            return out;
        });
    }

    std::shared_ptr<TorrentManager> manager;
    PeerPtr peer;
    IPeerExchangeView::TimeoutTask tick;
};

std::vector<std::shared_ptr<Peer>> Numbered(int count, int first = 0) {
    std::vector<std::shared_ptr<Peer>> peers;
    for (int i = first; i < first + count; ++i) {
        peers.push_back(MakePeer("tcp://10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + ":" +
                                 std::to_string(6000 + i)));
    }
    return peers;
}

// The caller keeps from + count within the list. A start equal to the size with a count of 0 is
// allowed and gives an empty list.
std::vector<std::shared_ptr<Peer>> Slice(const std::vector<std::shared_ptr<Peer>>& peers, size_t from, size_t count) {
    return {peers.begin() + static_cast<std::ptrdiff_t>(from), peers.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

}  // namespace

TEST_F(PeerExchange, NewPeersGoOutFiftyATickInTheOrderFound) {
    const auto exchange = Make(peer, manager);
    const auto peers = Numbered(120);
    Found(peers);
    // 120 peers leave as 50, 50 and 20. The fourth tick has nothing left to tell and still sends
    // one message, with empty lists.
    for (const auto& [from, count] : std::vector<std::pair<size_t, size_t>>{{0, 50}, {50, 50}, {100, 20}, {120, 0}}) {
        SCOPED_TRACE(from);
        EXPECT_TRUE(Tick());
        const auto sent = Sent(peer);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]->ExtensionId(), PexId);
        EXPECT_EQ(Of(sent[0]->Added()), Join(Slice(peers, from, count)));
        // There is one flag byte for each address, and it is 0 for a peer that takes plain text
        // only and is no seeder.
        EXPECT_EQ(Of(sent[0]->AddedDotF()), Bytes(count, 0));
        EXPECT_TRUE(sent[0]->Added6().empty());
        EXPECT_TRUE(sent[0]->Dropped().empty());
        EXPECT_TRUE(sent[0]->Dropped6().empty());
    }
    // A peer the torrent already knows is not found again.
    Found(Slice(peers, 0, 1));
    Tick();
    EXPECT_TRUE(Sent(peer).at(0)->Added().empty());
}

TEST_F(PeerExchange, EachFamilyHasItsListAndItsFlags) {
    const auto exchange = Make(peer, manager);
    // The families are interleaved on purpose: each list must keep the order found within its own
    // family, and the flags must follow their peers into the right list.
    const std::vector<std::shared_ptr<Peer>> peers = {
        MakePeer("tcp://10.2.0.1:6001", EncryptionTypes::PlainText, false),
        MakePeer("tcp://[2001:db8::1]:6002", EncryptionTypes::All, true),
        MakePeer("tcp://10.2.0.3:6003", EncryptionTypes::RC4Header, false),
        MakePeer("tcp://[2001:db8::4]:6004", EncryptionTypes::PlainText, true),
        MakePeer("tcp://10.2.0.5:6005", EncryptionTypes::RC4Full | EncryptionTypes::PlainText, true),
    };
    Found(peers);
    Tick();
    const auto sent = Sent(peer);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Of(sent[0]->Added()), Join({peers[0], peers[2], peers[4]}));
    // An encrypting peer adds 1 and a seeder adds 2: the plain peer gives 0, the RC4Header one 1,
    // and the seeder that also takes RC4Full gives 1 + 2 = 3.
    EXPECT_EQ(Of(sent[0]->AddedDotF()), (Bytes{0, 1, 3}));
    EXPECT_EQ(Of(sent[0]->Added6()), Join({peers[1], peers[3]}));
    // The seeder with all encryption types gives 3, the plain text seeder 2.
    EXPECT_EQ(Of(sent[0]->Added6DotF()), (Bytes{3, 2}));
    // Two IPv6 entries of 16 address bytes and 2 port bytes each make 2 * 18 = 36.
    EXPECT_EQ(sent[0]->Added6().size(), 36u);
}

TEST_F(PeerExchange, WithExchangeOffThePeersWaitAndTheOldestGoFirst) {
    const auto exchange = Make(peer, manager);
    manager->SettingsPtr()->SetEnablePeerExchange(false);
    // Five more than the waiting list can hold, so that the limit is really reached.
    const auto peers = Numbered(PeerExchangeManager::MaxWaitingPeers + 5);
    Found(Slice(peers, 0, 60));
    // The timeout asks for another run although exchange is off, so turning the setting on later
    // takes effect without a new manager.
    EXPECT_TRUE(Tick());
    EXPECT_TRUE(Sent(peer).empty());
    // The waiting list keeps its oldest peers once it is full.
    Found(Slice(peers, 60, peers.size() - 60));
    // The tick made while exchange was off took nothing from the list. The first 60 are therefore
    // still there, and the five newest peers of the second batch are the ones turned away.
    EXPECT_EQ(OnLoop([&] { return exchange->WaitingPeers(); }), PeerExchangeManager::MaxWaitingPeers);
    manager->SettingsPtr()->SetEnablePeerExchange(true);
    EXPECT_TRUE(Tick());
    const auto sent = Sent(peer);
    ASSERT_EQ(sent.size(), 1u);
    // The peers found first, before the list filled up, lead the first message.
    EXPECT_EQ(Of(sent[0]->Added()), Join(Slice(peers, 0, 50)));
    EXPECT_EQ(OnLoop([&] { return exchange->WaitingPeers(); }), PeerExchangeManager::MaxWaitingPeers - 50);
}

TEST_F(PeerExchange, AfterDisposeNothingIsQueuedAndTheTimeoutEnds) {
    const auto exchange = Make(peer, manager);
    Found(Numbered(3));
    OnLoop([&] { exchange->Dispose(); });
    // Numbers 10 to 12 are new to the torrent, so only the removed handler can explain that they
    // are not waiting afterwards.
    Found(Numbered(3, 10));
    // A task queued before Dispose can still run once. Its false answer is what ends the
    // repetition.
    EXPECT_FALSE(Tick());
    EXPECT_TRUE(Sent(peer).empty());
    // The three peers found before Dispose are gone from the list too.
    EXPECT_EQ(OnLoop([&] { return exchange->WaitingPeers(); }), 0u);
    // Calls the tick directly, past the captured task, to show that the disposed state itself
    // holds it back.
    OnLoop([&] { exchange->OnTick(); });
    EXPECT_TRUE(Sent(peer).empty());
    // Dispose has to take its handler off the torrent, or PeerFound would go on calling a finished
    // manager.
    EXPECT_TRUE(OnLoop([&] { return manager->PeerFound.Empty(); }));
}

TEST_F(PeerExchange, AManagerWhosePeerIsGoneDisposesItself) {
    auto other = Connect(*manager, 2);
    const auto exchange = Make(other, manager);
    // Both steps of a disconnect: the peer leaves the connected list and loses its connection,
    // while the record itself lives on.
    OnLoop([&] {
        manager->Peers().ConnectedPeers.Remove(other);
        other->SetConnection(nullptr);
    });
    // Nobody calls Dispose here. The tick finds the peer gone, disposes the manager and ends the
    // timeout.
    EXPECT_FALSE(Tick());
    EXPECT_TRUE(exchange->Disposed());
    // Once the peer record itself is freed, the view holds nothing of it.
    other.reset();
    OnLoop([&] { exchange->OnTick(); });
    EXPECT_TRUE(OnLoop([&] { return manager->PeerFound.Empty(); }));
}

TEST_F(PeerExchange, NoMessageWithoutAnIdForUtPexNorOnAPrivateTorrent) {
    // The peer's later handshake took "ut_pex" back: id 0.
    const auto exchange = Make(peer, manager);
    OnLoop([&] { peer->SetExtensionSupports(ExtensionSupports(std::vector{ExtensionSupport("ut_pex", 0)})); });
    Found(Numbered(2));
    // A missing id only silences the tick. The timeout goes on, since a later handshake may bring
    // an id again.
    EXPECT_TRUE(Tick());
    EXPECT_TRUE(Sent(peer).empty());

    auto layout = Layout(22, 2);
    layout.isPrivate = true;
    auto secret = AddTorrent(layout);
    SetMode<DownloadMode>(*secret);
    auto member = Connect(*secret, 3);
    // This peer does have an id, so the torrent being private is the only reason left for the
    // silence.
    OnLoop([&] { member->SetExtensionSupports(ExtensionSupports(std::vector{ExtensionSupport("ut_pex", PexId)})); });
    const auto secretExchange = Make(member, secret);
    // The second Make replaced the captured task, so this runs the private torrent's manager and
    // not the first one.
    EXPECT_TRUE(Tick());
    EXPECT_TRUE(Sent(member).empty());
}

TEST_F(PeerExchange, ReceivingDropsPortZeroAndTakesFiftyAMessage) {
    // No flag bytes are set, so the addresses have to be taken without them.
    auto message = [](const Bytes& added, const Bytes& added6) {
        auto m = std::make_shared<PeerExchangeMessage>();
        m->SetAdded(added);
        m->SetAdded6(added6);
        return m;
    };
    auto available = [&] { return OnLoop([&] { return manager->Peers().Available(); }); };
    Send(*manager, peer,
         message({10, 3, 0, 1, 0x1a, 0xe1, 10, 3, 0, 2, 0, 0, 10, 3, 0, 3, 0x1a, 0xe2},
                 Join({MakePeer("tcp://[2001:db8::9]:0"), MakePeer("tcp://[2001:db8::a]:6881")})));
    EXPECT_EQ(available(), 3);

    // 40 in "added" and 20 in "added6": all of "added", then the first 10 of "added6".
    const auto v4 = Numbered(40, 100);
    std::vector<std::shared_ptr<Peer>> v6;
    for (int i = 0; i < 20; ++i) {
        // The decimal number is read as a hexadecimal group, so 10 becomes 0x10, but the 20
        // addresses remain distinct.
        v6.push_back(MakePeer("tcp://[2001:db8::1:" + std::to_string(i + 1) + "]:" + std::to_string(7000 + i)));
    }
    Send(*manager, peer, message(Join(v4), Join(v6)));
    // The 3 peers from before, 40 from "added" and 10 from "added6".
    EXPECT_EQ(available(), 53);
    // Checks both sides of the cut: v6[9] is the 50th address of the message, v6[10] the 51st.
    for (const auto& [record, known] : std::vector<std::pair<std::shared_ptr<Peer>, bool>>{
             {v4.front(), true}, {v4.back(), true}, {v6[9], true}, {v6[10], false}}) {
        const auto& wanted = record;  // clang 14 cannot capture a structured binding
        EXPECT_EQ(OnLoop([&] { return manager->Peers().Contains(*wanted); }), known) << record->ToString();
    }
}
