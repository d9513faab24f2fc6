#include <gtest/gtest.h>

#include <chrono>

#include "engine/client/pickers/PickerChains.h"
#include "engine/client/pickers/PieceManager.h"
#include "engine/client/pickers/StandardPicker.h"
#include "engine/client/pickers/tests/PickerTestSupport.h"
#include "engine/metainfo/Exceptions.h"

using namespace PickerTest;
using namespace std::chrono_literals;

namespace {

constexpr int kPieces = 10;
constexpr int kPieceLength = 65536;  // four blocks a piece

class PieceManagers : public ::testing::Test {
protected:
    PieceManagers()
        : torrent(std::make_shared<FakeTorrent>(kPieceLength, int64_t{kPieces} * kPieceLength)),
          manager(std::make_unique<PieceManager>(*torrent)),
          bitfield(std::make_shared<BitField>(kPieces)),
          files{File("a", 0, kPieces - 1)} {}

    PickerChains::Layout Layout() {
        PickerChains::Layout layout;
        layout.PieceLength = kPieceLength;
        layout.TorrentSize = int64_t{kPieces} * kPieceLength;
        layout.Clock = &torrent->clock;
        layout.Seed = 42;
        layout.SetIsInEndGame = [this](bool value) { inEndGame = value; };
        return layout;
    }

    void InstallStandard() { manager->ChangePicker(PickerChains::CreateStandardPicker(Layout()), bitfield, files); }

    std::shared_ptr<PeerId> Connect(int port) {
        auto peer = MakePeer(port, kPieces, torrent->clock);
        peer->BitField()->SetAll(true);
        torrent->peers.Add(peer);
        return peer;
    }

    // Requests waiting in the peer's queue as (piece, offset).
    static std::vector<std::pair<int, int>> Asked(PeerId& peer) {
        std::vector<std::pair<int, int>> out;
        while (peer.QueueLength() > 0) {
            auto message = peer.Dequeue();
            std::vector<std::shared_ptr<Messages::PeerMessage>> all{message};
            if (auto bundle = std::dynamic_pointer_cast<Messages::MessageBundle>(message)) {
                all = bundle->Messages();
            }
            for (const auto& m : all) {
                if (auto request = std::dynamic_pointer_cast<Messages::Standard::RequestMessage>(m)) {
                    out.emplace_back(request->PieceIndex(), request->StartOffset());
                }
            }
        }
        return out;
    }

    // The peer answers each of its requests.
    void Answer(PeerId& peer, const std::vector<std::pair<int, int>>& asked) {
        for (auto [piece, offset] : asked) {
            auto message = PieceData(piece, offset);
            manager->PieceDataReceived(peer, message);
        }
    }

    // Requests and answers until a piece has all its blocks; returns that piece.
    int Download(PeerId& peer) {
        for (int round = 0; round < 8; ++round) {
            manager->AddPieceRequests(peer);
            Answer(peer, Asked(peer));
            for (int i = 0; i < kPieces; ++i) {
                if (manager->UnhashedPieces()->Get(i)) {
                    return i;
                }
            }
        }
        ADD_FAILURE() << "no piece completed";
        return -1;
    }

    std::shared_ptr<FakeTorrent> torrent;
    std::unique_ptr<PieceManager> manager;
    std::shared_ptr<BitField> bitfield;
    TorrentFiles files;
    bool inEndGame = false;
};

}  // namespace

TEST_F(PieceManagers, WithoutMetadataEveryCallIsSafeAndDoesNothing) {
    torrent->metadata = false;
    auto peer = Connect(1);
    peer->SetBitField(nullptr);
    manager->AddPieceRequests(*peer);  // an unchoke in metadata mode
    EXPECT_EQ(peer->QueueLength(), 0);
    EXPECT_FALSE(manager->IsInteresting(*peer));
    auto message = PieceData(0, 0);
    manager->PieceDataReceived(*peer, message);
    EXPECT_FALSE(message.Data().IsEmpty());  // not taken
    EXPECT_TRUE(torrent->writes.empty());
    EXPECT_TRUE(torrent->closed.empty());

    // Even with metadata, the null picker the manager starts with answers nothing.
    torrent->metadata = true;
    auto other = Connect(2);
    other->BitField()->Set(0, false);
    manager->AddPieceRequests(*other);
    EXPECT_EQ(other->QueueLength(), 0);
    EXPECT_FALSE(manager->IsInteresting(*other));
    EXPECT_EQ(manager->CurrentRequestCount(), 0);
}

