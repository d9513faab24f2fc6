#pragma once

// The rules of a swipe selection, by touch only. The item follows the finger horizontally until the
// cumulative travel passes 50 units; past the swipe length (30) the swipe is done and the item's
// selection flips, once per gesture: it flips only while it still equals what it was at the start,
// so moving back below 30, or further deltas, flip nothing more. The start value counts only when
// the host is already selecting (otherwise the item counts as unselected, and the swipe selects
// it). Plain functions.

namespace Orvel::UI::UWP::Interactions {

inline constexpr int DefaultSwipeLength = 30;
inline constexpr double SwipeFollowLimit = 50;

enum class SwipeStep { Stop, Process, Done };

// For the absolute cumulative horizontal travel.
SwipeStep DecideSwipeStep(double travel, int swipeLength = DefaultSwipeLength);

inline bool SwipeStartFlag(bool selected, bool hostSelecting) { return hostSelecting && selected; }
inline bool SwipeFlips(bool selectedNow, bool startFlag) { return selectedNow == startFlag; }

}  // namespace Orvel::UI::UWP::Interactions
