/*
 * Downloads a whole fake torrent through the standard and the streaming chain and checks what was
 * asked for, in which order, and how it ended. Swarm ties a PieceManager to fake peers: each Round
 * lets the peers pick, answers their requests with piece data and completes the writes and hash
 * reads, which fills the shared bit field until Run stops. A test installs its chain with
 * ChangePicker first, then connects peers and runs rounds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "engine/client/pickers/PickerChains.h"
#include "engine/client/pickers/PieceManager.h"
#include "engine/client/pickers/tests/PickerTestSupport.h"

using namespace PickerTest;
using namespace std::chrono_literals;

namespace {

// A torrent downloading from fake peers through a whole chain: each round every peer is topped
// up, answers what it was asked (unless it is slow), and the disk finishes everything.
class Swarm {
public:
    // Both files contain piece pieces / 2: with 24 pieces, a covers 0 to 12 and b covers 12 to 23.
    // The torrent is declared before the manager, which is built from it, so it exists first and
    // is released last.
    Swarm(int pieces, int pieceLength)
        : torrent(std::make_shared<FakeTorrent>(pieceLength, int64_t{pieces} * pieceLength)),
          manager(*torrent),
          bitfield(std::make_shared<BitField>(pieces)),
          files{File("a", 0, pieces / 2), File("b", pieces / 2, pieces - 1)} {
        layout.PieceLength = pieceLength;
        layout.TorrentSize = int64_t{pieces} * pieceLength;
        layout.Clock = &torrent->clock;
        layout.Seed = 3;
        // The callback captures this, so a Swarm must stay at its address while its chain lives.
        // Only switches into the end game are counted.
        layout.SetIsInEndGame = [this](bool value) {
            if (value) {
                ++endGames;
            }
        };
    }

    std::shared_ptr<PeerId> Connect(int port, bool slow = false) {
        auto peer = MakePeer(port, bitfield->Length(), torrent->clock);
        peer->BitField()->SetAll(true);
        peer->SetMaxPendingRequests(4);
        torrent->peers.Add(peer);
        if (slow) {
            // A bare pointer is enough as a key, because torrent->peers keeps the peer alive.
            slowPeers.insert(peer.get());
        }
        return peer;
    }

    void Round() {
        // All peers pick before any is answered, so the requests of one are still outstanding when
        // the next one chooses.
        for (const auto& peer : torrent->peers) {
            manager.AddPieceRequests(*peer);
        }
        for (const auto& peer : torrent->peers) {
            // The length is read again after each message, because an answer can queue cancels. A
            // cancel for a peer already drained in this pass waits for the next round.
            while (peer->QueueLength() > 0) {
                auto message = peer->Dequeue();
                std::vector<std::shared_ptr<Messages::PeerMessage>> all{message};
                if (auto bundle = std::dynamic_pointer_cast<Messages::MessageBundle>(message)) {
                    all = bundle->Messages();
                }
                for (const auto& m : all) {
                    if (auto request = std::dynamic_pointer_cast<Messages::Standard::RequestMessage>(m)) {
                        firstRequests.push_back(request->PieceIndex());
                        if (!slowPeers.contains(peer.get())) {
                            auto data = PieceData(request->PieceIndex(), request->StartOffset(), request->RequestLength());
                            manager.PieceDataReceived(*peer, data);
                        }
                    } else if (std::dynamic_pointer_cast<Messages::Standard::CancelMessage>(m)) {
                        ++cancels;
                    }
                }
            }
        }
        // Writes finish before hashes, since a completed write can be what queues a hash read.
        torrent->FinishAllWrites();
        while (!torrent->hashes.empty()) {
            const int piece = torrent->hashes.front().Piece;
            torrent->FinishHash(FakeTorrent::GoodHash(piece));
        }
    }

    int Run(int maxRounds) {
        int rounds = 0;
        // The limit turns a stalled download into a failed expectation instead of an endless loop.
        while (!bitfield->AllTrue() && rounds < maxRounds) {
            Round();
            ++rounds;
        }
        return rounds;
    }

    std::shared_ptr<FakeTorrent> torrent;
    PieceManager manager;
    std::shared_ptr<BitField> bitfield;
    TorrentFiles files;
    PickerChains::Layout layout;
    std::set<const PeerId*> slowPeers;
    std::vector<int> firstRequests;
    int endGames = 0;
    int cancels = 0;
};

}  // namespace

// 24 pieces of four blocks make 96 blocks. The manual clock never advances here, so the slow
// peer's requests cannot time out, and its blocks must come from the others through end-game
// copies.
TEST(Chains, TheStandardChainDownloadsEverythingAndEndsInTheEndGame) {
    Swarm swarm(24, 65536);
    swarm.manager.ChangePicker(PickerChains::CreateStandardPicker(swarm.layout), swarm.bitfield, swarm.files);
    swarm.Connect(1);
    swarm.Connect(2);
    auto slow = swarm.Connect(3, true);  // asks and never answers
    swarm.Run(200);

    EXPECT_TRUE(swarm.bitfield->AllTrue());
    EXPECT_EQ(swarm.endGames, 1);
    EXPECT_GT(swarm.cancels, 0);  // the slow peer's copies were cancelled
    std::map<int, int> passes;
    for (auto [piece, passed] : swarm.torrent->hashed) {
        EXPECT_TRUE(passed);
        ++passes[piece];
    }
    EXPECT_EQ(passes.size(), 24u);
    for (auto [piece, count] : passes) {
        EXPECT_EQ(count, 1) << piece;
    }
    EXPECT_EQ(swarm.torrent->finished.size(), 24u);
    EXPECT_TRUE(swarm.manager.UnhashedPieces()->AllFalse());
    EXPECT_TRUE(swarm.torrent->closed.empty());
    // Nothing wanted is left: no peer is interesting.
    swarm.torrent->complete = true;
    EXPECT_FALSE(swarm.manager.IsInteresting(*slow));
}

TEST(Chains, TheStreamingChainFillsTheWindowFirst) {
    Swarm swarm(40, 32768);
    auto streaming = PickerChains::CreateStreamingPicker(swarm.layout, 10, 3);
    swarm.manager.ChangePicker(streaming, swarm.bitfield, swarm.files);
    swarm.Connect(1);
    swarm.Connect(2);
    swarm.Round();
    // Two peers, four requests each, two blocks a piece: the high window 10-12, then 14 on.
    std::set<int> first(swarm.firstRequests.begin(), swarm.firstRequests.end());
    EXPECT_EQ(first, (std::set<int>{10, 11, 12, 14}));
    EXPECT_EQ(streaming->HighPrioritySetStart(), 13);  // slid over 10-12; 13 is still missing
    swarm.Run(200);
    EXPECT_TRUE(swarm.bitfield->AllTrue());
    EXPECT_EQ(streaming->HighPrioritySetStart(), -1);
}

TEST(Chains, ASeekMovesTheWindowAtTheNextPick) {
    Swarm swarm(40, 32768);
    auto streaming = PickerChains::CreateStreamingPicker(swarm.layout, 0, 2);
    swarm.manager.ChangePicker(streaming, swarm.bitfield, swarm.files);
    auto peer = swarm.Connect(1);
    // Two requests cover just the two blocks of piece 0; the four that Connect allows would reach
    // into a second piece.
    peer->SetMaxPendingRequests(2);
    swarm.Round();
    EXPECT_EQ(std::set<int>(swarm.firstRequests.begin(), swarm.firstRequests.end()), (std::set<int>{0}));

    streaming->SetHighPrioritySetStart(30);  // the reader seeks
    swarm.firstRequests.clear();
    swarm.Round();
    EXPECT_EQ(std::set<int>(swarm.firstRequests.begin(), swarm.firstRequests.end()), (std::set<int>{30}));
}