TEST_F(PieceManagers, RequestsFillThePeersQueueUpToItsLimit) {
    InstallStandard();
    auto peer = Connect(1);
    manager->AddPieceRequests(*peer);
    auto asked = Asked(*peer);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].first, asked[1].first);  // the second continues the first's piece
    EXPECT_EQ(peer->AmRequestingPiecesCount(), 2);
    manager->AddPieceRequests(*peer);
    EXPECT_EQ(peer->QueueLength(), 0);  // at its limit
    EXPECT_EQ(manager->CurrentRequestCount(), 2);

    // One answer, then a choke: a peer without the fast extension gets nothing more...
    Answer(*peer, {asked[0]});
    peer->SetIsChoking(true);
    manager->AddPieceRequests(*peer);
    EXPECT_EQ(peer->QueueLength(), 0);
    // ...one with it and no allowed-fast pieces only the rest of its own piece.
    peer->SetSupportsFastPeer(true);
    manager->AddPieceRequests(*peer);
    EXPECT_EQ(Asked(*peer), (std::vector<std::pair<int, int>>{{asked[0].first, 32768}}));

    // Allowed-fast pieces are asked for while choked.
    auto fast = Connect(2);
    fast->SetIsChoking(true);
    fast->SetSupportsFastPeer(true);
    fast->SetIsAllowedFastPieces({7});
    manager->AddPieceRequests(*fast);
    EXPECT_EQ(Asked(*fast), (std::vector<std::pair<int, int>>{{7, 0}, {7, 16384}}));
}

TEST_F(PieceManagers, AWebSeedAsksForWholePieces) {
    InstallStandard();
    auto seed = Connect(1);
    seed->SetMaxPendingRequests(500);
    torrent->webSeed = seed.get();
    manager->AddPieceRequests(*seed);
    // 2 MiB / 64 KiB = 32 pieces of 4 blocks per pick; the torrent has only 10.
    ASSERT_EQ(seed->QueueLength(), 1);
    EXPECT_EQ(Asked(*seed).size(), 40u);
}

TEST_F(PieceManagers, ACompletePieceIsWrittenCheckedAndAnnounced) {
    InstallStandard();
    auto peer = Connect(1);
    peer->SetMaxPendingRequests(4);
    manager->AddPieceRequests(*peer);
    auto asked = Asked(*peer);
    ASSERT_EQ(asked.size(), 4u);
    const int piece = asked[0].first;
    torrent->clock.Advance(5s);
    Answer(*peer, asked);
    EXPECT_EQ(peer->LastBlockReceived(), torrent->clock.Now());
    EXPECT_TRUE(manager->UnhashedPieces()->Get(piece));
    ASSERT_EQ(torrent->writes.size(), 4u);
    EXPECT_EQ(torrent->writes[1].Offset, int64_t{piece} * kPieceLength + 16384);
    EXPECT_EQ(torrent->writes[1].Data, std::vector<uint8_t>(16384, 0xAB));
    // Blocks of the piece before its last may wait for the rest of it on the disk; the last may not.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(torrent->writes[i].CanWait, i < 3) << i;
    }

    torrent->FinishWrite();
    torrent->FinishWrite();
    torrent->FinishWrite();
    EXPECT_TRUE(torrent->hashes.empty());  // not before every block is written
    torrent->FinishWrite();
    ASSERT_EQ(torrent->hashes.size(), 1u);
    EXPECT_EQ(torrent->hashes[0].Piece, piece);

    torrent->FinishHash(FakeTorrent::GoodHash(piece));
    EXPECT_TRUE(bitfield->Get(piece));
    EXPECT_FALSE(manager->UnhashedPieces()->Get(piece));
    EXPECT_EQ(torrent->hashed, (std::vector<std::pair<int32_t, bool>>{{piece, true}}));
    EXPECT_EQ(torrent->finished, (std::vector<int32_t>{piece}));
    EXPECT_EQ(peer->Peer()->TotalHashFails(), 0);

    // The piece is not asked for again.
    manager->AddPieceRequests(*peer);
    for (auto [index, offset] : Asked(*peer)) {
        EXPECT_NE(index, piece);
    }
}

