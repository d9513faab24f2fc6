/*
 * Checks the per-connection peer record and the manager that sorts peers into lists. A fake
 * torrent stands between record and sender: it counts the requests to process the queue and the
 * waits on the loop, and a test can plug in callbacks to drain the queue or to run the loop's work
 * itself. A flag on the record marks a queue already being processed, so a sender has to clear it
 * after draining or later messages won't start it again. Time comes from a manual clock where it
 * matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/peer/PeerId.h"
#include "engine/client/peers/PeerManager.h"
#include "engine/client/peers/tests/PeerTestSupport.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/peer/messages/FastPeerMessages.h"
#include "engine/peer/messages/StandardMessages.h"

using namespace Zelvano::Client;
using namespace Zelvano::Client::Messages::Standard;
using PeerTest::FakeConnection;
using PeerTest::FakeTorrent;
using PeerTest::MakePeer;
using PeerTest::MakeTorrent;

namespace {

// Empties the queue while listing it, so a test that calls this goes on with an empty one. It
// leaves the processing flag as it was.
std::vector<std::string> Queue(PeerId& id) {
    std::vector<std::string> out;
    while (id.QueueLength() > 0) {
        out.push_back(id.Dequeue()->ToString());
    }
    return out;
}

}  // namespace

TEST(PeerIds, StartChokedAndUninterestedWithTheDefaults) {
    Rivulo::Platform::ManualClock clock;
    FakeTorrent torrent;
    // The clock is passed in so that the starting timestamps can be compared exactly below.
    PeerId id(MakePeer("tcp://127.0.0.1:6881"), &torrent, clock);
    EXPECT_TRUE(id.AmChoking());
    EXPECT_TRUE(id.IsChoking());
    EXPECT_FALSE(id.AmInterested());
    EXPECT_FALSE(id.IsInterested());
    EXPECT_EQ(id.MaxPendingRequests(), 2);
    EXPECT_EQ(id.MaxSupportedPendingRequests(), 50);
    EXPECT_EQ(id.QueueLength(), 0);
    EXPECT_FALSE(id.ProcessingQueue());
    EXPECT_EQ(id.LastMessageReceived(), clock.Now());
    EXPECT_EQ(id.LastMessageSent(), clock.Now());
    EXPECT_EQ(id.LastBlockReceived(), clock.Now());
    // Having no value means never unchoked, which differs from any point in time, however early.
    EXPECT_FALSE(id.LastUnchoked().has_value());
    EXPECT_TRUE(id.ExtensionSupports().empty());
    EXPECT_TRUE(id.AmAllowedFastPieces().empty());
    EXPECT_TRUE(id.IsAllowedFastPieces().empty());
    EXPECT_TRUE(id.SuggestedPieces().empty());
    EXPECT_EQ(id.HaveMessagesReceived(), 0);
    EXPECT_FALSE(id.IsConnected());
    EXPECT_EQ(id.ClientApp().Client(), Zelvano::Common::Client::Unknown);
    EXPECT_EQ(id.ToString(), "tcp://127.0.0.1:6881");
    // A record can exist without a torrent but not without a peer.
    EXPECT_THROW(PeerId(nullptr, &torrent), Zelvano::ArgumentNullException);
}

TEST(PeerIds, TheBitFieldWaitsForTheMetadata) {
    // Stands for a torrent whose metadata hasn't arrived: the piece count is unknown, so no field
    // can be sized yet.
    FakeTorrent magnet;
    PeerId id(MakePeer("tcp://127.0.0.1:6881"), &magnet);
    EXPECT_EQ(id.BitField(), nullptr);
    // Nothing is called on the record here. The field is there at the next read, with one bit for
    // each of the 12 pieces.
    magnet.SetTorrent(MakeTorrent(12));
    ASSERT_NE(id.BitField(), nullptr);
    EXPECT_EQ(id.BitField()->Length(), 12);
    EXPECT_TRUE(id.BitField()->AllFalse());

    // Setting a torrent that knows its metadata replaces the field.
    id.BitField()->Set(3, true);
    FakeTorrent other(MakeTorrent(20));
    id.SetTorrentManager(&other);
    EXPECT_EQ(id.BitField()->Length(), 20);
    EXPECT_TRUE(id.BitField()->AllFalse());
    EXPECT_EQ(id.TorrentManager(), &other);

    // With no torrent there is no piece count either, so the field stays null.
    PeerId orphan(MakePeer("tcp://127.0.0.1:6882"), nullptr);
    EXPECT_EQ(orphan.BitField(), nullptr);
}

TEST(PeerIds, ASeederHasAFullFieldOrIsFlaggedSo) {
    FakeTorrent torrent(MakeTorrent(4));
    PeerId id(MakePeer("tcp://127.0.0.1:6881"), &torrent);
    EXPECT_FALSE(id.IsSeeder());
    // Either sign is enough: the flag on the peer or a field with every bit set.
    id.Peer()->SetIsSeeder(true);
    EXPECT_TRUE(id.IsSeeder());  // an empty field, flagged
    id.Peer()->SetIsSeeder(false);
    id.BitField()->SetAll(true);
    EXPECT_TRUE(id.IsSeeder());  // a full field, not flagged
}

TEST(PeerIds, EnqueueStartsTheQueueOnlyOnce) {
    FakeTorrent torrent;
    PeerId id(MakePeer("tcp://127.0.0.1:6881"), &torrent);
    // No callback is set on the fake, so nothing drains the queue. The first message raises the
    // flag and calls the torrent, and the second finds the flag set and just waits in line.
    id.Enqueue(std::make_shared<InterestedMessage>());
    id.Enqueue(std::make_shared<HaveMessage>(1));
    EXPECT_EQ(torrent.processQueueCalls, 1);
    EXPECT_TRUE(id.ProcessingQueue());
    EXPECT_EQ(id.QueueLength(), 2);

    // EnqueueAt inside the queue inserts without starting anything; at or past the end it enqueues.
    id.EnqueueAt(std::make_shared<ChokeMessage>(), 0);
    // Position 5 lies past the end of a queue of three, so the message is appended. The flag is
    // still set, so the torrent isn't called again.
    id.EnqueueAt(std::make_shared<HaveMessage>(5), 5);
    EXPECT_EQ(torrent.processQueueCalls, 1);
    EXPECT_EQ(Queue(id), (std::vector<std::string>{"ChokeMessage", "InterestedMessage", "HaveMessage  Index 1",
                                                   "HaveMessage  Index 5"}));
    // The listing above drained the queue, and taking from an empty one is an error, so senders
    // check the length first.
    EXPECT_THROW(id.Dequeue(), Zelvano::InvalidOperationException);
    EXPECT_THROW(id.EnqueueAt(std::make_shared<ChokeMessage>(), -1), Zelvano::ArgumentOutOfRangeException);
    EXPECT_THROW(id.Enqueue(nullptr), Zelvano::ArgumentNullException);

    // Once the sender let the queue go, the next message starts it again; on an empty queue
    // EnqueueAt does too.
    id.SetProcessingQueue(false);
    // Position 0 is also the end of an empty queue, so this goes the way of a plain enqueue and
    // calls the torrent a second time.
    id.EnqueueAt(std::make_shared<UnchokeMessage>(), 0);
    EXPECT_EQ(torrent.processQueueCalls, 2);
}

TEST(PeerIds, ProcessQueueSeesTheMessageItWasStartedFor) {
    FakeTorrent torrent;
    PeerId id(MakePeer("tcp://127.0.0.1:6881"), &torrent);
    std::vector<std::string> sent;
    // Drains the queue inside the call that announces it. This works if the message is already
    // queued when the torrent is called.
    torrent.onProcessQueue = [&](PeerId& peer) {
        while (peer.QueueLength() > 0) {
            sent.push_back(peer.Dequeue()->ToString());
        }
        // Clearing the flag here has to last after the callback returns. If the record set it only
        // afterwards, the second message would find it raised and the count would stay at one.
        peer.SetProcessingQueue(false);
    };
    id.Enqueue(std::make_shared<HaveMessage>(1));
    id.Enqueue(std::make_shared<HaveMessage>(2));
    EXPECT_EQ(sent, (std::vector<std::string>{"HaveMessage  Index 1", "HaveMessage  Index 2"}));
    EXPECT_EQ(torrent.processQueueCalls, 2);
}

TEST(PeerIds, WithoutATorrentMessagesWaitInTheQueue) {
    PeerId id(MakePeer("tcp://127.0.0.1:6881"), nullptr);
    // Without a torrent nobody could drain the queue, so the flag stays down and the message is
    // kept.
    id.Enqueue(std::make_shared<ChokeMessage>());
    EXPECT_EQ(id.QueueLength(), 1);
    EXPECT_FALSE(id.ProcessingQueue());
    // Unlike Enqueue, SendMessage needs the torrent to reach the loop, so it throws without one.
    EXPECT_THROW(id.SendMessage(std::make_shared<ChokeMessage>()), Zelvano::InvalidOperationException);
}

TEST(PeerIds, AsyncReadsMoveToTheTailInOrder) {
    FakeTorrent torrent;
    PeerId id(MakePeer("tcp://127.0.0.1:6881"), &torrent);
    id.Enqueue(std::make_shared<ChokeMessage>());
    for (int i = 0; i < 3; ++i) {
        // Pieces wait in this separate list until they are moved to the queue behind what is
        // already there, here the choke message. Moving them must keep the order in which they
        // were read.
        id.PieceReads.push_back(std::make_shared<PieceMessage>(i, 0, 16384));
    }
    id.TryProcessAsyncReads();
    EXPECT_TRUE(id.PieceReads.empty());
    EXPECT_EQ(Queue(id), (std::vector<std::string>{"ChokeMessage", "PieceMessage  Index 0 Offset 0 Length 16384",
                                                   "PieceMessage  Index 1 Offset 0 Length 16384",
                                                   "PieceMessage  Index 2 Offset 0 Length 16384"}));
}

TEST(PeerIds, SendAndCloseRunOnTheLoopWhileConnected) {
    FakeTorrent torrent;
    auto id = std::make_shared<PeerId>(MakePeer("tcp://127.0.0.1:6881"), &torrent);
    auto connection = std::make_shared<FakeConnection>(std::vector<uint8_t>{127, 0, 0, 9});
    id->SetConnection(connection);
    EXPECT_EQ(id->AddressBytes(), (std::vector<uint8_t>{127, 0, 0, 9}));

    id->SendMessage(std::make_shared<HaveMessage>(4));
    EXPECT_EQ(torrent.queueWaits, 1);
    EXPECT_EQ(id->QueueLength(), 1);
    // Null is refused before any work goes to the loop: the wait count goes from 1 to just 2 at
    // the close below.
    EXPECT_THROW(id->SendMessage(nullptr), Zelvano::ArgumentNullException);

    id->CloseConnection();
    EXPECT_EQ(connection->disposals, 1);
    EXPECT_EQ(torrent.queueWaits, 2);

    // Once cleaned up: nothing is queued and nothing is closed.
    id->SetConnection(nullptr);
    id->SendMessage(std::make_shared<HaveMessage>(5));
    id->CloseConnection();
    // The one message left is the one sent before the connection was dropped.
    EXPECT_EQ(id->QueueLength(), 1);
    EXPECT_EQ(connection->disposals, 1);
    EXPECT_TRUE(id->AddressBytes().empty());
}

TEST(PeerIds, WorkHandedToTheLoopKeepsTheRecordAlive) {
    for (const bool close : {false, true}) {
        FakeTorrent torrent;
        auto id = std::make_shared<PeerId>(MakePeer("tcp://127.0.0.1:6881"), &torrent);
        auto connection = std::make_shared<FakeConnection>();
        id->SetConnection(connection);
        // With the flag already raised, sending queues the message without calling the torrent.
        id->SetProcessingQueue(true);
        std::weak_ptr<PeerId> weak = id;
        // Lets the test make the call without owning a reference, since the shared pointer is
        // emptied during it.
        PeerId* raw = id.get();
        // The caller's reference goes before the loop runs the work: the work's own keeps it.
        torrent.loop = [&](const std::function<void()>& work) {
            // Drops the last reference outside the work. If the work held a bare pointer, the
            // record would be destroyed here and then used by the next call.
            id.reset();
            EXPECT_FALSE(weak.expired());
            work();
        };
        if (close) {
            raw->CloseConnection();
            EXPECT_EQ(connection->disposals, 1);
        } else {
            raw->SendMessage(std::make_shared<HaveMessage>(1));
        }
        // The work's reference must end with the call as well, or the record would stay alive for
        // no reason.
        EXPECT_TRUE(weak.expired());
    }
}

TEST(PeerIds, TheMonitorMeasuresOnThePeersClock) {
    Rivulo::Platform::ManualClock clock;
    FakeTorrent torrent;
    PeerId id(MakePeer("tcp://127.0.0.1:6881"), &torrent, clock);
    // The early tick must not lose these bytes: two seconds later all 32768 of them count, which
    // gives 16384 a second.
    id.Monitor().BytesReceived(32768, Zelvano::Client::TransferType::Data);
    id.Monitor().Tick();
    EXPECT_EQ(id.Monitor().DownloadSpeed(), 0);  // no time has passed on that clock
    clock.Advance(std::chrono::seconds(2));
    id.Monitor().Tick();
    EXPECT_EQ(id.Monitor().DownloadSpeed(), 16384);
    EXPECT_EQ(id.InvalidRequests(), 0);
}

TEST(PeerIds, EqualityAndHashFollowThePeerRecord) {
    FakeTorrent torrent;
    // The peers a and b share host and peer id, and an incoming connection shows another port, so
    // the port must count neither in equality nor in the hash. A different id or a different host
    // makes another peer.
    PeerId a(MakePeer("tcp://10.0.0.1:6881", "-RV1000-aaaaaaaaaaaa"), &torrent);
    PeerId b(MakePeer("tcp://10.0.0.1:51413", "-RV1000-aaaaaaaaaaaa"), &torrent);  // incoming, another port
    PeerId c(MakePeer("tcp://10.0.0.1:6881", "-RV1000-bbbbbbbbbbbb"), &torrent);
    PeerId d(MakePeer("tcp://10.0.0.2:6881", "-RV1000-aaaaaaaaaaaa"), &torrent);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.GetHashCode(), b.GetHashCode());
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == d);
    EXPECT_THROW(a.SetPeer(nullptr), Zelvano::ArgumentNullException);
}

TEST(PeerManagers, AllPeersSkipsTheConnectionsAndConnectsInProgress) {
    PeerManager peers;
    peers.AvailablePeers.Add(MakePeer("tcp://10.0.0.1:1"));
    peers.AvailablePeers.Add(MakePeer("tcp://10.0.0.1:2"));
    peers.ActivePeers.Add(MakePeer("tcp://10.0.0.2:1"));
    peers.BannedPeers.Add(MakePeer("tcp://10.0.0.3:1"));
    peers.BusyPeers.Add(MakePeer("tcp://10.0.0.4:1"));
    peers.ConnectingToPeers.Add(MakePeer("tcp://10.0.0.5:1"));
    FakeTorrent torrent;
    peers.ConnectedPeers.Add(std::make_shared<PeerId>(MakePeer("tcp://10.0.0.6:1"), &torrent));

    std::vector<std::string> all;
    for (const auto& peer : peers.AllPeers()) {
        all.push_back(peer->ToString());
    }
    EXPECT_EQ(all, (std::vector<std::string>{"tcp://10.0.0.1:1", "tcp://10.0.0.1:2", "tcp://10.0.0.2:1",
                                             "tcp://10.0.0.3:1", "tcp://10.0.0.4:1"}));
    EXPECT_EQ(peers.Available(), 2);
    EXPECT_TRUE(peers.Contains(*MakePeer("tcp://10.0.0.4:1")));
    EXPECT_FALSE(peers.Contains(*MakePeer("tcp://10.0.0.5:1")));
    // The host is known with ports 1 and 2 but not 3. For these peers, made without a peer id, the
    // port does tell them apart.
    EXPECT_FALSE(peers.Contains(*MakePeer("tcp://10.0.0.1:3")));

    peers.ClearAll();
    EXPECT_TRUE(peers.AllPeers().empty());
    // Clearing leaves these two lists alone, so connections that are open or being opened stay
    // tracked.
    EXPECT_EQ(peers.ConnectingToPeers.Count(), 1);
    EXPECT_EQ(peers.ConnectedPeers.Count(), 1);
}
