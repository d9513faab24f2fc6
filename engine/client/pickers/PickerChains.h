#pragma once

// The chains a torrent manager builds (its CreateStandardPicker and CreateStreamingPicker):
//  - the base: an end-game switcher over a standard and an end-game picker (or a bare standard
//    picker when the end game is not supported);
//  - standard: PriorityPicker(RarestFirstPicker(RandomisedPicker(base)));
//  - streaming: SlidingWindowPicker(PriorityPicker(base)) with its window's start, then its size,
//    set as given.
// The piece manager puts its two ignoring pickers in front when the chain is installed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "engine/client/pickers/PiecePicker.h"
#include "engine/client/pickers/SlidingWindowPicker.h"
#include "platform/core/Clock.h"

namespace Zelvano::Client::PickerChains {

struct Layout {
    int32_t PieceLength = 0;
    int64_t TorrentSize = 0;
    // Tells the torrent when the end game starts and ends.
    std::function<void(bool)> SetIsInEndGame;
    const Rivulo::Platform::IClock* Clock = &Rivulo::Platform::SystemClock::Instance();
    bool SupportsEndgame = true;
    // Seeds the randomised picker; from the system's random source when absent.
    std::optional<uint32_t> Seed;
};

PiecePickerPtr CreateBasePicker(const Layout& layout);
PiecePickerPtr CreateStandardPicker(const Layout& layout);
std::shared_ptr<SlidingWindowPicker> CreateStreamingPicker(const Layout& layout, int32_t streamStart, int32_t size);

}  // namespace Zelvano::Client::PickerChains
