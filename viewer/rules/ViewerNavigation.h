#pragma once

// The viewer's play list rules, free of any item: the "n/m" counter, moving to the next and previous
// item in list or shuffled order, building and checking the shuffled order, the four play modes
// kept as three options with their icon and label, and what follows the end of an item.
// Pure functions; any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Orvel::UI::Viewer::Rules {

// "n/m": n = position + 1, but 1 for a position of 0 or below (also -1, not in the list); m = the
// item count, but at least n.
std::string ItemsCount(std::int32_t position, std::int32_t count);

// A random integer in [0, bound), bound > 0.
using RandomBelow = std::function<std::int32_t(std::int32_t bound)>;

// The shuffled order of `count` positions: 0 … count-1 exchanged Fisher–Yates from the front.
std::vector<std::int32_t> ShufflePlaylist(std::int32_t count, const RandomBelow& random);
// The generator seeded as the play list always was: with the millisecond part (0–999) of now.
RandomBelow MillisecondSeededRandom();

// Whether `order` is a permutation of 0 … count-1. An order built for another list (the shuffle
// option roams, so another device may have switched it on) is not, and is rebuilt before use.
bool IsShuffleOrderUsable(const std::vector<std::int32_t>* order, std::int32_t count);

// The item position after (or before) `selected` (-1: not in the list), wrapping at the ends; with
// `order`, the step is taken inside the shuffled order. -1 for an empty list or an unusable order.
std::int32_t NextItemPosition(std::int32_t selected, std::int32_t count, const std::vector<std::int32_t>* order);
std::int32_t PreviousItemPosition(std::int32_t selected, std::int32_t count, const std::vector<std::int32_t>* order);

enum class ShuffleType : std::int32_t {
    NoShuffleNoRepeat = 0,
    ShuffleAndRepeat = 1,
    NoShuffleAndRepeat = 2,
    RepeatCurrentTrack = 3
};

// The three roaming options the play mode is made of, with their defaults.
struct ShuffleOptions {
    bool IsShuffleEnabled = false;
    bool IsOneTrackModeEnabled = false;
    bool IsRepeatAllChecked = true;
    bool operator==(const ShuffleOptions&) const = default;
};

ShuffleType ShuffleStateOf(const ShuffleOptions& options);
// Any value outside 0–2 is RepeatCurrentTrack.
ShuffleType NormalizeShuffleType(std::int32_t value);
// The mode the shuffle command moves to: (mode + 1) modulo 4.
ShuffleType NextShuffleState(ShuffleType mode);

// What setting a mode writes: "IsShuffleEnabled" (none: left as it is), "IsOneTrackModeEnabled",
// "IsRepeatAllChecked", in that order.
struct ShuffleOptionWrites {
    std::optional<bool> IsShuffleEnabled;
    bool IsOneTrackModeEnabled = false;
    bool IsRepeatAllChecked = true;
    bool operator==(const ShuffleOptionWrites&) const = default;
};
ShuffleOptionWrites WritesForShuffleState(std::int32_t mode);

char16_t ShuffleIcon(std::int32_t mode);
double ShuffleIconRotation(std::int32_t mode);
// "NoShuffleNoRepeatButton/Label" …
std::string_view ShuffleLabelKey(std::int32_t mode);

enum class EndOfItemAction { Restart, Next, Stop };
// After the item at list position `index` (0 when missing) of `count` ended. The stop test uses the
// list position, also while shuffling.
EndOfItemAction EndOfItem(const ShuffleOptions& options, std::int32_t index, std::int32_t count);

}  // namespace Orvel::UI::Viewer::Rules