TEST_F(PieceManagers, BadBlocksAreRefusedWithoutHarm) {
    InstallStandard();
    auto peer = Connect(1);
    auto other = Connect(2);
    manager->AddPieceRequests(*peer);
    auto asked = Asked(*peer);
    const int piece = asked[0].first;

    auto fromOther = PieceData(piece, 0);
    manager->PieceDataReceived(*other, fromOther);  // the wrong peer
    auto shortBlock = PieceData(piece, 0, 1000);
    manager->PieceDataReceived(*peer, shortBlock);  // the wrong length
    Zelvano::Client::Messages::Standard::PieceMessage empty(piece, 0, 16384);
    manager->PieceDataReceived(*peer, empty);  // claims more data than it carries
    EXPECT_FALSE(fromOther.Data().IsEmpty());
    EXPECT_TRUE(torrent->writes.empty());
    EXPECT_EQ(peer->AmRequestingPiecesCount(), 2);

    auto good = PieceData(piece, 0);
    manager->PieceDataReceived(*peer, good);
    EXPECT_TRUE(good.Data().IsEmpty());  // the buffer went with the write
    auto duplicate = PieceData(piece, 0);
    manager->PieceDataReceived(*peer, duplicate);
    EXPECT_EQ(torrent->writes.size(), 1u);
    EXPECT_EQ(peer->AmRequestingPiecesCount(), 1);
}

TEST_F(PieceManagers, AFailedCheckBlamesTheSendersAndOffersThePieceAgain) {
    InstallStandard();
    auto a = Connect(1);
    auto b = Connect(2);
    manager->AddPieceRequests(*a);  // blocks 0 and 1 of one piece
    auto askedA = Asked(*a);
    const int piece = askedA[0].first;
    manager->AddPieceRequests(*b);  // b helps with the same piece: blocks 2 and 3
    auto askedB = Asked(*b);
    ASSERT_EQ(askedB, (std::vector<std::pair<int, int>>{{piece, 32768}, {piece, 49152}}));
    for (int i = 0; i < 4; ++i) {
        b->Peer()->HashedPiece(false);  // b's record failed four pieces before
    }
    Answer(*a, askedA);
    Answer(*b, askedB);
    torrent->FinishAllWrites();
    torrent->FinishHash(FakeTorrent::BadHash());

    EXPECT_FALSE(bitfield->Get(piece));
    EXPECT_FALSE(manager->UnhashedPieces()->Get(piece));
    EXPECT_EQ(torrent->hashed, (std::vector<std::pair<int32_t, bool>>{{piece, false}}));
    EXPECT_TRUE(torrent->finished.empty());
    EXPECT_EQ(a->Peer()->TotalHashFails(), 1);
    EXPECT_EQ(a->Peer()->RepeatedHashFails(), 1);
    EXPECT_EQ(b->Peer()->TotalHashFails(), 5);
    ASSERT_EQ(torrent->closed.size(), 1u);  // the fifth failure
    EXPECT_EQ(torrent->closed[0].first, b.get());
    EXPECT_EQ(torrent->closed[0].second, "Too many hash fails");

    // The piece is offered again, as a fresh piece.
    b->SetConnection(nullptr);
    torrent->peers.Remove(b);
    a->Peer()->HashedPiece(true);
    EXPECT_EQ(a->Peer()->RepeatedHashFails(), 0);
    EXPECT_EQ(a->Peer()->TotalHashFails(), 1);
    bool offered = false;
    for (int round = 0; round < kPieces * 3 && !offered; ++round) {
        manager->AddPieceRequests(*a);
        auto asked = Asked(*a);
        for (auto [index, offset] : asked) {
            offered = offered || index == piece;
        }
        Answer(*a, asked);
    }
    EXPECT_TRUE(offered);
}

