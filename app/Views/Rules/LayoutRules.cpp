/*
 * Turns view modes and window flags into names of templates, panels, styles and glyphs, and
 * assembles the shell's menu around a page's entries. The functions share no state and do not call
 * each other, so a caller pairs a layout with an arrangement itself. The strings are resource and
 * style names that nothing here checks, and an unknown mode is answered with nullopt.
 */
#include "app/Views/Rules/LayoutRules.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace Rivulo::Views::Rules {

std::optional<ItemLayout> TorrentsLayout(int viewMode) {
    switch (viewMode) {
        case 0:
            return ItemLayout{"TorrentLongItemTemplate", true, TableGlyph};
        case 1:
            return ItemLayout{"TorrentMediumItemTemplate", false, ItemsGlyph};
        case 2:
            return ItemLayout{"TorrentLargeItemTemplate", false, ItemsGlyph};
        default:
            return std::nullopt;
    }
}

// The order of the tests is the precedence. Narrow wins over everything, so narrow with table
// still gives the compact stack without alternate rows; mobile mode comes before table, so a table
// layout falls back to the wrap panel there.
GridArrangement TorrentsArrangement(bool narrow, bool mobileMode, bool table) {
    if (narrow) {
        return {"ItemsStackPanel", "CompactProgressGridViewItemStyle", false};
    }
    if (mobileMode) {
        return {"AdjustableItemsWrapPanel", "DetailedProgressGridViewItemStyle", false};
    }
    if (table) {
        return {"ItemsStackPanel", "TabledGridViewItemStyle", true};
    }
    return {"AdjustableItemsWrapPanel", "DetailedProgressGridViewItemStyle", false};
}

std::optional<ItemLayout> FilesLayout(int filesViewMode) {
    switch (filesViewMode) {
        case 0:
            return ItemLayout{"LongFileItemTemplate", true, TableGlyph};
        case 1:
            return ItemLayout{"LargeTorrentInfoFileTemplate", false, ItemsGlyph};
        case 2:
            return ItemLayout{"", false, TreeGlyph};
        case 3:
            return ItemLayout{"TorrentInfoFileTemplate", false, ItemsGlyph};
        default:
            return std::nullopt;
    }
}

// The table is mode 1 here but mode 0 for torrents and files, so a mode number of one list must
// not be reused for another.
std::optional<ItemLayout> PeersLayout(int peersViewMode) {
    switch (peersViewMode) {
        case 0:
            return ItemLayout{"TorrentInfoPeerTemplate", false, ItemsGlyph};
        case 1:
            return ItemLayout{"TableTorrentInfoPeerTemplate", true, TableGlyph};
        default:
            return std::nullopt;
    }
}

GridArrangement FilesArrangement(bool narrow, bool mobileMode, bool table) {
    if (narrow) {
        return {"ItemsStackPanel", "CompactProgressGridViewItemStyle", false};
    }
    // Mobile mode cancels the table, and the call then ends in the same wrap panel as a layout
    // that is no table.
    if (table && !mobileMode) {
        return {"ItemsStackPanel", "TabledGridViewItemStyle", true};
    }
    return {"ItemsWrapPanel", "DetailedProgressGridViewItemStyle", false};
}

GridArrangement PeersArrangement(bool narrow, bool mobileMode, bool table) {
    if (narrow) {
        return {"ItemsStackPanel", "CompactGridViewItemStyle", false};
    }
    if (table && !mobileMode) {
        return {"PeersItemsStackPanel", "TabledGridViewItemStyle", true};
    }
    return {"PeersItemsWrapPanel", "DetailedGridViewItemStyle", false};
}

std::vector<HamburgerEntry> AppendCommonItems(std::vector<HamburgerEntry> pageItems, bool isXBox) {
    // LeadingCommonEntries in the header states the size of this list, so a row added or removed
    // here needs the same change there. With two page entries, they land at indexes 4 and 5 and
    // the whole menu has 11 entries, or 10 on Xbox.
    std::vector<HamburgerEntry> items = {
        {"HomeAppBarButton/Label", "Resources", "\xee\x84\x8f", HamburgerAction::GoHome, -2},
        {"AddTorrentAppBarButton/Label", "Resources", "\xee\x84\x89", HamburgerAction::AddTorrent, -4},
        {"AddTorrentFromUrlAppBarButton/Label", "Resources", "\xee\x85\xa7", HamburgerAction::AddLink, -2},
        {"SearchTorrentAppBarButton/Label", "Resources", "\xee\x82\x94", HamburgerAction::Search, -2},
    };
    for (HamburgerEntry& entry : pageItems) {
        items.push_back(std::move(entry));
    }
    items.push_back({"RateButton", "Orvel.UI.Helper/Resources", "\xee\x86\x9f", HamburgerAction::Rate, -2});
    if (!isXBox) {
        items.push_back({"AppsCharmCommand", "Resources", "\xee\x9c\x8c", HamburgerAction::MoreApps, -2});
    }
    items.push_back({"AboutCharm/Title", "Resources", "\xee\xa5\x86", HamburgerAction::About, -2});
    items.push_back({"PersonalizationCharm/Title", "Resources", "\xee\x8a\xb1", HamburgerAction::Personalization, -2});
    items.push_back({"PreferencesCharm/Title", "Resources", "\xee\x84\x95", HamburgerAction::Preferences, -2});
    return items;
}

bool IsTorrentFileName(const std::string& name) {
    static constexpr std::string_view suffix = ".torrent";
    // A bare ".torrent" is refused here, which also guarantees that the character before the
    // suffix, read below, exists.
    if (name.size() <= suffix.size()) {
        return false;
    }
    const std::string_view tail = std::string_view(name).substr(name.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i) {
        // The cast is needed because std::tolower is undefined for negative values, which bytes of
        // a UTF-8 name can be where char is signed.
        if (std::tolower(static_cast<unsigned char>(tail[i])) != suffix[i]) {
            return false;
        }
    }
    // Refuses a path whose last part is only the suffix: in "dir/.torrent" the character at index
    // 12 - 8 - 1 = 3 is the slash.
    const char before = name[name.size() - suffix.size() - 1];
    return before != '/';
}

// The inner max keeps the upper bound from falling below 0, which std::clamp requires. Index 7
// with 5 entries gives 5, an insert at the end; -1 gives 0.
int TorrentsItemInsertIndex(int storedIndex, int count) {
    return std::clamp(storedIndex, 0, std::max(count, 0));
}

}  // namespace Rivulo::Views::Rules
