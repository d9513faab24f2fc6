/*
 * Sorts signed travel by distance, limit first: with length 30, -30 gives Process, 50 Done, 50.5
 * Stop.
 */
#include "lib/ui/interactions/SwipeRules.h"

#include <cmath>

namespace Orvel::UI::UWP::Interactions {

SwipeStep DecideSwipeStep(double travel, int swipeLength) {
    double d = std::fabs(travel);
    if (d > SwipeFollowLimit) {
        return SwipeStep::Stop;
    }
    return d > swipeLength ? SwipeStep::Done : SwipeStep::Process;
}

}  // namespace Orvel::UI::UWP::Interactions
