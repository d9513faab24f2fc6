// Initial seeding in a real torrent manager: the opening claim of no piece, offers through the mode's
// handlers, and the hand-over to the download mode with Have messages only.

#include <gtest/gtest.h>

#include "engine/client/choking/InitialSeedUnchoker.h"
#include "engine/client/modes/InitialSeedingMode.h"
#include "engine/client/modes/tests/ModeTestSupport.h"
#include "engine/metainfo/BitField.h"

namespace {

using namespace ModeTest;
using Zelvano::Client::InitialSeedingMode;
using Zelvano::Client::Messages::MessageBundle;
using Zelvano::Client::Messages::Standard::BitfieldMessage;
using Zelvano::Client::Messages::Standard::HaveMessage;
using Zelvano::Client::Messages::Standard::InterestedMessage;
using Zelvano::Client::Messages::Standard::RequestMessage;
using Zelvano::Common::Direction;
using Strings = std::vector<std::string>;

// Fixture that builds a torrent holding all its pieces, connects peers to it, and ticks it. Work
// on the torrent goes through OnLoop because modes run on the engine loop.
class InitialSeeding : public ModeFixture {
protected:
    std::shared_ptr<TorrentManager> Complete(int pieces) {
        auto manager = AddTorrent(Layout(126, pieces));
        Have(*manager, 0, pieces - 1);
        return manager;
    }

    // Calls the mode's connected handler itself, so the opening bundle is already queued when this
    // returns. Tests that look at later messages drain that bundle first.
    PeerPtr Joined(TorrentManager& manager, const std::shared_ptr<InitialSeedingMode>& mode, int n, bool fast) {
        auto id = Connect(manager, n, fast, false);
        OnLoop([&] { mode->HandlePeerConnected(id, Direction::Incoming); });
        return id;
    }

