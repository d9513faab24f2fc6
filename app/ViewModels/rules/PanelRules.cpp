/*
 * Maps panel settings to what the panels display: a limit to signal bars and their glyph, a
 * thumbnail's selection to border widths, a version to dotted text. The functions keep no state.
 */
#include "app/ViewModels/rules/PanelRules.h"

#include "app/ViewModels/rules/ErrorReport.h"

namespace Rivulo::ViewModels::Rules {

SpeedBars SpeedIconFor(int32_t downloadLimit) {
    // Zero means no limit, so it must be tested before the lowest range, which would otherwise
    // take it.
    if (downloadLimit == 0 || downloadLimit > 50000) {
        return SpeedBars::Four;
    }
    if (downloadLimit <= 500) {
        return SpeedBars::One;
    }
    return downloadLimit <= 5000 ? SpeedBars::Two : SpeedBars::Three;
}

// Relies on the glyphs being consecutive and SpeedBars starting at 1.
char16_t SymbolCodeOf(SpeedBars bars) { return static_cast<char16_t>(0xE1E5 + static_cast<int>(bars)); }

// This frame and the one below are complementary: for a given n exactly one has a width other than
// "0".
const char* BackgroundSelectedBorderThickness(int n, int chosen) { return n == chosen ? "2" : "0"; }
const char* BackgroundBorderThickness(int n, int chosen) { return n == chosen ? "0" : "1"; }

std::string VersionText(const Platform::PackageVersion& version) {
    return FillFormat("{0}.{1}.{2}.{3}", {std::to_string(version.Major), std::to_string(version.Minor),
                                          std::to_string(version.Build), std::to_string(version.Revision)});
}

}  // namespace Rivulo::ViewModels::Rules
