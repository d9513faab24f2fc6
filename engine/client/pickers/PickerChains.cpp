/*
 * Builds the chains from the inside out: each picker is moved into the constructor of the next,
 * and the caller receives just the outermost. Both full chains start from CreateBasePicker, so
 * they share its end-game handling.
 */
#include "engine/client/pickers/PickerChains.h"

#include "engine/client/pickers/EndGamePicker.h"
#include "engine/client/pickers/EndGameSwitcher.h"
#include "engine/client/pickers/PriorityPicker.h"
#include "engine/client/pickers/RandomisedPicker.h"
#include "engine/client/pickers/RarestFirstPicker.h"
#include "engine/client/pickers/StandardPicker.h"

namespace Zelvano::Client::PickerChains {

PiecePickerPtr CreateBasePicker(const Layout& layout) {
    // The pointer must not be null, and the clock must outlive the chain, since the end-game
    // picker keeps a reference to it.
    const Rivulo::Platform::IClock& clock = *layout.Clock;
    auto standard = std::make_shared<StandardPicker>(layout.PieceLength, layout.TorrentSize, clock);
    if (!layout.SupportsEndgame) {
        return standard;
    }
    auto endgame = std::make_shared<EndGamePicker>(layout.PieceLength, layout.TorrentSize, clock);
    // Whole blocks only: a 256 KiB piece gives 16.
    return std::make_shared<EndGameSwitcher>(std::move(standard), std::move(endgame),
                                             layout.PieceLength / Piece::BlockSize, layout.SetIsInEndGame);
}

PiecePickerPtr CreateStandardPicker(const Layout& layout) {
    PiecePickerPtr base = CreateBasePicker(layout);
    PiecePickerPtr random = layout.Seed ? std::make_shared<RandomisedPicker>(std::move(base), *layout.Seed)
                                        : std::make_shared<RandomisedPicker>(std::move(base));
    return std::make_shared<PriorityPicker>(std::make_shared<RarestFirstPicker>(std::move(random)));
}

// Returns the concrete type so that the caller can move the window later without a cast.
std::shared_ptr<SlidingWindowPicker> CreateStreamingPicker(const Layout& layout, int32_t streamStart, int32_t size) {
    auto picker = std::make_shared<SlidingWindowPicker>(std::make_shared<PriorityPicker>(CreateBasePicker(layout)));
    picker->SetHighPrioritySetStart(streamStart);
    picker->SetHighPrioritySetSize(size);
    return picker;
}

}  // namespace Zelvano::Client::PickerChains
