#pragma once

// How a breadcrumb row of buttons fits a width. With more width needed than there is: a single
// button takes the whole width; with more than two, the buttons after the first are hidden one by
// one (never the first or the last) behind an ellipsis placed second, which carries the deepest
// hidden item's tag; when that is still not enough, or with two buttons, the first and last share
// what is left (a button narrower than half keeps its width and the other takes the rest, else each
// takes half). The ellipsis' own width comes off the available width first (never below 0). Plain
// functions.

#include <vector>

namespace Orvel::UI::Helper::Controls {

inline constexpr int kEllipsis = -1;

struct PathButtonsFit {
    // The items shown, in order; kEllipsis for the ellipsis.
    std::vector<int> Placed;
    // The width each placed button takes.
    std::vector<double> Widths;
    // The item whose tag the ellipsis reports, or -1 without an ellipsis.
    int EllipsisItem = -1;
};

PathButtonsFit FitPathButtons(const std::vector<double>& naturalWidths, double ellipsisWidth, double available);

}  // namespace Orvel::UI::Helper::Controls
