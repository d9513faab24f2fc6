#pragma once

// The viewer's layouts and small choices, free of Qt: which of the full, compact and mini layouts
// shows; the bitrate menu's texts (the automatic entry names the quality it plays); the subtitle
// picker's file types, the ".sub" a lone ".idx" brings, and which picked subtitle is chosen; the visibility-to-bool converter; when a
// flipped-away picture's zoom goes back to 1. Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/utils/ValueConverters.h"
#include "viewer/rules/PlayerRules.h"

namespace Orvel::UI::Viewer::Rules {

// Mini mode (the small window on top) wins over the compact layout the host asked for.
enum class ViewerLayout { Full, Compact, Mini };
ViewerLayout LayoutFor(bool isCompact, bool isMiniMode);

// The text of entry `index`: its title; the automatic entry while it is the current one also names
// the first entry whose bitrate is the one automatic selection plays: "Auto (720p)".
std::string BitrateEntryText(const std::vector<BitrateEntry>& entries, std::size_t index, std::optional<std::size_t> current,
                             std::uint32_t currentAutoBitrate);

// The picker's file types, in their order, and its filter text: "<title> (*.srt *.idx *.sub)".
const std::vector<std::string>& SubtitleFileTypes();
std::string SubtitleNameFilter(const std::string& title);
// After `added` subtitles were appended to `before` ones: the index to choose (the last one added),
// none when nothing was found.
std::optional<std::int32_t> SubtitleToChooseAfterPick(std::size_t before, std::size_t added);

// A picker that takes one file at a time cannot pick a VobSub pair: a picked ".idx" without its ".sub"
// among the picked files brings the ".sub" (or ".SUB") lying beside it, when `exists` finds one.
std::vector<std::filesystem::path> WithVobSubPartners(std::vector<std::filesystem::path> picked,
                                                      const std::function<bool(const std::filesystem::path&)>& exists);

// Visible gives true; collapsed, or any value that is no visibility (absent), false.
bool VisibilityToBool(std::optional<Orvel::UI::Visibility> value);

// A picture left or reached by flipping shows at zoom 1 from its top-left corner when it was zoomed in.
inline bool NeedsZoomReset(double zoomFactor) { return zoomFactor > 1; }

}  // namespace Orvel::UI::Viewer::Rules
