/*
 * Holds the arithmetic of moving through a play list and the mapping between play modes and their
 * stored options. Both movement functions go through Step, which works on list positions directly
 * or on places inside a shuffled order. ShufflePlaylist builds such an order and
 * IsShuffleOrderUsable checks it fully; Step itself checks only its size and the entry it returns.
 * The mode functions first pass their number through NormalizeShuffleType, so an unknown stored
 * value behaves the same in each of them.
 */
#include "viewer/rules/ViewerNavigation.h"

#include <chrono>
#include <memory>
#include <random>
#include <utility>

namespace Orvel::UI::Viewer::Rules {

std::string ItemsCount(std::int32_t position, std::int32_t count) {
    // Computed in 64 bits, because adding 1 to the largest 32-bit position would overflow.
    // Position 4 with a count of 3 gives "5/5", and -1 with an empty list gives "1/1".
    const std::int64_t n = position <= 0 ? 1 : std::int64_t{position} + 1;
    const std::int64_t m = count < n ? n : count;
    return std::to_string(n) + "/" + std::to_string(m);
}

std::vector<std::int32_t> ShufflePlaylist(std::int32_t count, const RandomBelow& random) {
    std::vector<std::int32_t> order;
    if (count <= 0) return order;
    order.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) order.push_back(i);
    // Place i receives one of the entries not yet placed, i … count-1. For 3 items the generator
    // is asked for bounds 3 and 2; the last place has no choice left.
    for (std::int32_t i = 0; i < count - 1; ++i) {
        std::int32_t j = i + random(count - i);
        if (j < i || j >= count) j = i;  // a generator out of its range exchanges nothing
        std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(j)]);
    }
    return order;
}

RandomBelow MillisecondSeededRandom() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 1000;
    // The engine is shared because std::function can be copied: all copies continue one sequence
    // instead of each replaying it from the same state.
    auto engine = std::make_shared<std::mt19937>(static_cast<std::uint32_t>(ms));
    return [engine](std::int32_t bound) {
        return std::uniform_int_distribution<std::int32_t>(0, bound - 1)(*engine);
    };
}

bool IsShuffleOrderUsable(const std::vector<std::int32_t>* order, std::int32_t count) {
    if (order == nullptr || count < 0 || order->size() != static_cast<std::size_t>(count)) return false;
    // Once the size matches, values in range without a duplicate must be a permutation: {2, 0, 1}
    // passes, {0, 0, 2} fails at the second 0. An empty order is usable for a count of 0.
    std::vector<bool> seen(static_cast<std::size_t>(count), false);
    for (std::int32_t v : *order) {
        if (v < 0 || v >= count || seen[static_cast<std::size_t>(v)]) return false;
        seen[static_cast<std::size_t>(v)] = true;
    }
    return true;
}

namespace {

std::int32_t PlaceInOrder(std::int32_t selected, const std::vector<std::int32_t>& order) {
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] == selected) return static_cast<std::int32_t>(i);
    return -1;
}

// Finds the place p of the selected item, moves to the neighbouring place q and translates q back
// to an item. With order {2, 0, 1} and item 0 selected, p is 1: forward gives item 1, backward
// item 2.
std::int32_t Step(std::int32_t selected, std::int32_t count, const std::vector<std::int32_t>* order, bool forward) {
    if (count <= 0) return -1;
    if (order != nullptr && order->size() != static_cast<std::size_t>(count)) return -1;
    const std::int32_t p = order != nullptr ? PlaceInOrder(selected, *order) : selected;
    // A selection that is not found has p = -1, so forward starts at the first place and backward
    // at the last.
    const std::int32_t q = forward ? (p + 1) % count : (p > 0 ? p - 1 : count - 1);
    const std::int32_t item = order != nullptr ? (*order)[static_cast<std::size_t>(q)] : q;
    // Catches an order of the right size whose entry is no valid position.
    return item >= 0 && item < count ? item : -1;
}

}  // namespace

std::int32_t NextItemPosition(std::int32_t selected, std::int32_t count, const std::vector<std::int32_t>* order) {
    return Step(selected, count, order, true);
}

std::int32_t PreviousItemPosition(std::int32_t selected, std::int32_t count, const std::vector<std::int32_t>* order) {
    return Step(selected, count, order, false);
}

ShuffleType ShuffleStateOf(const ShuffleOptions& o) {
    // The order of the tests settles contradictory options: without repeat-all, the one-track and
    // shuffle flags have no effect.
    if (!o.IsRepeatAllChecked) return ShuffleType::NoShuffleNoRepeat;
    if (o.IsOneTrackModeEnabled) return ShuffleType::RepeatCurrentTrack;
    return o.IsShuffleEnabled ? ShuffleType::ShuffleAndRepeat : ShuffleType::NoShuffleAndRepeat;
}

ShuffleType NormalizeShuffleType(std::int32_t value) {
    return value >= 0 && value <= 2 ? static_cast<ShuffleType>(value) : ShuffleType::RepeatCurrentTrack;
}

ShuffleType NextShuffleState(ShuffleType mode) {
    return static_cast<ShuffleType>((static_cast<std::int32_t>(NormalizeShuffleType(static_cast<std::int32_t>(mode))) + 1) % 4);
}

// Must stay the inverse of ShuffleStateOf: options written for a mode have to read back as that
// mode.
ShuffleOptionWrites WritesForShuffleState(std::int32_t mode) {
    switch (NormalizeShuffleType(mode)) {
    case ShuffleType::NoShuffleNoRepeat: return {false, false, false};
    case ShuffleType::ShuffleAndRepeat: return {true, false, true};
    case ShuffleType::NoShuffleAndRepeat: return {false, false, true};
    case ShuffleType::RepeatCurrentTrack: break;
    }
    // The shuffle flag can keep its value because ShuffleStateOf tests one-track mode first.
    return {std::nullopt, true, true};
}

char16_t ShuffleIcon(std::int32_t mode) {
    switch (NormalizeShuffleType(mode)) {
    case ShuffleType::NoShuffleNoRepeat: return u'\uE11C';
    case ShuffleType::ShuffleAndRepeat: return u'\uE14B';
    case ShuffleType::NoShuffleAndRepeat: return u'\uE1CD';
    case ShuffleType::RepeatCurrentTrack: break;
    }
    return u'\uE1CC';
}

double ShuffleIconRotation(std::int32_t mode) {
    return NormalizeShuffleType(mode) == ShuffleType::NoShuffleNoRepeat ? 90.0 : 0.0;
}

std::string_view ShuffleLabelKey(std::int32_t mode) {
    switch (NormalizeShuffleType(mode)) {
    case ShuffleType::NoShuffleNoRepeat: return "NoShuffleNoRepeatButton/Label";
    case ShuffleType::ShuffleAndRepeat: return "ShuffleAndRepeatButton/Label";
    case ShuffleType::NoShuffleAndRepeat: return "NoShuffleAndRepeatButton/Label";
    case ShuffleType::RepeatCurrentTrack: break;
    }
    return "RepeatCurrentTrackButton/Label";
}

EndOfItemAction EndOfItem(const ShuffleOptions& options, std::int32_t index, std::int32_t count) {
    if (ShuffleStateOf(options) == ShuffleType::RepeatCurrentTrack) return EndOfItemAction::Restart;
    // With repeat-all even the last item gives Next, relying on NextItemPosition to wrap. Without
    // it, a list of 3 gives Next at 0 and 1 and Stop at 2.
    if (options.IsRepeatAllChecked || index < count - 1) return EndOfItemAction::Next;
    return EndOfItemAction::Stop;
}

}  // namespace Orvel::UI::Viewer::Rules
