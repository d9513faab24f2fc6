/*
 * Picks a named layout state from a window's size and works out the height left above an on-screen
 * keyboard. The determination object searches its list on each new size, remembers a copy of the
 * match and reports whether the name changed.
 */
#include "lib/utils/WindowStates.h"

#include <algorithm>
#include <cmath>

#include "lib/utils/Exceptions.h"

namespace Orvel::UI {

std::vector<WindowState> SwitcherWindowStates() {
    // 500 wide is Snapped at any height, 800x1280 FullScreenPortrait, 1024x768 Filled and 1366x768
    // FullScreenLandscape.
    return {
        {"Snapped", [](double w, double) { return w < 600; }},
        {"FullScreenPortrait", [](double w, double h) { return h > w && w >= 600; }},
        {"Filled", [](double w, double h) { return w >= h && w >= 600 && w < 1366; }},
        {"FullScreenLandscape", [](double w, double h) { return w >= h && w >= 1366; }},
    };
}

// The result refers into the caller's list, so that list must outlive it. Entries with an empty
// criterion are skipped, since calling an empty std::function throws.
const WindowState& FindWindowState(const std::vector<WindowState>& states, double width, double height) {
    for (const WindowState& state : states) {
        if (state.MatchCriterium && state.MatchCriterium(width, height)) {
            return state;
        }
    }
    throw Orvel::Utils::InvalidOperationException("Sequence contains no matching element");
}

WindowStateDetermination::WindowStateDetermination(std::vector<WindowState> states) : states_(std::move(states)) {
    if (!states_.empty()) {
        current_ = states_.front();
    }
}

bool WindowStateDetermination::Determine(double width, double height) {
    const WindowState& found = FindWindowState(states_, width, height);
    // Computed before current_ is overwritten. The constructor already stores the first state, so
    // without first_ an initial match on it would go unannounced.
    const bool changed = !current_ || current_->State != found.State || first_;
    current_ = found;
    first_ = false;
    return changed;
}

double HeightAboveKeyboard(double windowWidth, double windowHeight, double keyboardX, double keyboardY,
                           double keyboardWidth, double keyboardHeight) {
    double covered = 0;
    const bool overlaps = keyboardWidth > 0 && keyboardHeight > 0 && keyboardX < windowWidth &&
                          keyboardX + keyboardWidth > 0;
    if (overlaps) {
        const double top = std::max(0.0, keyboardY);
        const double bottom = std::min(windowHeight, keyboardY + keyboardHeight);
        // Only whole pixels count as covered: in a 600 high window a keyboard from 399.5 to the
        // bottom covers 200, leaving 400.
        covered = std::max(0.0, std::trunc(bottom - top));
    }
    return std::max(0.0, windowHeight - covered);
}

}  // namespace Orvel::UI