TEST_F(PieceManagers, FailedWritesAreRetriedThenTheBlockIsFetchedAgain) {
    InstallStandard();
    auto peer = Connect(1);
    manager->AddPieceRequests(*peer);
    auto asked = Asked(*peer);
    Answer(*peer, {asked[0]});
    ASSERT_EQ(torrent->writes.size(), 1u);
    EXPECT_TRUE(torrent->writes[0].CanWait);

    for (int attempt = 1; attempt <= PieceManager::MaxDiskRetries; ++attempt) {
        torrent->FinishWrite(WriteResult::Failed);
        ASSERT_EQ(torrent->timeouts.size(), 1u) << attempt;
        EXPECT_EQ(torrent->timeouts[0].Delay, PieceManager::RetryDelay);
        torrent->FireTimeout();
        ASSERT_EQ(torrent->writes.size(), 1u);
        EXPECT_EQ(torrent->writes[0].Data, std::vector<uint8_t>(16384, 0xAB));  // the same block again
        EXPECT_FALSE(torrent->writes[0].CanWait);                               // a retry goes at once
    }
    torrent->FinishWrite(WriteResult::Failed);
    EXPECT_TRUE(torrent->timeouts.empty());  // given up: the block is fetched again

    // The released block goes to the peer again (it is the peer's own piece).
    manager->AddPieceRequests(*peer);
    EXPECT_EQ(Asked(*peer), (std::vector<std::pair<int, int>>{asked[0]}));
}

TEST_F(PieceManagers, AWriteThatFailsForGoodReleasesTheWholePieceWhenItWasComplete) {
    InstallStandard();
    auto peer = Connect(1);
    const int piece = Download(*peer);
    ASSERT_GE(piece, 0);
    ASSERT_EQ(torrent->writes.size(), 4u);
    torrent->FinishWrite();
    torrent->FinishWrite();
    torrent->FinishWrite();
    for (int attempt = 0; attempt <= PieceManager::MaxDiskRetries; ++attempt) {
        torrent->FinishWrite(WriteResult::Failed);
        if (!torrent->timeouts.empty()) {
            torrent->FireTimeout();
        }
    }
    EXPECT_FALSE(manager->UnhashedPieces()->Get(piece));  // offered again instead of waiting for ever
    EXPECT_TRUE(torrent->hashes.empty());
}

TEST_F(PieceManagers, StoppedTorrentsAreNotWrittenAgain) {
    InstallStandard();
    auto peer = Connect(1);
    peer->SetMaxPendingRequests(3);
    manager->AddPieceRequests(*peer);
    auto asked = Asked(*peer);
    Answer(*peer, asked);
    ASSERT_EQ(torrent->writes.size(), 3u);

    // Cancelled by the stop: never retried.
    torrent->FinishWrite(WriteResult::Cancelled);
    EXPECT_TRUE(torrent->timeouts.empty());
    // A retry queued before a Reset finds the torrent restarted and writes nothing.
    torrent->FinishWrite(WriteResult::Failed);
    ASSERT_EQ(torrent->timeouts.size(), 1u);
    manager->Reset();
    EXPECT_TRUE(manager->UnhashedPieces()->AllFalse());
    torrent->FireTimeout();
    EXPECT_EQ(torrent->writes.size(), 1u);
    // A failure reported after the Reset is not retried either.
    torrent->FinishWrite(WriteResult::Failed);
    EXPECT_TRUE(torrent->timeouts.empty());

    // A torrent no longer registered writes nothing at all.
    torrent->registered = false;
    peer->SetAmRequestingPiecesCount(0);
    manager->AddPieceRequests(*peer);
    auto again = Asked(*peer);
    ASSERT_EQ(again.size(), 3u);
    Answer(*peer, again);
    EXPECT_TRUE(torrent->writes.empty());
}

TEST_F(PieceManagers, FailedHashReadsAreRetriedThenThePieceIsFetchedAgain) {
    InstallStandard();
    auto peer = Connect(1);
    ASSERT_GE(Download(*peer), 0);
    torrent->FinishAllWrites();
    ASSERT_EQ(torrent->hashes.size(), 1u);
    const int piece = torrent->hashes[0].Piece;
    for (int attempt = 1; attempt <= PieceManager::MaxDiskRetries; ++attempt) {
        torrent->FinishHash(std::nullopt);
        ASSERT_EQ(torrent->timeouts.size(), 1u);
        torrent->FireTimeout();
        ASSERT_EQ(torrent->hashes.size(), 1u);
    }
    EXPECT_TRUE(manager->UnhashedPieces()->Get(piece));
    torrent->FinishHash(std::nullopt);
    EXPECT_TRUE(torrent->timeouts.empty());
    EXPECT_FALSE(manager->UnhashedPieces()->Get(piece));
    EXPECT_FALSE(bitfield->Get(piece));
    EXPECT_TRUE(torrent->hashed.empty());
}

