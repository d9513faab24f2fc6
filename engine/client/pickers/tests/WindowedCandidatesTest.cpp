// A priority picker over a picker that reads only its window fills the candidates of a narrow
// window only inside it. Whatever the pickers below need beyond the window (allowed-fast and
// suggested pieces, multi-block runs, the end game) must come out as with whole candidates: two
// chains, one of them kept from the windowed path, must hand out the same requests.

#include <gtest/gtest.h>

#include <random>

#include "engine/client/pickers/EndGamePicker.h"
#include "engine/client/pickers/EndGameSwitcher.h"
#include "engine/client/pickers/PriorityPicker.h"
#include "engine/client/pickers/StandardPicker.h"
#include "engine/client/pickers/tests/PickerTestSupport.h"

using namespace PickerTest;

namespace {

// Passes everything on; it does not say it reads only the window, so the priority picker above
// it builds whole candidate sets.
class WholeCandidates final : public PiecePicker {
public:
    explicit WholeCandidates(PiecePickerPtr picker) : PiecePicker(std::move(picker)) {}
};

struct Chain {
    Chain(int pieces, int pieceLength, const Rivulo::Platform::IClock& clock, bool windowed) {
        const int64_t size = int64_t{pieces} * pieceLength;
        auto standard = std::make_shared<StandardPicker>(pieceLength, size, clock);
        auto endgame = std::make_shared<EndGamePicker>(pieceLength, size, clock);
        PiecePickerPtr base =
            std::make_shared<EndGameSwitcher>(standard, endgame, pieceLength / Piece::BlockSize, nullptr);
        if (!windowed) {
            base = std::make_shared<WholeCandidates>(base);
        }
        top = std::make_shared<PriorityPicker>(base);
    }
    std::shared_ptr<PriorityPicker> top;
};

std::vector<std::pair<int, int>> Picked(const BundlePtr& bundle) { return bundle ? Requests(bundle) : decltype(Requests(bundle)){}; }

TEST(WindowedCandidates, NarrowWindowsPickAsWholeCandidatesDo) {
    std::mt19937 rng(5);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const int pieces = 2000 + static_cast<int>(rng() % 3000);
        const int pieceLength = (round % 3 == 0 ? 8 : 32) * 1024;  // 8 KiB: a block needs two pieces
        Rivulo::Platform::ManualClock clock;
        // Files of mixed priorities, some pieces the client has (few, near the end game, now and then).
        TorrentFiles files;
        const Priority mix[] = {Priority::High, Priority::Normal, Priority::Low, Priority::DoNotDownload};
        for (int first = 0; first < pieces;) {
            const int last = std::min(pieces - 1, first + static_cast<int>(rng() % 40));
            files.push_back(File("f" + std::to_string(first), first, last, mix[rng() % 4]));
            first = last + 1;
        }
        auto have = std::make_shared<BitField>(pieces);
        const int missingPercent = round % 4 == 0 ? 1 : 60;
        for (int i = 0; i < pieces; ++i) {
            have->Set(i, static_cast<int>(rng() % 100) >= missingPercent);
        }
        Chain windowed(pieces, pieceLength, clock, true);
        Chain whole(pieces, pieceLength, clock, false);
        windowed.top->Initialise(have, files, {});
        whole.top->Initialise(have, files, {});

        ConnectedPeerList peers;
        for (int p = 0; p < 6; ++p) {
            auto peer = MakePeer(100 + p, pieces, clock);
            for (int i = 0; i < pieces; ++i) {
                peer->BitField()->Set(i, !have->Get(i) && rng() % 2 == 0);
            }
            peer->SetSupportsFastPeer(p % 2 == 0);
            peer->SetIsChoking(p == 1 || p == 2);
            peers.Add(peer);
        }
        for (int step = 0; step < 60; ++step) {
            auto& peer = peers[rng() % peers.Count()];
            std::vector<int32_t> listed;
            for (int k = 0; k < 3; ++k) {
                listed.push_back(static_cast<int32_t>(rng() % pieces));
            }
            peer->SetIsAllowedFastPieces(listed);
            peer->SuggestedPieces() = rng() % 3 == 0 ? listed : std::vector<int32_t>{};
            const int start = static_cast<int>(rng() % pieces);
            const int end = start + static_cast<int>(rng() % 40);
            const int count = rng() % 4 == 0 ? 3 : 1;
            // Both chains see the same peer: the second pick's state must match the first's.
            auto fastBefore = peer->IsAllowedFastPieces();
            auto suggestedBefore = peer->SuggestedPieces();
            const int requestingBefore = peer->AmRequestingPiecesCount();
            auto a = Picked(windowed.top->PickPiece(*peer, *peer->BitField(), peers, count, start, end));
            peer->SetIsAllowedFastPieces(fastBefore);
            peer->SuggestedPieces() = suggestedBefore;
            peer->SetAmRequestingPiecesCount(requestingBefore);
            auto b = Picked(whole.top->PickPiece(*peer, *peer->BitField(), peers, count, start, end));
            ASSERT_EQ(a, b) << "window [" << start << "," << end << "] count " << count;
        }
    }
}

}  // namespace
