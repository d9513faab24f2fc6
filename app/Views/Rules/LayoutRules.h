#pragma once

// The layout tables of the torrent pages: view mode → item template, table style and the layout
// buttons' glyph; and the grid arrangement (items panel, container style, alternate rows) by
// narrow view, mobile mode and table layout. The navigation shell's common menu entries around a
// page's own (AppendCommonItems) and where the info page's own entry returns after mobile mode.
//
// Qt-free; any thread.

#include <optional>
#include <string>
#include <vector>

namespace Rivulo::Views::Rules {

struct ItemLayout {
    std::string ItemTemplate;  // empty for the file tree (the hierarchy shows its tree form)
    bool IsTable = false;
    std::string Glyph;         // UTF-8
    bool operator==(const ItemLayout&) const = default;
};

struct GridArrangement {
    std::string ItemsPanel;
    std::string ContainerStyle;
    bool AlternateRows = false;  // the theme's "AltItemBackgroundColor", else cleared
    bool operator==(const GridArrangement&) const = default;
};

inline constexpr const char* TableGlyph = "\xee\x85\x8c";  // U+E14C
inline constexpr const char* ItemsGlyph = "\xee\x85\x94";  // U+E154
inline constexpr const char* TreeGlyph = "\xee\x84\xaf";   // U+E12F

// TorrentsViewMode 0 to 2; nullopt outside.
std::optional<ItemLayout> TorrentsLayout(int viewMode);
GridArrangement TorrentsArrangement(bool narrow, bool mobileMode, bool table);

// FilesViewMode 0 to 3, PeersViewMode 0 and 1; nullopt outside (nothing changes).
std::optional<ItemLayout> FilesLayout(int filesViewMode);
std::optional<ItemLayout> PeersLayout(int peersViewMode);
GridArrangement FilesArrangement(bool narrow, bool mobileMode, bool table);
GridArrangement PeersArrangement(bool narrow, bool mobileMode, bool table);

// A dropped item's name counts as a torrent file when its extension, lower-cased, is ".torrent".
bool IsTorrentFileName(const std::string& name);

// ---- the navigation shell's menu
enum class HamburgerAction {
    Page,  // a page's own entry
    GoHome,
    AddTorrent,
    AddLink,
    Search,
    Rate,
    MoreApps,
    About,
    Personalization,
    Preferences,
};

struct HamburgerEntry {
    std::string LabelKey;
    std::string LabelMap = "Resources";
    std::string Glyph;  // UTF-8
    HamburgerAction Action = HamburgerAction::Page;
    double MarginLeft = -2;
    bool operator==(const HamburgerEntry&) const = default;
};

// The shell's four leading entries, then the page's, then the rest (no more-apps entry on Xbox).
inline constexpr int LeadingCommonEntries = 4;
std::vector<HamburgerEntry> AppendCommonItems(std::vector<HamburgerEntry> pageItems, bool isXBox);

// Where the info page's own entry goes back after mobile mode: its stored index, clamped to the
// collection (it starts after the shell's leading entries).
int TorrentsItemInsertIndex(int storedIndex, int count);

}  // namespace Rivulo::Views::Rules