TEST_F(PieceManagers, InterestFollowsThePeersPieces) {
    InstallStandard();
    auto peer = Connect(1);
    EXPECT_TRUE(manager->IsInteresting(*peer));
    EXPECT_TRUE(peer->Peer()->IsSeeder());

    peer->BitField()->SetAll(false);
    peer->BitField()->Set(3, true);
    EXPECT_TRUE(manager->IsInteresting(*peer));
    EXPECT_FALSE(peer->Peer()->IsSeeder());
    bitfield->Set(3, true);  // the client has it
    EXPECT_FALSE(manager->IsInteresting(*peer));
    files[0]->SetPriority(Priority::DoNotDownload);
    bitfield->Set(3, false);
    EXPECT_FALSE(manager->IsInteresting(*peer));

    files[0]->SetPriority(Priority::Normal);
    torrent->complete = true;
    EXPECT_FALSE(manager->IsInteresting(*peer));
}

TEST_F(PieceManagers, AChainSwapCarriesThePiecesInProgress) {
    InstallStandard();
    auto peer = Connect(1);
    manager->AddPieceRequests(*peer);
    auto asked = Asked(*peer);
    Answer(*peer, {asked[0]});
    EXPECT_EQ(manager->CurrentRequestCount(), 1);

    manager->ChangePicker(PickerChains::CreateStreamingPicker(Layout(), 0, 6), bitfield, files);
    EXPECT_EQ(manager->CurrentRequestCount(), 1);
    Answer(*peer, {asked[1]});  // the outstanding block is still accepted
    EXPECT_EQ(torrent->writes.size(), 2u);
    manager->AddPieceRequests(*peer);
    auto next = Asked(*peer);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next[0], (std::pair<int, int>{asked[0].first, 32768}));  // the received ones are not asked again

    EXPECT_THROW(manager->ChangePicker(nullptr, bitfield, files), Zelvano::ArgumentNullException);
    EXPECT_THROW(manager->ChangePicker(PickerChains::CreateStandardPicker(Layout()), nullptr, files),
                 Zelvano::ArgumentNullException);
}

TEST_F(PieceManagers, ADisconnectAndAChainSwapLeaveNothingDangling) {
    InstallStandard();
    auto gone = Connect(1);
    auto stays = Connect(2);
    gone->SetMaxPendingRequests(6);
    manager->AddPieceRequests(*gone);
    auto asked = Asked(*gone);
    Answer(*gone, {asked[0], asked[1], asked[4]});  // some in flight to the disk
    manager->AddPieceRequests(*stays);
    auto staysAsked = Asked(*stays);
    ASSERT_EQ(staysAsked.size(), 2u);

    // The peer disconnects: its requests are cancelled and every handle to it dropped.
    std::weak_ptr<PeerId> watch = gone;
    manager->Picker()->CancelRequests(*gone);
    gone->SetConnection(nullptr);
    torrent->peers.Remove(gone);
    gone.reset();

    manager->ChangePicker(PickerChains::CreateStreamingPicker(Layout(), 2, 4), bitfield, files);
    manager->AddPieceRequests(*stays);
    Asked(*stays);
    torrent->FinishAllWrites();
    while (!torrent->hashes.empty()) {
        torrent->FinishHash(FakeTorrent::GoodHash(torrent->hashes[0].Piece));
    }
    EXPECT_TRUE(torrent->closed.empty());

    // In-flight completions after the manager itself is gone find nothing to touch, and nothing
    // holds the disconnected peer any more.
    Answer(*stays, staysAsked);  // its requests carried over into the new chain
    EXPECT_EQ(torrent->writes.size(), 2u);
    manager.reset();
    torrent->FinishAllWrites();
    while (!torrent->hashes.empty()) {
        torrent->FinishHash(FakeTorrent::GoodHash(0));
    }
    while (!torrent->timeouts.empty()) {
        torrent->FireTimeout();
    }
    EXPECT_TRUE(watch.expired());
}
