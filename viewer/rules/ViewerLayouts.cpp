/*
 * Small choices for the viewer's layout, bitrate menu and subtitle picker, each computed from its
 * arguments alone. The subtitle functions share one list of file types, from which the filter text
 * is built. WithVobSubPartners reaches the file system only through the caller's `exists`.
 */
#include "viewer/rules/ViewerLayouts.h"

#include <algorithm>
#include <cctype>

namespace Orvel::UI::Viewer::Rules {

ViewerLayout LayoutFor(bool isCompact, bool isMiniMode) {
    if (isMiniMode) return ViewerLayout::Mini;
    return isCompact ? ViewerLayout::Compact : ViewerLayout::Full;
}

std::string BitrateEntryText(const std::vector<BitrateEntry>& entries, std::size_t index, std::optional<std::size_t> current,
                             std::uint32_t currentAutoBitrate) {
    if (index >= entries.size()) return {};
    const BitrateEntry& entry = entries[index];
    // An empty `current` equals no index, so without a current entry the plain title is returned.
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

namespace {
std::string Lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}
}  // namespace

std::vector<std::filesystem::path> WithVobSubPartners(std::vector<std::filesystem::path> picked,
                                                      const std::function<bool(const std::filesystem::path&)>& exists) {
    // The count is taken before the loop because partners are appended to the same vector; the
    // added files are not visited.
    const std::size_t count = picked.size();
    for (std::size_t i = 0; i < count; ++i) {
        // A copy, not a reference, since push_back below may reallocate the vector.
        const std::filesystem::path idx = picked[i];
        if (Lower(idx.extension().string()) != ".idx") continue;
        // Searches the added files too, so an ".idx" picked twice brings its ".sub" once.
        const bool paired = std::any_of(picked.begin(), picked.end(), [&](const std::filesystem::path& other) {
            return Lower(other.extension().string()) == ".sub" && other.parent_path() == idx.parent_path() &&
                   Lower(other.stem().string()) == Lower(idx.stem().string());
        });
        if (paired) continue;
        // Both spellings are tried for case-sensitive file systems; stopping at the first hit
        // avoids adding one file twice where case is ignored.
        for (const char* extension : {".sub", ".SUB"}) {
            std::filesystem::path sub = idx;
            sub.replace_extension(extension);
            if (exists(sub)) {
                picked.push_back(sub);
                break;
            }
        }
    }
    return picked;
}

std::optional<std::int32_t> SubtitleToChooseAfterPick(std::size_t before, std::size_t added) {
    if (added == 0) return std::nullopt;
    // With 2 subtitles before and 3 added the indexes run to 4, and 4 is chosen.
    return static_cast<std::int32_t>(before + added - 1);
}

bool VisibilityToBool(std::optional<Orvel::UI::Visibility> value) { return value == Orvel::UI::Visibility::Visible; }

}  // namespace Orvel::UI::Viewer::Rules
