#include "viewer/rules/ViewerLayouts.h"

namespace Orvel::UI::Viewer::Rules {

ViewerLayout LayoutFor(bool isCompact, bool isMiniMode) {
    if (isMiniMode) return ViewerLayout::Mini;
    return isCompact ? ViewerLayout::Compact : ViewerLayout::Full;
}

std::string BitrateEntryText(const std::vector<BitrateEntry>& entries, std::size_t index, std::optional<std::size_t> current,
                             std::uint32_t currentAutoBitrate) {
    if (index >= entries.size()) return {};
    const BitrateEntry& entry = entries[index];
    if (entry.Bitrate.has_value() || current != index) return entry.Title;
    for (const BitrateEntry& playing : entries) {
        if (playing.Bitrate.has_value() && *playing.Bitrate == currentAutoBitrate) return entry.Title + " (" + playing.Title + ")";
    }
    return entry.Title;
}

const std::vector<std::string>& SubtitleFileTypes() {
    static const std::vector<std::string> types{".srt", ".idx", ".sub"};
    return types;
}

std::string SubtitleNameFilter(const std::string& title) {
    std::string globs;
    for (const std::string& type : SubtitleFileTypes()) globs += (globs.empty() ? "*" : " *") + type;
    return title + " (" + globs + ")";
}

std::optional<std::int32_t> SubtitleToChooseAfterPick(std::size_t before, std::size_t added) {
    if (added == 0) return std::nullopt;
    return static_cast<std::int32_t>(before + added - 1);
}

bool VisibilityToBool(std::optional<Orvel::UI::Visibility> value) { return value == Orvel::UI::Visibility::Visible; }

}  // namespace Orvel::UI::Viewer::Rules
