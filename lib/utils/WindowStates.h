#pragma once

// Window-size states: a list of named states, each with a criterion over the window's width and
// height (view pixels), and the determination that picks the first state accepting a size. The Qt
// helper (lib/utils/ui/VisualStates.h) feeds it the window's sizes and sends its item to the state.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Orvel::UI {

struct WindowState {
    std::string State;
    std::function<bool(double width, double height)> MatchCriterium;
};

// "Snapped", "FullScreenPortrait", "Filled", "FullScreenLandscape", in the order that breaks ties; a
// new list on each call. Together they accept every finite size.
std::vector<WindowState> SwitcherWindowStates();

// The first state accepting the size; InvalidOperationException when none does.
const WindowState& FindWindowState(const std::vector<WindowState>& states, double width, double height);

// Keeps the current state of one control. Not thread-safe: the UI thread drives it.
class WindowStateDetermination {
public:
    // The current state starts as the first of the list (none for an empty list).
    explicit WindowStateDetermination(std::vector<WindowState> states);

    const std::vector<WindowState>& States() const { return states_; }
    // Replaces the list; the current state stays until the next determination.
    void SetStates(std::vector<WindowState> states) { states_ = std::move(states); }
    const std::optional<WindowState>& CurrentState() const { return current_; }

    // Stores the first state accepting the size as the current state and returns true when a change
    // is to be announced: the name differs from the previous one, or this is the first determination.
    // InvalidOperationException when no state accepts the size (nothing changes then).
    bool Determine(double width, double height);

private:
    std::vector<WindowState> states_;
    std::optional<WindowState> current_;
    bool first_ = true;
};

// The height a window-filling box keeps above the on-screen keyboard: the window height less the
// part of it the keyboard rectangle (window coordinates, empty when hidden) covers now; never below 0.
double HeightAboveKeyboard(double windowWidth, double windowHeight, double keyboardX, double keyboardY,
                           double keyboardWidth, double keyboardHeight);

}  // namespace Orvel::UI