    // Ticks whichever mode the manager holds at that moment, so after a hand-over the same call
    // reaches the download mode and no longer the initial seeding one.
    void Tick(TorrentManager& manager) {
        OnLoop([&] { manager.Mode()->Tick(2); });
    }
};

TEST_F(InitialSeeding, PeersAreFirstToldOfNoPieceThenOfferedAFew) {
    auto manager = Complete(6);
    auto mode = SetMode<InitialSeedingMode>(*manager);
    auto fast = Joined(*manager, mode, 1, true);
    auto plain = Joined(*manager, mode, 2, false);
    EXPECT_EQ(Drain(*fast), Strings{"Bundle[HaveNone]"});
    // The plain peer has no fast extension, so it can't be sent HaveNone and gets a bitfield of
    // six clear bits instead. It is dequeued by hand because the bits themselves are checked. A
    // failed ASSERT here leaves only the lambda, not the test.
    OnLoop([&] {
        auto bundle = std::dynamic_pointer_cast<MessageBundle>(plain->Dequeue());
        ASSERT_TRUE(bundle);
        ASSERT_EQ(bundle->Messages().size(), 1u);
        auto bitfield = std::dynamic_pointer_cast<BitfieldMessage>(bundle->Messages()[0]);
        ASSERT_TRUE(bitfield);
        EXPECT_EQ(bitfield->BitField()->Length(), 6);
        EXPECT_TRUE(bitfield->BitField()->AllFalse());
    });
    EXPECT_EQ(manager->State(), TorrentState::Seeding);

    Tick(*manager);
    // Six pieces are spread without overlap: the first peer is offered 0 to 3, which leaves 4 and
    // 5 for the second.
    EXPECT_EQ(Drain(*fast), (Strings{"Have 0", "Have 1", "Have 2", "Have 3"}));
    EXPECT_EQ(Drain(*plain), (Strings{"Have 4", "Have 5"}));

    // Requests through the mode count blocks: both blocks of piece 0 requested, the offer no longer
    // counts against the peer.
    Send<InterestedMessage>(*manager, fast);
    Send<RequestMessage>(*manager, fast, 0, 0, 16384);
    // A repeat of the block at offset 0 must not count as the second block. The piece is fully
    // requested only once offset 16384 has been asked for too.
    Send<RequestMessage>(*manager, fast, 0, 0, 16384);
    OnLoop([&] { EXPECT_FALSE(mode->Unchoker().AdvertisedPieces()[0].FullyRequested()); });
    Send<RequestMessage>(*manager, fast, 0, 16384, 16384);
    OnLoop([&] { EXPECT_TRUE(mode->Unchoker().AdvertisedPieces()[0].FullyRequested()); });
}

TEST_F(InitialSeeding, HandOverSendsOnlyTheHavesEachPeerLacksOnceAndKeepsSeeding) {
    auto manager = Complete(6);
    auto mode = SetMode<InitialSeedingMode>(*manager);
    auto fast = Joined(*manager, mode, 1, true);
    auto plain = Joined(*manager, mode, 2, false);
    Tick(*manager);
    Drain(*fast);
    Drain(*plain);
    // Each passes its pieces to the other; a third peer comes late, with nothing.
    for (int i = 0; i < 4; ++i) {
        // Pieces 0 to 3 were offered to the fast peer, so hearing of them from the plain one shows
        // that they were passed on.
        Send<HaveMessage>(*manager, plain, i);
    }
    Send<HaveMessage>(*manager, fast, 4);
    // Joins while piece 5 has yet to be passed on, so the mode is still at work and the opening
    // bundle claims no piece.
    auto late = Joined(*manager, mode, 3, true);
    Drain(*late);
    Send<HaveMessage>(*manager, fast, 5);
    OnLoop([&] { EXPECT_TRUE(mode->Unchoker().Complete()); });
    // The last Have completes the unchoker but does not switch modes; the hand-over waits for the
    // next tick.
    EXPECT_EQ(manager->Mode(), mode);

    Tick(*manager);
    EXPECT_TRUE(Drain(*fast).empty());  // told of 0-3, has 4 and 5
    EXPECT_TRUE(Drain(*plain).empty());  // told of 4 and 5, has 0-3
    EXPECT_EQ(Drain(*late), Strings{"Bundle[Have 0,Have 1,Have 2,Have 3,Have 4,Have 5]"});
    const auto next = OnLoop([&] { return manager->Mode(); });
    ASSERT_NE(next, mode);
    EXPECT_NE(std::dynamic_pointer_cast<Zelvano::Client::DownloadMode>(next), nullptr);
    EXPECT_EQ(manager->State(), TorrentState::Seeding);

    Tick(*manager);
    for (const auto& id : {fast, plain, late}) {
        // A further tick, now in the download mode, must not announce pieces again. The search for
        // "Have" also catches HaveAll and HaveNone.
        for (const auto& text : Drain(*id)) {
            EXPECT_EQ(text.find("Have"), std::string::npos) << text;
            EXPECT_EQ(text.find("Bitfield"), std::string::npos) << text;
        }
    }
}

TEST_F(InitialSeeding, AHandOverOfManyPiecesGoesOutInBundles) {
    const int pieces = InitialSeedingMode::MaxHavesPerBundle + 10;
    auto manager = Complete(pieces);
    auto mode = SetMode<InitialSeedingMode>(*manager);
    auto seen = Joined(*manager, mode, 1, true);
    auto late = Joined(*manager, mode, 2, true);
    Drain(*seen);
    Drain(*late);
    OnLoop([&] {
        // Every piece turns up at the first peer.
        seen->BitField()->SetAll(true);
        manager->Mode()->Tick(2);
    });
    const auto queued = Drain(*late);
    ASSERT_EQ(queued.size(), 2u);
    // A bundle's text has one comma fewer than it has messages: a full first bundle, then the
    // remaining 10 Haves with 9 commas.
    EXPECT_EQ(std::count(queued[0].begin(), queued[0].end(), ','), InitialSeedingMode::MaxHavesPerBundle - 1);
    EXPECT_EQ(std::count(queued[1].begin(), queued[1].end(), ','), 9);
    EXPECT_TRUE(Drain(*seen).empty());
}

TEST_F(InitialSeeding, AHandOverToASlowReaderStaysWithinTheSendBoundAndSendsEveryHaveOnceInOrder) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Even the smaller count overfills the peer: a Have takes 9 bytes on the wire, so 20000 of
    // them need 180000 bytes where only 1000 are left.
    const int pieces = 20000;
#else
    const int pieces = 100000;
#endif
    // Small pieces: only their number matters here.
    auto manager = AddTorrent(Layout(127, pieces, 64));
    Have(*manager, 0, pieces - 1);
    auto mode = SetMode<InitialSeedingMode>(*manager);
    auto seen = Joined(*manager, mode, 1, true);
    auto slow = Joined(*manager, mode, 2, true);
    Drain(*seen);
    Drain(*slow);
    // The slow reader already has nearly the whole bound of our answers in hand, unread.
    int64_t pipeline = Zelvano::Client::PeerId::MaxQueuedBytes - 1000;
    OnLoop([&] {
        // Set before the tick, so that the hand-over finds the peer almost full and has to keep
        // most Haves in the backlog.
        slow->SetPipelineBytes(pipeline);
        seen->BitField()->SetAll(true);
        manager->Mode()->Tick(2);
    });
    ASSERT_NE(OnLoop([&] { return manager->Mode(); }), mode) << "no hand-over";

