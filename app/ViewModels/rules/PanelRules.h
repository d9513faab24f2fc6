#pragma once

// Rules of the small panels that need no Qt: the speed-limit icon, the background thumbnails'
// border texts, the navigation shell's sub-pane flags and the version text.

#include <array>
#include <cstdint>
#include <string>

#include "platform/core/PackageVersion.h"

namespace Rivulo::ViewModels::Rules {

// The speed-limit icon: one to four signal bars, glyphs of the icon font.
enum class SpeedBars { One = 1, Two = 2, Three = 3, Four = 4 };
// From the download limit in KB/s: four bars for none (0) or above 50000, one up to 500, two up
// to 5000, else three.
SpeedBars SpeedIconFor(int32_t downloadLimit);
// 0xE1E6 for one bar … 0xE1E9 for four.
char16_t SymbolCodeOf(SpeedBars bars);

// The selection frame of background thumbnail n: "2" outside and "0" inside for the chosen one,
// "0" and "1" for the others.
const char* BackgroundSelectedBorderThickness(int n, int chosen);
const char* BackgroundBorderThickness(int n, int chosen);

// The navigation shell's sub-panes.
enum class SubPaneType { Unknown = 0, Torrents = 1, Personalization = 2, Preferences = 3, About = 4 };
// What SetOpenedSubpane announces, in this order, every time.
inline constexpr std::array<const char*, 5> SubPaneNotifications{
    "IsTorrentsPaneOpened", "IsPersonalizationPaneOpened", "IsPreferencesPaneOpened", "IsAboutPaneOpened",
    "IsSubPaneOpened"};
// Whether the pane `asked` shows as open.
constexpr bool IsSubpaneOpened(SubPaneType opened, bool isOpen, SubPaneType asked) {
    return isOpen && opened == asked;
}

// "{0}.{1}.{2}.{3}" of the package version.
std::string VersionText(const Platform::PackageVersion& version);

}  // namespace Rivulo::ViewModels::Rules