    std::vector<int32_t> haves;
    int64_t highest = 0;
    // The cap on rounds turns a backlog that never drains into a failed check below instead of an
    // endless loop.
    for (int round = 0; round < 10000; ++round) {
        const bool done = OnLoop([&] {
            highest = std::max(highest, slow->QueuedBytes());
            // It reads 256 KiB; the connection manager takes what is queued as a send completes.
            pipeline = std::max<int64_t>(0, pipeline - 256 * 1024);
            slow->SetPipelineBytes(pipeline);
            // Runs after the pipeline count was lowered, since the read is what makes room for
            // more of the backlog.
            slow->FeedBacklog();
            while (slow->QueueLength() > 0) {
                auto message = slow->Dequeue();
                pipeline += message->ByteLength();
                auto bundle = std::dynamic_pointer_cast<MessageBundle>(message);
                EXPECT_TRUE(bundle);
                // ASSERT can't be used in a lambda that returns a value, so a wrong message is
                // recorded and the loop goes on: a non-bundle counts as empty, and a non-Have
                // becomes -1, which fails the order check.
                for (const auto& inner : bundle ? bundle->Messages() : std::vector<std::shared_ptr<Zelvano::Client::Messages::PeerMessage>>{}) {
                    auto have = std::dynamic_pointer_cast<HaveMessage>(inner);
                    EXPECT_TRUE(have);
                    haves.push_back(have ? have->PieceIndex() : -1);
                }
            }
            // What was just dequeued is sent but still unread, so it is reported as pipeline
            // before the second sample is taken.
            slow->SetPipelineBytes(pipeline);
            highest = std::max(highest, slow->QueuedBytes());
            // The pipeline reaches 0 only in a round that dequeues nothing more, so the last Haves
            // have been read as well as sent.
            return slow->BacklogLength() == 0 && pipeline == 0;
        });
        if (done) {
            break;
        }
    }
    EXPECT_LE(highest, Zelvano::Client::PeerId::MaxQueuedBytes);
    EXPECT_FALSE(OnLoop([&] { return slow->QueueFullSince().has_value(); })) << "our own Haves marked the peer full";
    ASSERT_EQ(haves.size(), static_cast<size_t>(pieces));
    // The size check above keeps the indexing in range. Stopping at the first mismatch gives one
    // failure instead of one for each later piece.
    for (int i = 0; i < pieces; ++i) {
        if (haves[static_cast<size_t>(i)] != i) {
            ADD_FAILURE() << "Have " << haves[static_cast<size_t>(i)] << " came at " << i;
            break;
        }
    }
}

}  // namespace
